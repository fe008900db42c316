// The Meshglobus picture end to end through the binary interface, against its formulas worked
// out per pixel on the CPU: the grid and the globe, line strengths inside and outside, the
// spin on the host's clock, "Mix", "Volume_3D", motion reveal and the generic inertia.
// Run with the host clock (FX_DEMO_CLOCK set): `time` is the host's set-time value. The
// formulas are those of lines whose edges span at least a pixel; the checks skip the pixels
// where the grid is squeezed finer (LineFootprint), which draw the line by its coverage.
#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <memory>
#include <tuple>
#include <utility>

#include "plugin_fixture.h"

namespace fxtest {
namespace {

using Texel = std::array<float, 4>;

float Smooth(float e0, float e1, float x) {
    const float t = std::clamp((x - e0) / (e1 - e0), 0.0f, 1.0f);
    return t * t * (3.0f - 2.0f * t);
}
float Fract(float x) {
    return x - std::floor(x);
}

struct Look {
    float grid = 24, bulge = 0.7f, line = 0.4f, image = 0.25f, spin = 0.2f;
    float scroll = 0;  // how far the globe's grid has scrolled, in cells
};

// The grid coordinate at frame coordinate (u, v); `rr` gets the distance from the centre in
// globe radii.
std::array<float, 2> GridAt(float u, float v, float aspect, const Look& k, float& rr) {
    const float cx = (u - 0.5f) * aspect, cy = v - 0.5f;
    rr = std::sqrt(cx * cx + cy * cy) / 0.48f;
    if (rr >= 1.0f) return {cx * k.grid, cy * k.grid};
    const float z = std::sqrt(1.0f - rr * rr);
    const float d = (1.0f + (z - 1.0f) * k.bulge) + 1e-3f;
    return {cx / d * k.grid + k.scroll, cy / d * k.grid};
}

// Line strength at frame coordinate (u, v) for a frame of the given aspect; `rr` gets the
// distance from the centre in globe radii.
float LineStrength(float u, float v, float aspect, const Look& k, float* rrOut = nullptr) {
    float rr = 0;
    const auto [gx, gy] = GridAt(u, v, aspect, k, rr);
    if (rrOut) *rrOut = rr;
    const float f = std::max(std::abs(Fract(gx) - 0.5f), std::abs(Fract(gy) - 0.5f));
    return Smooth(0.5f - 0.02f - k.line * 0.06f, 0.5f, f) * (rr < 1.0f ? 1.0f : 0.35f);
}

// Whether every line edge around pixel (x, y) of a w x h frame spans at least a pixel (with a
// margin): per axis, the grid's larger step to a neighbour across plus the larger one down (as
// the screen-space width sums them) stays below the soft edge's width.
bool EdgesSpanThePixel(uint32_t x, uint32_t y, uint32_t w, uint32_t h, const Look& k) {
    const float aspect = static_cast<float>(w) / h;
    float rr = 0, rn = 0;
    const auto c = GridAt((x + 0.5f) / w, (y + 0.5f) / h, aspect, k, rr);
    float across[2] = {0, 0}, down[2] = {0, 0};
    for (const auto& [dx, dy] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}}) {
        const auto n = GridAt((x + dx + 0.5f) / w, (y + dy + 0.5f) / h, aspect, k, rn);
        if ((rn < 1.0f) != (rr < 1.0f)) return false;  // across the rim
        float* step = dx != 0 ? across : down;
        for (int i = 0; i < 2; ++i) step[i] = std::max(step[i], std::abs(n[i] - c[i]));
    }
    const float footprint = std::max(across[0] + down[0], across[1] + down[1]);
    return footprint < 0.9f * (0.02f + k.line * 0.06f);
}

// An instance on a float host framebuffer.
class Effect {
  public:
    Effect(const fxhost::Plugin& plugin, uint32_t w, uint32_t h) : w(w), h(h) {
        fxhost::RunnerOptions o;
        o.width = w;
        o.height = h;
        o.floatOutput = true;
        runner_ = std::make_unique<fxhost::FrameRunner>(plugin, o);
        params_ = plugin.Parameters(runner_->PluginInstance().Id());
        Set("Inertia", "0");
    }
    void Set(const std::string& name, const std::string& value) {
        fxhost::SetParameterByName(runner_->PluginInstance(), params_, name, value);
    }
    void Frame(const fxhost::Image& input, double seconds, bool readBack = true) {
        runner_->Render(input, seconds);
        if (readBack) pixels = runner_->Output().ReadFloat();
    }
    Texel At(uint32_t x, uint32_t y) const {
        const size_t i = (size_t{y} * w + x) * 4;
        return {pixels[i], pixels[i + 1], pixels[i + 2], pixels[i + 3]};
    }
    const uint32_t w, h;
    std::vector<float> pixels;

