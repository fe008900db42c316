// The main pass through program variants, on real footage (a person cycling across a fixed
// camera, Debian's python3-mecavideo clip): every setting draws the same picture, bit for bit,
// through the full program (the faithful form, FX_REFERENCE_PASSES "main") and through the
// variant built for it; the inertia taps skipped where the block marks say the rest gate cannot
// pass give the same picture as the taps everywhere ("inertia-taps"); a setting that crosses a
// threshold after warm-up draws with a variant built ahead, in the very frame it changes; the
// debris one-shape programs are built in the same program-variant cache.
#include "framework/pipeline/main_variants.h"

#include <array>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "effects/meshglobus/IMAG_Meshglobus.h"
#include "image.h"
#include "pipeline_fixture.h"

namespace {

using fx::StageSwitches;
using Stage = fx::gpu::ProgramCache::Stage;
using fx::pipeline::SlotSwitches;

constexpr const char* kClip = "/usr/share/pymecavideo/data/video/g1.avi";
constexpr int kWidth = 160;  // the clip (400 x 300) scaled down
constexpr int kHeight = 120;
constexpr int kClipFrames = 16;
constexpr int kFirstFrame = 6;  // the cyclist crosses the middle from here on
constexpr double kFps = 25.0;

// An instance (of the effect or a test subclass) configured with FX_REFERENCE_PASSES set to
// `reference` (nullptr: not set).
template <class Effect = IMAG_Meshglobus>
std::unique_ptr<Effect> MakeEffect(const char* reference) {
    if (reference != nullptr) {
        setenv("FX_REFERENCE_PASSES", reference, 1);
    } else {
        unsetenv("FX_REFERENCE_PASSES");
    }
    auto effect = std::make_unique<Effect>();
    unsetenv("FX_REFERENCE_PASSES");
    return effect;
}

void Set(IMAG_Meshglobus& e, const std::string& name, float value) {
    const auto& params = e.GetParams();
    for (size_t i = 0; i < params.size(); ++i) {
        if (params[i]->GetName() == name) {
            e.SetFloatParameter(static_cast<uint32_t>(i), value);
            return;
        }
    }
    ADD_FAILURE() << "no parameter " << name;
}

class MainVariantsGL : public pipelinetest::PipelineGL {
  protected:
    void SetUp() override {
        PipelineGL::SetUp();
        ASSERT_TRUE(std::filesystem::exists(kClip))
            << kClip << " is missing: install the Debian package python3-mecavideo "
            << "(scripts/deps.sh installs it)";
        try {
            auto source = fxhost::OpenInputSource(kClip, kWidth, kHeight);
            for (int i = 0; i < kClipFrames; ++i) {
                frames_.emplace_back(kWidth, kHeight);
                source->Frame(i, i / kFps, frames_.back());
            }
        } catch (const std::exception& e) {
            FAIL() << "decoding " << kClip << " with ffmpeg (Debian package ffmpeg): " << e.what();
        }
        input_ = Input(kWidth, kHeight, [](int, int) { return std::array<float, 4>{0, 0, 0, 1}; });
        ASSERT_TRUE(picture_.Create(kWidth, kHeight, GL_RGBA8));
    }
    void TearDown() override {
        picture_.Release();
        PipelineGL::TearDown();
    }

    // Where a frame's input comes from and where it goes: the clip fills the lower left
    // kWidth x kHeight of `input` (a texture of hardwareWidth x hardwareHeight), and the effect
    // draws into `host` at `viewport`.
    struct HostSetup {
        GLuint input;
        uint32_t hardwareWidth, hardwareHeight;
        const ffglex::FFGLFBO* host;
        std::array<GLint, 4> viewport;
    };

