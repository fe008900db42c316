// Motion field (field resolution) and history field (input resolution): thresholds, warm-up,
// spreading and decay.
#include <cmath>
#include <functional>

#include "analysis_common.h"

namespace {

using fxtest::Format;
using fxtest::Image;
using fxtest::Rgba;
using fxtest::Texture;
using namespace fxtest::analysis;

constexpr double kFrame60 = 1.0 / 60.0;
constexpr double kFrame30 = 1.0 / 30.0;

// ---- Motion field ---------------------------------------------------------------------------

// 4 x 4 field over an 8 x 8 input, so every sub-sample hits one input texel centre.
constexpr int kField = 4;

class MotionTest : public fxtest::GLTest {
  protected:
    void SetUp() override {
        fxtest::GLTest::SetUp();
        if (HasFatalFailure()) return;
        program_ = BuildAnalysis("motion", fx::glsl::kMotionFS);
        ASSERT_TRUE(program_);
        out_ = fxtest::MakeTexture(kField, kField, Format::kRGBA32F);
    }

    Image Run(const Texture& input, const Texture& previous, float sens, float decay, float warm) {
        EXPECT_TRUE(program_.Set("maxUV", 1.f, 1.f));
        EXPECT_TRUE(program_.Set("fieldTexel", 1.f / kField, 1.f / kField));
        EXPECT_TRUE(program_.Set("sens", sens));
        EXPECT_TRUE(program_.Set("decay", decay));
        EXPECT_TRUE(program_.Set("warm", warm));
        fxtest::Draw(program_, out_, {{"inputTexture", input}, {"prevTex", previous}});
        return fxtest::ReadBack(out_);
    }

    fxtest::Program program_;
    Texture out_;
};

TEST_F(MotionTest, RawMotionFollowsTheSensitivityThresholds) {
    // The previous luma is 0.2 everywhere with no trail; the new picture is an opaque grey
    // whose luma differs by `change`.
    struct Case {
        float sens, change, warm;
        double raw;
    };
    const Case cases[] = {
        // Motion_Sens 1: smoothstep from 0.012 to 0.05.
        {1.f, 0.010f, 1.f, 0.0},
        {1.f, 0.030f, 1.f, Smoothstep(0.012, 0.05, 0.03)},
        {1.f, 0.050f, 1.f, 1.0},
        {1.f, -0.030f, 1.f, Smoothstep(0.012, 0.05, 0.03)},  // darker counts as well
        // Motion_Sens 0: smoothstep from 0.14 to 0.37.
        {0.f, 0.130f, 1.f, 0.0},
        {0.f, 0.250f, 1.f, Smoothstep(0.14, 0.37, 0.25)},
        {0.f, 0.400f, 1.f, 1.0},
        // Motion_Sens 0.6 (default): threshold mix(0.14, 0.012, 0.6) = 0.0632.
        {0.6f, 0.100f, 1.f, Smoothstep(0.0632, 0.0632 * 2.5 + 0.02, 0.1)},
        // Warm-up: the cleared previous luma is not a real frame.
        {1.f, 0.400f, 0.f, 0.0},
    };
    const Texture previous =
        fxtest::MakeConstant(kField, kField, Format::kRGBA32F, {0.f, 0.f, 0.2f, 1.f});
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "sens " << c.sens << " change " << c.change << " warm " << c.warm);
        const float grey = 0.2f + c.change;
        const Texture input =
            fxtest::MakeConstant(2 * kField, 2 * kField, Format::kRGBA32F, {grey, grey, grey, 1.f});
        const Image out = Run(input, previous, c.sens, 0.92f, c.warm);
        for (int y = 0; y < kField; ++y) {
            for (int x = 0; x < kField; ++x) {
                const Rgba v = out.At(x, y);
                ASSERT_NEAR(v.g, c.raw, 1e-4) << x << "," << y;
                ASSERT_NEAR(v.r, c.raw, 1e-4);  // no trail before, so the trail is raw
                ASSERT_NEAR(v.b, grey, 1e-5);
                ASSERT_EQ(v.a, 1.f);
            }
        }
    }
}

TEST_F(MotionTest, LumaIsThePremultipliedPictureInsideMaxUV) {
    // Half-transparent red in the visible 8 x 8 part of a 10 x 10 texture: the luma is taken
    // from the premultiplied colour, not divided by alpha; the bright padding is never read.
    const Texture input = fxtest::MakeTexture(10, 10, Format::kRGBA32F, [](int x, int y) {
        return x < 8 && y < 8 ? Rgba{0.4f, 0.f, 0.f, 0.5f} : Rgba{1.f, 1.f, 1.f, 1.f};
    });
    const Texture previous = fxtest::MakeTexture(kField, kField, Format::kRGBA32F);
    program_.Set("maxUV", 0.8f, 0.8f);
    program_.Set("fieldTexel", 1.f / kField, 1.f / kField);
    program_.Set("sens", 0.6f);
    program_.Set("decay", 0.92f);
    program_.Set("warm", 0.f);
    fxtest::Draw(program_, out_, {{"inputTexture", input}, {"prevTex", previous}});
    const Image out = fxtest::ReadBack(out_);
    for (int y = 0; y < kField; ++y) {
        for (int x = 0; x < kField; ++x) EXPECT_NEAR(out.At(x, y).b, 0.299 * 0.4, 1e-5);
    }
}

