// The debris render pass through the real drive: pieces held still (no velocity, no gravity)
// so that the frame drawn shows them where they were written, read back as floats from a
// float host framebuffer and compared with the composite worked out here.
#include <algorithm>
#include <cmath>
#include <random>
#include <string>

#include "debris_fixture.h"

namespace debristest {
namespace {

constexpr int kSide = 127;  // square render: aspect 1; pixel 63 is centred on 0.5
constexpr int kMid = 63;
constexpr float kTinyDt = 1e-4f;

float Smoothstep(float e0, float e1, float x) {
    const float t = std::clamp((x - e0) / (e1 - e0), 0.0f, 1.0f);
    return t * t * (3 - 2 * t);
}

struct Pixel {
    float r, g, b, a;
};

class DebrisRenderTest : public DebrisTest {
  protected:
    Pixel At(const std::vector<float>& px, int x, int y) const {
        const float* p = &px[static_cast<size_t>((y * host_.GetWidth() + x) * 4)];
        return {p[0], p[1], p[2], p[3]};
    }
    // A still "Sand Dust" grain (round, lit, no glow) of half size `size` at (x, y), depth z.
    static Piece Grain(float x, float y, float z, float size, float life = 0.95f) {
        Piece p;
        p.s0 = {x, y, 0.0f, 0.0f};
        p.s1 = {life, 0.0f, 0.0f, 0.0f};
        p.s2 = {size, 0.0f, 0.0f, 1.0f};
        p.s3 = {z, 0.0f, 0.0f, 0.0f};
        return p;
    }
    // The pieces drawn this frame are those the step just wrote; render them once.
    std::vector<float> RenderGrains(const std::vector<std::pair<int, Piece>>& pieces) {
        WritePieces(pieces);
        Step(Params(kSand), kTinyDt);
        return HostPixels();
    }
    // Radius at which the alpha along the centre row falls to half its centre value, in frame
    // heights, interpolated between pixels.
    float HalfAlphaRadius(const std::vector<float>& px) const {
        const float half = 0.5f * At(px, kMid, kMid).a;
        for (int x = kMid + 1; x < kSide; ++x) {
            const float a0 = At(px, x - 1, kMid).a, a1 = At(px, x, kMid).a;
            if (a1 < half) return (x - 1 - kMid + (a0 - half) / (a0 - a1)) / kSide;
        }
        return 1.0f;
    }
};

// Without a living piece the frame is the effect's output, forced to valid premultiplied
// colour; dead pieces cast no floor shadow, a living one near the floor does.
TEST_F(DebrisRenderTest, NoLivingPieceLeavesTheEffect) {
    Ready(kSide, kSide);
    // Values exact in 8 bits; colour above alpha on the left (invalid premultiplied colour).
    auto effect = [](float u, float) {
        return u < 0.5f ? Vec4{204 / 255.f, 51 / 255.f, 153 / 255.f, 102 / 255.f}
                        : Vec4{51 / 255.f, 0.0f, 0.0f, 0.0f};
    };
    SetEffect(effect);
    Piece dead = Grain(0.25f, 0.03f, 0.0f, 0.05f, 0.0f);
    dead.s1.x = 0.0f;
    const auto px = RenderGrains({{0, dead}, {50, Grain(0.5f, 0.5f, 0.0f, 0.05f, 0.0f)}});
    for (int y = 0; y < kSide; ++y) {
        for (int x = 0; x < kSide; ++x) {
            const Vec4 f = effect((x + 0.5f) / kSide, (y + 0.5f) / kSide);
            const Pixel o = At(px, x, y);
            ASSERT_NEAR(o.a, f.w, 1e-6f) << x << "," << y;
            ASSERT_NEAR(o.r, std::min(f.x, f.w), 1e-6f) << x << "," << y;
            ASSERT_NEAR(o.g, std::min(f.y, f.w), 1e-6f) << x << "," << y;
            ASSERT_NEAR(o.b, std::min(f.z, f.w), 1e-6f) << x << "," << y;
        }
    }

    // A living grain resting on the floor line shades the transparent floor beside it.
    SetEffect([](float, float) { return Vec4{}; });
    const float size = 0.03f;
    const auto lit = RenderGrains({{0, Grain(0.5f, 0.03f, 0.0f, size)}});
    const int x = kMid + 8;  // 8 px = 0.063 frame heights: beyond the grain's reach of 0.051
    const float dx = (x + 0.5f) / kSide - 0.5f;
    const float dy = (1 + 0.5f) / kSide - 0.03f;
    const float expected =
        std::exp(-(dx * dx + 25 * dy * dy) / (2 * size * size)) * 0.5f;  // hgt = 0
    EXPECT_NEAR(At(lit, x, 1).a, expected, 1e-4f);
    EXPECT_EQ(At(lit, x, 20).a, 0.0f);  // only the bottom 8 % of the frame
}

// A piece flying at the camera (z < -0.05) passes in front of the effect; at z = 0 it lies
// behind it and shows only where the effect is transparent.
TEST_F(DebrisRenderTest, DepthDecidesFrontOrBehind) {
    Ready(kSide, kSide);
    const Vec4 red{1, 0, 0, 1};
    SetEffect([&](float u, float) { return u < 0.5f ? red : Vec4{}; });
    struct Case {
        float x, z;
        bool opaqueSide, changed;
    };
    const Case cases[] = {{0.25f, 0.0f, true, false},
                          {0.25f, -0.5f, true, true},
                          {0.75f, 0.0f, false, true},
                          {0.75f, -0.5f, false, true},
                          {0.25f, -0.04f, true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE("x " + std::to_string(c.x) + " z " + std::to_string(c.z));
        const auto px = RenderGrains({{30, Grain(c.x, 0.5f, c.z, 0.05f)}});
        const float persp = 2.0f / std::max(2.0f + c.z, 0.35f);
        const float cx = 0.5f + (c.x - 0.5f) * persp;
        const Pixel o = At(px, static_cast<int>(cx * kSide), kMid);
        if (!c.changed) {
            EXPECT_EQ(o.r, 1.0f);
            EXPECT_EQ(o.g, 0.0f);
            EXPECT_EQ(o.a, 1.0f);
        } else if (c.opaqueSide) {
            EXPECT_NEAR(o.a, 1.0f, 1e-6f);
            EXPECT_GT(o.g, 0.05f);  // the grain's grey lies over the red
        } else {
            EXPECT_GT(o.a, 0.5f);
        }
    }
}

// Perspective: at z = 3 a piece is drawn at 2 / 5 of its size and 45 % dimmer, at the nearest
// depth z = -1.1 at 2 / 0.9 of its size; its coverage thins with distance from the plane.
TEST_F(DebrisRenderTest, PerspectiveSizeAndDimming) {
    Ready(kSide, kSide);
    SetEffect([](float, float) { return Vec4{}; });
    const float size = 0.15f;
    const auto plane = RenderGrains({{11, Grain(0.5f, 0.5f, 0.0f, size)}});
    const float r0 = HalfAlphaRadius(plane);
    EXPECT_NEAR(r0, 0.85f * size, 0.02f * size);  // half coverage at 0.85 of the radius
    const Pixel c0 = At(plane, kMid, kMid);
    EXPECT_NEAR(c0.a, 1.0f, 1e-3f);

    struct Case {
        float z, scale, coverage, dim;
    };
    const Case cases[] = {{3.0f, 0.4f, 1 - 0.35f * 0.6f, 0.55f},
                          {-1.1f, 2.0f / 0.9f, 1 - 0.35f * 0.35f * 1.1f, 1.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE("z " + std::to_string(c.z));
        const auto px = RenderGrains({{11, Grain(0.5f, 0.5f, c.z, size)}});
        EXPECT_NEAR(HalfAlphaRadius(px) / r0, c.scale, 0.03f * c.scale);
        const Pixel p = At(px, kMid, kMid);
        EXPECT_NEAR(p.a, c.coverage, 1e-3f);
        // Straight colour at the centre against the piece on the performer's plane.
        EXPECT_NEAR((p.g / p.a) / (c0.g / c0.a), c.dim, 2e-3f);
    }
}

// Near the end of its life a piece fades (smoothstep(0, 0.3, life): half at 0.15) and melts
// into a soft, slightly larger blob.
TEST_F(DebrisRenderTest, EndOfLifeFadesAndMelts) {
    Ready(kSide, kSide);
    SetEffect([](float, float) { return Vec4{}; });
    const float size = 0.1f;
    WritePieces({{20, Grain(0.5f, 0.5f, 0.0f, size, 0.15f)}});
    Step(Params(kSand), kTinyDt);
    const float life = ReadPieces()[20].s1.x;
    ASSERT_NEAR(life, 0.15f, 1e-3f);
    EXPECT_NEAR(Smoothstep(0.0f, 0.3f, 0.15f), 0.5f, 1e-6f);
    const auto px = HostPixels();
    const float endB = 1 - Smoothstep(0.0f, 0.5f, life);
    const float sz = size * (1 + 0.35f * endB);
    for (int offset : {0, 5, 9, 12}) {
        SCOPED_TRACE("offset " + std::to_string(offset));
        const float r = (kMid + offset + 0.5f) / kSide - 0.5f;
        const float l = r / sz;
        const float m0 = 1 - Smoothstep(0.7f, 1.0f, l);
        const float blob = 0.85f * std::exp(-1.6f * l * l);
        const float m = (m0 + (std::min(m0, blob) + 0.35f * blob - m0) * endB) * (1 - 0.85f * endB);
        EXPECT_NEAR(At(px, kMid + offset, kMid).a, m * Smoothstep(0.0f, 0.3f, life), 2e-3f);
    }
}

// Every material draws, with pieces of every kind of state and an effect that is not valid
// premultiplied colour, without a GL error and with a valid premultiplied result.
TEST_F(DebrisRenderTest, EveryMaterialRendersValidColour) {
    Ready(48, 27);
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u01(0.0f, 1.0f);
    SetField([](float u, float) { return Vec4{u > 0.5f ? 1.0f : 0.0f, 0.6f, u, 0.3f}; });
    SetPhysics([](float, float v) { return Vec4{0.4f, v - 0.5f, 0.0f, 0.0f}; });
    SetEffect([](float u, float v) { return Vec4{u, v, 1.0f - u, 0.3f + 0.7f * v}; });
    for (int row = 0; row < fx::debris::kMaterialCount; ++row) {
        SCOPED_TRACE("row " + std::to_string(row));
        std::vector<std::pair<int, Piece>> pieces;
        for (int i = 0; i < 96; i += 2) {
            Piece p;
            p.s0 = {u01(rng) * 1.2f - 0.1f, u01(rng) * 1.2f - 0.1f, u01(rng) * 4 - 2,
                    u01(rng) * 4 - 2};
            p.s1 = {u01(rng), u01(rng) * 5 - 1, u01(rng) * 7, u01(rng) * 10 - 5};
            p.s2 = {u01(rng) * 0.08f, u01(rng) * 97, u01(rng) < 0.3f ? 1.0f : 0.0f,
                    u01(rng) * 1.5f};
            p.s3 = {u01(rng) * 4.1f - 1.1f, u01(rng) - 0.5f, u01(rng) * 7, u01(rng) * 4 - 2};
            pieces.push_back({i, p});
        }
        WritePieces(pieces);
        for (int frame = 0; frame < 3; ++frame) Step(Params(row, 1.0f), 1.0f / 30.0f);
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        const auto px = HostPixels();
        int drawn = 0;
        for (size_t k = 0; k < px.size(); k += 4) {
            const float a = px[k + 3];
            ASSERT_TRUE(a >= 0.0f && a <= 1.0f) << "pixel " << k / 4 << " alpha " << a;
            for (int ch = 0; ch < 3; ++ch) {
                ASSERT_TRUE(px[k + ch] >= 0.0f && px[k + ch] <= a)
                    << "pixel " << k / 4 << " channel " << ch << " " << px[k + ch] << " > " << a;
            }
            const float u = ((k / 4) % 48 + 0.5f) / 48, v = ((k / 4) / 48 + 0.5f) / 27;
            drawn +=
                std::abs(a - (0.3f + 0.7f * v)) > 0.02f || std::abs(px[k] - std::min(u, a)) > 0.02f;
        }
        EXPECT_GT(drawn, 0);  // the pieces changed the picture somewhere
    }
}

}  // namespace
}  // namespace debristest
