// Real footage through the Meshglobus effect's analysis stage: a person cycling across a fixed
// camera (Debian's python3-mecavideo ships the clip; fxhost decodes it with ffmpeg). The motion
// field and the body velocity must rise where the person moves and stay near zero on the still
// background, over the whole frame and with the luma key.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>

#include "effects/meshglobus/IMAG_Meshglobus.h"
#include "image.h"
#include "pipeline_fixture.h"

namespace {

// An absolute path on the machine that runs the tests, so SetUp checks that it exists before
// asking for a decode.
constexpr const char* kClip = "/usr/share/pymecavideo/data/video/g1.avi";
constexpr int kWidth = 200;  // the clip (400 x 300) at half size
constexpr int kHeight = 150;
constexpr int kFrames = 16;
// Frames 8 to 15 are fed to the effect, and the cells are chosen from the 7 neighbouring pairs
// inside that range, so both sides of the comparison see the same stretch of the clip.
constexpr int kFirstFrame = 8;  // the cyclist crosses the middle from here on
// A wide setup viewport keeps the field small (480 x 120): llvmpipe runs the physics per texel.
constexpr uint32_t kFootageSetupWidth = 400;
// 400 x 100 has the 4:1 shape of the 480 x 120 field. The tests assert a field height of 120, so a
// change here has to be carried over to those checks.
constexpr uint32_t kFootageSetupHeight = 100;
constexpr double kFps = 25.0;
// The grid divides picture and field by fractions of their sides, so cell c covers the same region
// in both although their shapes differ. A cell is 20 x 25 pixels of the picture and 48 x 20 texels
// of the field.
constexpr int kCellsX = 10;  // comparison grid over the picture
constexpr int kCellsY = 6;

using Grid = std::array<double, kCellsX * kCellsY>;

// Expects at least three bytes in the order red, green, blue and returns 0 to 1; alpha is ignored.
// Pure red (255, 0, 0) gives 0.299.
double Luma(const uint8_t* p) {
    return (0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2]) / 255.0;
}

// Mean absolute luma change between two frames, per cell.
Grid FrameChange(const fxhost::Image& a, const fxhost::Image& b) {
    Grid sum{};
    for (uint32_t y = 0; y < a.height; ++y) {
        for (uint32_t x = 0; x < a.width; ++x) {
            // Multiplying before the integer division keeps the last row and column inside the
            // grid: for 200 x 150, pixel (199, 149) gives row 894 / 150 = 5 and column 1990 / 200
            // = 9, so cell 59.
            const size_t cell = (y * kCellsY / a.height) * kCellsX + x * kCellsX / a.width;
            // Both images are read at the same coordinates, so b must be at least as large as a.
            sum[cell] += std::abs(Luma(a.At(x, y)) - Luma(b.At(x, y)));
        }
    }
    // 200 x 150 over 60 cells is 500 pixels each. This is an exact mean because 10 and 6 divide
    // the picture's sides evenly; other sizes would make it approximate.
    const double perCell = double(a.width) * a.height / (kCellsX * kCellsY);
    for (double& v : sum) v /= perCell;
    return sum;
}

// Mean of `measure(texel)` per cell over a field-sized target read back as floats.
template <class Measure>
Grid CellMeans(const ffglex::FFGLFBO& target, Measure measure) {
    const std::vector<float> texels = sdktest::ReadTarget(target);
    const int w = target.GetWidth(), h = target.GetHeight();
    Grid sum{};
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // The read-back has four floats per texel, row after row, hence the factor 4. The
            // measure gets a pointer to the texel's first channel and may read t[0] to t[3].
            const float* t = &texels[4 * (size_t(y) * w + x)];
            // Same mapping as FrameChange. In a 480 x 120 field, texel (100, 30) falls in row 180
            // / 120 = 1 and column 1000 / 480 = 2, so cell 12.
            sum[(y * kCellsY / h) * kCellsX + x * kCellsX / w] += measure(t);
        }
    }
    const double perCell = double(w) * h / (kCellsX * kCellsY);
    for (double& v : sum) v /= perCell;
    return sum;
}

