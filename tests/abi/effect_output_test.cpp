// The output stage through the binary interface, read back from a float host framebuffer:
// echo ring order and timing, pre and memory sizes and passes, the bar counter, the render
// scale and its fallbacks, and the GL state a host gets back on every destination. The probe
// effect (plugins/output_probe.cpp) shows, per "Show" value, what the main pass was handed.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>

#include <array>
#include <cmath>
#include <memory>
#include <optional>

#include "plugin_fixture.h"
#include "unusual_host_state.h"

namespace fxtest {
namespace {

using Texel = std::array<float, 4>;

// One probe instance on a float host framebuffer, fed a uniform input colour per frame.
class Probe {
  public:
    Probe(const fxhost::Plugin& plugin, uint32_t w, uint32_t h) : w_(w), h_(h) {
        fxhost::RunnerOptions o;
        o.width = w;
        o.height = h;
        o.floatOutput = true;
        runner_ = std::make_unique<fxhost::FrameRunner>(plugin, o);
        params_ = plugin.Parameters(runner_->PluginInstance().Id());
    }
    void Set(const std::string& name, const std::string& value) {
        fxhost::SetParameterByName(runner_->PluginInstance(), params_, name, value);
    }
    void Beat(float phase) { runner_->PluginInstance().SetBeatInfo(120.0f, phase); }
    // One frame at host time `seconds` with the whole input at red = `red` (0..255), opaque.
    void Frame(double seconds, uint8_t red = 0) {
        fxhost::Image in(w_, h_);
        for (uint32_t i = 0; i < w_ * h_; ++i) {
            in.rgba[i * 4 + 0] = red;
            in.rgba[i * 4 + 3] = 255;
        }
        runner_->Render(in, seconds);
        pixels_ = runner_->Output().ReadFloat();
    }
    Texel At(uint32_t x, uint32_t y) const {
        const size_t i = (size_t{y} * w_ + x) * 4;
        return {pixels_[i], pixels_[i + 1], pixels_[i + 2], pixels_[i + 3]};
    }
    Texel Centre() const { return At(w_ / 2, h_ / 2); }

