// The main pass through program variants, on real footage (a person cycling across a fixed
// camera, Debian's python3-mecavideo clip): every setting draws the same picture, bit for bit,
// through the full program (the faithful form, FX_REFERENCE_PASSES "main") and through the
// variant built for it; the inertia taps skipped where the block marks say the rest gate cannot
// pass give the same picture as the taps everywhere ("inertia-taps"); a setting that crosses a
// threshold after warm-up draws with a variant built ahead, in the very frame it changes.
#include "framework/pipeline/main_variants.h"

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
using fx::gpu::VariantStage;
using fx::pipeline::SlotSwitches;

constexpr const char* kClip = "/usr/share/pymecavideo/data/video/g1.avi";
constexpr int kWidth = 160;  // the clip (400 x 300) scaled down
constexpr int kHeight = 120;
constexpr int kClipFrames = 16;
constexpr int kFirstFrame = 6;  // the cyclist crosses the middle from here on
constexpr double kFps = 25.0;

// An instance configured with FX_REFERENCE_PASSES set to `reference` (nullptr: not set).
std::unique_ptr<IMAG_Meshglobus> MakeEffect(const char* reference) {
    if (reference != nullptr) {
        setenv("FX_REFERENCE_PASSES", reference, 1);
    } else {
        unsetenv("FX_REFERENCE_PASSES");
    }
    auto effect = std::make_unique<IMAG_Meshglobus>();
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

    // Frame n of a run: the clip's frames from kFirstFrame on, over and over, at 25 fps, into a
    // kWidth x kHeight host framebuffer. Returns the picture read back.
    std::vector<uint8_t> Frame(IMAG_Meshglobus& e, int n) {
        const int clip = kFirstFrame + n % (kClipFrames - kFirstFrame);
        glBindTexture(GL_TEXTURE_2D, input_);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE,
                        frames_[clip].rgba.data());
        glBindTexture(GL_TEXTURE_2D, 0);
        e.SetTime(n / kFps);
        glBindFramebuffer(GL_FRAMEBUFFER, picture_.GetGLID());
        glViewport(0, 0, kWidth, kHeight);
        ffgl::TextureStruct tex{kWidth, kHeight, kWidth, kHeight, input_};
        ffgl::TextureStruct* inputs[1] = {&tex};
        EXPECT_EQ(e.ProcessOpenGL({1, inputs, picture_.GetGLID()}), ffgl::kSuccess);
        std::vector<uint8_t> pixels(size_t(kWidth) * kHeight * 4);
        glBindFramebuffer(GL_FRAMEBUFFER, picture_.GetGLID());
        glReadPixels(0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        return pixels;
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
};

TEST_F(MainVariantsGL, EverySettingDrawsTheSamePictureThroughItsVariantAsThroughTheFullProgram) {
    using I = StageSwitches::Inertia;
    // Each block keeps the settings of the ones before unless it names them again. Thresholds
    // are taken exactly: the variant must make the full program's test, not a near one.
    const std::vector<Setting> blocks = {
        {"defaults", {}, I::kTaps, false, false},
        {"Volume_3D 0.6", {{"Volume_3D", 0.6f}}, I::kTaps, true, false},
        {"Volume_3D 0.001 (off)", {{"Volume_3D", 0.001f}}, I::kTaps, false, false},
        {"reveal on", {{"Motion_Mode", 1.0f}, {"Motion", 1.0f}}, I::kTaps, false, true},
        {"Motion 0.001 (reveal off)", {{"Motion", 0.001f}}, I::kTaps, false, false},
        {"Motion 0.3, Volume_3D 1", {{"Motion", 0.3f}, {"Volume_3D", 1.0f}}, I::kTaps, true, true},
        {"Inertia 0", {{"Inertia", 0.0f}}, I::kOff, true, true},
        {"Inertia 2, person keyed by luma",
         {{"Inertia", 2.0f}, {"Scope", 1.0f}, {"Mask_Source", 1.0f}, {"Volume_3D", 0.0f}},
         I::kTaps,
         false,
         true},
        {"Render_Scale 50%", {{"Render_Scale", 3.0f}}, I::kTaps, false, true},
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
    }
    reference->DeInitGL();
    cheap->DeInitGL();
}

TEST_F(MainVariantsGL, TapsSkippedOutsideMarkedBlocksGiveTheSamePictureAsTapsEverywhere) {
    auto everywhere = MakeEffect("inertia-taps");
    auto skipping = MakeEffect(nullptr);
    ASSERT_TRUE(Setup(*everywhere));
    ASSERT_TRUE(Setup(*skipping));
    // A person keyed by luma, with the inertia doubled: the springs swing where the cyclist
    // moves and rest on the still background.
    for (IMAG_Meshglobus* e : {everywhere.get(), skipping.get()}) {
        Set(*e, "Scope", 1.0f);
        Set(*e, "Mask_Source", 1.0f);
        Set(*e, "Inertia", 2.0f);
    }
    bool sawMixedMarks = false;
    for (int n = 0; n < 14; ++n) {
        const auto expected = Frame(*everywhere, n);
        const auto actual = Frame(*skipping, n);
        ASSERT_EQ(Differing(expected, actual), 0u) << "frame " << n;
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
    everywhere->DeInitGL();
    skipping->DeInitGL();
}

TEST_F(MainVariantsGL, ThresholdCrossedAfterWarmUpDrawsWithAVariantBuiltAhead) {
    auto effect = MakeEffect(nullptr);
    ASSERT_TRUE(Setup(*effect));
    Set(*effect, "Volume_3D", 0.5f);
    // Warm-up with the settings staying put: the current variant and its neighbours (Inertia
    // off, Volume_3D off, reveal on) are built, then nothing more.
    for (int n = 0; n < 8; ++n) Frame(*effect, n);
    const auto& mp = effect->Resources().mainPass;
    EXPECT_EQ(mp.compiling, -1);
    int ready = 0;
    for (VariantStage s : mp.stages) ready += s == VariantStage::kReady ? 1 : 0;
    EXPECT_EQ(ready, 4);
    const auto stagesBefore = mp.stages;

    struct Crossing {
        const char* name;
        const char* parameter;
        float value;
        float back;
    };
    for (const Crossing& c : {Crossing{"Inertia to 0", "Inertia", 0.0f, 1.0f},
                              Crossing{"Volume_3D to 0", "Volume_3D", 0.0f, 0.5f},
                              Crossing{"reveal on", "Motion_Mode", 1.0f, 0.0f}}) {
        SCOPED_TRACE(c.name);
        const int before = effect->Output().LastVariant();
        ASSERT_GE(before, 0);
        const auto stagesAtCrossing = mp.stages;
        Set(*effect, c.parameter, c.value);
        Frame(*effect, 8);
        // The crossing frame compiled nothing: it only switched programs.
        EXPECT_EQ(mp.stages, stagesAtCrossing);
        EXPECT_EQ(mp.compiling, -1);
        const int after = effect->Output().LastVariant();
        EXPECT_GE(after, 0) << "the crossing frame fell back to the full program";
        EXPECT_NE(after, before);
        Set(*effect, c.parameter, c.back);
        Frame(*effect, 9);
        EXPECT_EQ(effect->Output().LastVariant(), before);
    }
    // Going to a neighbour and back builds its neighbours in turn; the variants already built
    // stay as they are.
    for (size_t k = 0; k < stagesBefore.size(); ++k) {
        if (stagesBefore[k] == VariantStage::kReady) {
            EXPECT_EQ(mp.stages[k], VariantStage::kReady);
        }
    }
    effect->DeInitGL();
    // Teardown gives every variant back.
    for (VariantStage s : effect->Resources().mainPass.stages) EXPECT_EQ(s, VariantStage::kNone);
}

}  // namespace