    // Frame n of a run: the clip's frames from kFirstFrame on, over and over, at 25 fps. Returns
    // the viewport's picture read back.
    std::vector<uint8_t> Frame(IMAG_Meshglobus& e, int n, const HostSetup& h) {
        const int clip = kFirstFrame + n % (kClipFrames - kFirstFrame);
        glBindTexture(GL_TEXTURE_2D, h.input);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE,
                        frames_[clip].rgba.data());
        glBindTexture(GL_TEXTURE_2D, 0);
        e.SetTime(n / kFps);
        const auto [x, y, w, height] = h.viewport;
        glBindFramebuffer(GL_FRAMEBUFFER, h.host->GetGLID());
        glViewport(x, y, w, height);
        ffgl::TextureStruct tex{kWidth, kHeight, h.hardwareWidth, h.hardwareHeight, h.input};
        ffgl::TextureStruct* inputs[1] = {&tex};
        EXPECT_EQ(e.ProcessOpenGL({1, inputs, h.host->GetGLID()}), ffgl::kSuccess);
        std::vector<uint8_t> pixels(size_t(w) * height * 4);
        glBindFramebuffer(GL_FRAMEBUFFER, h.host->GetGLID());
        glReadPixels(x, y, w, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        return pixels;
    }
    // The same into the fixture's kWidth x kHeight input and host framebuffer.
    std::vector<uint8_t> Frame(IMAG_Meshglobus& e, int n) {
        return Frame(e, n, {input_, kWidth, kHeight, &picture_, {0, 0, kWidth, kHeight}});
    }

    static size_t Differing(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
        size_t n = 0;
        for (size_t i = 0; i < a.size(); ++i) n += a[i] != b[i] ? 1 : 0;
        return n;
    }

    bool Setup(IMAG_Meshglobus& e) {
        return e.InitGL(ffgl::Viewport{0, 0, kWidth, kHeight}) == ffgl::kSuccess;
    }

    std::vector<fxhost::Image> frames_;
    GLuint input_ = 0;
    ffglex::FFGLFBO picture_;
};

struct Setting {
    const char* name;
    std::vector<std::pair<std::string, float>> values;
    // The stages the variant drawing the last frame of the block must hold.
    StageSwitches::Inertia inertia;
    bool volume;
    bool reveal;
    bool blend;
};

TEST_F(MainVariantsGL, EverySettingDrawsTheSamePictureThroughItsVariantAsThroughTheFullProgram) {
    using I = StageSwitches::Inertia;
    // Each block keeps the settings of the ones before unless it names them again. Thresholds
    // are taken exactly: the variant must make the full program's test, not a near one.
    const std::vector<Setting> blocks = {
        {"defaults", {}, I::kTaps, false, false, false},
        {"Volume_3D 0.6", {{"Volume_3D", 0.6f}}, I::kTaps, true, false, false},
        {"Volume_3D 0.001 (off)", {{"Volume_3D", 0.001f}}, I::kTaps, false, false, false},
        {"Mix 0.5", {{"Mix", 0.5f}}, I::kTaps, false, false, true},
        {"reveal on", {{"Motion_Mode", 1.0f}, {"Motion", 1.0f}}, I::kTaps, false, true, true},
        {"Motion 0.001 (reveal off)", {{"Motion", 0.001f}}, I::kTaps, false, false, true},
        {"Motion 0.3, Volume_3D 1, Mix 1",
         {{"Motion", 0.3f}, {"Volume_3D", 1.0f}, {"Mix", 1.0f}},
         I::kTaps,
         true,
         true,
         false},
        {"Inertia 0", {{"Inertia", 0.0f}}, I::kOff, true, true, false},
        {"Inertia 2, person keyed by luma, Mix 0.3",
         {{"Inertia", 2.0f},
          {"Scope", 1.0f},
          {"Mask_Source", 1.0f},
          {"Volume_3D", 0.0f},
          {"Mix", 0.3f}},
         I::kTaps,
         false,
         true,
         true},
        {"Render_Scale 50%, Mix 0",
         {{"Render_Scale", 3.0f}, {"Mix", 0.0f}},
         I::kTaps,
         false,
         true,
         true},
    };
    constexpr int kFramesPerBlock = 4;

    auto reference = MakeEffect("main");
    auto cheap = MakeEffect(nullptr);
    ASSERT_TRUE(Setup(*reference));
    ASSERT_TRUE(Setup(*cheap));
    int n = 0;
    for (const Setting& block : blocks) {
        SCOPED_TRACE(block.name);
        for (const auto& [name, value] : block.values) {
            Set(*reference, name, value);
            Set(*cheap, name, value);
        }
        for (int f = 0; f < kFramesPerBlock; ++f, ++n) {
            const auto expected = Frame(*reference, n);
            const auto actual = Frame(*cheap, n);
            ASSERT_EQ(Differing(expected, actual), 0u) << "frame " << n;
            EXPECT_EQ(reference->Output().LastVariant(), -1);
        }
        // By the end of a block the variant of its settings draws.
        const int slot = cheap->Output().LastVariant();
        ASSERT_GE(slot, 0);
        const StageSwitches drawn = SlotSwitches(slot, true);
        EXPECT_EQ(drawn.inertia, block.inertia);
        EXPECT_EQ(drawn.volume, block.volume);
        EXPECT_EQ(drawn.motionReveal, block.reveal);
        EXPECT_EQ(drawn.blend, block.blend);
    }
    reference->DeInitGL();
    cheap->DeInitGL();
}

// The effect with an eye on the main pass: just before it draws, it notes the unit the program
// reads the input at each pixel's own place through, and the sampler object bound there.
class WatchedMeshglobus : public IMAG_Meshglobus {
  public:
    GLint unit = -1;
    GLint sampler = -1;

