// Whatever GL state a host leaves set when it calls us, the effect draws the pictures it draws
// in a fresh context's state, and the host finds its own state as it left it; the state the
// plugin reads for that is one backup per call.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "abi_common.h"
#include "gl_query_counter.h"

namespace fxtest {
namespace {

constexpr uint32_t kW = 96, kH = 64;
constexpr int kFrames = 10;
constexpr int kSamplerUnits = 16;

using Settings = std::vector<std::pair<std::string, std::string>>;

// The host's objects a case binds: three sets of sampler objects for units 0-15 (nearest and
// clamped to the edge; nearest and clamped to a red border; mipmapped and repeating), and a
// pixel unpack buffer.
struct HostObjects {
    HostObjects() {
        glGenSamplers(kSamplerUnits, samplers.data());
        glGenSamplers(kSamplerUnits, mipmapped.data());
        glGenSamplers(kSamplerUnits, bordered.data());
        for (int unit = 0; unit < kSamplerUnits; ++unit) {
            const GLuint s = samplers[static_cast<size_t>(unit)];
            glSamplerParameteri(s, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
            glSamplerParameteri(s, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
            glSamplerParameteri(s, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
            glSamplerParameteri(s, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
            const GLuint m = mipmapped[static_cast<size_t>(unit)];
            glSamplerParameteri(m, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
            glSamplerParameteri(m, GL_TEXTURE_WRAP_S, GL_REPEAT);
            const GLuint b = bordered[static_cast<size_t>(unit)];
            glSamplerParameteri(b, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
            glSamplerParameteri(b, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
            glSamplerParameteri(b, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_BORDER);
            glSamplerParameteri(b, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_BORDER);
            const GLfloat red[4] = {1.0f, 0.0f, 0.0f, 1.0f};
            glSamplerParameterfv(b, GL_TEXTURE_BORDER_COLOR, red);
        }
        glGenBuffers(1, &unpack);
        glBindBuffer(GL_PIXEL_UNPACK_BUFFER, unpack);
        const std::array<uint8_t, 16> bytes{};
        glBufferData(GL_PIXEL_UNPACK_BUFFER, bytes.size(), bytes.data(), GL_STATIC_DRAW);
        glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    }
    ~HostObjects() {
        glDeleteSamplers(kSamplerUnits, samplers.data());
        glDeleteSamplers(kSamplerUnits, mipmapped.data());
        glDeleteSamplers(kSamplerUnits, bordered.data());
        glDeleteBuffers(1, &unpack);
    }
    std::array<GLuint, kSamplerUnits> samplers{}, mipmapped{}, bordered{};
    GLuint unpack = 0;
    GLuint input = 0;  // the run's input texture (0 before it exists)
};

// The host's state in one set-up: `set` puts it in place (ResetHostState gives the defaults
// back).
struct HostCase {
    const char* what;
    void (*set)(const HostObjects&);
};

void Blend(GLenum src, GLenum dst) {
    glEnable(GL_BLEND);
    glBlendFunc(src, dst);
}

const HostCase kCases[] = {
    {"scissor on over a box",
     [](const HostObjects&) {
         glEnable(GL_SCISSOR_TEST);
         glScissor(7, 5, 40, 21);
     }},
    {"blend ONE, ONE_MINUS_SRC_ALPHA",
     [](const HostObjects&) { Blend(GL_ONE, GL_ONE_MINUS_SRC_ALPHA); }},
    {"blend SRC_ALPHA, ONE_MINUS_SRC_ALPHA",
     [](const HostObjects&) { Blend(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA); }},
    {"blend ONE, ONE", [](const HostObjects&) { Blend(GL_ONE, GL_ONE); }},
    {"colour mask red and alpha only",
     [](const HostObjects&) { glColorMask(GL_TRUE, GL_FALSE, GL_FALSE, GL_TRUE); }},
    {"depth test on (never passes)",
     [](const HostObjects&) {
         glEnable(GL_DEPTH_TEST);
         glDepthFunc(GL_NEVER);
     }},
    {"stencil test on (never passes)",
     [](const HostObjects&) {
         glEnable(GL_STENCIL_TEST);
         glStencilFunc(GL_NEVER, 1, 0xFF);
     }},
    {"front faces culled",
     [](const HostObjects&) {
         glEnable(GL_CULL_FACE);
         glCullFace(GL_FRONT);
     }},
    {"polygons drawn as lines",
     [](const HostObjects&) { glPolygonMode(GL_FRONT_AND_BACK, GL_LINE); }},
    {"sRGB writes on", [](const HostObjects&) { glEnable(GL_FRAMEBUFFER_SRGB); }},
    {"nearest, clamped sampler objects on units 0-15",
     [](const HostObjects& o) {
         for (int unit = 0; unit < kSamplerUnits; ++unit)
             glBindSampler(static_cast<GLuint>(unit), o.samplers[static_cast<size_t>(unit)]);
     }},
    {"nearest sampler objects clamped to a red border on units 0-15",
     [](const HostObjects& o) {
         for (int unit = 0; unit < kSamplerUnits; ++unit)
             glBindSampler(static_cast<GLuint>(unit), o.bordered[static_cast<size_t>(unit)]);
     }},
    {"mipmapped, repeating sampler objects on units 0-15",
     [](const HostObjects& o) {
         for (int unit = 0; unit < kSamplerUnits; ++unit)
             glBindSampler(static_cast<GLuint>(unit), o.mipmapped[static_cast<size_t>(unit)]);
     }},
    {"logic op XOR on",
     [](const HostObjects&) {
         glEnable(GL_COLOR_LOGIC_OP);
         glLogicOp(GL_XOR);
     }},
    {"a pixel unpack buffer bound",
     [](const HostObjects& o) { glBindBuffer(GL_PIXEL_UNPACK_BUFFER, o.unpack); }},
    // The input texture's own sampling state is the host's too: the effect reads it linearly
    // and clamped to the edge (as hosts commonly make it, and as the pictures were made)
    // whatever filter and wrap the texture has.
    {"the input texture filtering nearest and repeating",
     [](const HostObjects& o) {
         if (o.input == 0) return;
         glBindTexture(GL_TEXTURE_2D, o.input);
         glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
         glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
         glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
         glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_MIRRORED_REPEAT);
         glBindTexture(GL_TEXTURE_2D, 0);
     }},
};
const HostCase kAllAtOnce = {"all of them at once", [](const HostObjects& o) {
                                 for (const HostCase& c : kCases) c.set(o);
                             }};

// Every item any case sets, at a fresh context's value.
void ResetHostState() {
    glDisable(GL_SCISSOR_TEST);
    glScissor(0, 0, static_cast<GLsizei>(kW), static_cast<GLsizei>(kH));
    glDisable(GL_BLEND);
    glBlendFunc(GL_ONE, GL_ZERO);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glDisable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
    glDisable(GL_STENCIL_TEST);
    glStencilFunc(GL_ALWAYS, 0, 0xFF);
    glDisable(GL_CULL_FACE);
    glCullFace(GL_BACK);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    glDisable(GL_FRAMEBUFFER_SRGB);
    for (int unit = 0; unit < kSamplerUnits; ++unit) glBindSampler(static_cast<GLuint>(unit), 0);
    glDisable(GL_COLOR_LOGIC_OP);
    glLogicOp(GL_COPY);
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
}

// What fxhost's snapshot leaves out and the cases set.
struct ExtraState {
    bool logicOp = false;
    GLint logicOpMode = 0, stencilFunc = 0, depthFunc = 0;
    static ExtraState Capture() {
        ExtraState s;
        s.logicOp = glIsEnabled(GL_COLOR_LOGIC_OP) == GL_TRUE;
        glGetIntegerv(GL_LOGIC_OP_MODE, &s.logicOpMode);
        glGetIntegerv(GL_STENCIL_FUNC, &s.stencilFunc);
        glGetIntegerv(GL_DEPTH_FUNC, &s.depthFunc);
        return s;
    }
    bool operator==(const ExtraState&) const = default;
};

class HostStateTest : public MeshglobusTest {
  protected:
    // kFrames frames of the walking figure through a new instance with `settings`, the host's
    // state set by `hostCase` (nullptr: the defaults) before every call and checked after it;
    // the pictures read back in default state.
    std::vector<fxhost::Image> Run(const Settings& settings, const HostCase* hostCase) {
        const ffgl::Viewport vp{0, 0, kW, kH};
        fxhost::HostFramebuffer out;
        out.Allocate(kW, kH);
        fxhost::HostTexture input;
        input.Allocate(kW, kH, kW, kH);
        objects_.input = input.Describe().handle;
        std::vector<fxhost::Image> frames;
        auto call = [&](const char* what, auto&& fn) {
            if (hostCase != nullptr) hostCase->set(objects_);
            const fxhost::GlStateSnapshot before = fxhost::GlStateSnapshot::Capture();
            const ExtraState extraBefore = ExtraState::Capture();
            fn();
            const std::vector<std::string> diff = before.Diff(fxhost::GlStateSnapshot::Capture());
            std::string lines;
            for (const std::string& l : diff) lines += "\n  " + l;
            EXPECT_TRUE(diff.empty()) << "after " << what << ":" << lines;
            EXPECT_TRUE(extraBefore == ExtraState::Capture())
                << "after " << what << ": logic op, stencil or depth function changed";
            ResetHostState();
        };
        out.BindAndClear(vp);
        std::optional<fxhost::Instance> inst;
        call("instantiate", [&] { inst.emplace(fxhost::Instance::Create(P(), vp)); });
        const auto params = P().Parameters(inst->Id());
        for (const auto& [name, value] : settings)
            fxhost::SetParameterByName(*inst, params, name, value);
        const ffgl::TextureStruct in = input.Describe();
        for (int frame = 0; frame < kFrames; ++frame) {
            input.Upload(fxhost::RenderFigure(kW, kH, 0.5 + frame / 12.0, 2.0));
            inst->SetTime(frame / 30.0);
            out.BindAndClear(vp);
            call("process frame", [&] { inst->ProcessFrame({&in, 1}, out.Name()); });
            frames.push_back(out.ReadRgba8());
        }
        call("deinstantiate", [&] { inst->Destroy(); });
        fxhost::DrainGlErrors();
        return frames;
    }

    HostObjects objects_;
};

const std::pair<const char*, Settings> kSettings[] = {
    {"defaults", {}},
    {"Scope Person", {{"Scope", "Person"}}},
    {"Scope Person, Debris 1", {{"Scope", "Person"}, {"Material", "Sparks"}, {"Debris", "1"}}},
    // Drawn at half size and scaled up to the output: a read between texels, which a host's
    // nearest sampler would change.
    {"motion reveal, 3D, half render scale",
     {{"Motion_Mode", "Motion"}, {"Volume_3D", "0.5"}, {"Render_Scale", "50%"}}},
};

// The same bytes in every frame as in default host state, and the host's state back exactly
// after every call, for each host set-up and each of the effect's roads through a frame.
TEST_F(HostStateTest, PicturesAndHostStateHoldUnderEveryHostSetUp) {
    std::vector<fxhost::Image> person;
    for (const auto& [name, settings] : kSettings) {
        SCOPED_TRACE(name);
        const std::vector<fxhost::Image> reference = Run(settings, nullptr);
        ASSERT_EQ(reference.size(), static_cast<size_t>(kFrames));
        // The reference is a picture, not an empty frame.
        const auto& last = reference.back().rgba;
        ASSERT_NE(std::count(last.begin(), last.end(), uint8_t{0}),
                  static_cast<std::ptrdiff_t>(last.size()));
        if (std::string(name) == "Scope Person") person = reference;
        if (std::string(name) == "Scope Person, Debris 1") {
            // Pieces are drawn in these frames, or the debris road would go unchecked.
            bool differs = false;
            for (int f = 0; f < kFrames; ++f) differs |= reference[f].rgba != person[f].rgba;
            ASSERT_TRUE(differs) << "no debris in the frames";
        }
        std::vector<const HostCase*> cases;
        for (const HostCase& c : kCases) cases.push_back(&c);
        cases.push_back(&kAllAtOnce);
        for (const HostCase* hostCase : cases) {
            const HostCase& c = *hostCase;
            SCOPED_TRACE(c.what);
            const std::vector<fxhost::Image> frames = Run(settings, &c);
            ASSERT_EQ(frames.size(), reference.size());
            for (int f = 0; f < kFrames; ++f) {
                const fxhost::ImageDifference d = fxhost::CompareImages(reference[f], frames[f]);
                EXPECT_EQ(d.worst, 0) << "frame " << f << ": worst difference " << d.worst << " at "
                                      << d.x << "," << d.y << " channel " << d.channel;
            }
        }
    }
}

// The state queries of one frame, counted as the plugin makes them: the guard's backup, and
// besides it only what the frame asks of the host's own objects.
long QueriesOfAFrame(const fxhost::Plugin& plugin, const Settings& settings) {
    const ffgl::Viewport vp{0, 0, kW, kH};
    fxhost::HostFramebuffer out;
    out.Allocate(kW, kH);
    fxhost::HostTexture input;
    input.Allocate(kW, kH, kW, kH);
    fxhost::Instance inst = fxhost::Instance::Create(plugin, vp);
    const auto params = plugin.Parameters(inst.Id());
    for (const auto& [name, value] : settings)
        fxhost::SetParameterByName(inst, params, name, value);
    const ffgl::TextureStruct in = input.Describe();
    long last = -1;
    for (int frame = 0; frame < 6; ++frame) {
        input.Upload(fxhost::RenderFigure(kW, kH, 0.5 + frame / 12.0, 2.0));
        inst.SetTime(frame / 30.0);
        out.BindAndClear(vp);
        fxcount::StartCountingStateQueries();
        inst.ProcessFrame({&in, 1}, out.Name());
        last = fxcount::StopCountingStateQueries();
    }
    inst.Destroy();
    return last;
}

TEST_F(HostStateTest, AFrameAsksTheHostsStateOnceInTheGuardsBackup) {
    // A pass-through on the same SDK: one pass, so its queries are the backup's alone.
    const fxhost::Plugin passThrough = fxhost::Plugin::Open(FX_PASSTHROUGH_PATH);
    passThrough.Initialise();
    const long backup = QueriesOfAFrame(passThrough, {});
    ASSERT_GT(backup, 0) << "the plugin's queries were not counted";
    // The effect's dozen passes ask nothing more of the host's state. It adds one question about
    // the host's input texture (that it is a texture this context knows) and, where the stabiliser
    // runs, its level's size and format (three).
    struct Case {
        const char* what;
        Settings settings;
        long extra;
    };
    for (const Case& c :
         {Case{"defaults", {}, 1}, Case{"Scope Person", {{"Scope", "Person"}}, 4}}) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(QueriesOfAFrame(P(), c.settings), backup + c.extra);
    }
}

}  // namespace
}  // namespace fxtest
