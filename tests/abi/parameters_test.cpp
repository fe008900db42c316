// The parameter table as a host sees it through plugMain, the value rules of code 8, the
// defaults new instances start from, and the real Meshglobus program linked at code 18.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>

#include <cstring>

#include "abi_common.h"
#include "meshglobus_parameters.h"

namespace fxtest {
namespace {

using ffgl::MixedPtr;
using ffgl::MixedUInt;

using HostRow = fxtest::ExpectedParam;
const std::vector<HostRow>& kHostRows = fxtest::MeshglobusParameters();

// Code 50 into a zeroed host buffer; the text the plugin wrote, or "<failed>".
std::string Group(const fxhost::Plugin& plugin, uint32_t index, void* instance) {
    char buffer[64] = {};
    ffgl::GetStringStruct query{};
    query.parameterNumber = index;
    query.stringBuffer.address = buffer;
    query.stringBuffer.maxToWrite = sizeof buffer - 1;
    if (plugin.CallPtr(ffgl::kGetParameterGroup, &query, instance) != ffgl::kSuccess) {
        return "<failed>";
    }
    return buffer;
}

void ExpectTable(const fxhost::Plugin& plugin, void* instance) {
    const std::vector<fxhost::ParamInfo> params = plugin.Parameters(instance);
    EXPECT_EQ(plugin.CallUInt(ffgl::kGetNumParameters, 0, instance), kHostRows.size());
    ASSERT_EQ(params.size(), kHostRows.size());
    for (uint32_t i = 0; i < params.size(); ++i) {
        const HostRow& row = kHostRows[i];
        const fxhost::ParamInfo& p = params[i];
        SCOPED_TRACE(row.name);
        EXPECT_EQ(p.index, i);
        EXPECT_EQ(p.name, row.name);
        EXPECT_EQ(p.displayName, row.display);
        EXPECT_TRUE(p.visible);
        EXPECT_EQ(Group(plugin, i, instance), "");
        EXPECT_FLOAT_EQ(p.defaultValue, row.def);
        if (row.options.empty()) {
            EXPECT_EQ(p.type, ffgl::kParamStandard);
            EXPECT_FLOAT_EQ(p.min, row.min);
            EXPECT_FLOAT_EQ(p.max, row.max);
        } else {
            EXPECT_EQ(p.type, ffgl::kParamOption);
            ASSERT_EQ(p.options.size(), row.options.size());
            for (size_t k = 0; k < row.options.size(); ++k) {
                EXPECT_EQ(p.options[k].label, row.options[k]);
                EXPECT_EQ(p.options[k].value, static_cast<float>(k));
            }
        }
    }
}

TEST_F(MeshglobusTest, ParameterTableAsHostsSeeIt) {
    ExpectTable(P(), nullptr);  // from the prototype
    fxhost::Instance inst = fxhost::Instance::Create(P(), {0, 0, 8, 8});
    ExpectTable(P(), inst.Id());  // an instance carries the same table
}

// Code 8 stores by the rule of the parameter's kind, code 9 reads the stored value back and
// code 7 prints it with "%f".
TEST_F(MeshglobusTest, SetValuesFollowTheirKindsRules) {
    fxhost::FrameRunner runner = Runner(8, 8);
    fxhost::Instance& inst = runner.PluginInstance();
    const std::vector<fxhost::ParamInfo> params = P().Parameters(inst.Id());
    const fxhost::ParamInfo* mode = fxhost::FindParam(params, "Motion_Mode");
    const fxhost::ParamInfo* grid = fxhost::FindParam(params, "Grid");
    const fxhost::ParamInfo* material = fxhost::FindParam(params, "Material");
    ASSERT_TRUE(mode && grid && material);
    struct Case {
        const fxhost::ParamInfo* param;
        float sent, stored;
        const char* shown;
    } cases[] = {
        {grid, 24.0f, 24.0f, "24.000000"},     // the default, in the parameter's own units
        {grid, 100.0f, 100.0f, "100.000000"},  // out of range: stored unchanged
        {mode, 1.0f, 1.0f, "1.000000"},        // "Motion"
        {mode, 2.0f, 0.0f, "0.000000"},        // no third option: the first
        {mode, -1.0f, 0.0f, "0.000000"},
        {mode, 1.5f, 1.5f, "1.500000"},  // integer part names "Motion": kept
        {material, 11.0f, 11.0f, "11.000000"},
        {material, 12.0f, 0.0f, "0.000000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.param->name + " <- " + std::to_string(c.sent));
        inst.SetParameter(c.param->index, c.sent);
        EXPECT_EQ(inst.GetParameter(c.param->index), c.stored);
        const ffgl::FFMixed text =
            P().Call(ffgl::kGetParameterDisplay, MixedUInt(c.param->index), inst.Id());
        ASSERT_NE(text.PointerValue, nullptr);
        EXPECT_STREQ(static_cast<const char*>(text.PointerValue), c.shown);
    }
    // The instance still draws with the odd values.
    EXPECT_NO_THROW(runner.Render(fxhost::RenderFigure(8, 8, 0.5), 0.1));
}

TEST_F(MeshglobusTest, NewInstancesStartAtThePrototypeDefaults) {
    fxhost::Instance first = fxhost::Instance::Create(P(), {0, 0, 8, 8});
    for (uint32_t i = 0; i < kHostRows.size(); ++i) {
        const HostRow& row = kHostRows[i];
        const float top = row.options.empty() ? row.max : 1.0f;  // option 1 or the range's top
        first.SetParameter(i, row.def == top ? 0.0f : top);
    }
    fxhost::Instance second = fxhost::Instance::Create(P(), {0, 0, 8, 8});
    for (uint32_t i = 0; i < kHostRows.size(); ++i) {
        EXPECT_EQ(second.GetParameter(i), kHostRows[i].def) << kHostRows[i].name;
        EXPECT_NE(first.GetParameter(i), kHostRows[i].def) << kHostRows[i].name;
    }
}

// Looks, as a host may, at the programs alive in its context: the effect's main program is
// the one with the effect's and the framework's parameters as active uniforms.
bool HasActiveUniform(GLuint program, const char* name) {
    return glGetUniformLocation(program, name) >= 0;
}

int CountMainPrograms() {
    int found = 0;
    for (GLuint name = 1; name < 256; ++name) {
        if (!glIsProgram(name)) continue;
        GLint linked = GL_FALSE;
        glGetProgramiv(name, GL_LINK_STATUS, &linked);
        if (linked != GL_TRUE) continue;
        // Grid, Bulge and the scroll phase "Spin" drives are read by the effect; Inertia and
        // inertiaField by the wrapper around it (generic inertia is compiled in for this effect).
        if (HasActiveUniform(name, "Grid") && HasActiveUniform(name, "Bulge") &&
            HasActiveUniform(name, "spinPhase") && HasActiveUniform(name, "Inertia") &&
            HasActiveUniform(name, "inertiaField")) {
            ++found;
        }
    }
    return found;
}

TEST_F(MeshglobusTest, InstanceCreationLinksTheRealProgram) {
    EXPECT_EQ(CountMainPrograms(), 0);
    StderrCapture errors;
    {
        fxhost::FrameRunner runner = Runner(16, 12);
        EXPECT_EQ(CountMainPrograms(), 1);
        EXPECT_NO_THROW(runner.Render(fxhost::RenderFigure(16, 12, 0.5), 0.1));
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }
    EXPECT_EQ(CountMainPrograms(), 0);  // released at destroy
    EXPECT_EQ(errors.Finish().find("Shader error"), std::string::npos);
}

}  // namespace
}  // namespace fxtest