  protected:
    void BeforeMainDraw() override {
        GLint program = 0;
        glGetIntegerv(GL_CURRENT_PROGRAM, &program);
        const GLint location = glGetUniformLocation(static_cast<GLuint>(program), "inputAtPixel");
        unit = -1;
        sampler = -1;
        if (location == -1) return;
        glGetUniformiv(static_cast<GLuint>(program), location, &unit);
        GLint active = 0;
        glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
        glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
        glGetIntegerv(GL_SAMPLER_BINDING, &sampler);
        glActiveTexture(static_cast<GLenum>(active));
    }
};

// Under debris the effect's output reaches an 8-bit host framebuffer by a blit when the main
// pass drew the effect's guarded result alone, and through the clamping draw otherwise: the
// same picture as an instance that always draws it ("debris-copy"), also where the motion
// reveal mixes in an input whose colour lies above its alpha (which only the draw clamps: the
// frame stays valid premultiplied colour).
TEST_F(MainVariantsGL, DebrisCopyGivesThePictureOfTheDrawnCopy) {
    for (auto& image : frames_) {
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth / 2; ++x) image.rgba[size_t(y * kWidth + x) * 4 + 3] = 96;
    }
    constexpr int kFrames = 6;
    for (const bool reveal : {false, true}) {
        SCOPED_TRACE(reveal ? "motion reveal" : "no reveal");
        auto drawn = MakeEffect("debris-copy");
        auto cheap = MakeEffect(nullptr);
        for (IMAG_Meshglobus* e : {drawn.get(), cheap.get()}) {
            ASSERT_EQ(e->InitGL({0, 0, kWidth, kHeight}), ffgl::kSuccess);
            for (const auto& [name, value] : std::vector<std::pair<std::string, float>>{
                     {"Scope", 1.0f}, {"Mask_Source", 1.0f}, {"Material", 9.0f}, {"Debris", 1.0f}})
                Set(*e, name, value);
            if (reveal) {
                Set(*e, "Motion_Mode", 1.0f);
                Set(*e, "Motion", 1.0f);
            }
        }
        size_t aboveAlpha = 0;
        for (int n = 0; n < kFrames; ++n) {
            const auto expected = Frame(*drawn, n);
            const auto actual = Frame(*cheap, n);
            ASSERT_EQ(Differing(expected, actual), 0u) << "frame " << n;
            for (size_t k = 0; k < actual.size(); k += 4)
                for (size_t c = 0; c < 3; ++c) aboveAlpha += actual[k + c] > actual[k + 3] ? 1 : 0;
        }
        EXPECT_EQ(aboveAlpha, 0u);
        drawn->DeInitGL();
        cheap->DeInitGL();
    }
}

