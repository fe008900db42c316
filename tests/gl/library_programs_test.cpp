// Whole assembled programs on a real GL context: the Meshglobus main program compiles, links
// with the SDK vertex stage and draws what its formulas say; the wrapper's inertia, motion
// reveal and studio 3D stages; the pre and state programs' output clamps.
#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "fx_glsl_meshglobus.h"
#include "library_probe.h"
#include "library_reference.h"
#include "sdk/ffglqs/program_text.h"

namespace {

using fxtest::Format;
using fxtest::Rgba;

// The target is 16:9 and not square, so a formula that drops the aspect correction or swaps the
// axes gives different values. MeshLine reads both numbers, so they must stay equal to the size of
// the drawn texture.
constexpr int kW = 32, kH = 18;

void SetMeshglobusDefaults(const fxtest::Program& p) {
    fxtest::SetNeutralUniforms(p, kW, kH);
    const std::pair<const char*, float> values[] = {
        {"Grid", 24},        {"Bulge", 0.7f},  {"Line", 0.4f},  {"Image", 0.25f},
        {"Spin", 0.2f},      {"Volume_3D", 0}, {"Mix", 1},      {"Motion_Mode", 0},
        {"Motion", 1},       {"Inertia", 1},   {"Scope", 0},    {"Mask_Source", 0},
        {"Luma_Key", 0.12f}, {"time", 0},      {"spinPhase", 0}};
    for (const auto& [name, value] : values) p.Set(name, value);
}

// The grid coordinate at uv of a frame of the given aspect, from the effect's formulas; the
// globe's grid scrolls by `scroll` cells. `globe` tells whether uv is inside the globe.
struct GridPoint {
    double x, y;
    bool globe;
};
GridPoint MeshGrid(double u, double v, double aspect, double grid, double bulge, double scroll) {
    const double cx = (u - 0.5) * aspect, cy = v - 0.5;
    const double rr = std::hypot(cx, cy) / 0.48;
    if (rr >= 1.0) return {cx * grid, cy * grid, false};
    const double z = std::sqrt(1.0 - rr * rr);
    const double d = fxtest::ref::Mix(1.0, z, bulge) + 1e-3;
    return {cx / d * grid + scroll, cy / d * grid, true};
}

// The cells the grid coordinate spans over pixel (x, y) of a w x h frame along its wider axis:
// per axis its larger step to a neighbour across plus the larger one down, as the screen-space
// width sums them. Where it is below the line's soft edge, every edge spans at least a pixel.
double MeshFootprint(int x, int y, int w, int h, double grid, double bulge, double scroll) {
    const double aspect = double(w) / h;
    auto at = [&](int px, int py) {
        return MeshGrid((px + 0.5) / w, (py + 0.5) / h, aspect, grid, bulge, scroll);
    };
    const GridPoint c = at(x, y);
    double across[2] = {0, 0}, down[2] = {0, 0};
    for (const auto& [dx, dy] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}}) {
        const GridPoint n = at(x + dx, y + dy);
        if (n.globe != c.globe) return 1e9;  // across the rim
        double* step = dx != 0 ? across : down;
        step[0] = std::max(step[0], std::abs(n.x - c.x));
        step[1] = std::max(step[1], std::abs(n.y - c.y));
    }
    return std::max(across[0] + down[0], across[1] + down[1]);
}

// Line strength at uv, from the effect's formulas; the globe's grid scrolls by `scroll` cells.
double MeshLine(double u, double v, double grid, double bulge, double line, double scroll,
                double aspect = double(kW) / kH) {
    const double cx = (u - 0.5) * aspect, cy = v - 0.5;
    const double rr = std::hypot(cx, cy) / 0.48;
    double gx = cx * grid, gy = cy * grid;
    const bool globe = rr < 1.0;
    if (globe) {
        const double z = std::sqrt(1.0 - rr * rr);
        const double d = fxtest::ref::Mix(1.0, z, bulge) + 1e-3;
        gx = cx / d * grid + scroll;
        gy = cy / d * grid;
    }
    const double fx = std::abs(gx - std::floor(gx) - 0.5), fy = std::abs(gy - std::floor(gy) - 0.5);
    return fxtest::ref::Smoothstep(0.5 - 0.02 - line * 0.06, 0.5, std::max(fx, fy)) *
           (globe ? 1.0 : 0.35);
}