// Takes the unweighted mean of the listed cells. An empty list gives 0 instead of a division by
// zero, so callers that need a meaningful value check the list's size first, as the motion test
// does.
double MeanOver(const Grid& g, const std::vector<size_t>& cells) {
    double s = 0.0;
    for (size_t c : cells) s += g[c];
    return cells.empty() ? 0.0 : s / cells.size();
}

// Decodes the first kFrames frames of the clip into memory again for each test, so a test can
// upload them in whatever order it likes without going back to the decoder.
class FootageGL : public pipelinetest::PipelineGL {
  protected:
    void SetUp() override {
        PipelineGL::SetUp();
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test goes on to
        // index an empty frames_.
        ASSERT_TRUE(std::filesystem::exists(kClip))
            << kClip << " is missing: install the Debian package python3-mecavideo "
            << "(scripts/deps.sh installs it)";
        std::unique_ptr<fxhost::FrameSource> source;
        try {
            source = fxhost::OpenInputSource(kClip, kWidth, kHeight);
            // Frames are requested in rising order from 0, each with its own time, so the index in
            // frames_ is also the frame number in the clip.
            for (int i = 0; i < kFrames; ++i) {
                frames_.emplace_back(kWidth, kHeight);
                source->Frame(i, i / kFps, frames_.back());
            }
        } catch (const std::exception& e) {
            // Turns a decoder exception into a test failure that names the package to install.
            FAIL() << "decoding " << kClip << " with ffmpeg (Debian package ffmpeg): " << e.what();
        }
    }
    // Element i is clip frame i, kWidth x kHeight, with the four bytes per pixel that the texture
    // uploads expect.
    std::vector<fxhost::Image> frames_;
};