// The debris stage builds its one-shape render programs in the instance's program-variant
// cache, beside the main-program variants: one queue of compiles, one prime target, one
// teardown.
TEST_F(MainVariantsGL, DebrisShapeProgramsAreBuiltInTheVariantsCache) {
    auto effect = MakeEffect(nullptr);
    ASSERT_TRUE(Setup(*effect));
    for (const auto& [name, value] : std::vector<std::pair<std::string, float>>{
             {"Scope", 1.0f}, {"Mask_Source", 1.0f}, {"Material", 9.0f}, {"Debris", 1.0f}})
        Set(*effect, name, value);
    const auto& programs = effect->Resources().programs;
    auto count = [&programs](std::string_view program, bool readyOnly) {
        int n = 0;
        for (int h = 0; h < static_cast<int>(programs.Size()); ++h) {
            if (programs.Key(h).program == program && (!readyOnly || programs.Ready(h))) ++n;
        }
        return n;
    };
    // Variants first (the main pass asks before the debris stage), then the shapes, one a frame.
    for (int n = 0; n < 24; ++n) Frame(*effect, n);
    EXPECT_EQ(count("debris-render, one shape", false), 9);  // one per shape of the render
    EXPECT_GT(count("debris-render, one shape", true), 0);
    EXPECT_GT(count("main variant", true), 0);
    effect->DeInitGL();
    EXPECT_EQ(count("debris-render, one shape", true), 0);
    EXPECT_EQ(count("main variant", true), 0);
}

TEST_F(MainVariantsGL, AtMixOneTheProgramDrawingHasNoSecondInputRead) {
    auto effect = MakeEffect<WatchedMeshglobus>(nullptr);
    ASSERT_TRUE(Setup(*effect));
    // "Mix" 1 (the default), then below 1, then 1 again: once a variant draws, the program in
    // use reads the input at the pixel's own place only while the blend is on.
    struct Step {
        float mix;
        bool read;
    };
    int n = 0;
    for (const Step& step : {Step{1.0f, false}, Step{0.5f, true}, Step{1.0f, false}}) {
        SCOPED_TRACE("Mix " + std::to_string(step.mix));
        Set(*effect, "Mix", step.mix);
        for (int k = 0; k < 6; ++k, ++n) Frame(*effect, n);
        const int slot = effect->Output().LastVariant();
        ASSERT_GE(slot, 0);
        EXPECT_EQ(SlotSwitches(slot, true).blend, step.read);
        EXPECT_EQ(effect->unit >= 0, step.read) << "unit " << effect->unit;
    }
    effect->DeInitGL();
}

// The taps skipped outside marked blocks ("inertia-marks" keeps the marks on a software
// renderer) give the picture of the taps everywhere ("inertia-taps"); so does the shipped form,
// which on a software renderer (this one) leaves the marks out.
TEST_F(MainVariantsGL, TapsSkippedOutsideMarkedBlocksGiveTheSamePictureAsTapsEverywhere) {
    auto everywhere = MakeEffect("inertia-taps");
    auto skipping = MakeEffect("inertia-marks");
    auto shipped = MakeEffect(nullptr);
    ASSERT_TRUE(Setup(*everywhere));
    ASSERT_TRUE(Setup(*skipping));
    ASSERT_TRUE(Setup(*shipped));
    const auto* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    ASSERT_NE(renderer, nullptr);
    const bool software = fx::pipeline::NamesSoftwareRenderer(renderer);
    // A person keyed by luma, with the inertia doubled: the springs swing where the cyclist
    // moves and rest on the still background.
    for (IMAG_Meshglobus* e : {everywhere.get(), skipping.get(), shipped.get()}) {
        Set(*e, "Scope", 1.0f);
        Set(*e, "Mask_Source", 1.0f);
        Set(*e, "Inertia", 2.0f);
    }
    bool sawMixedMarks = false;
    for (int n = 0; n < 14; ++n) {
        const auto expected = Frame(*everywhere, n);
        const auto actual = Frame(*skipping, n);
        ASSERT_EQ(Differing(expected, actual), 0u) << "frame " << n;
        ASSERT_EQ(Differing(expected, Frame(*shipped, n)), 0u) << "shipped, frame " << n;
        if (skipping->Output().LastVariant() < 0) continue;
        EXPECT_GE(everywhere->Output().LastVariant(), 0);
        const auto& marks = skipping->Resources().mainPass.marks;
        ASSERT_TRUE(marks.Exists());
        const std::vector<float> texels = sdktest::ReadTarget(marks);
        int on = 0, off = 0;
        for (size_t k = 0; k < texels.size(); k += 4) (texels[k] > 0.5f ? on : off) += 1;
        if (on > 0 && off > 0) sawMixedMarks = true;
    }
    // The comparison above covered both paths: blocks that take the taps and blocks that skip.
    EXPECT_TRUE(sawMixedMarks);
    EXPECT_FALSE(everywhere->Resources().mainPass.marks.Exists());
    EXPECT_TRUE(skipping->Output().Variants().Plan().tapMarks);
    EXPECT_EQ(shipped->Output().Variants().Plan().tapMarks, !software) << renderer;
    EXPECT_EQ(shipped->Resources().mainPass.marks.Exists(), !software) << renderer;
    EXPECT_GE(shipped->Output().LastVariant(), 0) << "the shipped form drew with a variant";
    everywhere->DeInitGL();
    skipping->DeInitGL();
    shipped->DeInitGL();
}

