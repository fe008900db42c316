// Inertia spring physics (both stages of its faithful two-pass form), its gradient prepass
// against the window of field reads it replaces, and the displacement low-pass.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "analysis_common.h"
#include "texel_noise.h"

namespace {

using fxtest::Format;
using fxtest::Image;
using fxtest::Rgba;
using fxtest::Texture;
using namespace fxtest::analysis;

constexpr double kStiffness = 101.0;
const double kDamping = 2.0 * 0.35 * std::sqrt(kStiffness);
constexpr int kSize = 16;  // 16 x 16 field

// `text` with compile-time switches defined right behind its version line.
std::string WithSwitches(std::string_view text, std::string_view defines) {
    const size_t at = text.find('\n') + 1;
    return std::string(text.substr(0, at)) + std::string(defines) + std::string(text.substr(at));
}
constexpr std::string_view kTwoPass = "#define FX_PHYSICS_TWO_PASS\n";
constexpr std::string_view kTwoPassWithPrepass =
    "#define FX_PHYSICS_TWO_PASS\n#define FX_GRADIENT_PREPASS\n";
constexpr int kGradientPad = 4;  // as the pipeline pads the prepass's target

struct StepResult {
    Image spring;   // stage 0: rg spring velocity, b soft mask, a luma
    Image physics;  // stage 1: rg body velocity, ba displacement
};

class PhysicsTest : public fxtest::GLTest {
  protected:
    void SetUp() override {
        fxtest::GLTest::SetUp();
        if (HasFatalFailure()) return;
        program_ = fxtest::BuildProgram("physics", fx::glsl::kHelperVS,
                                        WithSwitches(fx::glsl::kPhysicsFS, kTwoPass));
        ASSERT_TRUE(program_);
    }

    // Runs stage 0 into `springOut` and stage 1 into `physOut`, both from the same inputs.
    void Step(const Texture& field, const Texture& phys, const Texture& spring, Texture& springOut,
              Texture& physOut, float dt, float warm, float inertia) {
        EXPECT_TRUE(program_.Set("fieldTexel", 1.f / field.Width(), 1.f / field.Height()));
        EXPECT_TRUE(program_.Set("dt", dt));
        EXPECT_TRUE(program_.Set("warm", warm));
        EXPECT_TRUE(program_.Set("inertia", inertia));
        for (float stage : {0.f, 1.f}) {
            EXPECT_TRUE(program_.Set("stage", stage));
            fxtest::Draw(program_, stage < 0.5f ? springOut : physOut,
                         {{"fieldTex", field}, {"physTex", phys}, {"physVTex", spring}});
        }
    }

    StepResult StepOnce(const Texture& field, const Texture& phys, const Texture& spring, float dt,
                        float warm, float inertia) {
        Texture springOut = fxtest::MakeTexture(field.Width(), field.Height(), Format::kRGBA32F);
        Texture physOut = fxtest::MakeTexture(field.Width(), field.Height(), Format::kRGBA32F);
        Step(field, phys, spring, springOut, physOut, dt, warm, inertia);
        return {fxtest::ReadBack(springOut), fxtest::ReadBack(physOut)};
    }

    static Texture Uniform(Rgba v) {
        return fxtest::MakeConstant(kSize, kSize, Format::kRGBA32F, v);
    }

