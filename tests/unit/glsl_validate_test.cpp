// Offline validation of every program text the system can assemble, with glslangValidator
// (Debian: glslang-tools) as a GLSL 4.10 core fragment shader. Each text gets the SDK header and
// its parameter declarations in front, is written to the build tree and checked through an
// argument vector (no shell). A missing validator fails the tests, it never skips them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "assembly.h"
#include "framework/gpu/forms.h"
#include "framework/gpu/program_constants.h"
#include "fx_analysis_glsl.h"
#include "fx_debris_glsl.h"
#include "fx_glsl_meshglobus.h"
#include "fx_main_pass_glsl.h"
#include "sdk/ffglex/shader.h"
#include "sdk/ffglqs/program_text.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Verdict {
    bool ok = false;
    std::string log;
};

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Writes `text` to <dir>/<name>.frag and runs the validator on it.
Verdict Validate(const std::string& name, const std::string& text) {
    const fs::path dir = FX_GLSL_VALIDATE_DIR;
    std::error_code ec;
    fs::create_directories(dir, ec);
    const fs::path source = dir / (name + ".frag");
    const fs::path log = dir / (name + ".log");
    {
        std::ofstream out(source, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out) return {false, "cannot write " + source.string()};
    }
    std::string validator = FX_GLSLANG_VALIDATOR;
    if (validator.empty()) validator = "glslangValidator";  // looked up on PATH below
    std::string stage = "frag";
    std::string file = source.string();
    std::vector<char*> argv = {validator.data(), const_cast<char*>("-S"), stage.data(), file.data(),
                               nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = 0;
    const int spawned =
        posix_spawnp(&pid, validator.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        return {false, "cannot run " + validator + " (" + std::strerror(spawned) +
                           "): install glslang-tools to validate the GLSL texts"};
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    const bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return {ok, ReadFile(log)};
}

void ExpectValid(const std::string& name, const std::string& programText,
                 const std::vector<std::string>& parameters) {
    const Verdict verdict =
        Validate(name, ffglqs::FragmentSource<std::string>(ffglqs::kEffectFragmentHeader,
                                                           parameters, programText));
    EXPECT_TRUE(verdict.ok) << "program \"" << name << "\" fails validation:\n" << verdict.log;
}

// The host-visible parameter list: the effect's own, then what configuration adds.
std::vector<std::string> Parameters(std::vector<std::string> own, bool motionGroup, bool studio3D) {
    if (motionGroup)
        own.insert(own.end(), {"Motion_Mode", "Motion", "Motion_Sens", "Motion_Decay"});
    if (studio3D) own.push_back("Studio_3D");
    own.insert(own.end(), {"Debris", "Collide", "Ground", "Material", "Edge_Smooth", "Inertia",
                           "Scope", "Mask_Source", "Luma_Key", "Render_Scale"});
    return own;
}

// A plain effect that calls nothing but built-ins the library routes.
constexpr const char* kPlainEffect = R"(
void main() {
    vec2 uv = i_uv / maxUV;
    float d = sqrt(dot(uv - 0.5, uv - 0.5));
    fragColor = safePM(vec4(vec3(smoothstep(0.2, 0.3, d)), 1.0) * srcPM(uv));
}
)";

// Calls library functions the way effects do, and has pre and state functions.
constexpr const char* kMemoryEffect = R"(
vec4 fxPre(vec2 p) {
    float n = fbm3(vec3(p * 4.0, time)) + fbm2(p * 3.0) + snoise(vec3(p, 1.0)) + vnoise(p);
    return vec4(hash32(p) * n, hash11(p.x) + hash21(p) + hash22(p).x);
}
vec4 fxState(vec2 p) {
    vec4 prev = stateAt(p) * pow(Trail, stateDt * 60.0) + stateCell(p) * float(stateIter);
    return prev + motionAt(p) + vec4(bodyVel(p), inertiaD(p)) + vec4(bodyVelP(p), inertiaP(p));
}
void main() {
    vec2 uv = i_uv / maxUV;
    vec4 c = preAt(uv) + preCell(uv) * preTexel.x + echoAt(1, uv) * echoAge.y / float(echoCount + 1);
    vec3 g = grad4(luma(srcRGB(uv)), hex(0xff8000), vec3(0.0), vec3(1.0), vec3(0.5));
    vec3 col = vol3D(g, uv, 0.5) + vol3DPM(c, uv, 0.3).rgb + normalize(vec3(fieldGrad(uv, 1), 1.0));
    float a = maskAt(uv) * field(uv).r + atan(uv.y, uv.x) / TAU + atan(uv.x) / PI + log2(2.0) + log(1.0);
    float alpha = a;
    hudOver(col, alpha, rimTube3(uv, 0.5, col, col, vec3(1.0), 0.5, 0.1, 0.2));
    vec2 P = toP(uv) * rot2(beatClock) + PX();
    float ink = brandLB(0, P, vec2(0.1), 0.1, 0.5) + brandRB(1, P, vec2(0.1), 0.1, 0.5) + brandC(2, P, vec2(0.5), 0.1);
    vec4 logo = brandLogoBeside(P, vec2(0.2), 0.1) + brandLogoAfter(P, vec2(0.2), 0.1, brandW(0)) + brandLogoPM(uv);
    fragColor = over(make3DPM(outPM(col + ink, alpha), toUV(P), 1.0, 1.0, 1.0), logo);
}
)";

