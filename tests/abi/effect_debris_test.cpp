// Debris in the real frame, through the binary interface: when debris is off the frame is the
// effect's frame exactly; a still figure throws nothing off; a moving one does, in the
// material chosen ("Auto" standing for the effect's own); every material renders without a GL
// error, with premultiplied output, and the host gets its GL state back.
// Run with the host clock (FX_DEMO_CLOCK set), like the other picture tests.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "plugin_fixture.h"
#include "unusual_host_state.h"

namespace fxtest {
namespace {

constexpr uint32_t kW = 64, kH = 40;
constexpr double kStep = 1.0 / 60;

// An instance on a float host framebuffer with its own debris settings. "Scope" is "Person":
// pieces break away from the body's edge, and a full-frame scope has no edge.
class Effect {
  public:
    Effect(const fxhost::Plugin& plugin, const std::string& material, const std::string& amount) {
        fxhost::RunnerOptions o;
        o.width = kW;
        o.height = kH;
        o.floatOutput = true;
        runner_ = std::make_unique<fxhost::FrameRunner>(plugin, o);
        params_ = plugin.Parameters(runner_->PluginInstance().Id());
        Set("Scope", "Person");
        Set("Material", material);
        Set("Debris", amount);
    }
    void Set(const std::string& name, const std::string& value) {
        fxhost::SetParameterByName(runner_->PluginInstance(), params_, name, value);
    }
    void Frame(const fxhost::Image& input, double seconds) {
        runner_->Render(input, seconds);
        pixels = runner_->Output().ReadFloat();
    }
    std::vector<float> pixels;