  private:
    std::unique_ptr<fxhost::FrameRunner> runner_;
    std::vector<fxhost::ParamInfo> params_;
};

// Largest channel difference between the frame and `expected(x, y)` over the pixels `use`
// accepts, and where it is.
struct Worst {
    float error = 0;
    uint32_t x = 0, y = 0;
};
Worst Compare(const Effect& e, const std::function<Texel(uint32_t, uint32_t)>& expected,
              const std::function<bool(uint32_t, uint32_t)>& use = {}) {
    Worst worst;
    for (uint32_t y = 0; y < e.h; ++y)
        for (uint32_t x = 0; x < e.w; ++x) {
            if (use && !use(x, y)) continue;
            const Texel got = e.At(x, y), want = expected(x, y);
            for (int c = 0; c < 4; ++c) {
                const float d = std::abs(got[c] - want[c]);
                if (d > worst.error) worst = {d, x, y};
            }
        }
    return worst;
}

float U(uint32_t x, uint32_t w) {
    return (x + 0.5f) / static_cast<float>(w);
}

class MeshglobusPictureTest : public PluginTest {
  protected:
    MeshglobusPictureTest() : PluginTest(FX_PLUGIN_PATH) {}
};

constexpr uint32_t kW = 96, kH = 64;
// Large enough for the edges of a coarse grid's lines to span pixels over most of the frame.
constexpr uint32_t kLinesW = 288, kLinesH = 192;

// Transparent input, full-frame scope: only the lines, straight colour 0.35 ln and alpha ln.
TEST_F(MeshglobusPictureTest, TransparentInputShowsOnlyTheLinesWhereTheFormulaPutsThem) {
    Effect e(P(), kLinesW, kLinesH);
    const fxhost::Image clear(kLinesW, kLinesH);
    struct Case {
        const char* what;
        Look look;
    };
    const Case cases[] = {
        // Edges must span pixels to be drawn as sampled: wide lines on coarse grids.
        {"coarse grid, wide lines", {4, 0.7f, 1.0f, 0.25f, 0.0f, 0.0f}},
        {"flat globe", {4, 0.0f, 1.0f, 0.25f, 0.0f, 0.0f}},
        {"full bulge", {4, 1.0f, 1.0f, 0.25f, 0.0f, 0.0f}},
        {"medium lines", {4, 0.5f, 0.8f, 0.25f, 0.0f, 0.0f}},
    };
    const float aspect = static_cast<float>(kLinesW) / kLinesH;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        e.Set("Grid", std::to_string(c.look.grid));
        e.Set("Bulge", std::to_string(c.look.bulge));
        e.Set("Line", std::to_string(c.look.line));
        e.Set("Spin", "0");
        for (int f = 0; f < 3; ++f) e.Frame(clear, 0.25 - (2 - f) / 60.0);
        float maxInside = 0, maxOutside = 0;
        const Worst w = Compare(
            e,
            [&](uint32_t x, uint32_t y) {
                float rr = 0;
                const float ln = LineStrength(U(x, kLinesW), U(y, kLinesH), aspect, c.look, &rr);
                (rr < 1 ? maxInside : maxOutside) = std::max(rr < 1 ? maxInside : maxOutside, ln);
                const float pm = 0.35f * ln * ln;
                return Texel{pm, pm, pm, ln};
            },
            [&](uint32_t x, uint32_t y) {
                return EdgesSpanThePixel(x, y, kLinesW, kLinesH, c.look);
            });
        EXPECT_LT(w.error, 0.02f) << "at " << w.x << "," << w.y;
        // The grid really shows, inside at full and outside at 35 % strength.
        EXPECT_GT(maxInside, 0.3f);
        EXPECT_GT(maxOutside, 0.05f);
        EXPECT_LE(maxOutside, 0.35f + 1e-6f);
    }
}

