// The GL test harness itself: what it uploads comes back, the quad covers the target with uv
// at texel centres, uniforms and units reach the program, and build failures carry the log.
#include <cmath>
#include <string>

#include "fx_analysis_glsl.h"
#include "gl_harness.h"

namespace {

using fxtest::Format;
using fxtest::Rgba;

// Adds nothing to GLTest but a suite name.
class HarnessTest : public fxtest::GLTest {};

// Width and height differ, and red depends only on x and green only on y, so swapped axes or a
// wrong row length show up. The tolerances follow the formats: half floats near 0.3 are 2^-12
// apart, so rounding errs by at most about 1.2e-4, while in 8 bits 0.3 is 76.5 steps and may round
// either way.
TEST_F(HarnessTest, UploadedTexelsReadBackPerFormat) {
    struct Case {
        Format format;
        float tolerance;
    };
    // 0.3 is not representable in any of the three formats, so each rounds it its own way.
    for (const Case& c : {Case{Format::kRGBA32F, 0.0f}, Case{Format::kRGBA16F, 2e-4f},
                          Case{Format::kRGBA8, 1.0f / 255.0f}}) {
        auto tex = fxtest::MakeTexture(3, 2, c.format, [](int x, int y) {
            return Rgba{0.1f * x, 0.5f * y, 0.3f, 1.0f};
        });
        ASSERT_TRUE(tex);
        const fxtest::Image img = fxtest::ReadBack(tex);
        // The size is asserted first because the loops index the image by it.
        ASSERT_EQ(img.width, 3);
        ASSERT_EQ(img.height, 2);
        for (int y = 0; y < 2; ++y) {
            for (int x = 0; x < 3; ++x) {
                const Rgba v = img.At(x, y);
                EXPECT_NEAR(v.r, 0.1f * x, c.tolerance) << x << "," << y;
                EXPECT_NEAR(v.g, 0.5f * y, c.tolerance) << x << "," << y;
                EXPECT_NEAR(v.b, 0.3f, c.tolerance);
                // 1.0 is exact in all three formats, so alpha needs no tolerance.
                EXPECT_EQ(v.a, 1.0f);
            }
        }
    }
    // RGBA8 clamps what it cannot store; a float target keeps it.
    auto clamped = fxtest::MakeConstant(1, 1, Format::kRGBA8, {-1.f, 2.f, 0.f, 1.f});
    EXPECT_EQ(fxtest::ReadBack(clamped).At(0, 0).r, 0.0f);
    EXPECT_EQ(fxtest::ReadBack(clamped).At(0, 0).g, 1.0f);
    auto wide = fxtest::MakeConstant(1, 1, Format::kRGBA32F, {-1.f, 2.f, 0.f, 1.f});
    EXPECT_EQ(fxtest::ReadBack(wide).At(0, 0).r, -1.0f);
}

// One draw carries both checks: red and green return uv plus the offset, blue and alpha the texel
// from the chosen sampler.
TEST_F(HarnessTest, QuadCoversTargetWithUvAtTexelCentresAndUniformsArrive) {
    const fxtest::Program prog = fxtest::BuildProgram("uv probe", fx::glsl::kHelperVS, R"(
        #version 410 core
        in vec2 uv;
        out vec4 fragColor;
        uniform sampler2D a;
        uniform sampler2D b;
        uniform vec2 offset;
        uniform int pick;
        void main() {
            vec4 s = pick == 0 ? texture(a, uv) : texture(b, uv);
            fragColor = vec4(uv + offset, s.r, s.g);
        })");
    ASSERT_TRUE(prog);
    EXPECT_TRUE(prog.Set("offset", 10.0f, 20.0f));
    // An unknown uniform is reported by the return value and does not end the test.
    EXPECT_FALSE(prog.Set("noSuchUniform", 1.0f));
    // Constant textures make the sampled value independent of uv. The four values differ and are
    // exact in binary, so the comparisons below can be exact and tell the textures and channels
    // apart.
    auto texA = fxtest::MakeConstant(2, 2, Format::kRGBA32F, {0.25f, 0.75f, 0, 0});
    auto texB = fxtest::MakeConstant(2, 2, Format::kRGBA32F, {0.5f, 0.125f, 0, 0});
    auto target = fxtest::MakeTexture(5, 3, Format::kRGBA32F);
    for (int pick : {0, 1}) {
        // Both rounds reuse the program and the target, so the second must overwrite the first
        // one's result.
        EXPECT_TRUE(prog.SetInt("pick", pick));
        // Explicit units, listed out of order, so a unit mix-up shows.
        fxtest::Draw(prog, target, {{"a", texA, 3}, {"b", texB, 1}});
        const fxtest::Image img = fxtest::ReadBack(target);
        const Rgba want = pick == 0 ? Rgba{0.25f, 0.75f} : Rgba{0.5f, 0.125f};
        for (int y = 0; y < 3; ++y) {
            for (int x = 0; x < 5; ++x) {
                const Rgba v = img.At(x, y);
                // For x = 0 of 5 the centre is 0.5 / 5 = 0.1, giving 10.1. Different offsets for
                // the two axes would expose a swap.
                EXPECT_NEAR(v.r, 10.0f + fxtest::TexelCentre(x, 5), 1e-5f);
                EXPECT_NEAR(v.g, 20.0f + fxtest::TexelCentre(y, 3), 1e-5f);
                EXPECT_EQ(v.b, want.r);
                EXPECT_EQ(v.a, want.g);
            }
        }
    }
}

TEST_F(HarnessTest, LinearFilteringAndEdgeClampOfInputs) {
    // Sampling halfway between two texels blends them; beyond the edge repeats the edge texel.
    const fxtest::Program prog = fxtest::BuildProgram("filter probe", fx::glsl::kHelperVS, R"(
        #version 410 core
        in vec2 uv;
        out vec4 fragColor;
        uniform sampler2D src;
        void main() {
            fragColor = vec4(texture(src, vec2(0.5, 0.5)).r, texture(src, vec2(-3.0, 0.5)).r,
                             texture(src, vec2(4.0, 0.5)).r, 1.0);
        })");
    ASSERT_TRUE(prog);
    // The texel centres lie at u = 0.25 and 0.75, so u = 0.5 gives (0.2 + 0.6) / 2 = 0.4. With
    // repeat wrapping, -3.0 and 4.0 would fall on the seam and also blend to 0.4 instead of
    // returning the edge texels.
    auto src = fxtest::MakeTexture(2, 1, Format::kRGBA32F,
                                   [](int x, int) { return Rgba{x == 0 ? 0.2f : 0.6f}; });
    auto target = fxtest::MakeTexture(1, 1, Format::kRGBA32F);
    fxtest::Draw(prog, target, {{"src", src}});
    const Rgba v = fxtest::ReadBack(target).At(0, 0);
    // The blend gets a wider tolerance than the edges because hardware filter weights have limited
    // precision.
    EXPECT_NEAR(v.r, 0.4f, 1e-3f);
    EXPECT_NEAR(v.g, 0.2f, 1e-6f);
    EXPECT_NEAR(v.b, 0.6f, 1e-6f);
}

TEST_F(HarnessTest, BuildFailureNamesTheProgramAndCarriesTheLog) {
    fxtest::Program prog;
    std::string log;
    // The vertex stage is the helper that the other tests build with, so only the fragment stage
    // can fail.
    EXPECT_FALSE(fxtest::TryBuildProgram("broken probe", fx::glsl::kHelperVS,
                                         "#version 410 core\nvoid main() { undeclared = 1; }\n",
                                         prog, log));
    EXPECT_FALSE(prog);
    EXPECT_NE(log.find("broken probe"), std::string::npos) << log;
    // The search is case sensitive: the log has to name the stage in lower case, along with the
    // program's name and the identifier the GL compiler rejected.
    EXPECT_NE(log.find("fragment"), std::string::npos) << log;
    EXPECT_NE(log.find("undeclared"), std::string::npos) << log;
}

}  // namespace