struct ProgramCase {
    const char* name;
    std::string source;
    fx::ProgramFlags flags;
    std::vector<std::string> parameters;
};

const std::vector<std::string> kMeshglobusOwn = {"Grid", "Bulge",     "Line", "Image",
                                                 "Spin", "Volume_3D", "Mix"};

std::vector<ProgramCase> MainPrograms() {
    return {
        {"meshglobus_main",
         fx::glsl::kMeshglobusFS,
         {true, false, true, false},
         Parameters(kMeshglobusOwn, true, false)},
        {"studio3d_main",
         kPlainEffect,
         {true, true, true, false},
         Parameters({"Amount"}, true, true)},
        {"own_motion_sens_main",
         kPlainEffect,
         {true, false, false, false},
         Parameters({"Amount", "Motion_Sens"}, false, false)},
        // Names inertia in a comment, so configuration switches the generic inertia off.
        {"no_generic_inertia_main",
         "// follows the body's inertia itself\n" + std::string(kPlainEffect),
         {false, false, true, false},
         Parameters({}, true, false)},
        {"memory_main",
         kMemoryEffect,
         {false, false, true, false},
         Parameters({"Trail"}, true, false)},
        {"brand_main", kPlainEffect, {true, true, true, true}, Parameters({}, true, true)},
    };
}

TEST(GlslValidate, MeshglobusHasItsTwentyOneParameters) {
    EXPECT_EQ(Parameters(kMeshglobusOwn, true, false).size(), 21u);
}

TEST(GlslValidate, EveryMainProgram) {
    for (const ProgramCase& program : MainPrograms()) {
        ExpectValid(program.name, fx::AssembleMainProgram(program.source, program.flags),
                    program.parameters);
    }
}

// Every stage switched off and on, in each inertia form, for every kind of main program: a
// variant must compile wherever the configured features put it.
TEST(GlslValidate, EveryMainProgramVariant) {
    using Inertia = fx::StageSwitches::Inertia;
    std::vector<fx::StageSwitches> variants;
    for (Inertia inertia : {Inertia::kOff, Inertia::kTaps, Inertia::kField}) {
        for (bool on : {false, true}) {
            fx::StageSwitches s;
            s.inertia = inertia;
            s.volume = on;
            s.studio3D = on;
            s.motionReveal = on;
            variants.push_back(s);
        }
    }
    fx::StageSwitches marks;
    marks.tapMarks = true;
    variants.push_back(marks);
    for (const ProgramCase& program : MainPrograms()) {
        for (size_t k = 0; k < variants.size(); ++k) {
            ExpectValid(std::string(program.name) + "_variant_" + std::to_string(k),
                        fx::AssembleMainVariant(program.source, program.flags, variants[k]),
                        program.parameters);
        }
    }
}