// How far every slot's variant got.
std::array<Stage, fx::gpu::kMainVariantSlots> Stages(const IMAG_Meshglobus& e) {
    std::array<Stage, fx::gpu::kMainVariantSlots> stages{};
    for (int slot = 0; slot < fx::gpu::kMainVariantSlots; ++slot)
        stages[size_t(slot)] = e.Output().Variants().StageOf(e.Resources(), slot);
    return stages;
}

TEST_F(MainVariantsGL, ThresholdCrossedAfterWarmUpDrawsWithAVariantBuiltAhead) {
    auto effect = MakeEffect(nullptr);
    ASSERT_TRUE(Setup(*effect));
    Set(*effect, "Volume_3D", 0.5f);
    // Warm-up with the settings staying put: the current variant and its neighbours (Inertia
    // off, Volume_3D off, Mix below 1, reveal on) are built, then nothing more.
    for (int n = 0; n < 10; ++n) Frame(*effect, n);
    const auto& programs = effect->Resources().programs;
    EXPECT_EQ(programs.InFlight(), -1);
    int ready = 0;
    for (Stage s : Stages(*effect)) ready += s == Stage::kReady ? 1 : 0;
    EXPECT_EQ(ready, 5);
    const auto stagesBefore = Stages(*effect);

    struct Crossing {
        const char* name;
        const char* parameter;
        float value;
        float back;
    };
    for (const Crossing& c : {Crossing{"Inertia to 0", "Inertia", 0.0f, 1.0f},
                              Crossing{"Volume_3D to 0", "Volume_3D", 0.0f, 0.5f},
                              Crossing{"Mix below 1", "Mix", 0.8f, 1.0f},
                              Crossing{"reveal on", "Motion_Mode", 1.0f, 0.0f}}) {
        SCOPED_TRACE(c.name);
        const int before = effect->Output().LastVariant();
        ASSERT_GE(before, 0);
        const auto stagesAtCrossing = Stages(*effect);
        Set(*effect, c.parameter, c.value);
        Frame(*effect, 10);
        // The crossing frame compiled nothing: it only switched programs.
        EXPECT_EQ(Stages(*effect), stagesAtCrossing);
        EXPECT_EQ(programs.InFlight(), -1);
        const int after = effect->Output().LastVariant();
        EXPECT_GE(after, 0) << "the crossing frame fell back to the full program";
        EXPECT_NE(after, before);
        Set(*effect, c.parameter, c.back);
        Frame(*effect, 11);
        EXPECT_EQ(effect->Output().LastVariant(), before);
    }
    // Going to a neighbour and back builds its neighbours in turn; the variants already built
    // stay as they are.
    const auto stagesAfter = Stages(*effect);
    for (size_t k = 0; k < stagesBefore.size(); ++k) {
        if (stagesBefore[k] == Stage::kReady) {
            EXPECT_EQ(stagesAfter[k], Stage::kReady);
        }
    }
    effect->DeInitGL();
    // Teardown gives every variant back.
    for (Stage s : Stages(*effect)) EXPECT_EQ(s, Stage::kNone);
    EXPECT_EQ(programs.InFlight(), -1);
}

}  // namespace