// "Spin" 1 moves the globe's grid by 2 cells per second of host time; "Spin" 0 stops it where
// it stands; "Spin" 0.5 then moves it on from there at 1 cell per second.
TEST_F(MeshglobusPictureTest, SpinScrollsTheGlobeOnTheHostClock) {
    Effect e(P(), kLinesW, kLinesH);
    const fxhost::Image clear(kLinesW, kLinesH);
    const float aspect = static_cast<float>(kLinesW) / kLinesH;
    e.Set("Grid", "4");
    e.Set("Bulge", "0");
    e.Set("Line", "1");
    struct Case {
        float spin;
        double t;
        float scroll;  // where the grid stands then, in cells
    };
    const Case cases[] = {
        {1.0f, 0.125, 0.25f}, {1.0f, 0.375, 0.75f}, {0.0f, 0.5, 0.75f}, {0.5f, 0.625, 0.875f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "spin " << c.spin << " at " << c.t << " s");
        e.Set("Spin", std::to_string(c.spin));
        e.Frame(clear, c.t);
        auto alphaAt = [&](float scroll) {
            return [&, scroll](uint32_t x, uint32_t y) {
                Look k{4, 0.0f, 1.0f, 0.25f, c.spin, scroll};
                const float ln = LineStrength(U(x, kLinesW), U(y, kLinesH), aspect, k);
                return Texel{e.At(x, y)[0], e.At(x, y)[1], e.At(x, y)[2], ln};
            };
        };
        auto spanned = [&](uint32_t x, uint32_t y) {
            return EdgesSpanThePixel(x, y, kLinesW, kLinesH,
                                     Look{4, 0.0f, 1.0f, 0.25f, c.spin, c.scroll});
        };
        EXPECT_LT(Compare(e, alphaAt(c.scroll), spanned).error, 0.02f);
        // Half a cell away is a different picture: the check sees where the grid stands.
        EXPECT_GT(Compare(e, alphaAt(c.scroll + 0.5f), spanned).error, 0.5f);
    }
}

// Late in a show, a "Spin" turned between two frames changes how far the next frame moves the
// grid, never where it stands: the picture is where the frames' steps put it, at 10 minutes,
// an hour and a day of host time (the old `time` · "Spin" · 2 would have jumped it to 0.375,
// 0.125 and 0.375 cells there, half a cell or more away).
TEST_F(MeshglobusPictureTest, SpinTurnedLateInAShowOnlyChangesTheSpeed) {
    const fxhost::Image clear(kLinesW, kLinesH);
    const float aspect = static_cast<float>(kLinesW) / kLinesH;
    for (double start : {600.0, 3600.25, 86400.0}) {
        SCOPED_TRACE(testing::Message() << "at " << start << " s");
        Effect e(P(), kLinesW, kLinesH);
        e.Set("Grid", "4");
        e.Set("Bulge", "0");
        e.Set("Line", "1");
        e.Set("Spin", "1");
        e.Frame(clear, start, false);  // the first frame steps 0.25 s: 0.5 cells
        e.Set("Spin", "1.5");
        e.Frame(clear, start + 0.125);  // 0.125 s at 3 cells a second: 0.375 cells more
        const float scroll = 0.875f;
        const Look k{4, 0.0f, 1.0f, 0.25f, 1.5f, scroll};
        auto spanned = [&](uint32_t x, uint32_t y) {
            return EdgesSpanThePixel(x, y, kLinesW, kLinesH, k);
        };
        auto alphaAt = [&](float at) {
            return [&, at](uint32_t x, uint32_t y) {
                Look there = k;
                there.scroll = at;
                const float ln = LineStrength(U(x, kLinesW), U(y, kLinesH), aspect, there);
                return Texel{e.At(x, y)[0], e.At(x, y)[1], e.At(x, y)[2], ln};
            };
        };
        EXPECT_LT(Compare(e, alphaAt(scroll), spanned).error, 0.02f);
        EXPECT_GT(Compare(e, alphaAt(scroll - 0.5f), spanned).error, 0.5f);
    }
}

fxhost::Image Figure(double t) {
    return fxhost::RenderFigure(kW, kH, t, 2.0);
}