TEST_F(MotionTest, TrailSpreadsAndDecaysOnAStillPicture) {
    // A still picture (luma equal to the stored one) with a trail of 1 in one texel: the texel
    // keeps half of itself, its four direct neighbours a quarter of a quarter, diagonals none,
    // all times the per-frame decay.
    struct Case {
        const char* what;
        double motionDecay, dt;
    };
    const Case cases[] = {
        {"default 0.92 at 60 fps", 0.92, kFrame60},
        {"0.92 at 30 fps keeps 0.92^2 per frame", 0.92, kFrame30},
        {"Motion_Decay 1 is held below 1", 1.0, kFrame60},
    };
    constexpr int kX = 1, kY = 2;
    const Texture previous =
        fxtest::MakeTexture(kField, kField, Format::kRGBA32F, [](int x, int y) {
            return Rgba{x == kX && y == kY ? 1.f : 0.f, 0.f, 0.3f, 1.f};
        });
    const Texture input =
        fxtest::MakeConstant(2 * kField, 2 * kField, Format::kRGBA32F, {0.3f, 0.3f, 0.3f, 1.f});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const float decay = Decay(c.motionDecay, c.dt);  // uniform `decay`, from the CPU
        const Image out = Run(input, previous, 1.f, decay, 1.f);
        for (int y = 0; y < kField; ++y) {
            for (int x = 0; x < kField; ++x) {
                const int d = std::abs(x - kX) + std::abs(y - kY);
                const double kept = d == 0 ? 0.5 : (d == 1 ? 0.125 : 0.0);
                EXPECT_NEAR(out.At(x, y).r, kept * decay, 1e-6) << x << "," << y;
                EXPECT_EQ(out.At(x, y).g, 0.f);
            }
        }
    }
}

TEST_F(MotionTest, FreshMotionShowsAtFullStrengthOverTheTrail) {
    // Raw motion 1 beats a decayed trail; a weak raw value does not lower a stronger trail.
    const Texture previous =
        fxtest::MakeConstant(kField, kField, Format::kRGBA32F, {0.8f, 0.f, 0.2f, 1.f});
    const double trail = 0.8 * 0.92;
    for (float change : {0.4f, 0.02f}) {
        const float grey = 0.2f + change;
        const Texture input =
            fxtest::MakeConstant(2 * kField, 2 * kField, Format::kRGBA32F, {grey, grey, grey, 1.f});
        const Image out = Run(input, previous, 1.f, 0.92f, 1.f);
        const double raw = Smoothstep(0.012, 0.05, change);
        EXPECT_NEAR(out.At(1, 1).g, raw, 1e-5);
        EXPECT_NEAR(out.At(1, 1).r, change > 0.1f ? 1.0 : trail, 1e-5);
    }
}

// ---- History field -------------------------------------------------------------------------

constexpr int kPic = 9;  // 9 x 9 stabilised input

class HistoryTest : public fxtest::GLTest {
  protected:
    void SetUp() override {
        fxtest::GLTest::SetUp();
        if (HasFatalFailure()) return;
        program_ = BuildAnalysis("history", fx::glsl::kHistoryFS);
        ASSERT_TRUE(program_);
        out_ = fxtest::MakeTexture(kPic, kPic, Format::kRGBA32F);
        zero_ = fxtest::MakeTexture(kPic, kPic, Format::kRGBA32F);
    }

    // prev is opaque black; cur differs from it where `changedAt` says, by `delta`.
    Image Run(const std::function<bool(int, int)>& changedAt, Rgba delta, float thr, float decay,
              float warm, const Texture* history = nullptr) {
        const Texture prev =
            fxtest::MakeConstant(kPic, kPic, Format::kRGBA32F, {0.f, 0.f, 0.f, 1.f});
        const Texture cur = fxtest::MakeTexture(kPic, kPic, Format::kRGBA32F, [&](int x, int y) {
            return changedAt(x, y) ? delta : Rgba{0.f, 0.f, 0.f, 1.f};
        });
        EXPECT_TRUE(program_.Set("texel", 1.f / kPic, 1.f / kPic));
        EXPECT_TRUE(program_.Set("thr", thr));
        EXPECT_TRUE(program_.Set("decay", decay));
        EXPECT_TRUE(program_.Set("warm", warm));
        fxtest::Draw(program_, out_,
                     {{"curTex", cur}, {"prevTex", prev}, {"histTex", history ? *history : zero_}});
        return fxtest::ReadBack(out_);
    }