TEST(GlslValidate, PreAndStatePrograms) {
    const auto parameters = Parameters({"Trail"}, true, false);
    ExpectValid("memory_pre", fx::AssemblePreProgram(kMemoryEffect), parameters);
    ExpectValid("memory_state", fx::AssembleStateProgram(kMemoryEffect), parameters);
}

// The validator really rejects what the guarded overloads leave out: log of a vec2, a main
// whose signature the rename does not recognise (it clashes with the wrapper's).
TEST(GlslValidate, RejectsTextsThatCannotCompile) {
    const auto parameters = Parameters({}, true, false);
    const struct {
        const char* name;
        const char* source;
    } broken[] = {
        {"broken_log_vec2", "void main() { fragColor = vec4(log(i_uv), 0.0, 1.0); }"},
        {"broken_main_signature", "void main( ) { fragColor = vec4(1.0); }"},
    };
    for (const auto& b : broken) {
        const Verdict verdict =
            Validate(b.name, ffglqs::FragmentSource<std::string>(
                                 ffglqs::kEffectFragmentHeader, parameters,
                                 fx::AssembleMainProgram(b.source, {true, false, true, false})));
        EXPECT_FALSE(verdict.ok) << b.name << " was accepted";
        EXPECT_NE(verdict.log.find("ERROR"), std::string::npos) << b.name << ":\n" << verdict.log;
    }
}

// ---- The form table ------------------------------------------------------------------------
// Every row's programs in the form and in its faithful twin, as the plugin compiles them. The
// switch has no default: a new row fails to build until its texts are given here.

// `text` with `defines` (one "NAME VALUE" per entry) right after its version line.
std::string Defined(std::string_view text, std::initializer_list<std::string_view> defines) {
    const size_t line = text.find('\n') + 1;
    std::string out(text.substr(0, line));
    for (const std::string_view d : defines) {
        if (d.empty()) continue;
        out += "#define ";
        out += d;
        out += '\n';
    }
    out += text.substr(line);
    return out;
}

// A main-program text as the SDK hands it to GL: its header and the parameters in front.
std::string MainText(const std::string& assembled) {
    return ffglqs::FragmentSource<std::string>(ffglqs::kEffectFragmentHeader,
                                               Parameters(kMeshglobusOwn, true, false), assembled);
}

struct FormTexts {
    std::vector<std::string> form, faithful;
};