// "Mix" 0 gives back the input; "Volume_3D" on a flat full-frame picture changes nothing (the
// field is constant, so the volume has no relief).
TEST_F(MeshglobusPictureTest, MixZeroReturnsTheInputAndVolumeIsFlatOnAFullFrameField) {
    Effect e(P(), kW, kH);
    const fxhost::Image in = Figure(0.7);
    e.Set("Mix", "0");
    e.Frame(in, 0.1);
    auto input = [&](uint32_t x, uint32_t y) {
        const uint8_t* p = in.At(x, y);
        return Texel{p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f, p[3] / 255.0f};
    };
    EXPECT_LT(Compare(e, input).error, 0.5f / 255);

    fxhost::Image grey(kW, kH);
    for (uint32_t i = 0; i < kW * kH; ++i) {
        grey.rgba[i * 4 + 0] = grey.rgba[i * 4 + 1] = grey.rgba[i * 4 + 2] = 100;
        grey.rgba[i * 4 + 3] = 255;
    }
    e.Set("Mix", "1");
    for (int f = 0; f < 3; ++f) e.Frame(grey, 0.2);
    const std::vector<float> flat = e.pixels;
    e.Set("Volume_3D", "1");
    e.Frame(grey, 0.2);
    const Worst w = Compare(e, [&](uint32_t x, uint32_t y) {
        const size_t i = (size_t{y} * kW + x) * 4;
        return Texel{flat[i], flat[i + 1], flat[i + 2], flat[i + 3]};
    });
    EXPECT_LT(w.error, 1e-4f) << "at " << w.x << "," << w.y;
    // And the effect did change the picture, or the comparison proves nothing.
    e.Set("Mix", "0");
    e.Frame(grey, 0.2);
    EXPECT_GT(Compare(e,
                      [&](uint32_t x, uint32_t y) {
                          const size_t i = (size_t{y} * kW + x) * 4;
                          return Texel{flat[i], flat[i + 1], flat[i + 2], flat[i + 3]};
                      })
                  .error,
              0.1f);
}

// "Mix" blends the effect over the input as it is, even while "Inertia" moves the effect with
// the body's spring: the input's share is read at the pixel's own place, never displaced. With
// a walking figure and "Inertia" 2, "Mix" 0 is the input on every frame, and "Mix" 0.5 lies
// halfway between the input and the "Mix" 1 frame (straight colour and alpha each halfway).
TEST_F(MeshglobusPictureTest, MixBlendsWithTheUndisplacedInputWhileTheEffectRidesTheSprings) {
    // Default settings otherwise: full frame, so no steadied copy replaces the host's input.
    Effect none(P(), kW, kH), half(P(), kW, kH), full(P(), kW, kH), undisplaced(P(), kW, kH);
    for (Effect* e : {&none, &half, &full}) e->Set("Inertia", "2");
    none.Set("Mix", "0");
    half.Set("Mix", "0.5");
    full.Set("Mix", "1");
    float displaced = 0;  // how far the springs moved the effect, at most
    for (int f = 0; f < 16; ++f) {
        const double t = f / 30.0;
        const fxhost::Image in = fxhost::RenderFigure(kW, kH, t, 2.0);
        for (Effect* e : {&none, &half, &full, &undisplaced}) e->Frame(in, t);
        auto input = [&](uint32_t x, uint32_t y) {
            const uint8_t* p = in.At(x, y);
            return Texel{p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f, p[3] / 255.0f};
        };
        SCOPED_TRACE(testing::Message() << "frame " << f);
        const Worst zero = Compare(none, input);
        EXPECT_LT(zero.error, 1.0f / 255) << "Mix 0 at " << zero.x << "," << zero.y;

        const Worst mid = Compare(half, [&](uint32_t x, uint32_t y) {
            const Texel o = input(x, y), m = full.At(x, y);
            const float a = 0.5f * (o[3] + m[3]);
            // Where the "Mix" 1 frame is transparent its colour is unknown: alpha only there.
            if (m[3] <= 0.0f && o[3] > 0.0f) {
                const Texel got = half.At(x, y);
                return Texel{got[0], got[1], got[2], a};
            }
            Texel want{0, 0, 0, a};
            for (int c = 0; c < 3; ++c) {
                const float so = o[3] > 1e-4f ? o[c] / o[3] : 0.0f;
                const float sm = m[3] > 0.0f ? m[c] / m[3] : 0.0f;
                want[c] = 0.5f * (so + sm) * a;
            }
            return want;
        });
        EXPECT_LT(mid.error, 2e-3f) << "Mix 0.5 at " << mid.x << "," << mid.y;
        const Worst moved =
            Compare(full, [&](uint32_t x, uint32_t y) { return undisplaced.At(x, y); });
        displaced = std::max(displaced, moved.error);
    }
    EXPECT_GT(displaced, 0.1f) << "the springs never moved the effect: this proves nothing";
}