TEST(MeshglobusProgram, CompilesAndLinksWithTheSdkVertexStage) {
    std::string error;
    ASSERT_TRUE(fxtest::EnsureContext(error)) << error;
    fxtest::Program program;
    std::string log;
    const auto parameters = fxtest::MeshglobusParameters();
    ASSERT_EQ(parameters.size(), 21u);
    const std::string text = ffglqs::FragmentSource<std::string>(
        ffglqs::kEffectFragmentHeader, parameters,
        fx::AssembleMainProgram(fx::glsl::kMeshglobusFS, {true, false, true, false}));
    EXPECT_TRUE(
        fxtest::TryBuildProgram("Meshglobus main", fxtest::kSdkVertexStage, text, program, log))
        << log;
}

class MeshglobusDraw : public fxtest::GLTest {};

// Where every edge of the lines spans at least a pixel the program draws the grid's formula as
// it stands, sampled at each pixel: a frame large enough for "Grid" 4, checked wherever the
// footprint is below the soft edge (everywhere but near the rim, which squeezes the grid).
TEST_F(MeshglobusDraw, GridGlobeAndFinishFollowTheirFormulas) {
    const auto program = fxtest::BuildEffectProgram("Meshglobus main", fx::glsl::kMeshglobusFS,
                                                    {true, false, true, false});
    ASSERT_TRUE(program);
    constexpr int kBigW = 384, kBigH = 216;
    constexpr double kGrid = 4;
    auto field = fxtest::MakeConstant(16, 8, Format::kRGBA32F, {1, 1, 1, 1});  // full frame
    auto phys = fxtest::MakeConstant(4, 4, Format::kRGBA32F, {0, 0, 0, 0});
    auto target = fxtest::MakeTexture(kBigW, kBigH, Format::kRGBA32F);
    struct Row {
        const char* what;
        Rgba input;  // premultiplied, the same everywhere
        float mix, scroll, bulge, line;
    };
    const Row rows[] = {
        {"transparent input", {0, 0, 0, 0}, 1, 0, 0.7f, 0.4f},
        {"opaque grey input", {0.5f, 0.5f, 0.5f, 1}, 1, 0, 0.7f, 0.4f},
        {"Mix 0 shows the input", {0.2f, 0.1f, 0.05f, 0.5f}, 0, 0, 0.7f, 0.4f},
        {"globe scrolled 0.3 cells", {0, 0, 0, 0}, 1, 0.3f, 0.9f, 1.0f},
        {"flat globe, widest line", {0.3f, 0.3f, 0.3f, 0.6f}, 1, 0.75f, 0, 1.0f},
    };
    for (const Row& row : rows) {
        auto input = fxtest::MakeConstant(4, 4, Format::kRGBA32F, row.input);
        SetMeshglobusDefaults(program);
        fxtest::SetNeutralUniforms(program, kBigW, kBigH);
        const std::pair<const char*, float> values[] = {{"Mix", row.mix},
                                                        {"spinPhase", row.scroll},
                                                        {"Grid", static_cast<float>(kGrid)},
                                                        {"Bulge", row.bulge},
                                                        {"Line", row.line}};
        for (const auto& [name, value] : values) program.Set(name, value);
        fxtest::Draw(program, target,
                     {{"inputTexture", input, 0},
                      {"maskField", field, 1},
                      {"maskSmallBlur", field, 13},
                      {"physField", phys, 5}});
        const fxtest::Image img = fxtest::ReadBack(target);
        const double a = row.input.a;
        const double straight = a > 1e-4 ? row.input.r / a : 0.0;  // grey inputs: one channel
        const double edge = 0.02 + row.line * 0.06;
        int checked = 0, onLines = 0;
        for (int y = 0; y < kBigH; ++y) {
            for (int x = 0; x < kBigW; ++x) {
                if (MeshFootprint(x, y, kBigW, kBigH, kGrid, row.bulge, row.scroll) > 0.9 * edge) {
                    continue;
                }
                ++checked;
                const double ln =
                    MeshLine(fxtest::TexelCentre(x, kBigW), fxtest::TexelCentre(y, kBigH), kGrid,
                             row.bulge, row.line, row.scroll, double(kBigW) / kBigH);
                onLines += ln > 0.5 ? 1 : 0;
                // Colour: line glow lit by the picture's luma plus a share of the picture.
                const double col =
                    fxtest::ref::Clamp01(ln * (0.35 + straight * 0.9) + straight * 0.25 * 0.6);
                const double alpha = std::max(a, ln);  // the field's small blur is 1 everywhere
                const double c = fxtest::ref::Mix(straight, col, row.mix);
                const double aa = fxtest::ref::Mix(a, alpha, row.mix);
                const Rgba got = img.At(x, y);
                EXPECT_NEAR(got.a, aa, 2e-3) << row.what << " at " << x << "," << y;
                EXPECT_NEAR(got.r, std::min(c * aa, aa), 2e-3)
                    << row.what << " at " << x << "," << y;
                if (row.input.r == row.input.b) {
                    EXPECT_NEAR(got.b, got.r, 1e-6);
                }
            }
        }
        // Most of the frame is checked, lines included.
        EXPECT_GT(checked, kBigW * kBigH * 3 / 4) << row.what;
        EXPECT_GT(onLines, 200) << row.what;
        if (row.mix == 0.0f) {
            EXPECT_NEAR(img.At(3, 3).b, row.input.b, 1e-5);
        }
    }
}