FormTexts TextsOf(fx::gpu::Form form) {
    using fx::gpu::Form;
    namespace g = fx::glsl;
    const ffglex::Defines constants = fx::gpu::ProgramConstants();
    const fx::ProgramFlags flags{true, false, true, false};
    auto variant = [&](bool tapMarks) {
        fx::StageSwitches s;
        s.tapMarks = tapMarks;
        s.blend = false;  // "Mix" 1, the default
        return MainText(fx::AssembleMainVariant(g::kMeshglobusFS, flags, s));
    };
    const std::string full = MainText(fx::AssembleMainProgram(g::kMeshglobusFS, flags));
    const std::string mask = ffglex::WithDefines(g::kMaskFieldFS, constants);
    const std::string marks = ffglex::WithDefines(g::kInertiaBlocksFS, constants);
    const std::string tiled = Defined(g::kDebrisRenderFS, {"FX_DEBRIS_TILED 1"});
    const fx::gpu::FormRow& row = fx::gpu::FormRowOf(form);
    auto pair = [&row](std::string_view text) {
        return FormTexts{{Defined(text, {row.defines})}, {Defined(text, {row.faithfulDefines})}};
    };
    switch (form) {
        case Form::kPhysicsOnePass:
        case Form::kGradientPrepass:
            return pair(g::kPhysicsFS);
        case Form::kMainVariant:
            return {{variant(false)}, {full}};
        case Form::kMarkedTaps:
            return {{variant(true), marks, g::kInertiaMarksFS}, {variant(false)}};
        case Form::kNoMarksOnSoftware:
            return {{variant(false)}, {variant(true), marks, g::kInertiaMarksFS}};
        case Form::kHistoryTwoPasses: {
            FormTexts t = pair(g::kHistoryFS);
            t.form.push_back(g::kHistoryChangesFS);
            return t;
        }
        case Form::kStabiliserNearest:
            return {{g::kInputStabiliseFS}, {g::kInputStabiliseFS}};
        case Form::kFlatMaskBlur:
            return pair(g::kBlurFS);
        case Form::kMaskWithMotion:
            return {{Defined(mask, {row.defines})}, {mask, g::kMotionFS}};
        case Form::kSmallBlurChannel:
            return {{g::kFieldStabiliseFS, full}, {g::kFieldStabiliseFS, full}};
        case Form::kLowPassChannels:
            return {{g::kInertiaFS, full}, {g::kInertiaFS, full}};
        case Form::kDebrisTiled:
            return pair(g::kDebrisRenderFS);
        case Form::kDebrisScatterTiles:
            return pair(g::kDebrisTilesFS);
        case Form::kDebrisSplitTiles:
            return {{Defined(tiled, {row.defines}), tiled}, {tiled}};
        case Form::kDebrisShapePrograms: {
            FormTexts t{{}, {tiled}};
            for (int shape = 0; shape < 9; ++shape)
                t.form.push_back(Defined(tiled, {"FX_DEBRIS_SHAPE " + std::to_string(shape)}));
            return t;
        }
        case Form::kDebrisCopyBlit:
        case Form::kDebrisCopyNearest:
            return {{Defined(tiled, {"FX_DEBRIS_EMPTY_TILES 1"})},
                    {Defined(tiled, {"FX_DEBRIS_EMPTY_TILES 1"})}};
        case Form::kCount:
            break;
    }
    return {};
}

class FormPrograms : public testing::TestWithParam<size_t> {};

// Both forms of the row compile, and the defines the table names for each are the ones that
// tell its texts apart.
TEST_P(FormPrograms, FormAndFaithfulTwinCompile) {
    const fx::gpu::FormRow& row = fx::gpu::kForms[GetParam()];
    const FormTexts texts = TextsOf(row.id);
    ASSERT_FALSE(texts.form.empty());
    ASSERT_FALSE(texts.faithful.empty());
    auto check = [&row](const std::vector<std::string>& list, const char* side,
                        std::string_view defines, std::string_view other) {
        bool named = defines.empty();
        for (size_t k = 0; k < list.size(); ++k) {
            const std::string name =
                std::string(row.faithful) + "_" + side + "_" + std::to_string(k);
            const Verdict verdict = Validate(name, list[k]);
            EXPECT_TRUE(verdict.ok) << name << " fails validation:\n" << verdict.log;
            named = named || list[k].find("#define " + std::string(defines)) != std::string::npos;
            // The other form's define is not among this text's own (main programs define
            // defaults further down, behind their own tests).
            const std::string_view head =
                std::string_view(list[k]).substr(0, list[k].find("#line"));
            if (!other.empty()) {
                EXPECT_EQ(head.find("#define " + std::string(other)), std::string::npos)
                    << name << " has the other form's define " << other;
            }
        }
        EXPECT_TRUE(named) << side << " texts lack #define " << defines;
    };
    check(texts.form, "form", row.defines, row.faithfulDefines);
    check(texts.faithful, "faithful", row.faithfulDefines, row.defines);
}

INSTANTIATE_TEST_SUITE_P(FormTable, FormPrograms, testing::Range<size_t>(0, fx::gpu::kFormCount),
                         [](const testing::TestParamInfo<size_t>& info) {
                             std::string name = fx::gpu::kForms[info.param].faithful;
                             for (char& c : name)
                                 if (c == '-') c = '_';
                             return name;
                         });

}  // namespace