// An opaque grey picture with a white square at `left` (pixels).
fxhost::Image SquareOnGrey(int left) {
    fxhost::Image img(kW, kH);
    for (uint32_t y = 0; y < kH; ++y)
        for (uint32_t x = 0; x < kW; ++x) {
            const bool in =
                static_cast<int>(x) >= left && static_cast<int>(x) < left + 16 && y >= 24 && y < 40;
            uint8_t* p = img.At(x, y);
            p[0] = p[1] = p[2] = in ? 255 : 60;
            p[3] = 255;
        }
    return img;
}

// Motion reveal: a still picture comes back untouched; where the body moves the effect shows.
TEST_F(MeshglobusPictureTest, MotionRevealShowsTheEffectOnlyWhereTheBodyMoves) {
    Effect e(P(), kW, kH);
    e.Set("Motion_Mode", "Motion");
    e.Set("Motion", "1");
    const fxhost::Image still = SquareOnGrey(10);
    double t = 0;
    for (int f = 0; f < 8; ++f) e.Frame(still, t += 1.0 / 60);
    auto input = [&](const fxhost::Image& in) {
        return [&in](uint32_t x, uint32_t y) {
            const uint8_t* p = in.At(x, y);
            return Texel{p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f, p[3] / 255.0f};
        };
    };
    EXPECT_LT(Compare(e, input(still)).error, 1.5f / 255) << "still picture after warm-up";

    fxhost::Image moved;
    for (int f = 0; f < 4; ++f) {
        moved = SquareOnGrey(14 + 4 * f);
        e.Frame(moved, t += 1.0 / 60);
    }
    // Where the square moved the grid shows; far away from it the input stays untouched.
    EXPECT_GT(Compare(e, input(moved),
                      [](uint32_t x, uint32_t y) { return x >= 10 && x < 46 && y >= 20 && y < 44; })
                  .error,
              0.1f);
    EXPECT_LT(Compare(e, input(moved), [](uint32_t x, uint32_t) { return x >= 70; }).error,
              1.5f / 255);
}

// "Motion" set beyond its range keeps the reveal a blend between the input and the effect: the
// output stays valid premultiplied colour on a walking figure with a clear background, and
// the reveal still works (untouched input where nothing moves, the effect where it does).
TEST_F(MeshglobusPictureTest, MotionBeyondItsRangeStillGivesPremultipliedColour) {
    for (const char* motion : {"10", "1000"}) {
        SCOPED_TRACE(testing::Message() << "Motion " << motion);
        Effect e(P(), kW, kH);
        e.Set("Motion_Mode", "Motion");
        e.Set("Motion", motion);
        e.Set("Scope", "Person");
        int shown = 0, untouched = 0;
        for (int f = 0; f < 16; ++f) {
            const double t = f / 30.0;
            const fxhost::Image in = fxhost::RenderFigure(kW, kH, t, 2.0);
            e.Frame(in, t);
            for (uint32_t y = 0; y < kH; ++y)
                for (uint32_t x = 0; x < kW; ++x) {
                    const Texel p = e.At(x, y);
                    for (int c = 0; c < 3; ++c) {
                        ASSERT_LE(p[c], p[3] + 1e-5f) << "frame " << f << " at " << x << "," << y;
                    }
                    const uint8_t* i = in.At(x, y);
                    float d = 0;
                    for (int c = 0; c < 4; ++c) d = std::max(d, std::abs(p[c] - i[c] / 255.0f));
                    if (d > 0.1f) ++shown;
                    if (d < 1.5f / 255) ++untouched;
                }
        }
        EXPECT_GT(shown, 0) << "the effect never showed where the figure moved";
        EXPECT_GT(untouched, 0) << "the input never came back where nothing moved";
    }
}