// The cells are chosen from the decoded pictures on the CPU, then the GPU results are averaged
// over those same cells. No position of the cyclist is written down by hand.
TEST_F(FootageGL, MotionAndBodyVelocityRiseWherePersonMovesAndNotOnStillBackground) {
    // Cells the person crosses in the last frames, and cells that never change in the clip.
    std::vector<size_t> moving, still;
    // Peaks rather than sums: one strong change is enough to mark a cell as crossed, and one is
    // enough to rule it out as background.
    Grid recent{}, most{};
    // Starts one past kFirstFrame because each step looks back at frame i - 1, and frame 8 is the
    // earliest one the effect sees.
    for (int i = kFirstFrame + 1; i < kFrames; ++i) {
        const Grid change = FrameChange(frames_[i - 1], frames_[i]);
        for (size_t c = 0; c < change.size(); ++c) {
            most[c] = std::max(most[c], change[c]);
            // Covers the pairs ending in frames 13, 14 and 15. The motion field is read after the
            // last frame, so a cell the person left long before would no longer show motion.
            if (i >= kFrames - 3) recent[c] = std::max(recent[c], change[c]);
        }
    }
    for (size_t c = 0; c < recent.size(); ++c) {
        // Cells between the two limits join neither list. No cell can join both, since most is at
        // least as large as recent.
        if (recent[c] > 0.08) moving.push_back(c);
        if (most[c] < 0.02) still.push_back(c);
    }
    ASSERT_GE(moving.size(), 3u) << "the clip should show the cyclist moving";
    ASSERT_GE(still.size(), 6u) << "the clip should have a still background";

    struct Scenario {
        const char* name;
        float scope;       // 0 "Full Frame", 1 "Person"
        float maskSource;  // 0 alpha, 1 luma key
    };
    // Each scenario gets a new effect, so no body state or motion history passes from one to the
    // next.
    for (const Scenario& s : {Scenario{"full frame", 0, 0}, Scenario{"luma key", 1, 1}}) {
        SCOPED_TRACE(s.name);
        IMAG_Meshglobus effect;
        ASSERT_EQ(effect.InitGL({0, 0, kFootageSetupWidth, kFootageSetupHeight}), ffgl::kSuccess);
        // Finds the parameter index by comparing names. A name that matches none sets nothing, so
        // these strings have to follow the effect's parameter names.
        auto set = [&](const char* name, float v) {
            const auto& params = effect.GetParams();
            for (size_t i = 0; i < params.size(); ++i) {
                if (params[i]->GetName() == name) effect.SetFloatParameter(uint32_t(i), v);
            }
        };
        set("Scope", s.scope);
        set("Mask_Source", s.maskSource);
        // Debris, whose simulation reads the motion field: without a reader the motion pass
        // does not run.
        set("Debris", 1.0f);
        set("Material", 1.0f);
        // Allocates the texture at the clip's size. The black fill is replaced before the first
        // draw, and glTexSubImage2D needs storage of this size to exist already.
        const GLuint input = Input(kWidth, kHeight, [](int, int) {
            return std::array<float, 4>{0, 0, 0, 1};
        });
        for (int i = kFirstFrame; i < kFrames; ++i) {
            glBindTexture(GL_TEXTURE_2D, input);
            // A row is 200 x 4 = 800 bytes, a multiple of four, so OpenGL's default unpack
            // alignment reads the rows without padding.
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE,
                            frames_[i].rgba.data());
            glBindTexture(GL_TEXTURE_2D, 0);
            // Time moves on by 0.04 s per frame, matching the clip's rate, so velocities per
            // second come out at the footage's real scale.
            effect.SetTime(i / kFps);
            glBindFramebuffer(GL_FRAMEBUFFER, host_.GetGLID());
            // The drawn output is just 8 x 8. The field's size comes from the viewport given to
            // InitGL, as the height check below confirms.
            glViewport(0, 0, 8, 8);
            ffgl::TextureStruct tex{kWidth, kHeight, kWidth, kHeight, input};
            ffgl::TextureStruct* inputs[1] = {&tex};
            ASSERT_EQ(effect.ProcessOpenGL({1, inputs, host_.GetGLID()}), ffgl::kSuccess);
        }
        // Read after the loop, so the targets hold the state left by frame 15.
        const auto& r = effect.Resources();
        ASSERT_EQ(r.fieldHeight, 120);
        const Grid motion =
            CellMeans(r.motionField[r.analysis.motionIndex], [](const float* t) { return t[0]; });
        // Averages the length of each texel's velocity rather than the vectors, so opposite
        // directions within a cell don't cancel out.
        const Grid speed = CellMeans(r.physics[r.analysis.physicsIndex],
                                     [](const float* t) { return std::hypot(t[0], t[1]); });
        const double motionMoving = MeanOver(motion, moving), motionStill = MeanOver(motion, still);
        const double speedMoving = MeanOver(speed, moving), speedStill = MeanOver(speed, still);
        // The scenario name is part of the key, so the second scenario doesn't overwrite the first
        // one's value in the test report.
        RecordProperty(std::string(s.name) + " motion",
                       std::to_string(motionMoving) + " / " + std::to_string(motionStill));
        std::printf("%s: motion %.4f moving / %.4f still; speed %.4f / %.4f uv/s\n", s.name,
                    motionMoving, motionStill, speedMoving, speedStill);
        EXPECT_GT(motionMoving, 0.1);
        EXPECT_LT(motionStill, 0.02);
        // Tighter than the two fixed limits once the background rises above 0.01: at 0.015 the
        // moving cells must exceed 0.15.
        EXPECT_GT(motionMoving, 10.0 * motionStill);
        EXPECT_GT(speedMoving, 0.01);
        // The background speed has no fixed limit of its own. At the minimum moving speed of 0.01
        // it must stay below 0.002 uv/s.
        EXPECT_GT(speedMoving, 5.0 * speedStill);
        effect.DeInitGL();
    }
}