// An effect that writes the coordinate it reads its input through.
constexpr const char* kCoordinateEffect = "void main() { fragColor = vec4(i_uv, 0.0, 1.0); }\n";

TEST_F(MeshglobusDraw, GenericInertiaShiftsTheEffectsCoordinate) {
    const auto program =
        fxtest::BuildEffectProgram("inertia probe", kCoordinateEffect, {true, false, false, false});
    ASSERT_TRUE(program);
    auto target = fxtest::MakeTexture(8, 8, Format::kRGBA32F);
    struct Row {
        float dx, dy, inertia;
        bool pre;              // read the low-passed displacement from inertiaField
        float shiftX, shiftY;  // expected shift in frame units, before maxUV
    };
    // The clamp limits the vector's length and keeps its direction, before Inertia scales it:
    // (0.3, 0.4) has length 0.5, shrinks to (0.012, 0.016), and times 1.5 gives (0.018, 0.024).
    // The final shift may therefore be longer than 0.02.
    const Row rows[] = {
        {0, 0, 1, false, 0, 0},
        {0.001f, 0, 1, false, 0, 0},                // below the rest gate
        {0.00325f, 0, 1, false, 0.001625f, 0},      // halfway up the gate
        {0.005f, 0, 1, false, 0.005f, 0},           // full displacement
        {0.3f, 0.4f, 1.5f, false, 0.018f, 0.024f},  // clamped to 0.02, scaled by Inertia
        {0.3f, 0.4f, 0, false, 0, 0},               // Inertia 0: untouched
        {0.3f, 0.4f, 1.5f, true, 0.018f, 0.024f},   // pre-filtered path agrees
        {-0.004f, 0.0035f, 2, true, -0.008f, 0.007f},
    };
    for (const Row& row : rows) {
        // The displacement sits in the last two channels of physField but in the first two of
        // inertiaField. Only the texture selected by pre receives it, so reading the other one
        // would miss the expected shift.
        const Rgba d{0, 0, row.dx, row.dy};
        auto phys = fxtest::MakeConstant(4, 4, Format::kRGBA32F, row.pre ? Rgba{} : d);
        auto lowpassed = fxtest::MakeConstant(4, 4, Format::kRGBA32F,
                                              row.pre ? Rgba{row.dx, row.dy, 0, 0} : Rgba{});
        fxtest::SetNeutralUniforms(program, 8, 8);
        // Two different scales below 1 show that the shift is applied before maxUV, and expose
        // swapped axes. This has to follow SetNeutralUniforms, which resets maxUV to 1.
        program.Set("maxUV", 0.5f, 0.75f);
        program.Set("Inertia", row.inertia);
        program.Set("fxInertiaPre", row.pre ? 1.0f : 0.0f);
        fxtest::Draw(program, target, {{"physField", phys, 5}, {"inertiaField", lowpassed, 15}});
        const fxtest::Image img = fxtest::ReadBack(target);
        for (int y = 0; y < 8; ++y) {
            for (int x = 0; x < 8; ++x) {
                const float u = fxtest::TexelCentre(x, 8), v = fxtest::TexelCentre(y, 8);
                // For x = 0 and a shift of 0.018, u is 0.0625 and the expected red is (0.0625 -
                // 0.018) * 0.5 = 0.02225.
                EXPECT_NEAR(img.At(x, y).r, (u - row.shiftX) * 0.5f, 2e-5f)
                    << "d " << row.dx << "," << row.dy << " pre " << row.pre << " at " << x << ","
                    << y;
                EXPECT_NEAR(img.At(x, y).g, (v - row.shiftY) * 0.75f, 2e-5f)
                    << "d " << row.dx << "," << row.dy << " pre " << row.pre << " at " << x << ","
                    << y;
            }
        }
    }
}