// An opaque black picture with a white 16 x 16 square whose left edge is at `left` pixels.
fxhost::Image SquareOnBlack(double left) {
    fxhost::Image img(kW, kH);
    for (uint32_t y = 0; y < kH; ++y)
        for (uint32_t x = 0; x < kW; ++x) {
            const bool in = x >= left && x < left + 16 && y >= 24 && y < 40;
            uint8_t* p = img.At(x, y);
            p[0] = p[1] = p[2] = in ? 255 : 0;
            p[3] = 255;
        }
    return img;
}

// The picture's luma at frame coordinate (u, v), sampled bilinearly with clamped edges as the
// GPU samples the input.
float LumaAt(const fxhost::Image& img, float u, float v) {
    const float fx = std::clamp(u * img.width - 0.5f, 0.0f, img.width - 1.0f);
    const float fy = std::clamp(v * img.height - 0.5f, 0.0f, img.height - 1.0f);
    const auto x0 = static_cast<uint32_t>(fx), y0 = static_cast<uint32_t>(fy);
    const uint32_t x1 = std::min(x0 + 1, img.width - 1), y1 = std::min(y0 + 1, img.height - 1);
    const float tx = fx - x0, ty = fy - y0;
    auto l = [&](uint32_t x, uint32_t y) { return img.At(x, y)[0] / 255.0f; };  // grey picture
    return (l(x0, y0) * (1 - tx) + l(x1, y0) * tx) * (1 - ty) +
           (l(x0, y1) * (1 - tx) + l(x1, y1) * tx) * ty;
}

// On an opaque picture with "Image" 0 the effect is grey: ln * (0.35 + 0.9 L), opaque. `d` is
// a sideways shift of the coordinate the effect reads through (frame units).
Texel OpaqueLook(const fxhost::Image& img, uint32_t x, uint32_t y, float d) {
    const float u = U(x, kW) - d, v = U(y, kH);
    const Look k{4, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f};
    const float c = std::min(1.0f, LineStrength(u, v, static_cast<float>(kW) / kH, k) *
                                       (0.35f + 0.9f * LumaAt(img, u, v)));
    return {c, c, c, 1.0f};
}

// Generic inertia: a body that starts moving drags the effect against its motion, and once it
// rests the effect settles back; "Inertia" 0 draws the undisplaced effect throughout.
TEST_F(MeshglobusPictureTest, InertiaLagsBehindAMovingBodyAndSettles) {
    Effect lagging(P(), kW, kH), still(P(), kW, kH);
    for (Effect* e : {&lagging, &still}) {
        e->Set("Scope", "Person");
        e->Set("Mask_Source", "Luma Key");
        e->Set("Grid", "4");
        e->Set("Bulge", "0");
        e->Set("Line", "1");
        e->Set("Image", "0");
        e->Set("Spin", "0");
    }
    lagging.Set("Inertia", "1");
    double t = 0, left = 20;
    // The uniform shift that best explains the lagging frame near the body.
    auto bestShift = [&](const fxhost::Image& img) {
        float best = 0, bestError = 1e9f;
        for (float d = -0.03f; d <= 0.03f; d += 0.001f) {
            float error = 0;
            for (uint32_t y = 18; y < 46; ++y)
                for (uint32_t x = static_cast<uint32_t>(left) - 8; x < left + 24; ++x)
                    error += std::abs(lagging.At(x, y)[0] - OpaqueLook(img, x, y, d)[0]);
            if (error < bestError) std::tie(bestError, best) = std::pair{error, d};
        }
        return best;
    };
    auto frame = [&](double dt) {
        const fxhost::Image img = SquareOnBlack(left);
        t += dt;
        lagging.Frame(img, t);
        still.Frame(img, t);
        const Worst w =
            Compare(still, [&](uint32_t x, uint32_t y) { return OpaqueLook(img, x, y, 0); });
        EXPECT_LT(w.error, 0.03f) << "Inertia 0 at " << t << " s, pixel " << w.x << "," << w.y;
        return img;
    };
    for (int f = 0; f < 8; ++f) frame(1.0 / 60);
    float mostAgainst = 0;
    for (int f = 0; f < 10; ++f) {
        left += 3;  // 3 pixels a frame to the right
        mostAgainst = std::min(mostAgainst, bestShift(frame(1.0 / 60)));
    }
    EXPECT_LT(mostAgainst, -0.002f) << "the effect should trail the body to the left";
    fxhost::Image img;
    for (int f = 0; f < 30; ++f) img = frame(1.0 / 15);  // two seconds at rest
    const Worst w =
        Compare(lagging, [&](uint32_t x, uint32_t y) { return OpaqueLook(img, x, y, 0); });
    EXPECT_LT(w.error, 0.03f) << "settled back, pixel " << w.x << "," << w.y;
}