// Two instances of the analysis stage fed the same footage, one with the faithful form of some
// passes: every frame, `compare` gets both (same field size, same frame).
class TwinFootage : public FootageGL {
  protected:
    using StageEffect = pipelinetest::StageEffect;
    // Both instances see the same texture and time on each frame, so a difference in their targets
    // comes from the two configurations. The ASSERT macros return from the function they stand in:
    // one that fails inside compare ends that call, and the loop goes on to the next frame.
    template <class Compare>
    void RunTwins(fx::gpu::FrameworkConfig a, fx::gpu::FrameworkConfig b, int frames,
                  Compare compare, bool reveal = false) {
        StageEffect first(a), second(b);
        for (StageEffect* e : {&first, &second}) {
            ASSERT_TRUE(Setup(*e, kFootageSetupWidth, kFootageSetupHeight));
            e->Set("Scope", 1.0f);  // "Person" keyed by luma: a body with edges
            e->Set("Mask_Source", 1.0f);
            if (reveal) e->Set("Motion_Mode", 1.0f);  // input stabilisation and history run
        }
        const GLuint input = Input(kWidth, kHeight, [](int, int) {
            return std::array<float, 4>{0, 0, 0, 1};
        });
        for (int f = 0; f < frames; ++f) {
            // The clip forwards, backwards, forwards...: a body that keeps moving.
            const int period = 2 * (kFrames - 1);
            // With 16 frames the period is 30: f = 15 shows frame 15, f = 16 shows 14, f = 29
            // shows 1 and f = 30 shows 0. Neither end frame is shown twice in a row.
            const int k = f % period < kFrames ? f % period : period - f % period;
            glBindTexture(GL_TEXTURE_2D, input);
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE,
                            frames_[k].rgba.data());
            glBindTexture(GL_TEXTURE_2D, 0);
            for (StageEffect* e : {&first, &second}) {
                // Time keeps rising even while the clip runs backwards, so the physics gets a
                // positive step of 0.04 s on each frame.
                ASSERT_EQ(Frame(*e, {kWidth, kHeight, kWidth, kHeight, input}, 1.0 + f / kFps),
                          ffgl::kSuccess);
            }
            ASSERT_EQ(first.res.fieldHeight, 120);
            compare(f, first.res, second.res);
        }
        Teardown(first);
        Teardown(second);
    }
    // Physics and spring share physicsIndex, so this reads either pair. The index comes from the
    // same instance as the pair; the twins' indices are not assumed to agree.
    static std::vector<float> Newest(const fx::gpu::FrameResources& r,
                                     const ffglex::FFGLFBO (&pair)[2]) {
        return sdktest::ReadTarget(pair[r.analysis.physicsIndex]);
    }
};

TEST_F(TwinFootage, OnePassPhysicsWritesWhatTheTwoPassFormWritesBitForBit) {
    for (const bool prepass : {false, true}) {
        SCOPED_TRACE(prepass ? "with the gradient prepass" : "window reads the field");
        fx::gpu::FrameworkConfig twoPass{.motionPasses = true};
        // Select with true picks the faithful form, so the prepass is on when that form is not
        // selected.
        twoPass.reference.Select(fx::gpu::Form::kGradientPrepass, !prepass);
        // Copied before the physics form is selected below, so the twins share the gradient
        // setting and differ in the physics pass alone.
        fx::gpu::FrameworkConfig onePass = twoPass;
        twoPass.reference.Select(fx::gpu::Form::kPhysicsOnePass, true);
        bool moved = false;
        RunTwins(twoPass, onePass, kFrames, [&](int f, const auto& a, const auto& b) {
            SCOPED_TRACE(testing::Message() << "frame " << f);
            const std::vector<float> physics = Newest(a, a.physics);
            // Compares all four channels of every texel by value, with no tolerance.
            EXPECT_TRUE(Newest(b, b.physics) == physics);
            EXPECT_TRUE(Newest(b, b.spring) == Newest(a, a.spring));
            for (size_t i = 0; i < physics.size(); i += 4) {
                // Channels 0 and 1 are the body velocity. Two bodies at rest would match
                // trivially, so some texel has to exceed 0.05 uv/s.
                moved = moved || std::hypot(physics[i], physics[i + 1]) > 0.05f;
            }
        });
        EXPECT_TRUE(moved) << "the body never moved: the comparison proves nothing";
    }
}