  private:
    uint32_t w_, h_;
    std::unique_ptr<fxhost::FrameRunner> runner_;
    std::vector<fxhost::ParamInfo> params_;
    std::vector<float> pixels_;
};

::testing::AssertionResult Near(const Texel& actual, const Texel& expected, float tolerance) {
    for (int c = 0; c < 4; ++c) {
        if (std::abs(actual[c] - expected[c]) > tolerance) {
            return ::testing::AssertionFailure()
                   << "channel " << c << ": got (" << actual[0] << ", " << actual[1] << ", "
                   << actual[2] << ", " << actual[3] << "), expected (" << expected[0] << ", "
                   << expected[1] << ", " << expected[2] << ", " << expected[3] << ")";
        }
    }
    return ::testing::AssertionSuccess();
}

constexpr float kByte = 1.0f / 255.0f;

class OutputProbeTest : public PluginTest {
  protected:
    OutputProbeTest() : PluginTest(FX_OUTPUT_PROBE_PATH) {}
};

TEST_F(OutputProbeTest, EchoRingNewestFirstRefilledAfterAPause) {
    Probe p(P(), 32, 24);
    p.Set("Delay", "0.125");
    struct Step {
        const char* what;
        double t;
        uint8_t red;
        Texel echoes;  // red of echoTex0..3, in bytes
        Texel ages;    // echoAge, seconds
    };
    const Step steps[] = {
        {"first frame fills both slots", 0.0, 40, {40, 40, 40, 40}, {0, 0, 0, 0}},
        {"before the interval nothing is captured",
         0.0625,
         60,
         {40, 40, 40, 40},
         {0.0625, 0.0625, 0.0625, 0.0625}},
        {"slot 0 written, ring at 1", 0.125, 80, {80, 40, 40, 40}, {0, 0.125, 0.125, 0.125}},
        {"slot 1 written, ring back at 0", 0.25, 120, {120, 80, 80, 80}, {0, 0.125, 0.125, 0.125}},
        {"host time frozen: no capture", 0.25, 160, {120, 80, 80, 80}, {0, 0.125, 0.125, 0.125}},
        {"after a 2 s pause every slot gets the frame",
         2.25,
         200,
         {200, 200, 200, 200},
         {0, 0, 0, 0}},
        {"host time ran backwards: refilled", 1.0, 20, {20, 20, 20, 20}, {0, 0, 0, 0}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        p.Set("Show", "1");
        p.Frame(s.t, s.red);
        Texel expected;
        for (int c = 0; c < 4; ++c) expected[c] = s.echoes[c] * kByte;
        EXPECT_TRUE(Near(p.Centre(), expected, 0.5f * kByte));
        p.Set("Show", "2");  // the same frame again: host time unchanged, no capture
        p.Frame(s.t, s.red);
        EXPECT_TRUE(Near(p.Centre(), s.ages, 1e-5f));
    }
}

TEST_F(OutputProbeTest, DelayBelowTheFloorCapturesEvery20Milliseconds) {
    Probe p(P(), 32, 24);
    p.Set("Delay", "0.01");
    p.Set("Show", "1");
    p.Frame(0.0, 40);
    p.Frame(1.0 / 64, 80);  // 15.6 ms later: within the 20 ms floor
    EXPECT_TRUE(Near(p.Centre(), {40 * kByte, 40 * kByte, 40 * kByte, 40 * kByte}, 0.5f * kByte));
    p.Frame(2.0 / 64, 120);  // 31.3 ms after the last capture
    EXPECT_TRUE(Near(p.Centre(), {120 * kByte, 40 * kByte, 40 * kByte, 40 * kByte}, 0.5f * kByte));
}

TEST_F(OutputProbeTest, ThreeMemoryPassesPerFrameClearedAfterAPause) {
    Probe p(P(), 32, 24);
    p.Set("Show", "5");
    p.Frame(0.0);
    // 32 x 24 at scale 0.25 is 8 x 6, each side floored at 8; two echoes.
    EXPECT_TRUE(Near(p.Centre(), {8, 8, 2, 1}, 1e-3f));
    p.Set("Show", "4");
    struct Step {
        const char* what;
        double t;
        float dt;      // stateDt the passes saw
        float passes;  // passes since the last clear
    };
    const Step steps[] = {
        {"next frame", 1.0 / 64, 1.0f / 64, 6},
        {"and the next", 2.0 / 64, 1.0f / 64, 9},
        {"a pause of exactly 1 s keeps the memory", 1.03125, 1.0f / 15, 12},
        {"a pause above 1 s clears it", 2.0625, 1.0f / 60, 3},
        {"time ran backwards: cleared", 1.5, 1.0f / 60, 3},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        p.Frame(s.t);
        const Texel m = p.Centre();
        EXPECT_FLOAT_EQ(m[0], 2.0f) << "the third pass read what the second wrote";
        EXPECT_FLOAT_EQ(m[1], 3.0f) << "the main pass reads the third pass";
        EXPECT_NEAR(m[2], s.dt, 1e-4f);
        EXPECT_FLOAT_EQ(m[3], s.passes);
    }
}

TEST_F(OutputProbeTest, BarCounterAdvancesOnlyOnAWrapSeenByTheMainPass) {
    Probe p(P(), 32, 24);
    p.Set("Show", "3");
    struct Step {
        float phase;
        float mainClock, preClock;
    };
    const Step steps[] = {
        {0.9f, 0.9f, 0.9f},
        {0.05f, 1.05f, 0.05f},  // wrap: the pre pass still sees the old count
        {0.9f, 1.9f, 1.9f},
        {0.5f, 1.5f, 1.5f},  // a drop of 0.4 is no wrap
        {0.1f, 1.1f, 1.1f},  // nor is this one
        {0.95f, 1.95f, 1.95f},
        {0.2f, 2.2f, 1.2f},
    };
    double t = 0.0;
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << "phase " << s.phase);
        p.Beat(s.phase);
        p.Frame(t += 0.02);
        const Texel v = p.Centre();
        EXPECT_NEAR(v[3], s.mainClock, 1e-5f);
        EXPECT_NEAR(v[2], s.preClock, 2e-3f);  // through a half-float target
    }
}

TEST_F(OutputProbeTest, EffectHooksRunAroundTheMainDraw) {
    Probe p(P(), 32, 24);
    p.Set("Show", "7");
    for (int f = 0; f < 2; ++f) {
        p.Frame(f * 0.02);
        EXPECT_TRUE(Near(p.Centre(), {0.75f, 0.75f, 0.75f, 0.75f}, 0.0f));
    }
}

// Sizes at full HD: a few frames of a trivial program, fine on the software renderer.
TEST_F(OutputProbeTest, PreTargetKeeps720RowsAndRenderScaleSetsTheMainPassSize) {
    {
        SCOPED_TRACE("1920 x 1080, Full");
        Probe p(P(), 1920, 1080);
        p.Set("Render_Scale", "Full");
        p.Set("Show", "3");
        p.Frame(0.0);
        EXPECT_FLOAT_EQ(p.Centre()[0], 1280.0f);
        EXPECT_FLOAT_EQ(p.Centre()[1], 720.0f);
        p.Set("Show", "0");
        p.Frame(0.02);
        // Drawn directly: the SDK's resolution and the host's pixels.
        EXPECT_TRUE(
            Near(p.At(1919, 540), {1920 / 4096.0f, 1080 / 4096.0f, 1919.5f / 1920, 1}, 1e-5f));

        SCOPED_TRACE("1920 x 1080, 75%");
        p.Set("Render_Scale", "75%");
        p.Frame(0.04);
        // 1440 x 810 offscreen, then blitted over the whole viewport (8-bit target).
        EXPECT_TRUE(Near(p.At(1919, 540), {1440 / 4096.0f, 810 / 4096.0f, 1, 1}, 1.5f * kByte));
        EXPECT_TRUE(Near(p.At(0, 0), {1440 / 4096.0f, 810 / 4096.0f, 0, 1}, 1.5f * kByte));
        EXPECT_NEAR(p.At(960, 0)[2], 0.5f, 2 * kByte);
    }
    {
        SCOPED_TRACE("1280 x 720: at least the render size");
        Probe p(P(), 1280, 720);
        p.Set("Show", "3");
        p.Frame(0.0);
        EXPECT_FLOAT_EQ(p.Centre()[0], 1280.0f);
        EXPECT_FLOAT_EQ(p.Centre()[1], 720.0f);
    }
}

TEST_F(OutputProbeTest, PrePixelBudgetNeverBelow4096) {
    std::optional<fxhost::Plugin> small;
    small.emplace(fxhost::Plugin::Open(FX_OUTPUT_PROBE_SMALL_PRE_PATH));
    Probe p(*small, 1280, 720);
    p.Set("Show", "3");
    p.Frame(0.0);
    EXPECT_FLOAT_EQ(p.Centre()[0], 85.0f);
    EXPECT_FLOAT_EQ(p.Centre()[1], 48.0f);
}

// A blit program that cannot compile, or no scaled target from the pool: the frame is drawn
// directly at full size, and the compile is not tried again.
TEST_F(OutputProbeTest, ScaledOutputFallsBackToDirect) {
    struct Case {
        const char* what;
        const char* path;
        int compileErrors;
    };
    const Case cases[] = {{"blit does not compile", FX_OUTPUT_PROBE_BROKEN_BLIT_PATH, 1},
                          {"no picture targets", FX_OUTPUT_PROBE_NO_PICTURES_PATH, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fxhost::Plugin plugin = fxhost::Plugin::Open(c.path);
        Probe p(plugin, 64, 48);
        p.Set("Render_Scale", "50%");
        p.Set("Show", "0");
        std::string log;
        {
            StderrCapture capture;
            for (int f = 0; f < 3; ++f) {
                p.Frame(f * 0.02);
                EXPECT_TRUE(Near(p.At(63, 0), {64 / 4096.0f, 48 / 4096.0f, 63.5f / 64, 1}, 1e-5f));
            }
            log = capture.Finish();
        }
        int errors = 0;
        for (size_t at = log.find("Fragment Shader error"); at != std::string::npos;
             at = log.find("Fragment Shader error", at + 1)) {
            ++errors;
        }
        EXPECT_EQ(errors, c.compileErrors) << log;
        EXPECT_EQ(fxhost::DrainGlErrors(), 0u);
    }
}

// A host with its own textures on every unit, an offset viewport and its own clear colour gets
// all of it back after frames on the direct and the scaled destination, with echo, pre and
// memory passes running.
TEST_F(OutputProbeTest, HostStateComesBackOnEveryDestination) {
    for (const char* scale : {"Full", "50%"}) {
        SCOPED_TRACE(scale);
        UnusualHostState host;
        fxhost::HostFramebuffer& out = host.out;
        fxhost::HostTexture& input = host.input;
        input.Upload(fxhost::RenderFigure(20, 14, 1.0));
        const fxhost::GlStateSnapshot before = fxhost::GlStateSnapshot::Capture();

        fxhost::Instance inst = fxhost::Instance::Create(P(), UnusualHostState::kViewport);
        const std::vector<fxhost::ParamInfo> params = P().Parameters(inst.Id());
        fxhost::SetParameterByName(inst, params, "Render_Scale", scale);
        const ffgl::TextureStruct in = input.Describe();
        for (int frame = 0; frame < 3; ++frame) {
            inst.SetTime(frame * 0.2);
            ASSERT_NO_THROW(inst.ProcessFrame({&in, 1}, out.Name()));
            const std::vector<std::string> diff = before.Diff(fxhost::GlStateSnapshot::Capture());
            EXPECT_TRUE(diff.empty()) << "frame " << frame << ": " << testing::PrintToString(diff);
        }
        GLfloat clear[4] = {};
        glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
        EXPECT_TRUE(Near({clear[0], clear[1], clear[2], clear[3]}, {0.25f, 0.5f, 0.75f, 1.0f}, 0));
        inst.Destroy();
        EXPECT_EQ(fxhost::DrainGlErrors(), 0u);
    }
}

}  // namespace
}  // namespace fxtest