// A white square a sixth of the width wide on opaque black, its left edge at `left` (frame
// units), at any size.
fxhost::Image SquareAt(uint32_t w, uint32_t h, double left) {
    fxhost::Image img(w, h);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const double u = (x + 0.5) / w, v = (y + 0.5) / h;
            const bool in = u >= left && u < left + 1.0 / 6 && v >= 0.375 && v < 0.625;
            uint8_t* p = img.At(x, y);
            p[0] = p[1] = p[2] = in ? 255 : 0;
            p[3] = 255;
        }
    return img;
}

// The sideways shift (frame units) that best explains the frame near the square: the effect
// read through a coordinate moved by -d. Sampled at the positions of a 96 x 64 grid.
float BestShift(const Effect& e, const fxhost::Image& img, double left) {
    const float aspect = static_cast<float>(e.w) / e.h;
    const Look k{4, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f};
    float best = 0, bestError = 1e9f;
    for (float d = -0.03f; d <= 0.03f; d += 0.001f) {
        float error = 0;
        for (uint32_t gy = 18; gy < 46; ++gy)
            for (int gx = static_cast<int>(left * 96) - 8; gx < left * 96 + 24; ++gx) {
                const auto x = static_cast<uint32_t>((gx + 0.5) / 96 * e.w);
                const auto y = static_cast<uint32_t>((gy + 0.5) / 64 * e.h);
                const float u = U(x, e.w) - d, v = U(y, e.h);
                const float want = std::min(
                    1.0f, LineStrength(u, v, aspect, k) * (0.35f + 0.9f * LumaAt(img, u, v)));
                error += std::abs(e.At(x, y)[0] - want);
            }
        if (error < bestError) std::tie(bestError, best) = std::pair{error, d};
    }
    return best;
}

// Above 4,000,000 pixels the displacement is low-passed once per frame at field size instead
// of per pixel: the effect must trail the body by the same amount either way.
TEST_F(MeshglobusPictureTest, InertiaShiftAgreesWithAndWithoutThePreFilter) {
    Effect small(P(), 96, 64), large(P(), 2520, 1680);  // 4.2 M pixels: pre-filtered
    for (Effect* e : {&small, &large}) {
        e->Set("Scope", "Person");
        e->Set("Mask_Source", "Luma Key");
        e->Set("Grid", "4");
        e->Set("Bulge", "0");
        e->Set("Line", "1");
        e->Set("Image", "0");
        e->Set("Spin", "0");
        e->Set("Inertia", "1");
    }
    double t = 0, left = 20.0 / 96;
    for (int f = 0; f < 8; ++f) {
        t += 1.0 / 60;
        const fxhost::Image a = SquareAt(96, 64, left);
        small.Frame(a, t, false);
        large.Frame(fxhost::ResizeImage(a, 2520, 1680), t, false);
    }
    float mostAgainst = 0;
    for (int f = 0; f < 8; ++f) {
        left += 3.0 / 96;
        t += 1.0 / 60;
        // The same picture for both, so that both fields and springs see the same body.
        const fxhost::Image a = SquareAt(96, 64, left), b = fxhost::ResizeImage(a, 2520, 1680);
        small.Frame(a, t);
        large.Frame(b, t);
        const float dSmall = BestShift(small, a, left), dLarge = BestShift(large, b, left);
        SCOPED_TRACE(testing::Message() << "frame " << f);
        EXPECT_NEAR(dLarge, dSmall, 0.003f);
        mostAgainst = std::min(mostAgainst, dLarge);
    }
    EXPECT_LT(mostAgainst, -0.002f) << "the pre-filtered effect should trail the body too";
}

}  // namespace
}  // namespace fxtest
