// The shader library on a real GL context: each function is evaluated on the GPU through the
// assembled main program (so every built-in call goes through the guarded overloads), written
// to an RGBA32F target and compared with values worked out from the formulas.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "library_probe.h"
#include "library_reference.h"

namespace {

using fxtest::Format;
using fxtest::Rgba;

// One column of a test's output row: the expression is evaluated on the GPU and its four channels
// are compared with want. Tests whose expected values depend on a uniform leave want empty here
// and fill it in on a copy before the comparison.
struct Probe {
    std::string expr;  // a GLSL vec4 expression
    Rgba want;
    // Absolute, and shared by all four channels of the probe. Probes that involve logarithms,
    // filtering or longer arithmetic pass a wider value, and a bit-for-bit probe passes 0.
    float tolerance = 1e-5f;
};

constexpr fx::ProgramFlags kPlain{};  // wrapper stages compiled out: fxMainQor runs alone

// Shared steps of the probe tests: Build compiles a table of expressions into one program, Bind
// records textures, Run draws a row one pixel high with one column per expression, and Expect
// compares the columns with the table. The position in the table is the column number throughout,
// so the list given to Expect must keep the order given to Build. Recorded bindings stay for the
// whole test; GoogleTest makes a new fixture object for each test, so none carry over.
class LibraryFunctions : public fxtest::GLTest {
  protected:
    // Builds the probe program once for a table.
    fxtest::Program Build(const char* name, const std::vector<Probe>& probes,
                          std::string_view helpers = {}) {
        // Only the expressions go into the shader. The expected values stay on the CPU, so a test
        // can change them and draw again without another compile.
        std::vector<std::string> exprs;
        for (const Probe& p : probes) exprs.push_back(p.expr);
        return fxtest::BuildEffectProgram(name, fxtest::ProbeEffect(exprs, helpers), kPlain);
    }

    // Binds `texture` to `unit` for the next draws (textures are made first: making one binds
    // it on the active unit).
    void Bind(const fxtest::Program& program, const char* sampler, int unit,
              const fxtest::Texture& texture) {
        // The address is kept, not the texture, so the texture must stay alive and in place until
        // the last Run. Temporaries must not be passed.
        bindings_.push_back({sampler, unit, &texture});
        program.SetSampler(sampler, unit);  // may be compiled out when the probes fold it away
    }

    // Draws one row of probes and returns what each column wrote.
    fxtest::Image Run(const fxtest::Program& program, size_t count) {
        // The first Run makes the target, and later runs with the same count reuse it. A different
        // count needs a new one, because the width of the target is the number of probe columns.
        if (!target_ || target_.Width() != static_cast<int>(count)) {
            target_ = fxtest::MakeTexture(static_cast<int>(count), 1, Format::kRGBA32F);
        }
        // Must come after the target is made, since making a texture binds it on the active unit
        // and would replace one of these. Repeating the bindings on each Run also lets a test swap
        // a recorded texture between two draws.
        for (const Binding& b : bindings_) fxtest::BindTexture(b.unit, *b.texture);
        fxtest::Draw(program, target_, {});
        return fxtest::ReadBack(target_);
    }

    // Works through the given probes, not the image width, so a list shorter than the row checks
    // just the leading columns. The mixWithInput test relies on this.
    static void Expect(const fxtest::Image& img, const std::vector<Probe>& probes,
                       const std::string& context = {}) {
        for (size_t i = 0; i < probes.size(); ++i) {
            const Rgba got = img.At(static_cast<int>(i), 0);
            for (int c = 0; c < 4; ++c) {
                // A NaN from the shader fails here, because its difference from any number is not
                // within the tolerance. The check does not stop the test, so one run reports all
                // wrong channels.
                EXPECT_NEAR(got[c], probes[i].want[c], probes[i].tolerance)
                    << probes[i].expr << " channel " << c << context;
            }
        }
    }