TEST_F(MeshglobusDraw, WithoutGenericInertiaTheCoordinateStays) {
    // Effects that handle body motion themselves are built with FX_GENERIC_INERTIA 0.
    const auto program = fxtest::BuildEffectProgram("no inertia probe", kCoordinateEffect,
                                                    {false, false, false, false});
    ASSERT_TRUE(program);
    auto phys = fxtest::MakeConstant(4, 4, Format::kRGBA32F, {0, 0, 0.3f, 0.4f});
    auto target = fxtest::MakeTexture(4, 4, Format::kRGBA32F);
    fxtest::SetNeutralUniforms(program, 4, 4);
    // With the stage built in, this displacement and Inertia would move the coordinate by (0.024,
    // 0.032), far beyond the 1e-6 tolerance below.
    program.Set("Inertia", 2.0f);
    fxtest::Draw(program, target, {{"physField", phys, 5}});
    const fxtest::Image img = fxtest::ReadBack(target);
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) {
            EXPECT_NEAR(img.At(x, y).r, fxtest::TexelCentre(x, 4), 1e-6f);
            EXPECT_NEAR(img.At(x, y).g, fxtest::TexelCentre(y, 4), 1e-6f);
        }
    }
}

TEST_F(MeshglobusDraw, MotionRevealAndStudio3DStages) {
    // Studio_3D is not one of the Meshglobus parameters, so it is passed as an extra one to get
    // its declaration.
    const auto program = fxtest::BuildEffectProgram(
        "reveal probe", "void main() { fragColor = vec4(0.0, 0.5, 0.0, 1.0); }\n",
        {false, true, true, false}, {"Studio_3D"});
    ASSERT_TRUE(program);
    const Rgba input{0.8f, 0.0f, 0.0f, 1.0f}, effect{0.0f, 0.5f, 0.0f, 1.0f};
    // The lit colour comes from the reference code, fed with the same colour the probe effect
    // writes, because the 3D stage works on the effect's result.
    const auto relief = fxtest::ref::Make3DOpaqueOnFlatField({0.0, 0.5, 0.0}, 0.9, 0.0, 0.0);
    const Rgba lit{float(relief[0]), float(relief[1]), float(relief[2]), 1};
    auto in = fxtest::MakeConstant(4, 4, Format::kRGBA32F, input);
    auto field = fxtest::MakeConstant(16, 8, Format::kRGBA32F, {1, 1, 1, 1});
    auto phys = fxtest::MakeConstant(4, 4, Format::kRGBA32F, {});
    auto target = fxtest::MakeTexture(4, 4, Format::kRGBA32F);
    auto blend = [](Rgba a, Rgba b, float t) {
        return Rgba{a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t,
                    a.a + (b.a - a.a) * t};
    };
    struct Row {
        const char* what;
        float mode, motion, reveal, studio;
        Rgba want;
    };
    // Motion sets how much of the effect depends on the reveal: with reveal 0, Motion 0.5 still
    // leaves half, (0.4, 0.25, 0, 1). At Motion 0.001 a plain blend would leave 0.0008 of red,
    // above the 1e-4 tolerance, so that row really tests the cut-off.
    const Row rows[] = {
        {"no movement shows the input", 1, 1, 0, 0, input},
        {"movement shows the effect", 1, 1, 0.6f, 0, effect},
        {"half-way reveal", 1, 1, 0.26f, 0, blend(input, effect, 0.5f)},
        {"Motion 0.001 is off", 1, 0.001f, 0, 0, effect},
        {"No Motion is off", 0, 1, 0, 0, effect},
        {"Motion 0.5 keeps half the effect", 1, 0.5f, 0, 0, blend(input, effect, 0.5f)},
        {"Studio_3D 0.001 is off", 0, 1, 0, 0.001f, effect},
        {"Studio_3D 1 lights the result", 0, 1, 0, 1, lit},
    };
    for (const Row& row : rows) {
        auto reveal = fxtest::MakeConstant(4, 4, Format::kRGBA32F, {row.reveal, 0, 0, 0});
        fxtest::SetNeutralUniforms(program, 4, 4);
        program.Set("Motion_Mode", row.mode);
        program.Set("Motion", row.motion);
        // SetNeutralUniforms does not touch Studio_3D, so every row must set it or the previous
        // row's value would remain.
        program.Set("Studio_3D", row.studio);
        fxtest::Draw(program, target,
                     {{"inputTexture", in, 0},
                      {"maskField", field, 1},
                      {"physField", phys, 5},
                      {"revealField", reveal, 6}});
        // One pixel is enough, since the effect and all bound textures are constant across the
        // frame.
        const Rgba got = fxtest::ReadBack(target).At(1, 2);
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(got[c], row.want[c], 1e-4f) << row.what << " channel " << c;
    }
}