    fxtest::Program program_;
};

// The expected new state of a texel on a flat field with a uniform previous state: no flow
// (no structure), the neighbour mean equals the texel's own body velocity.
struct Expected {
    double vel[2], sv[2], d[2];
};
Expected SpringStep(double softMask, const double bodyVel[2], const double disp[2],
                    const double springVel[2], double dt, double inertia) {
    Expected e{};
    const double keep = std::exp(-dt * (4.0 + (1.5 - 4.0) * Smoothstep(0.3, 0.7, softMask)));
    for (int i = 0; i < 2; ++i) {
        e.vel[i] = bodyVel[i] * keep;
        const double acc = std::clamp((e.vel[i] - bodyVel[i]) / dt, -6.0, 6.0);
        e.sv[i] = springVel[i] +
                  (-kStiffness * disp[i] - kDamping * springVel[i] - acc * 3.0 * inertia) * dt;
        e.d[i] = std::clamp(disp[i] + e.sv[i] * dt, -0.08, 0.08);
    }
    return e;
}

TEST_F(PhysicsTest, StillFieldAtRestStaysAtRest) {
    const Texture field = Uniform({0.f, 0.5f, 0.5f, 0.3f});
    const Texture phys = Uniform({});
    const Texture spring = Uniform({0.f, 0.f, 0.5f, 0.3f});  // same signal last frame
    const StepResult r = StepOnce(field, phys, spring, 1.f / 60.f, 1.f, 1.f);
    for (int y = 0; y < kSize; ++y) {
        for (int x = 0; x < kSize; ++x) {
            const Rgba p = r.physics.At(x, y), s = r.spring.At(x, y);
            ASSERT_EQ(p.r, 0.f);
            ASSERT_EQ(p.g, 0.f);
            ASSERT_EQ(p.b, 0.f);
            ASSERT_EQ(p.a, 0.f);
            ASSERT_EQ(s.r, 0.f);
            ASSERT_EQ(s.g, 0.f);
            ASSERT_EQ(s.b, 0.5f);  // the tracking signal is recorded for the next frame
            ASSERT_EQ(s.a, 0.3f);
        }
    }
}

TEST_F(PhysicsTest, WarmUpWritesZeroMotionButRecordsTheSignal) {
    const Texture field = Uniform({0.f, 0.7f, 0.f, 0.4f});
    const Texture phys = Uniform({0.3f, -0.2f, 0.05f, -0.04f});
    const Texture spring = Uniform({1.f, -1.f, 0.1f, 0.1f});
    const StepResult r = StepOnce(field, phys, spring, 1.f / 60.f, 0.f, 1.f);
    for (const auto& [x, y] : {std::pair{0, 0}, std::pair{7, 9}, std::pair{15, 15}}) {
        const Rgba p = r.physics.At(x, y), s = r.spring.At(x, y);
        EXPECT_EQ(p.r, 0.f);
        EXPECT_EQ(p.g, 0.f);
        EXPECT_EQ(p.b, 0.f);
        EXPECT_EQ(p.a, 0.f);
        EXPECT_EQ(s.r, 0.f);
        EXPECT_EQ(s.g, 0.f);
        EXPECT_NEAR(s.b, 0.7f, 1e-7);
        EXPECT_NEAR(s.a, 0.4f, 1e-7);
    }
}

TEST_F(PhysicsTest, SpringStepDecayClampsAndDrive) {
    struct Case {
        const char* what;
        double softMask;
        double bodyVel[2], disp[2], springVel[2];
        float dt, inertia;
        double effectiveDt;  // the frame step the program works with
    };
    const Case cases[] = {
        {"displacement pulls back", 0.0, {0, 0}, {0.05, -0.03}, {0, 0}, 1 / 60.f, 1, 1 / 60.0},
        {"spring velocity is damped", 1.0, {0, 0}, {0, 0}, {0.4, -0.2}, 1 / 60.f, 1, 1 / 60.0},
        {"Inertia 0: a moving body leaves the spring alone",
         0.0,
         {1, -0.5},
         {0, 0},
         {0, 0},
         1 / 60.f,
         0,
         1 / 60.0},
        {"Inertia 1: a slowing body drives the spring",
         0.0,
         {1, -0.5},
         {0, 0},
         {0, 0},
         1 / 60.f,
         1,
         1 / 60.0},
        {"body keeps velocity longer inside, 1/240 s",
         1.0,
         {0.8, 0.2},
         {0, 0},
         {0, 0},
         1 / 240.f,
         1,
         1 / 240.0},
        {"half inside, 1/60 s", 0.5, {0.8, 0.2}, {0, 0}, {0, 0}, 1 / 60.f, 1, 1 / 60.0},
        {"outside, 1/15 s", 0.0, {0.8, 0.2}, {0, 0}, {0, 0}, 1 / 15.f, 1, 1 / 15.0},
        {"acceleration is held within 6", 0.0, {3, -3}, {0, 0}, {0, 0}, 1 / 15.f, 2, 1 / 15.0},
        {"displacement is held within 0.08",
         0.0,
         {3, -3},
         {0.079, -0.079},
         {4, -4},
         1 / 15.f,
         2,
         1 / 15.0},
        // The pipeline never sends these; the program still works with a sane frame step.
        {"a zero dt counts as 1/240", 0.0, {0.8, 0.2}, {0.01, 0}, {0.1, 0}, 0.f, 1, 1 / 240.0},
        {"a stalled dt counts as 1/15", 0.0, {0.8, 0.2}, {0.01, 0}, {0.1, 0}, 1.f, 1, 1 / 15.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const float g = static_cast<float>(c.softMask);
        const Texture field = Uniform({0.f, g, 0.f, 0.2f});
        const Texture phys =
            Uniform({float(c.bodyVel[0]), float(c.bodyVel[1]), float(c.disp[0]), float(c.disp[1])});
        const Texture spring = Uniform({float(c.springVel[0]), float(c.springVel[1]), g, 0.2f});
        const StepResult r = StepOnce(field, phys, spring, c.dt, 1.f, c.inertia);
        const Expected e =
            SpringStep(c.softMask, c.bodyVel, c.disp, c.springVel, c.effectiveDt, c.inertia);
        for (const auto& [x, y] : {std::pair{0, 0}, std::pair{8, 5}, std::pair{15, 15}}) {
            const Rgba p = r.physics.At(x, y), s = r.spring.At(x, y);
            EXPECT_NEAR(p.r, e.vel[0], 1e-5);
            EXPECT_NEAR(p.g, e.vel[1], 1e-5);
            EXPECT_NEAR(s.r, e.sv[0], 1e-4);
            EXPECT_NEAR(s.g, e.sv[1], 1e-4);
            EXPECT_NEAR(p.b, e.d[0], 1e-6);
            EXPECT_NEAR(p.a, e.d[1], 1e-6);
            EXPECT_LE(std::abs(p.b), 0.08f);
            EXPECT_LE(std::abs(p.a), 0.08f);
        }
    }
}

TEST_F(PhysicsTest, MovingEdgeGivesTheRegularisedWindowedFlow) {
    // A body edge moving at speed v along one axis: the soft mask is flat outside and rises
    // linearly inside, the luma rises alongside it; across the axis nothing changes, so GL's
    // bilinear, edge-clamped sampling is a 1-D interpolation between texel centres, which the
    // reference below does too. Last frame's texels hold the profile shifted by v * dt.
    struct Case {
        const char* what;
        int axis;      // 0 x, 1 y
        double v;      // uv per second
        double slope;  // soft mask per texel inside
        bool flows;    // enough structure somewhere to move the body
    };
    const Case cases[] = {
        {"rightwards", 0, 0.5, 0.4, true},
        {"leftwards", 0, -0.5, 0.4, true},
        {"upwards", 1, 0.8, 0.4, true},
        {"some structure: partial confidence", 0, 0.5, 0.2, true},
        {"too little structure (tr below 20): no flow", 0, 0.5, 1.0 / 16.0, false},
    };
    constexpr double kDt = 1.0 / 60.0, kKink = 6.5;  // the kink, in texels
    const double e = 1.0 / kSize;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto mask = [&](double u) { return c.slope * std::max(0.0, u * kSize - kKink); };
        auto luma = [&](double u) { return 0.5 * mask(u); };
        // Texel values of the tracking signal now and last frame, and GL-style sampling.
        std::vector<double> now(kSize), before(kSize);
        for (int i = 0; i < kSize; ++i) {
            const double u = (i + 0.5) * e;
            now[i] = 0.75 * mask(u) + 0.25 * luma(u);
            before[i] = 0.75 * mask(u + c.v * kDt) + 0.25 * luma(u + c.v * kDt);
        }
        auto sample = [&](const std::vector<double>& texels, double u) {
            const double t = std::clamp(u * kSize - 0.5, 0.0, kSize - 1.0);
            const int i = std::min(static_cast<int>(t), kSize - 2);
            return texels[i] + (texels[i + 1] - texels[i]) * (t - i);
        };
        auto signal = [&](double u) { return sample(now, u); };
        auto at = [&](int x, int y) { return ((c.axis == 0 ? x : y) + 0.5) * e; };
        const Texture field =
            fxtest::MakeTexture(kSize, kSize, Format::kRGBA32F, [&](int x, int y) {
                return Rgba{0.f, float(mask(at(x, y))), 0.f, float(luma(at(x, y)))};
            });
        const Texture spring =
            fxtest::MakeTexture(kSize, kSize, Format::kRGBA32F, [&](int x, int y) {
                const double u = at(x, y) + c.v * kDt;
                return Rgba{0.f, 0.f, float(mask(u)), float(luma(u))};
            });
        const StepResult r = StepOnce(field, Uniform({}), spring, float(kDt), 1.f, 1.f);

        bool anyFlow = false;
        for (int i = 0; i < kSize; ++i) {
            // The window along the axis; across it the profile is constant.
            const double u = (i + 0.5) * e;
            double sxx = 0, sxt = 0;
            for (int n = -2; n <= 2; ++n) {
                for (int m = -2; m <= 2; ++m) {
                    const double q = u + (c.axis == 0 ? m : n) * e * 1.5;
                    const double g = (signal(q + e) - signal(q - e)) / (2 * e);
                    const double t = (signal(q) - sample(before, q)) / kDt;
                    const double w = std::exp(-(m * m + n * n) * 0.25);
                    sxx += g * g * w;
                    sxt += g * t * w;
                }
            }
            const double lambda = 0.02 * sxx + 0.001;
            double flow = std::clamp(-sxt / (sxx + lambda), -4.0, 4.0);
            flow *= Smoothstep(0.03, 0.09, std::abs(flow));
            const double vel = flow * 0.6 * Smoothstep(20.0, 200.0, sxx);
            const double sv = -std::clamp(vel / kDt, -6.0, 6.0) * 3.0 * kDt;
            anyFlow = anyFlow || std::abs(vel) > 0.1 * std::abs(c.v);
            for (int j : {0, 7, kSize - 1}) {
                const int x = c.axis == 0 ? i : j, y = c.axis == 0 ? j : i;
                const Rgba p = r.physics.At(x, y), s = r.spring.At(x, y);
                ASSERT_NEAR(p[c.axis], vel, 2e-4) << x << "," << y;
                ASSERT_NEAR(p[1 - c.axis], 0.0, 1e-5) << x << "," << y;
                ASSERT_NEAR(s[c.axis], sv, 1e-3) << x << "," << y;
                ASSERT_NEAR(p[2 + c.axis], sv * kDt, 2e-5) << x << "," << y;
                // The displacement swings against the motion.
                if (std::abs(vel) > 1e-3) {
                    ASSERT_LT(p[2 + c.axis] * c.v, 0.f);
                }
            }
        }
        EXPECT_EQ(anyFlow, c.flows);
    }
}

TEST_F(PhysicsTest, NeighbourSpreadFavoursVelocityFromInsideTheBody) {
    // Body velocity and soft mask both rise linearly to the right, so neighbours further
    // inside weigh more (0.3 + mask) and the spread velocity exceeds the texel's own. The
    // mask profile is too gentle for flow (tr below 20) and does not move.
    constexpr double kDt = 1.0 / 60.0, kRadius = 2.5 / kSize;
    const Texture field = fxtest::MakeTexture(kSize, kSize, Format::kRGBA32F, [](int x, int) {
        return Rgba{0.f, float((x + 0.5) / kSize), 0.f, 0.f};
    });
    const Texture spring = fxtest::MakeTexture(kSize, kSize, Format::kRGBA32F, [](int x, int) {
        return Rgba{0.f, 0.f, float((x + 0.5) / kSize), 0.f};
    });
    const Texture phys = fxtest::MakeTexture(kSize, kSize, Format::kRGBA32F, [](int x, int) {
        return Rgba{float(2.0 * (x + 0.5) / kSize), 0.f, 0.f, 0.f};
    });
    const StepResult r = StepOnce(field, phys, spring, float(kDt), 1.f, 1.f);
    for (int x = 3; x < kSize - 3; ++x) {
        const double u = (x + 0.5) / kSize;
        double sum = 0, weights = 0;
        for (int d = 0; d < 8; ++d) {
            const double q = u + std::cos(6.2831853 * d / 8) * kRadius;
            sum += (0.3 + q) * 2.0 * q;
            weights += 0.3 + q;
        }
        const double nbr = sum / weights;
        const double keep = std::exp(-kDt * (4.0 + (1.5 - 4.0) * Smoothstep(0.3, 0.7, u)));
        const double vel = (nbr + (2.0 * u - nbr) * 0.35) * keep;
        ASSERT_GT(nbr, 2.0 * u + 0.01);
        for (int y : {3, 8, 12}) ASSERT_NEAR(r.physics.At(x, y).r, vel, 2e-5) << x << "," << y;
    }
}

TEST_F(PhysicsTest, DisplacementRingsDownLikeTheDampedSpring) {
    // Released from a displacement of 0.05 on a still field, the spring swings past 0 and
    // settles as a spring of 1.6 Hz with damping ratio 0.35 does. Runs the frame's ping-pong:
    // both stages read the previous pair, then the pair flips.
    constexpr int kN = 8;
    constexpr double kDt = 1.0 / 60.0, kD0 = 0.05;
    const Texture field = fxtest::MakeConstant(kN, kN, Format::kRGBA32F, {0.f, 1.f, 1.f, 0.f});
    Texture phys[2] = {fxtest::MakeConstant(kN, kN, Format::kRGBA32F, {0.f, 0.f, float(kD0), 0.f}),
                       fxtest::MakeTexture(kN, kN, Format::kRGBA32F)};
    Texture spring[2] = {fxtest::MakeConstant(kN, kN, Format::kRGBA32F, {0.f, 0.f, 1.f, 0.f}),
                         fxtest::MakeTexture(kN, kN, Format::kRGBA32F)};
    const double w0 = std::sqrt(kStiffness), zeta = 0.35, wd = w0 * std::sqrt(1 - zeta * zeta);
    int i = 0;
    double lowest = kD0;
    for (int frame = 1; frame <= 90; ++frame) {
        Step(field, phys[i], spring[i], spring[1 - i], phys[1 - i], float(kDt), 1.f, 1.f);
        i = 1 - i;
        const Rgba p = fxtest::ReadBack(phys[i]).At(kN / 2, kN / 2);
        const double t = frame * kDt;
        const double exact =
            kD0 * std::exp(-zeta * w0 * t) * (std::cos(wd * t) + zeta * w0 / wd * std::sin(wd * t));
        ASSERT_NEAR(p.b, exact, 0.004) << "frame " << frame;
        ASSERT_EQ(p.a, 0.f);
        ASSERT_EQ(p.r, 0.f);  // a still body keeps zero velocity
        lowest = std::min(lowest, double(p.b));
    }
    EXPECT_LT(lowest, -0.01);                                          // it overshoots
    EXPECT_LT(std::abs(fxtest::ReadBack(phys[i]).At(0, 0).b), 0.002);  // and settles
}

// The gradient prepass stores the signal's differences at texel centres (padded so that reads
// beyond the field see what clamp-to-edge reads of the field give), and the window reads them
// bilinearly at its taps. Bilinear reads are linear, so this equals differencing bilinear reads
// of the field up to float rounding. Tolerance of one step: 1e-4 uv/s of body velocity and 1e-4
// uv of displacement; the spring velocity follows the body velocity's difference through the
// drive (3 x inertia), so it is held to 3e-4 uv/s. A moving body that crosses the left and lower
// borders, a textured luma and uneven previous state make every term of the window count.
TEST_F(PhysicsTest, GradientPrepassStepStaysWithinToleranceOfTheFieldReads) {
    constexpr int kW = 480, kH = 36;
    const auto hash = fxtest::TexelNoise;
    // A soft body (disc) at (cx, cy) texels with textured luma.
    auto body = [&](int x, int y, float cx, float cy, int salt) {
        const float d = std::hypot((x - cx) / 3.0f, y - cy);
        const float inside = static_cast<float>(Smoothstep(12.0, 5.0, d));
        const float luma = 0.3f + 0.4f * inside * (0.5f + 0.5f * std::sin(0.7f * x + 0.4f * y)) +
                           0.05f * hash(x, y, salt);
        return std::pair{inside, luma};
    };
    const Texture field = fxtest::MakeTexture(kW, kH, Format::kRGBA16F, [&](int x, int y) {
        const auto [g, a] = body(x, y, 14.0f, 6.0f, 1);
        return Rgba{0.f, g, 0.f, a};
    });
    const Texture spring = fxtest::MakeTexture(kW, kH, Format::kRGBA16F, [&](int x, int y) {
        const auto [g, a] = body(x, y, 11.5f, 7.0f, 1);  // the body a frame earlier
        return Rgba{0.2f * hash(x, y, 2) - 0.1f, 0.2f * hash(x, y, 3) - 0.1f, g, a};
    });
    const Texture phys = fxtest::MakeTexture(kW, kH, Format::kRGBA16F, [&](int x, int y) {
        return Rgba{0.5f * hash(x, y, 4) - 0.25f, 0.5f * hash(x, y, 5) - 0.25f,
                    0.02f * hash(x, y, 6) - 0.01f, 0.02f * hash(x, y, 7) - 0.01f};
    });
    fxtest::Program gradients =
        fxtest::BuildProgram("gradients", fx::glsl::kHelperVS, fx::glsl::kGradientsFS);
    fxtest::Program prepassPhysics =
        fxtest::BuildProgram("physics with prepass", fx::glsl::kHelperVS,
                             WithSwitches(fx::glsl::kPhysicsFS, kTwoPassWithPrepass));
    ASSERT_TRUE(gradients);
    ASSERT_TRUE(prepassPhysics);
    Texture padded =
        fxtest::MakeTexture(kW + 2 * kGradientPad, kH + 2 * kGradientPad, Format::kRGBA32F);
    EXPECT_TRUE(gradients.SetInt("pad", kGradientPad));
    fxtest::Draw(gradients, padded, {{"fieldTex", field}, {"physVTex", spring}});

    for (const float dt : {1.f / 60.f, 1.f / 240.f, 1.f / 15.f}) {
        SCOPED_TRACE(testing::Message() << "dt " << dt);
        const StepResult faithful = StepOnce(field, phys, spring, dt, 1.f, 1.f);
        const fxtest::Program& p = prepassPhysics;
        EXPECT_TRUE(p.Set("fieldTexel", 1.f / kW, 1.f / kH));
        EXPECT_TRUE(p.Set("dt", dt));
        EXPECT_TRUE(p.Set("warm", 1.f));
        EXPECT_TRUE(p.Set("inertia", 1.f));
        EXPECT_TRUE(p.Set("gradScale", float(kW) / (kW + 2 * kGradientPad),
                          float(kH) / (kH + 2 * kGradientPad)));
        EXPECT_TRUE(p.Set("gradOffset", float(kGradientPad) / (kW + 2 * kGradientPad),
                          float(kGradientPad) / (kH + 2 * kGradientPad)));
        Texture springOut = fxtest::MakeTexture(kW, kH, Format::kRGBA32F);
        Texture physOut = fxtest::MakeTexture(kW, kH, Format::kRGBA32F);
        for (float stage : {0.f, 1.f}) {
            EXPECT_TRUE(p.Set("stage", stage));
            fxtest::Draw(p, stage < 0.5f ? springOut : physOut,
                         {{"fieldTex", field},
                          {"physTex", phys},
                          {"physVTex", spring},
                          {"gradTex", padded}});
        }
        const Image cheapPhysics = fxtest::ReadBack(physOut);
        const Image cheapSpring = fxtest::ReadBack(springOut);
        double velocity = 0.0, displacement = 0.0, springVelocity = 0.0, fastest = 0.0;
        for (int y = 0; y < kH; ++y) {
            for (int x = 0; x < kW; ++x) {
                const Rgba a = faithful.physics.At(x, y), b = cheapPhysics.At(x, y);
                const Rgba sa = faithful.spring.At(x, y), sb = cheapSpring.At(x, y);
                velocity =
                    std::max({velocity, std::abs(double(a.r) - b.r), std::abs(double(a.g) - b.g)});
                displacement = std::max(
                    {displacement, std::abs(double(a.b) - b.b), std::abs(double(a.a) - b.a)});
                springVelocity = std::max(
                    {springVelocity, std::abs(double(sa.r) - sb.r), std::abs(double(sa.g) - sb.g)});
                fastest = std::max(fastest, std::hypot(double(a.r), double(a.g)));
                ASSERT_EQ(sa.b, sb.b);  // the signal recorded for the next frame is exact
                ASSERT_EQ(sa.a, sb.a);
            }
        }
        std::printf(
            "dt %.4f: largest difference: body velocity %.3g uv/s, displacement %.3g uv, "
            "spring velocity %.3g uv/s (fastest body %.3f uv/s)\n",
            dt, velocity, displacement, springVelocity, fastest);
        EXPECT_GT(fastest, 0.1) << "no flow: the comparison proves nothing";
        EXPECT_LE(velocity, 1e-4);
        EXPECT_LE(displacement, 1e-4);
        EXPECT_LE(springVelocity, 3e-4);
    }
}

// ---- Displacement low-pass -------------------------------------------------------------------

class LowPassTest : public fxtest::GLTest {
  protected:
    void SetUp() override {
        fxtest::GLTest::SetUp();
        if (HasFatalFailure()) return;
        program_ = BuildAnalysis("inertia low-pass", fx::glsl::kInertiaFS);
        ASSERT_TRUE(program_);
    }
    Image Run(const Texture& phys, float aspYX) {
        Texture out = fxtest::MakeTexture(phys.Width(), phys.Height(), Format::kRGBA32F);
        EXPECT_TRUE(program_.Set("aspYX", aspYX));
        fxtest::Draw(program_, out, {{"physTex", phys}});
        return fxtest::ReadBack(out);
    }
    fxtest::Program program_;
};

TEST_F(LowPassTest, ConstantDisplacementPassesUnchanged) {
    // Body velocity in rg must not leak into the result.
    const Texture phys =
        fxtest::MakeConstant(12, 7, Format::kRGBA32F, {3.f, -2.f, 0.031f, -0.062f});
    const Image out = Run(phys, 7.f / 12.f);
    for (int y = 0; y < out.height; ++y) {
        for (int x = 0; x < out.width; ++x) {
            const Rgba v = out.At(x, y);
            ASSERT_NEAR(v.r, 0.031f, 1e-7);
            ASSERT_NEAR(v.g, -0.062f, 1e-7);
            ASSERT_EQ(v.b, 0.f);
            ASSERT_EQ(v.a, 1.f);
        }
    }
}

TEST_F(LowPassTest, GoldenAngleDiscScaledByAspect) {
    // A displacement ramp along x (and a steeper one along y): bilinear sampling of a linear
    // ramp is exact, so each tap reads the ramp at its clamped position. The x offsets shrink
    // with aspYX, the y offsets do not.
    constexpr int kW = 64, kH = 32;
    const double sx = 0.5, sy = -0.75;  // displacement per uv (steep, to show the tap angles)
    auto rampX = [&](double u) { return sx * std::clamp(u, 0.5 / kW, 1 - 0.5 / kW); };
    auto rampY = [&](double v) { return sy * std::clamp(v, 0.5 / kH, 1 - 0.5 / kH); };
    const Texture phys = fxtest::MakeTexture(kW, kH, Format::kRGBA32F, [&](int x, int y) {
        return Rgba{0.f, 0.f, float(rampX((x + 0.5) / kW)), float(rampY((y + 0.5) / kH))};
    });
    for (float aspYX : {1.f, 0.5f}) {
        SCOPED_TRACE(aspYX);
        const Image out = Run(phys, aspYX);
        for (int y = 0; y < kH; ++y) {
            for (int x = 0; x < kW; ++x) {
                const double u = (x + 0.5) / kW, v = (y + 0.5) / kH;
                double dx = 0, dy = 0;
                for (int k = 0; k <= 8; ++k) {
                    const double angle = 2.39996 * k;
                    const double radius = k == 0 ? 0.0 : 0.04 * std::sqrt(k / 8.0);
                    const double w = k == 0 ? 2.0 : 1.0;
                    dx += w * rampX(std::clamp(u + std::cos(angle) * radius * aspYX, 0.0, 1.0));
                    dy += w * rampY(std::clamp(v + std::sin(angle) * radius, 0.0, 1.0));
                }
                ASSERT_NEAR(out.At(x, y).r, dx / 10.0, 1e-6) << x << "," << y;
                ASSERT_NEAR(out.At(x, y).g, dy / 10.0, 1e-6) << x << "," << y;
            }
        }
    }
}

}  // namespace