    // A texture to be bound again before each draw. The pointer does not own it.
    struct Binding {
        const char* sampler;
        int unit;
        const fxtest::Texture* texture;
    };
    // Kept in the order of the Bind calls. The relief test depends on that order when it replaces
    // the last entry.
    std::vector<Binding> bindings_;
    fxtest::Texture target_;
};

// These functions depend on their arguments, so no texture is bound and one draw covers the whole
// table.
TEST_F(LibraryFunctions, CompositingColourAndSafeMath) {
    const float kPi = 3.14159265f;
    // The guarded logarithms do not go below the logarithm of 1e-30, about -69.08 for log and
    // -99.66 for log2. Neighbouring floats of that size are nearly 1e-5 apart, so the probes that
    // reach these floors use a tolerance of 1e-3.
    const float kLogFloor = static_cast<float>(std::log(1e-30));
    const float kLog2Floor = static_cast<float>(std::log2(1e-30));
    // Some values worked through: over with a half-covered front gives red 0.2 + 0.4 * (1 - 0.5) =
    // 0.4. smoothstep(1.0, 0.0, 0.25) has reversed edges, so t = 0.75 and t * t * (3 - 2t) =
    // 0.84375. With equal edges it becomes a step that is already 1 at the edge. pow(-8.0, 1.0 /
    // 3.0) expects 1e-10, the cube root of a base raised to 1e-30.
    const std::vector<Probe> probes = {
        // safePM: any NaN or infinity clears the pixel; otherwise valid premultiplied colour.
        {"safePM(vec4(uintBitsToFloat(0x7fc00000u), 0.0, 0.0, 1.0))", {0, 0, 0, 0}},
        {"safePM(vec4(0.2, 0.1, 0.0, uintBitsToFloat(0x7f800000u)))", {0, 0, 0, 0}},
        {"safePM(vec4(0.2, uintBitsToFloat(0xff800000u), 0.0, 0.5))", {0, 0, 0, 0}},
        {"safePM(vec4(2.0, 0.5, -1.0, 0.5))", {0.5f, 0.5f, 0, 0.5f}},
        {"safePM(vec4(0.3, 0.9, 0.1, 0.6))", {0.3f, 0.6f, 0.1f, 0.6f}},
        {"outPM(vec3(2.0, 0.5, -1.0), 0.5)", {0.5f, 0.25f, 0, 0.5f}},
        {"outPM(vec3(0.5), 3.0)", {0.5f, 0.5f, 0.5f, 1}},
        {"over(vec4(0.1, 0.2, 0.3, 1.0), vec4(0.9))", {0.1f, 0.2f, 0.3f, 1}},
        {"over(vec4(0.0), vec4(0.4, 0.3, 0.2, 0.6))", {0.4f, 0.3f, 0.2f, 0.6f}},
        {"over(vec4(0.2, 0.1, 0.0, 0.5), vec4(0.4, 0.4, 0.4, 1.0))", {0.4f, 0.3f, 0.2f, 1}},
        // grad4: clamped, stops at 0, 1/3, 2/3, 1.
        {"vec4(grad4(-1.0, RED, GREEN, BLUE, WHITE), 0.0)", {1, 0, 0, 0}},
        {"vec4(grad4(0.5, RED, GREEN, BLUE, WHITE), 0.0)", {0, 0.5f, 0.5f, 0}},
        {"vec4(grad4(2.0, RED, GREEN, BLUE, WHITE), 0.0)", {1, 1, 1, 0}},
        {"vec4(grad4(1.0 / 6.0, RED, GREEN, BLUE, WHITE), 0.0)", {0.5f, 0.5f, 0, 0}},
        {"vec4(hex(0xFF8000), 0.0)", {1, 128.0f / 255, 0, 0}},
        {"vec4(hex(0x123456), 0.0)", {0x12 / 255.0f, 0x34 / 255.0f, 0x56 / 255.0f, 0}},
        // The built-in names below are routed to the guarded overloads by the assembly.
        {"vec4(smoothstep(0.5, 0.5, 0.4), smoothstep(0.5, 0.5, 0.5), smoothstep(1.0, 0.0, 0.25),"
         " smoothstep(0.0, 2.0, 0.5))",
         {0, 1, 0.84375f, 0.15625f}},
        {"vec4(smoothstep(0.0, 1.0, vec3(-1.0, 0.5, 2.0)), 0.0)", {0, 0.5f, 1, 0}},
        {"smoothstep(vec4(0.0, 1.0, 0.5, 0.0), vec4(1.0, 0.0, 0.5, 2.0), vec4(0.25))",
         {0.15625f, 0.84375f, 0, 0.04296875f}},
        {"vec4(smoothstep(vec2(0.2), vec2(0.2), vec2(0.1, 0.3)), smoothstep(0.3, 0.3, vec2(0.3)))",
         {0, 1, 1, 1}},
        {"vec4(normalize(vec3(0.0)), 0.0)", {0, 0, 1, 0}},
        {"vec4(normalize(vec2(0.0)), normalize(vec2(3.0, 4.0)))", {0, 0, 0.6f, 0.8f}},
        {"normalize(vec4(0.0))", {0, 0, 0, 0}},
        {"normalize(vec4(0.0, 0.0, 0.0, 2.0))", {0, 0, 0, 1}},
        {"vec4(atan(0.0, 0.0), atan(1.0, -1.0), atan(1.0), atan(0.0, -1.0))",
         {0, 0.75f * kPi, 0.25f * kPi, kPi}},
        {"vec4(pow(0.0, 0.0), pow(-8.0, 1.0 / 3.0), pow(2.0, 3.0), sqrt(-4.0))", {1, 1e-10f, 8, 0}},
        {"vec4(log(0.0), log2(0.0), log(1.0), log2(8.0))", {kLogFloor, kLog2Floor, 0, 3}, 1e-3f},
        {"vec4(log(vec3(-1.0, 1.0, 2.718281828)), sqrt(16.0))", {kLogFloor, 0, 1, 4}, 1e-3f},
        {"vec4(log2(vec3(0.0, 1.0, 0.25)), 0.0)", {kLog2Floor, 0, -2, 0}, 1e-3f},
        {"vec4(pow(vec3(0.0, 4.0, 9.0), vec3(0.0, 0.5, 0.5)), pow(vec2(4.0), vec2(-0.5)).x)",
         {1, 2, 3, 0.5f}},
        {"sqrt(vec4(-1.0, 0.0, 4.0, 9.0))", {0, 0, 2, 3}},
        {"vec4(rot2(PI * 0.5) * vec2(1.0, 0.0), rot2(PI) * vec2(0.0, 1.0))", {0, 1, 0, -1}},
        {"vec4(luma(vec3(1.0, 0.0, 0.0)), luma(vec3(0.0, 1.0, 0.0)), luma(vec3(0.0, 0.0, 1.0)),"
         " luma(vec3(1.0)))",
         {0.299f, 0.587f, 0.114f, 1}},
        // hudOver: premultiplied hud over straight colour plus alpha.
        {"hudProbe(vec3(0.7), 0.0, vec4(0.5, 0.0, 0.0, 0.5))", {1, 0, 0, 0.5f}},
        {"hudProbe(vec3(0.0, 0.0, 1.0), 1.0, vec4(0.5, 0.0, 0.0, 0.5))", {0.5f, 0, 0.5f, 1}},
        {"hudProbe(vec3(0.3, 0.2, 0.1), 0.0, vec4(0.0))", {0.3f, 0.2f, 0.1f, 0}},
    };
    // hudOver changes its colour and alpha arguments in place, so hudProbe wraps it to return both
    // as one vec4. In the first hud probe the backdrop has alpha 0, so the premultiplied red 0.5
    // at alpha 0.5 comes out as straight red 1.
    const auto program = Build("library pure functions", probes, R"(
#define RED vec3(1.0, 0.0, 0.0)
#define GREEN vec3(0.0, 1.0, 0.0)
#define BLUE vec3(0.0, 0.0, 1.0)
#define WHITE vec3(1.0)
vec4 hudProbe(vec3 col, float a, vec4 hud) { hudOver(col, a, hud); return vec4(col, a); }
)");
    ASSERT_TRUE(program);
    // Called before a test sets uniforms of its own, here and in the other tests, so that the
    // test's values are the ones in force at the draw.
    fxtest::SetNeutralUniforms(program, 64, 64);
    Expect(Run(program, probes.size()), probes);
}

TEST_F(LibraryFunctions, AspectSpaceNeverDividesByZero) {
    // The expected values depend on the resolution and are filled in below. The expressions do
    // not, so one program serves all three sizes.
    const std::vector<Probe> shape = {{"vec4(ASPECT(), PX(), toP(vec2(0.5, 0.25)))", {}},
                                      {"vec4(toUV(vec2(1.0, 0.5)), 0.0, 0.0)", {}}};
    const auto program = Build("library aspect space", shape);
    ASSERT_TRUE(program);
    fxtest::SetNeutralUniforms(program, 1, 1);
    // An ordinary frame, one of height 0 and one of height 0.5. The last two both fall back to a
    // height of 1, which gives aspects of 37 and 50 and a pixel size of 1.
    for (const auto& [w, h] : {std::pair{200.0f, 100.0f}, {37.0f, 0.0f}, {50.0f, 0.5f}}) {
        const float aspect = w / std::max(h, 1.0f);
        const float px = 1.0f / std::max(h, 1.0f);
        std::vector<Probe> probes = shape;
        // toP multiplies x by the aspect and leaves y alone; toUV undoes it. At 200 x 100 the
        // aspect is 2, so (0.5, 0.25) becomes (1, 0.25) and (1, 0.5) goes back to (0.5, 0.5).
        probes[0].want = {aspect, px, 0.5f * aspect, 0.25f};
        probes[1].want = {1.0f / aspect, 0.5f, 0, 0};
        // Only the uniform changes. The target keeps one column per probe, so a height of 0 can be
        // tested without a framebuffer of that size.
        program.Set("resolution", w, h);
        Expect(Run(program, probes.size()), probes,
               " at resolution " + std::to_string(w) + "x" + std::to_string(h));
    }
}

// The input is 10 texels wide and maxUV = (0.5, 1): the visible image is texels 0..4,
// A..E below, at uv.x = 0.1, 0.3, 0.5, 0.7, 0.9; texels 5..9 are outside the image (G).
constexpr Rgba kA{0.6f, 0.6f, 0.6f, 1}, kB{0.4f, 0.4f, 0.4f, 1}, kC{1, 1, 1, 0},
    kD{0.25f, 0.25f, 0.25f, 0.5f}, kE{5e-5f, 5e-5f, 5e-5f, 5e-5f}, kG{0.9f, 0.1f, 0.1f, 1};

// Colours are premultiplied, so D's 0.25 at alpha 0.5 is a straight grey of 0.5. C is white under
// alpha 0, which exposes code that looks at colour without looking at alpha.
fxtest::Texture MakeInput() {
    return fxtest::MakeTexture(10, 1, Format::kRGBA32F, [](int x, int) {
        const Rgba image[] = {kA, kB, kC, kD, kE};
        return x < 5 ? image[x] : kG;
    });
}

TEST_F(LibraryFunctions, MaskAtHonoursScopeAndMaskSource) {
    const std::vector<Probe> shape = {
        {"vec4(maskAt(vec2(0.1, 0.5)), maskAt(vec2(0.3, 0.5)), maskAt(vec2(0.5, 0.5)),"
         " maskAt(vec2(0.7, 0.5)))",
         {}},
        {"vec4(maskAt(vec2(0.9, 0.5)), 0.0, 0.0, 0.0)", {}}};
    const auto program = Build("library maskAt", shape);
    ASSERT_TRUE(program);
    auto input = MakeInput();
    fxtest::SetNeutralUniforms(program, 64, 64);
    program.Set("maxUV", 0.5f, 1.0f);
    Bind(program, "inputTexture", 0, input);
    struct Row {
        float scope, source, key;
        float want[5];  // A, B, C (alpha 0, white), D (straight grey 0.5), E (alpha 5e-5)
    };
    // A and B lie on either side of the key 0.5, while D's straight grey is exactly on it. D's 0.5
    // in those luma rows is the middle of the key's soft edge and not its alpha: with the key at 0
    // the same pixel gives 1.
    const Row rows[] = {
        {0.0f, 0.0f, 0.5f, {1, 1, 1, 1, 1}},         // full frame: 1 whatever the alpha
        {0.4f, 1.0f, 0.5f, {1, 1, 1, 1, 1}},         // below 0.5 still full frame
        {1.0f, 0.0f, 0.5f, {1, 1, 0, 0.5f, 5e-5f}},  // alpha
        {1.0f, 1.0f, 0.5f, {1, 0, 0, 0.5f, 0}},      // luma key at 0.5
        {1.0f, 1.0f, 0.0f, {1, 1, 0, 1, 0}},         // key 0: transparent pixels still never keyed
        {1.0f, 0.6f, 0.5f, {1, 0, 0, 0.5f, 0}},      // rounds to the luma key
        {1.0f, 2.0f, 0.5f, {1, 1, 1, 1, 1}},         // mode 2: whole frame
        {1.0f, 3.0f, 0.5f, {1, 1, 0, 0.5f, 5e-5f}},  // any other mode reads alpha
        {1.0f, -1.0f, 0.5f, {1, 1, 0, 0.5f, 5e-5f}},
    };
    for (const Row& row : rows) {
        program.Set("Scope", row.scope);
        program.Set("Mask_Source", row.source);
        program.Set("Luma_Key", row.key);
        // A fresh copy for each row, because the five wanted values are spread over two probes: A
        // to D fill the channels of the first, and E is the red of the second.
        std::vector<Probe> probes = shape;
        probes[0].want = {row.want[0], row.want[1], row.want[2], row.want[3]};
        probes[1].want = {row.want[4], 0, 0, 0};
        for (Probe& p : probes) p.tolerance = 1e-4f;
        Expect(Run(program, probes.size()), probes,
               " (Scope " + std::to_string(row.scope) + ", Mask_Source " +
                   std::to_string(row.source) + ", Luma_Key " + std::to_string(row.key) + ")");
    }
}

// The textures differ in size or content, so a sampler connected to the wrong unit gives a wrong
// number instead of passing by chance.
TEST_F(LibraryFunctions, FieldAndFrameAccessClampIntoTheFrame) {
    auto input = MakeInput();
    // 16 x 8 ramps: r = u, g = v at texel centres (exact under bilinear filtering), b constant.
    auto mask = fxtest::MakeTexture(16, 8, Format::kRGBA32F, [](int x, int y) {
        const float u = fxtest::TexelCentre(x, 16), v = fxtest::TexelCentre(y, 8);
        return Rgba{u, v, 0.5f, u + v};
    });
    // Red and green hold the cell's column and row, and blue the running index x + 3 * y from 0 to
    // 5, so a result names the cell that was read. For example, {2, 1, 5, 1} is the last one.
    auto state = fxtest::MakeTexture(3, 2, Format::kRGBA32F, [](int x, int y) {
        return Rgba{float(x), float(y), float(x + 3 * y), 1};
    });
    // Like the state texture but with width and height exchanged and a constant 7 in blue, so
    // mixing up the two textures or their sizes shows.
    auto pre = fxtest::MakeTexture(2, 3, Format::kRGBA32F, [](int x, int y) {
        return Rgba{float(x), float(y), 7, 1};
    });
    // One constant texel makes the value independent of the position, so the probes on this field
    // test just the scaling. With Inertia 2 and aspect 2, inertiaP turns (0.1, 0.2) into (0.1 * 2
    // * 2, 0.2 * 2) = (0.4, 0.4).
    auto phys = fxtest::MakeConstant(1, 1, Format::kRGBA32F, {0.1f, -0.05f, 0.1f, 0.2f});
    auto motion = fxtest::MakeConstant(1, 1, Format::kRGBA32F, {0.7f, 0.6f, 0.5f, 0.4f});
    fxtest::Texture echo[4];
    // Red is a tenth of the index plus one, so it tells which texture was picked. The probes with
    // index 7 and -1 expect 0.4, the last texture.
    for (int i = 0; i < 4; ++i)
        echo[i] = fxtest::MakeConstant(1, 1, Format::kRGBA32F, {0.1f * (i + 1), 0, 0, 1});

    // uv.x 1.5 is clamped to 1 and scaled to 0.5, which is 5.0 texels into the input: exactly the
    // border between E and G. Bilinear filtering gives their mean there, about 0.45 in red.
    const Rgba halfEG{(kE.r + kG.r) / 2, (kE.g + kG.g) / 2, (kE.b + kG.b) / 2, (kE.a + kG.a) / 2};
    // For the cell reads, multiply by the size, round down and clamp: (0.5, 0.49) on 3 x 2 is
    // (1.5, 0.98), so cell (1, 0). For field, (2.0, -1.0) ends on the corner texel at column 15,
    // row 0, whose centre is (15.5 / 16, 0.5 / 8).
    const std::vector<Probe> probes = {
        // Clamped to the frame, then scaled by maxUV: (1.5, -0.2) reads (maxUV.x, 0).
        {"srcPM(vec2(1.5, -0.2))", halfEG, 1e-4f},
        {"srcPM(vec2(0.3, 0.5))", kB},
        {"vec4(srcRGB(vec2(0.7, 0.5)), 0.0)", {0.5f, 0.5f, 0.5f, 0}},
        {"vec4(srcRGB(vec2(0.9, 0.5)), 0.0)", {0, 0, 0, 0}},  // alpha 5e-5: black
        // Unfiltered texels, clamped into the texture: (1, 1) is the last texel.
        {"stateCell(vec2(1.0))", {2, 1, 5, 1}},
        {"stateCell(vec2(0.0))", {0, 0, 0, 1}},
        {"stateCell(vec2(-5.0, 0.6))", {0, 1, 3, 1}},
        {"stateCell(vec2(0.5, 0.49))", {1, 0, 1, 1}},
        {"stateCell(vec2(1.7, 3.0))", {2, 1, 5, 1}},
        {"preCell(vec2(1.0))", {1, 2, 7, 1}},
        {"preCell(vec2(0.49, 0.34))", {0, 1, 7, 1}},
        {"stateAt(vec2(1.0 / 6.0, 0.25))", {0, 0, 0, 1}},
        {"preAt(vec2(0.75, 5.0 / 6.0))", {1, 2, 7, 1}},
        {"echoAt(0, vec2(0.5))", {0.1f, 0, 0, 1}},
        {"echoAt(1, vec2(0.5))", {0.2f, 0, 0, 1}},
        {"echoAt(2, vec2(0.5))", {0.3f, 0, 0, 1}},
        {"echoAt(7, vec2(0.5))", {0.4f, 0, 0, 1}},
        {"echoAt(-1, vec2(0.5))", {0.4f, 0, 0, 1}},
        {"vec4(bodyVel(vec2(3.0)), inertiaD(vec2(-1.0)))", {0.1f, -0.05f, 0.1f, 0.2f}},
        // P space at aspect 2, Inertia 2: velocity gain 1.6 and the aspect on x.
        {"vec4(bodyVelP(vec2(0.5)), inertiaP(vec2(0.5)))", {0.32f, -0.08f, 0.4f, 0.4f}},
        {"motionAt(vec2(0.5))", {0.7f, 0.6f, 0.5f, 0.4f}},
        // Central difference over 3 texels of linear ramps.
        {"vec4(fieldGrad(vec2(0.5), 0), fieldGrad(vec2(0.5), 1))", {1, 0, 0, 1}, 1e-3f},
        {"vec4(fieldGrad(vec2(0.5), 2), fieldGrad(vec2(0.5), 3))", {0, 0, 1, 1}, 1e-3f},
        {"field(vec2(2.0, -1.0))", {15.5f / 16, 0.5f / 8, 0.5f, 15.5f / 16 + 0.5f / 8}},
    };
    const auto program = Build("library field access", probes);
    ASSERT_TRUE(program);
    // 200 x 100 supplies the aspect of 2 that the P space probes count on.
    fxtest::SetNeutralUniforms(program, 200, 100);
    program.Set("maxUV", 0.5f, 1.0f);
    program.Set("Inertia", 2.0f);
    // The texture member is a reference, so the address that Bind stores is that of the local
    // texture and not of this table. All these textures, the four echoes included, exist before
    // the first one is bound.
    const struct {
        const char* name;
        int unit;
        const fxtest::Texture& texture;
    } bindings[] = {{"inputTexture", 0, input}, {"maskField", 1, mask},
                    {"motionField", 3, motion}, {"preTex", 4, pre},
                    {"physField", 5, phys},     {"stateTex", 8, state},
                    {"echoTex0", 9, echo[0]},   {"echoTex1", 10, echo[1]},
                    {"echoTex2", 11, echo[2]},  {"echoTex3", 12, echo[3]}};
    for (const auto& b : bindings) Bind(program, b.name, b.unit, b.texture);
    Expect(Run(program, probes.size()), probes);
}

// Reading one channel from its own texture must give the same bits as reading it from the full
// field, both inside the frame and where the position is clamped.
TEST_F(LibraryFunctions, FieldSmallBlurReadsWhatFieldReadsInG) {
    // A field whose g varies from texel to texel in steps half-floats keep, and its g alone in a
    // one-channel texture: the one-channel read filters the same values the same way.
    auto g = [](int x, int y) { return float((x * 7 + y * 13) % 17) / 16.0f; };
    auto mask = fxtest::MakeTexture(16, 8, Format::kRGBA16F, [&](int x, int y) {
        return Rgba{0.25f, g(x, y), 0.75f, 0.5f};
    });
    auto small = fxtest::MakeTexture(16, 8, Format::kR16F, [&](int x, int y) {
        return Rgba{g(x, y), 0, 0, 1};
    });
    std::vector<Probe> probes;
    // The second position is the centre of texel (0, 0). The fourth lies within half a texel of
    // two edges and the fifth outside the frame, so clamping is compared as well as filtering.
    for (const char* p : {"vec2(0.5)", "vec2(0.03125, 0.0625)", "vec2(0.37, 0.81)",
                          "vec2(0.013, 0.999)", "vec2(-0.4, 1.7)", "vec2(0.71, 0.29)"}) {
        // 0 where both agree bit for bit; the other channels show that the reads are not empty.
        probes.push_back({std::string("vec4(float(floatBitsToUint(fieldSmallBlur(") + p +
                              ")) != floatBitsToUint(field(" + p + ").g)), field(" + p +
                              ").r, 0.0, 1.0)",
                          {0, 0.25f, 0, 1},
                          0});
    }
    const auto program = Build("library small blur", probes);
    ASSERT_TRUE(program);
    fxtest::SetNeutralUniforms(program, 200, 100);
    Bind(program, "maskField", 1, mask);
    Bind(program, "maskSmallBlur", 13, small);
    Expect(Run(program, probes.size()), probes);
}

TEST_F(LibraryFunctions, MixWithInputBlendsStraightColourAndIsTheEffectItselfAtOne) {
    // Premultiplied input texels: a half-covered orange, a transparent texel, and one whose alpha
    // is below the straight-colour threshold (its colour counts as black).
    const float texels[] = {0.5f, 0.25f, 0.125f, 0.5f, 0, 0, 0, 0, 1e-5f, 1e-5f, 0, 5e-5f};
    // Twelve floats, four per texel, already premultiplied.
    auto input = fxtest::MakeTexture(3, 1, Format::kRGBA32F, texels);
    const char* at[] = {"vec2(1.0 / 6.0, 0.5)", "vec2(0.5)", "vec2(5.0 / 6.0, 0.5)"};
    // What the input should count as before blending: colour divided by alpha, so (0.5, 0.25,
    // 0.125) at 0.5 becomes (1, 0.5, 0.25). The last texel turns black but keeps its tiny alpha.
    const Rgba straight[] = {{1, 0.5f, 0.25f, 0.5f}, {0, 0, 0, 0}, {0, 0, 0, 5e-5f}};
    const Rgba effect = {0.2f, 0.4f, 0.6f, 0.8f};
    std::vector<Probe> probes;
    // Columns 0 to 2 hold the blended colour at the three texels, and columns 3 to 5 the bit
    // comparison at the same places. The loop over the amounts depends on this split.
    for (const char* p : at) {
        probes.push_back(
            {std::string("mixWithInput(") + p + ", vec3(0.2, 0.4, 0.6), 0.8, amount)", {}});
    }
    // At 1, the effect's own values bit for bit, whatever the input under it.
    for (const char* p : at) {
        // Each channel is 1 where the bits differ and 0 where they match, so four zeros mean an
        // unchanged effect.
        probes.push_back({std::string("vec4(notEqual(floatBitsToUint(mixWithInput(") + p +
                              ", vec3(0.3, 0.7, 0.1), 0.35, amount)), floatBitsToUint(vec4(0.3, "
                              "0.7, 0.1, 0.35))))",
                          {}});
    }
    const auto program = Build("library mixWithInput", probes, "uniform float amount;\n");
    ASSERT_TRUE(program);
    fxtest::SetNeutralUniforms(program, 3, 1);
    Bind(program, "inputAtPixel", 2, input);
    for (float amount : {0.0f, 0.25f, 1.0f}) {
        program.Set("amount", amount);
        std::vector<Probe> rows = probes;
        // Example at amount 0.25 on the first texel: red is 1 + (0.2 - 1) * 0.25 = 0.8 and alpha
        // is 0.5 + (0.8 - 0.5) * 0.25 = 0.575.
        auto blend = [amount](float under, float over) { return under + (over - under) * amount; };
        for (size_t i = 0; i < 3; ++i) {
            const Rgba& u = straight[i];
            rows[i].want = {blend(u.r, effect.r), blend(u.g, effect.g), blend(u.b, effect.b),
                            blend(u.a, effect.a)};
        }
        for (size_t i = 3; i < 6; ++i) rows[i].want = {0, 0, 0, 0};
        if (amount != 1.0f) rows.resize(3);  // below 1 the blend rounds: no bit-for-bit claim
        // Draws all six columns even when rows was cut to three, because the program and the
        // target are laid out for the full list.
        const fxtest::Image img = Run(program, probes.size());
        Expect(img, rows, " (amount " + std::to_string(amount) + ")");
    }
}

// One program is drawn twice with the same probes, first over a constant mask field and then over
// a ramp. The flat probes are judged on the first image and the ramp probes on the second; the
// remaining columns of each image are ignored.
TEST_F(LibraryFunctions, ReliefIsIdentityOnFlatFieldsAndLitElsewhere) {
    using fxtest::ref::V3;
    using fxtest::ref::V4;
    const V3 col = {0.2, 0.5, 0.8};
    const V4 opaque = {0.5, 0.25, 0.125, 1.0};
    // The velocity (0.1, -0.05) must match the constant bound as physField below, since the shader
    // takes it from that texture. The other inputs repeat the last probe in the flat list.
    const V4 lit =
        fxtest::ref::Make3DOpaqueOnFlatField({opaque[0], opaque[1], opaque[2]}, 1.0, 0.1, -0.05);
    // Ramp field (16 x 8, linear in each channel); probes sit on texel centres, so the reads two
    // texels away land on centres too.
    auto rampAt = [](double u, double v) {
        return V4{0.3 + 0.4 * u, 0.5, 0.2 + 0.6 * v, 0.2 + 0.5 * u};
    };
    // Texel (8, 4), so u is 8.5 / 16 = 0.53125 and v is 4.5 / 8 = 0.5625. Two texels to either
    // side still lie inside the field, so no read is clamped.
    const double u = fxtest::TexelCentre(8, 16), v = fxtest::TexelCentre(4, 8);
    const double eu = 2.0 / 16, ev = 2.0 / 8;
    const V3 relief = fxtest::ref::Vol3D(col, rampAt(u, v), rampAt(u + eu, v), rampAt(u - eu, v),
                                         rampAt(u, v + ev), rampAt(u, v - ev), 1.0);
    // std::to_string writes six decimals, enough to hold 0.53125 and 0.5625 exactly. The shader
    // and the CPU reference therefore use the same point.
    const std::string at = "vec2(" + std::to_string(u) + ", " + std::to_string(v) + ")";
    auto toRgba = [](const V3& c, double a) {
        return Rgba{float(c[0]), float(c[1]), float(c[2]), float(a)};
    };

    // With no slope in the field, the relief functions should return their colour and the rim
    // nothing. Two entries differ: the one with alpha 5e-5 loses its colour, and the last, with
    // its three strengths at 1, is lit even on a flat field.
    const std::vector<Probe> flat = {
        {"vec4(vol3D(vec3(0.2, 0.5, 0.8), " + at + ", 0.7), 0.0)", {0.2f, 0.5f, 0.8f, 0}},
        {"vol3DPM(vec4(0.1, 0.25, 0.4, 0.5), " + at + ", 1.0)", {0.1f, 0.25f, 0.4f, 0.5f}},
        {"make3DPM(vec4(0.1, 0.2, 0.3, 0.5), " + at + ", 0.0, 0.0, 0.0)", {0.1f, 0.2f, 0.3f, 0.5f}},
        {"make3DPM(vec4(5e-5, 0.0, 0.0, 5e-5), " + at + ", 0.0, 0.0, 0.0)", {0, 0, 0, 5e-5f}},
        {"rimTube3(" + at + ", 0.001, vec3(1.0), vec3(1.0), vec3(1.0), 0.5, 0.0, 0.0)",
         {0, 0, 0, 0}},
        {"rimTube3(" + at + ", 1.0, vec3(1.0), vec3(1.0), vec3(1.0), 0.9, 0.35, 0.55)",
         {0, 0, 0, 0}},
        {"make3DPM(vec4(0.5, 0.25, 0.125, 1.0), " + at + ", 1.0, 1.0, 1.0)",
         {float(lit[0]), float(lit[1]), float(lit[2]), 1},
         1e-4f},
    };
    // Strength 0.001 has to leave the colour alone although the field slopes here; strength 1 has
    // to match the reference.
    const std::vector<Probe> ramp = {
        {"vec4(vol3D(vec3(0.2, 0.5, 0.8), " + at + ", 0.001), 0.0)", {0.2f, 0.5f, 0.8f, 0}},
        {"vec4(vol3D(vec3(0.2, 0.5, 0.8), " + at + ", 1.0), 0.0)", toRgba(relief, 0), 1e-4f},
    };
    // The flat probes take columns 0 to 6 and the ramp probes 7 and 8, which is why the second
    // check adds flat.size() to its index.
    std::vector<Probe> all = flat;
    all.insert(all.end(), ramp.begin(), ramp.end());
    const auto program = Build("library relief", all);
    ASSERT_TRUE(program);
    fxtest::SetNeutralUniforms(program, 160, 80);
    auto phys = fxtest::MakeConstant(1, 1, Format::kRGBA32F, {0.1f, -0.05f, 0, 0});
    auto input = fxtest::MakeConstant(4, 4, Format::kRGBA32F, {0.3f, 0.3f, 0.3f, 1});
    auto full = fxtest::MakeConstant(16, 8, Format::kRGBA32F, {1, 1, 1, 1});
    // Samples the same function as the reference. Each channel is linear, so filtering between
    // texels adds no error beyond rounding.
    auto ramped = fxtest::MakeTexture(16, 8, Format::kRGBA32F, [&](int x, int y) {
        const V4 f = rampAt(fxtest::TexelCentre(x, 16), fxtest::TexelCentre(y, 8));
        return Rgba{float(f[0]), float(f[1]), float(f[2]), float(f[3])};
    });
    Bind(program, "inputTexture", 0, input);
    Bind(program, "physField", 5, phys);
    // Has to stay the last Bind call, because the switch to the ramp below replaces the texture of
    // the last entry.
    Bind(program, "maskField", 1, full);
    const fxtest::Image onFlat = Run(program, all.size());
    for (size_t i = 0; i < flat.size(); ++i) {
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(onFlat.At(int(i), 0)[c], flat[i].want[c], flat[i].tolerance)
                << flat[i].expr;
    }
    // Same sampler and unit with another texture. The next Run binds it, so nothing is compiled
    // again.
    bindings_.back().texture = &ramped;
    const fxtest::Image onRamp = Run(program, all.size());
    for (size_t i = 0; i < ramp.size(); ++i) {
        const int column = int(flat.size() + i);
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(onRamp.At(column, 0)[c], ramp[i].want[c], ramp[i].tolerance)
                << ramp[i].expr;
    }
    // The lit relief really differs from the flat colour (the reference is not the identity).
    EXPECT_GT(
        std::abs(relief[0] - col[0]) + std::abs(relief[1] - col[1]) + std::abs(relief[2] - col[2]),
        0.05);
}

// Here each pixel is its own input, 256 points in all, so the test writes a whole effect instead
// of a row of probes.
TEST_F(LibraryFunctions, HashesAndNoiseMatchTheirFormulasAndStayInRange) {
    constexpr int kW = 32, kH = 8;
    // The inputs run from -11.625 to 11.625 in x and from -4.375 to 4.375 in y, so negative
    // coordinates are covered too. There are more results than one vec4 holds, hence the three
    // sets chosen by probeSet.
    const auto program = fxtest::BuildEffectProgram("library hashes and noise", R"(
uniform int probeSet;
void main() {
    // Exact dyadic inputs, so the CPU reference sees the same numbers.
    vec2 p = (gl_FragCoord.xy - vec2(16.0, 4.0)) * vec2(0.75, 1.25);
    vec3 q = vec3(p * 0.375, p.x * 0.125 + p.y * 0.25);
    if (probeSet == 0) fragColor = vec4(hash11(p.x), hash21(p), hash22(p));
    else if (probeSet == 1) fragColor = vec4(hash32(p), vnoise(floor(p)));
    else fragColor = vec4(snoise(q), fbm2(p * 0.37), fbm3(q), vnoise(p * 0.37 + 0.5));
}
)",
                                                    kPlain);
    ASSERT_TRUE(program);
    fxtest::SetNeutralUniforms(program, kW, kH);
    auto target = fxtest::MakeTexture(kW, kH, Format::kRGBA32F);
    fxtest::Image sets[3];
    // The target is reused, so each set is read back before the next draw overwrites it.
    for (int s = 0; s < 3; ++s) {
        program.SetInt("probeSet", s);
        fxtest::Draw(program, target, {});
        sets[s] = fxtest::ReadBack(target);
    }
    // Hash outputs wrap at 1: compare on the circle.
    auto wrapped = [](float a, float b) {
        const float d = std::abs(a - b);
        return std::min(d, 1.0f - d);
    };
    // Inputs above 1 amplify float rounding by up to a few thousand; a wrong formula misses by
    // a random amount in [0, 0.5].
    const float kTol = 1e-2f;
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
            // Repeats the shader's formula for p; gl_FragCoord lies at pixel centres, hence the
            // added 0.5. Both places must change together.
            const float px = (x + 0.5f - 16.0f) * 0.75f, py = (y + 0.5f - 4.0f) * 1.25f;
            const Rgba h0 = sets[0].At(x, y), h1 = sets[1].At(x, y), n = sets[2].At(x, y);
            for (int c = 0; c < 4; ++c) {
                EXPECT_GE(h0[c], 0.0f);
                EXPECT_LT(h0[c], 1.0f);
                EXPECT_GE(h1[c], 0.0f);
                EXPECT_LT(h1[c], 1.0f);
            }
            const auto h22 = fxtest::ref::Hash22(px, py);
            const auto h32 = fxtest::ref::Hash32(px, py);
            EXPECT_LT(wrapped(h0.r, fxtest::ref::Hash11(px)), kTol) << x << "," << y;
            EXPECT_LT(wrapped(h0.g, fxtest::ref::Hash21(px, py)), kTol) << x << "," << y;
            EXPECT_LT(wrapped(h0.b, h22[0]), kTol) << x << "," << y;
            EXPECT_LT(wrapped(h0.a, h22[1]), kTol) << x << "," << y;
            for (int c = 0; c < 3; ++c) EXPECT_LT(wrapped(h1[c], h32[c]), kTol) << x << "," << y;
            // Value noise at a lattice point is that point's hash.
            EXPECT_LT(wrapped(h1.a, fxtest::ref::Hash21(std::floor(px), std::floor(py))), kTol);