  private:
    std::unique_ptr<fxhost::FrameRunner> runner_;
    std::vector<fxhost::ParamInfo> params_;
};

// Largest channel difference between two frames.
float MaxDifference(const std::vector<float>& a, const std::vector<float>& b) {
    float worst = a.size() == b.size() ? 0.0f : 1e9f;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        worst = std::max(worst, std::abs(a[i] - b[i]));
    return worst;
}

// Pixels with any channel more than `threshold` apart.
int PixelsApart(const std::vector<float>& a, const std::vector<float>& b, float threshold) {
    int n = 0;
    for (size_t i = 0; i + 3 < std::min(a.size(), b.size()); i += 4) {
        bool apart = false;
        for (size_t c = 0; c < 4; ++c) apart = apart || std::abs(a[i + c] - b[i + c]) > threshold;
        n += apart ? 1 : 0;
    }
    return n;
}

// Premultiplied output: no colour channel above its alpha (beyond float noise). Returns the
// first offending pixel index, or -1.
long FirstNotPremultiplied(const std::vector<float>& px) {
    for (size_t i = 0; i + 3 < px.size(); i += 4)
        for (size_t c = 0; c < 3; ++c)
            if (!(px[i + c] <= px[i + 3] + 1e-5f)) return static_cast<long>(i / 4);
    return -1;
}

fxhost::Image Moving(double seconds) {
    return fxhost::RenderFigure(kW, kH, seconds, 2.0);  // crosses the frame in two seconds
}

class DebrisFrameTest : public PluginTest {
  protected:
    DebrisFrameTest() : PluginTest(FX_PLUGIN_PATH) {}
};

// Settings that must leave the debris step out: the frame is the plain effect's, bit for bit,
// on a moving figure that would throw pieces off if debris ran.
TEST_F(DebrisFrameTest, DebrisOffDrawsExactlyThePlainFrame) {
    struct Case {
        const char* material;
        const char* amount;
    };
    const Case cases[] = {{"None", "1"}, {"Sparks", "0.001"}, {"Auto", "0"}};
    Effect plain(P(), "None", "0");
    std::vector<std::unique_ptr<Effect>> off;
    for (const Case& c : cases) off.push_back(std::make_unique<Effect>(P(), c.material, c.amount));
    for (int f = 0; f < 12; ++f) {
        const double t = 0.5 + f * kStep;
        const fxhost::Image in = Moving(t);
        plain.Frame(in, t);
        for (size_t k = 0; k < off.size(); ++k) {
            off[k]->Frame(in, t);
            ASSERT_EQ(MaxDifference(off[k]->pixels, plain.pixels), 0.0f)
                << cases[k].material << " at " << cases[k].amount << ", frame " << f;
        }
    }
}

// A figure standing still throws nothing off: with debris on, every frame is the plain frame
// up to the 8-bit step of the debris source target.
TEST_F(DebrisFrameTest, StillFigureThrowsNoDebris) {
    Effect plain(P(), "None", "0"), debris(P(), "None", "0");
    const fxhost::Image still = Moving(0.7);
    double t = 0;
    // Warm-up without debris (state frozen, all pieces dead) until the analysis settles.
    for (int f = 0; f < 20; ++f) {
        t += kStep;
        plain.Frame(still, t);
        debris.Frame(still, t);
    }
    debris.Set("Material", "Sparks");
    debris.Set("Debris", "1");
    for (int f = 0; f < 12; ++f) {
        t += kStep;
        plain.Frame(still, t);
        debris.Frame(still, t);
        ASSERT_LE(MaxDifference(debris.pixels, plain.pixels), 1.01f / 255) << "frame " << f;
    }
}

// A moving figure throws pieces off: the frame leaves the plain frame, the output stays
// premultiplied, and "Auto" draws exactly what the effect's own material ("Light") draws.
TEST_F(DebrisFrameTest, MovingFigureThrowsDebrisOfTheChosenMaterial) {
    Effect plain(P(), "None", "0"), sparks(P(), "Sparks", "1"), light(P(), "Light", "1"),
        autoMaterial(P(), "Auto", "1");
    int mostApart = 0, sparksVsLight = 0;
    for (int f = 0; f < 12; ++f) {
        const double t = 0.3 + f * kStep;
        const fxhost::Image in = Moving(t);
        for (Effect* e : {&plain, &sparks, &light, &autoMaterial}) e->Frame(in, t);
        ASSERT_EQ(FirstNotPremultiplied(sparks.pixels), -1) << "frame " << f;
        ASSERT_EQ(FirstNotPremultiplied(light.pixels), -1) << "frame " << f;
        ASSERT_EQ(MaxDifference(autoMaterial.pixels, light.pixels), 0.0f) << "frame " << f;
        mostApart = std::max(mostApart, PixelsApart(sparks.pixels, plain.pixels, 0.1f));
        sparksVsLight = std::max(sparksVsLight, PixelsApart(sparks.pixels, light.pixels, 0.1f));
    }
    EXPECT_GE(mostApart, 8) << "no visible debris on a moving figure";
    EXPECT_GE(sparksVsLight, 8) << "two materials drew the same debris";
}

// Every material runs a few debris frames through the plugin: no failure code, no GL error,
// premultiplied output.
TEST_F(DebrisFrameTest, EveryMaterialRendersCleanly) {
    for (const char* material : {"Fragment", "Solid", "Leaf Paper", "Water", "Viscous", "Gas Fire",
                                 "Light", "Sparks", "Sand Dust", "Digital"}) {
        SCOPED_TRACE(material);
        Effect e(P(), material, "1");
        for (int f = 0; f < 8; ++f) {
            const double t = 0.4 + f * kStep;
            ASSERT_NO_THROW(e.Frame(Moving(t), t)) << "frame " << f;
            ASSERT_EQ(FirstNotPremultiplied(e.pixels), -1) << "frame " << f;
        }
        EXPECT_EQ(fxhost::DrainGlErrors(), 0u);
    }
}

// A host with its own textures on every unit, an offset viewport and its own clear colour gets
// all of it back after debris frames, and the debris lands inside its viewport only.
TEST_F(DebrisFrameTest, HostStateComesBackAfterDebrisFrames) {
    UnusualHostState host;
    fxhost::HostFramebuffer& out = host.out;
    fxhost::HostTexture& input = host.input;
    glClear(GL_COLOR_BUFFER_BIT);
    const fxhost::GlStateSnapshot before = fxhost::GlStateSnapshot::Capture();

    fxhost::Instance inst = fxhost::Instance::Create(P(), UnusualHostState::kViewport);
    const std::vector<fxhost::ParamInfo> params = P().Parameters(inst.Id());
    fxhost::SetParameterByName(inst, params, "Scope", "Person");
    fxhost::SetParameterByName(inst, params, "Material", "Sparks");
    fxhost::SetParameterByName(inst, params, "Debris", "1");
    const ffgl::TextureStruct in = input.Describe();
    for (int frame = 0; frame < 10; ++frame) {
        const double t = 0.3 + frame * kStep;
        input.Upload(fxhost::RenderFigure(20, 14, t, 2.0));
        inst.SetTime(t);
        ASSERT_NO_THROW(inst.ProcessFrame({&in, 1}, out.Name()));
        const std::vector<std::string> diff = before.Diff(fxhost::GlStateSnapshot::Capture());
        ASSERT_TRUE(diff.empty()) << "frame " << frame << ": " << testing::PrintToString(diff);
    }
    GLfloat clear[4] = {};
    glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
    EXPECT_EQ(std::vector<float>(clear, clear + 4), (std::vector<float>{0.25f, 0.5f, 0.75f, 1.0f}));
    // Outside the host viewport the host's cleared colour is untouched.
    const fxhost::Image frame = out.ReadRgba8();
    for (uint32_t y = 0; y < 30; ++y)
        for (uint32_t x = 0; x < 40; ++x) {
            if (x >= 5 && x < 25 && y >= 3 && y < 17) continue;
            ASSERT_EQ(frame.At(x, y)[2], 191) << "texel " << x << "," << y;
        }
    inst.Destroy();
    EXPECT_EQ(fxhost::DrainGlErrors(), 0u);
}

}  // namespace
}  // namespace fxtest