    fxtest::Program program_;
    Texture out_, zero_;
};

TEST_F(HistoryTest, ThreeByThreeRule) {
    // A changed 3 x 3 block centred on (4, 4): raw = smoothstep(2.5, 5, n), n the changed
    // pixels in each pixel's 3 x 3 neighbourhood.
    const auto block = [](int x, int y) { return std::abs(x - 4) <= 1 && std::abs(y - 4) <= 1; };
    const Rgba white{1.f, 1.f, 1.f, 1.f};
    const Image out = Run(block, white, 0.14f, 0.92f, 1.f);
    for (int y = 0; y < kPic; ++y) {
        for (int x = 0; x < kPic; ++x) {
            int n = 0;
            for (int j = -1; j <= 1; ++j)
                for (int i = -1; i <= 1; ++i) n += block(x + i, y + j) ? 1 : 0;
            const double raw = Smoothstep(2.5, 5.0, n);
            const Rgba v = out.At(x, y);
            EXPECT_NEAR(v.g, raw, 1e-5) << x << "," << y << " n=" << n;
            EXPECT_NEAR(v.r, raw, 1e-5);
            EXPECT_EQ(v.b, 0.f);
            EXPECT_EQ(v.a, 1.f);
        }
    }
    // Spot values: centre n = 9, edge of the block 6, its corner 4, outside the edge 3.
    EXPECT_NEAR(out.At(4, 4).g, 1.0, 1e-6);
    EXPECT_NEAR(out.At(3, 3).g, Smoothstep(2.5, 5.0, 4), 1e-5);
    EXPECT_NEAR(out.At(6, 4).g, 0.104, 1e-3);

    // Warm-up: no raw motion at all.
    const Image cold = Run(block, white, 0.14f, 0.92f, 0.f);
    EXPECT_EQ(cold.At(4, 4).g, 0.f);
}

TEST_F(HistoryTest, IsolatedChangeIsNoise) {
    const Image out =
        Run([](int x, int y) { return x == 4 && y == 4; }, {1.f, 1.f, 1.f, 1.f}, 0.03f, 1.f, 1.f);
    for (int y = 0; y < kPic; ++y)
        for (int x = 0; x < kPic; ++x) EXPECT_EQ(out.At(x, y).g, 0.f) << x << "," << y;
}

TEST_F(HistoryTest, ChangedTestOnLumaAndAlpha) {
    // Everything changes by the same amount, so raw is 1 where a pixel counts as changed.
    const auto all = [](int, int) { return true; };
    struct Case {
        const char* what;
        Rgba cur;  // against opaque black
        float thr;
        bool changed;
    };
    const Case cases[] = {
        {"alpha only 0.2 -> 0.16 >= 0.14", {0.f, 0.f, 0.f, 0.8f}, 0.14f, true},
        {"alpha only 0.2 -> 0.16 < 0.17", {0.f, 0.f, 0.f, 0.8f}, 0.17f, false},
        {"Motion_Sens 1 (thr 0.03): luma 0.031", {0.031f, 0.031f, 0.031f, 1.f}, 0.03f, true},
        {"Motion_Sens 1 (thr 0.03): luma 0.029", {0.029f, 0.029f, 0.029f, 1.f}, 0.03f, false},
        {"Motion_Sens 0 (thr 0.14): green 0.25", {0.f, 0.25f, 0.f, 1.f}, 0.14f, true},
        {"Motion_Sens 0 (thr 0.14): blue 1.0", {0.f, 0.f, 1.f, 1.f}, 0.14f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Image out = Run(all, c.cur, c.thr, 0.92f, 1.f);
        EXPECT_EQ(out.At(4, 4).g, c.changed ? 1.f : 0.f);
    }
}

TEST_F(HistoryTest, TrailSoftensAndDecays) {
    // A trail of 1 at (4, 4): it keeps half, the pixels two away on the axes an eighth, all
    // times decay; no raw motion.
    const Texture history = fxtest::MakeTexture(kPic, kPic, Format::kRGBA32F, [](int x, int y) {
        return Rgba{x == 4 && y == 4 ? 1.f : 0.f, 0.f, 0.f, 1.f};
    });
    const float decay = Decay(0.92, kFrame30);
    const Image out = Run([](int, int) { return false; }, {}, 0.14f, decay, 1.f, &history);
    for (int y = 0; y < kPic; ++y) {
        for (int x = 0; x < kPic; ++x) {
            const int dx = std::abs(x - 4), dy = std::abs(y - 4);
            const double kept =
                dx + dy == 0 ? 0.5 : ((dx == 2 && dy == 0) || (dx == 0 && dy == 2) ? 0.125 : 0.0);
            EXPECT_NEAR(out.At(x, y).r, kept * decay, 1e-6) << x << "," << y;
        }
    }
}

}  // namespace