            // Repeats the shader's q in the same way.
            const double qx = px * 0.375, qy = py * 0.375, qz = px * 0.125 + py * 0.25;
            // Compared directly and not on the circle, because this noise varies smoothly and does
            // not wrap.
            EXPECT_NEAR(n.r, fxtest::ref::Snoise(qx, qy, qz), 2e-3) << x << "," << y;
            EXPECT_GE(n.r, -1.0f);
            EXPECT_LE(n.r, 1.0f);
            // The two fbm results and the value noise between lattice points have no CPU reference
            // here, so just their range is checked.
            for (float v : {n.g, n.b, n.a}) {
                EXPECT_GE(v, 0.0f);
                EXPECT_LE(v, 1.0f);
            }
        }
    }
}

TEST_F(LibraryFunctions, BrandKitIgnoresLinesAndLogosOutOfRange) {
    // Aspect 2. A logo of aspect 20 is wider than 92 % of the frame: it is scaled to 1.84 wide
    // and 0.092 tall, centred: box x 0.08..1.92, y 0.454..0.546 in P space.
    const Rgba c{0.1f, 0.2f, 0.3f, 0.4f};
    const std::vector<Probe> shape = {
        {"vec4(brandW(-1), brandW(16), brandW(2), brandW(19))", {0, 0, 3, 0}},
        {"vec4(brandInk(16, vec2(0.5)), brandInk(-1, vec2(0.5)), brandInk(2, vec2(-0.1, 0.5)),"
         " brandInk(2, vec2(0.5, 1.5)))",
         {0, 0, 0, 0}},
        {"vec4(brandInk(2, vec2(1.5, 0.5)), brandInk(2, vec2(3.5, 0.5)), brandInk(15, vec2(0.5)), "
         "0.0)",
         {0.75f, 0, 0.75f, 0},
         1e-3f},
        {"brandScreen(C, vec2(0.035, 0.5))", {}},  // just left of the scaled box
        {"brandScreen(C, vec2(0.045, 0.5))", {}},  // inside
        {"brandScreen(C, vec2(0.5, 0.55))", {}},   // just above
        {"brandScreen(C, vec2(0.955, 0.5))", {}},  // inside, near the right edge
    };
    const auto program = Build("library brand kit", shape, "#define C vec4(0.1, 0.2, 0.3, 0.4)\n");
    ASSERT_TRUE(program);
    fxtest::SetNeutralUniforms(program, 200, 100);
    program.SetInt("brandLines", 20);  // more than the 16 rows the table holds
    for (int k = 0; k < 16; ++k) {
        // The last value is what brandW returns, so line k is k + 1 wide and a read from the wrong
        // row is noticed: brandW(2) is 3.
        program.Set(("brandRow[" + std::to_string(k) + "]").c_str(), 1.0f, 1.0f, 0.0f,
                    float(k + 1));
    }
    auto ink = fxtest::MakeConstant(1, 1, Format::kRGBA32F, {0.75f, 0, 0, 1});
    auto logo = fxtest::MakeConstant(1, 1, Format::kRGBA32F, {1, 1, 1, 1});
    Bind(program, "brandTex", 2, ink);
    Bind(program, "brandLogo", 6, logo);
    program.Set("brandLogoPos", 0, 0, 1, 1);
    const Rgba white{1, 1, 1, 1};
    struct Row {
        float loaded, placement;
        bool drawn;
    };
    // One case draws the logo. The other three change either the placement or the loaded flag, and
    // each must leave the colour under the logo untouched.
    for (const Row& row : {Row{1, 6, true}, Row{1, 1, false}, Row{1, 0, false}, Row{0, 6, false}}) {
        program.Set("brandLogoInfo", row.loaded, 20.0f, row.placement, 1.0f);
        std::vector<Probe> probes = shape;
        // Probes 3 and 5 lie outside the box and keep the backdrop in all cases. Probes 4 and 6
        // lie inside, where the opaque white logo replaces it completely when drawn.
        probes[3].want = c;
        probes[4].want = row.drawn ? white : c;
        probes[5].want = c;
        probes[6].want = row.drawn ? white : c;
        Expect(Run(program, probes.size()), probes,
               " (logo " + std::to_string(row.loaded) + ", placement " +
                   std::to_string(row.placement) + ")");
    }
}

}  // namespace