// Free-running: each instance keeps its own state for 60 frames, so the prepass's rounding
// differences may add up; the displacement (what the picture shows) stays within 5e-4 uv.
TEST_F(TwinFootage, GradientPrepassKeepsTheDisplacementWithinToleranceOver60Frames) {
    fx::gpu::FrameworkConfig faithful{.motionPasses = true};
    faithful.reference.Select(fx::gpu::Form::kGradientPrepass, true);
    const fx::gpu::FrameworkConfig prepass{.motionPasses = true};
    double displacement = 0.0, velocity = 0.0, largest = 0.0;
    // 60 frames are two full trips forwards and back through the clip, 30 steps each.
    RunTwins(faithful, prepass, 60, [&](int, const auto& a, const auto& b) {
        const std::vector<float> pa = Newest(a, a.physics), pb = Newest(b, b.physics);
        ASSERT_EQ(pa.size(), pb.size());
        for (size_t i = 0; i < pa.size(); i += 4) {
            velocity = std::max({velocity, double(std::abs(pa[i] - pb[i])),
                                 double(std::abs(pa[i + 1] - pb[i + 1]))});
            // Channels 2 and 3 hold the displacement and channels 0 and 1 the velocity. Each keeps
            // its largest single-component difference over all frames and texels.
            displacement = std::max({displacement, double(std::abs(pa[i + 2] - pb[i + 2])),
                                     double(std::abs(pa[i + 3] - pb[i + 3]))});
            largest = std::max({largest, double(std::abs(pa[i + 2])), double(std::abs(pa[i + 3]))});
        }
    });
    std::printf(
        "60 frames: largest difference %.3g uv of displacement, %.3g uv/s of body "
        "velocity (largest displacement %.4f uv)\n",
        displacement, velocity, largest);
    RecordProperty("displacement difference", std::to_string(displacement));
    EXPECT_GT(largest, 0.005) << "the springs never moved: the comparison proves nothing";
    // With the largest displacement required to be above 0.005, this allows a difference of at
    // most a tenth of it. The velocity difference is reported but not limited.
    EXPECT_LE(displacement, 5e-4);
}

TEST_F(TwinFootage, SmallBlurCopyHoldsTheSteadiedFieldsGBitForBit) {
    const fx::gpu::FrameworkConfig features{.motionPasses = true};
    bool partial = false;
    // Both twins run the same configuration and the comparison is within the first one, between
    // its steadied field and its small blur target.
    RunTwins(features, features, kFrames, [&](int f, const auto& a, const auto&) {
        SCOPED_TRACE(testing::Message() << "frame " << f);
        const int s = a.analysis.stabilisedFieldIndex;
        const std::vector<float> field = sdktest::ReadTarget(a.stabilisedField[s]);
        const std::vector<float> copy = sdktest::ReadTarget(a.smallBlur[s]);
        ASSERT_EQ(copy.size(), field.size());
        for (size_t i = 0; i < field.size(); i += 4) {
            // The copy keeps in red what the field holds in green. Read-backs have four floats per
            // texel for both, so index i is the same texel in each.
            ASSERT_EQ(copy[i], field[i + 1]) << "texel " << i / 4;
            // A mask of plain 0 and 1 would match even if soft values were lost, so at least one
            // value between 0.05 and 0.95 must turn up.
            partial = partial || (field[i + 1] > 0.05f && field[i + 1] < 0.95f);
        }
    });
    EXPECT_TRUE(partial) << "the small blur held no edge: the comparison proves nothing";
}

TEST_F(TwinFootage, HistoryInTwoPassesWritesWhatTheOnePassFormWritesBitForBit) {
    fx::gpu::FrameworkConfig onePass{.motionPasses = true, .motionReveal = true};
    // Selecting the faithful form of kHistoryTwoPasses gives the single pass, which is why this
    // goes on the configuration named onePass.
    onePass.reference.Select(fx::gpu::Form::kHistoryTwoPasses, true);
    const fx::gpu::FrameworkConfig twoPasses{.motionPasses = true, .motionReveal = true};
    bool revealed = false;
    RunTwins(
        onePass, twoPasses, kFrames,
        [&](int f, const auto& a, const auto& b) {
            SCOPED_TRACE(testing::Message() << "frame " << f);
            ASSERT_TRUE(a.historyField[a.analysis.historyIndex].Exists());
            // The changes target belongs to the two-pass form; its presence shows that the second
            // twin really took that path.
            ASSERT_TRUE(b.historyChanges.Exists());
            const std::vector<float> history =
                sdktest::ReadTarget(a.historyField[a.analysis.historyIndex]);
            // Each twin's history is read through its own historyIndex, after both have finished
            // the same frame.
            EXPECT_TRUE(sdktest::ReadTarget(b.historyField[b.analysis.historyIndex]) == history);
            for (size_t i = 0; i < history.size(); i += 4)
                revealed = revealed || history[i + 1] > 0;
        },
        true);
    EXPECT_TRUE(revealed) << "no motion was revealed: the comparison proves nothing";
}

}  // namespace