TEST_F(MeshglobusDraw, PreAndStateOutputsAreClamped) {
    const std::string source =
        "vec4 fxPre(vec2 p) { return vec4(1e6, -1e6, p.x, -3.0); }\n"
        "vec4 fxState(vec2 p) { return vec4(1e6, -3.0, p.y, 0.25); }\n"
        "void main() { fragColor = vec4(1.0); }\n";
    const auto parameters = fxtest::MeshglobusParameters();
    auto target = fxtest::MakeTexture(4, 2, Format::kRGBA32F);
    struct Row {
        const char* name;
        std::string text;
        float r, g, a;
        bool zOnY;
    };
    for (const Row& row :
         {Row{"pre program", fx::AssemblePreProgram(source), 65000, -65000, -3, false},
          Row{"state program", fx::AssembleStateProgram(source), 65000, 0, 0.25f, true}}) {
        const auto program =
            fxtest::BuildProgram(row.name, fxtest::kSdkVertexStage,
                                 ffglqs::FragmentSource<std::string>(ffglqs::kEffectFragmentHeader,
                                                                     parameters, row.text));
        ASSERT_TRUE(program);
        fxtest::SetNeutralUniforms(program, 4, 2);
        fxtest::Draw(program, target, {});
        const fxtest::Image img = fxtest::ReadBack(target);
        const Rgba got = img.At(3, 1);
        EXPECT_EQ(got.r, row.r) << row.name;
        EXPECT_EQ(got.g, row.g) << row.name;
        EXPECT_NEAR(got.b, row.zOnY ? fxtest::TexelCentre(1, 2) : fxtest::TexelCentre(3, 4), 1e-6)
            << row.name;
        EXPECT_NEAR(got.a, row.a, 1e-6) << row.name;
    }
}

}  // namespace
