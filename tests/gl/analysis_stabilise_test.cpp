// Input and field stabilisation: blend factors, warm-up and the colour fallback.
#include <cmath>
#include <string>
#include <utility>

#include "analysis_common.h"

namespace {

using fxtest::Format;
using fxtest::Rgba;
using fxtest::Texture;
using namespace fxtest::analysis;

// Draws a stabilisation program on 1 x 1 textures and returns the result.
Rgba RunOne(const fxtest::Program& program, const char* currentName, Rgba current, Rgba previous,
            float amin, float warm) {
    const Texture cur = fxtest::MakeConstant(1, 1, Format::kRGBA32F, current);
    const Texture prev = fxtest::MakeConstant(1, 1, Format::kRGBA32F, previous);
    Texture out = fxtest::MakeTexture(1, 1, Format::kRGBA32F);
    EXPECT_TRUE(program.Set("amin", amin));
    EXPECT_TRUE(program.Set("warm", warm));
    fxtest::Draw(program, out, {{currentName, cur}, {"prevTex", prev}});
    return fxtest::ReadBack(out).At(0, 0);
}

class InputStabiliseTest : public fxtest::GLTest {
  protected:
    void SetUp() override {
        fxtest::GLTest::SetUp();
        if (HasFatalFailure()) return;
        program_ = BuildAnalysis("input stabilisation", fx::glsl::kInputStabiliseFS);
        ASSERT_TRUE(program_);
    }
    fxtest::Program program_;
};

TEST_F(InputStabiliseTest, SteadiesAlphaAndKeepsColour) {
    constexpr double kFrame60 = 1.0 / 60.0, kFrame30 = 1.0 / 30.0;
    const float es1 = Amin(1.0, kFrame60);   // `amin` for Edge_Smooth 1 at 60 fps: 0.1
    const float es08 = Amin(0.8, kFrame30);  // Edge_Smooth 0.8 at 30 fps: 1 - 0.72^2
    const float none = Amin(0.0, kFrame60);  // Edge_Smooth 0: no smoothing

    struct Case {
        const char* what;
        Rgba cur, prev;  // premultiplied
        float amin, warm;
        double alpha;    // steadied alpha
        double r, g, b;  // straight colour of the result
    };
    const Case cases[] = {
        // Straight colour (0.4, 0.2, 0.8) throughout unless stated.
        {"small change moves by amin",
         {0.22f, 0.11f, 0.44f, 0.55f},
         {0, 0, 0, 0.5f},
         es1,
         1,
         0.5 + 0.05 * es1,
         0.4,
         0.2,
         0.8},
        {"small change at 30 fps",
         {0.22f, 0.11f, 0.44f, 0.55f},
         {0, 0, 0, 0.5f},
         es08,
         1,
         0.5 + 0.05 * es08,
         0.4,
         0.2,
         0.8},
        {"medium change",
         {0.28f, 0.14f, 0.56f, 0.7f},
         {0, 0, 0, 0.5f},
         es1,
         1,
         0.5 + 0.2 * (es1 + Smoothstep(0.1, 0.45, 0.2)),
         0.4,
         0.2,
         0.8},
        {"step 0 to 1 is taken at once",
         {0.4f, 0.2f, 0.8f, 1.f},
         {0, 0, 0, 0},
         es1,
         1,
         1.0,
         0.4,
         0.2,
         0.8},
        {"no smoothing at Edge_Smooth 0",
         {0.22f, 0.11f, 0.44f, 0.55f},
         {0, 0, 0, 0.5f},
         none,
         1,
         0.55,
         0.4,
         0.2,
         0.8},
        {"warm-up passes the current alpha",
         {0.22f, 0.11f, 0.44f, 0.55f},
         {0, 0, 0, 0.5f},
         es1,
         0,
         0.55,
         0.4,
         0.2,
         0.8},
        // Alpha falls from 1 to 0.01: taken at once, colour from the previous result.
        {"nearly transparent keeps the old colour",
         {0.009f, 0.009f, 0.009f, 0.01f},
         {0.6f, 0.3f, 0.1f, 1.f},
         es1,
         1,
         0.01,
         0.6,
         0.3,
         0.1},
        {"fallback also during warm-up",
         {0.009f, 0.009f, 0.009f, 0.01f},
         {0.3f, 0.15f, 0.05f, 0.5f},
         es1,
         0,
         0.01,
         0.6,
         0.3,
         0.1},
        // Neither frame has usable alpha: black, never a division by ~0.
        {"both nearly transparent is black",
         {0.01f, 0.01f, 0.01f, 0.01f},
         {0.0005f, 0.0005f, 0.0005f, 0.0005f},
         es1,
         0,
         0.01,
         0,
         0,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Rgba v = RunOne(program_, "inputTexture", c.cur, c.prev, c.amin, c.warm);
        EXPECT_NEAR(v.a, c.alpha, 1e-5);
        EXPECT_NEAR(v.r, c.r * c.alpha, 1e-5);
        EXPECT_NEAR(v.g, c.g * c.alpha, 1e-5);
        EXPECT_NEAR(v.b, c.b * c.alpha, 1e-5);
    }
}

TEST_F(InputStabiliseTest, ConvergesAtAminPerFrameAndCopiesTheWholeTexture) {
    // Ping-pong over a 3 x 2 texture whose previous content is transparent: with alpha held
    // at 0.08 (a change below 0.1), each frame moves a share amin of the rest of the way.
    // The texture is sampled at plain uv, so every texel takes part.
    const float amin = Amin(1.0, 1.0 / 60.0);
    const Texture input =
        fxtest::MakeConstant(3, 2, Format::kRGBA32F, {0.04f, 0.02f, 0.01f, 0.08f});
    Texture a = fxtest::MakeTexture(3, 2, Format::kRGBA32F);
    Texture b = fxtest::MakeTexture(3, 2, Format::kRGBA32F);
    program_.Set("amin", amin);
    program_.Set("warm", 1.f);
    double expected = 0.0;
    for (int frame = 0; frame < 5; ++frame) {
        fxtest::Draw(program_, b, {{"inputTexture", input}, {"prevTex", a}});
        std::swap(a, b);
        expected += (0.08 - expected) * amin;
        const fxtest::Image out = fxtest::ReadBack(a);
        for (int y = 0; y < 2; ++y) {
            for (int x = 0; x < 3; ++x) {
                ASSERT_NEAR(out.At(x, y).a, expected, 1e-6) << frame << ": " << x << "," << y;
                ASSERT_NEAR(out.At(x, y).r, 0.5 * expected, 1e-6);
            }
        }
    }
}

TEST(FieldStabilise, EachChannelBlendsByItself) {
    std::string error;
    ASSERT_TRUE(fxtest::EnsureContext(error)) << error;
    const fxtest::Program program =
        BuildAnalysis("field stabilisation", fx::glsl::kFieldStabiliseFS);
    ASSERT_TRUE(program);
    // Channel changes 0.02, 0.2, 0.4 and 0 against the previous field.
    const Rgba cur{0.30f, 0.5f, 0.9f, 0.2f};
    const Rgba prev{0.28f, 0.3f, 0.5f, 0.2f};
    const float amin = 0.1f;
    const double k[4] = {amin, amin + Smoothstep(0.06, 0.35, 0.2), 1.0, amin};

    const Rgba warm = RunOne(program, "curTex", cur, prev, amin, 1.f);
    for (int ch = 0; ch < 4; ++ch) {
        EXPECT_NEAR(warm[ch], prev[ch] + (cur[ch] - prev[ch]) * k[ch], 1e-6) << ch;
    }
    // Warm-up and Edge_Smooth at or below 0.001 (amin 1) both copy the fresh field.
    for (auto [amin2, warm2] : {std::pair{amin, 0.f}, std::pair{1.f, 1.f}}) {
        const Rgba v = RunOne(program, "curTex", cur, prev, amin2, warm2);
        for (int ch = 0; ch < 4; ++ch) EXPECT_EQ(v[ch], cur[ch]) << ch;
    }
}

}  // namespace
