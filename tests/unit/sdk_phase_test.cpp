// Accumulated phases: what AddPhase accepts, how a phase advances and wraps, and the Meshglobus
// scroll on injected clocks from the first seconds to a week: a "Spin" change changes only the
// speed, the steps stay even at any age, a host-clock wrap moves nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>

#include "effects/meshglobus/IMAG_Meshglobus.h"
#include "sdk/ffglqs/frame_clock.h"
#include "sdk/ffglqs/plugin.h"

namespace {

using ffglqs::ClockMode;
using ffglqs::FrameClock;
using ffglqs::PhaseAccumulator;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kDay = 86400.0;
constexpr double kAges[] = {10.0, 600.0, 3600.0, kDay, 7 * kDay};  // seconds

// The way from phase a to phase b, in cells, taken the short way round (-0.5..0.5).
double Moved(double a, double b) {
    const double d = b - a;
    return d - std::round(d);
}

class PhaseEffect : public ffglqs::Effect {
  public:
    PhaseEffect() {
        AddParam(ffglqs::ParamRange::Create("Speed", 0.5f, {0.0f, 2.0f}));
        AddParam(ffglqs::ParamRange::Create("Other", 0.5f, {0.0f, 2.0f}));
    }
    using ffglqs::Plugin::AddPhase;
};

TEST(SdkPhase, AddPhaseRefusesWhatItCannotServe) {
    struct Case {
        const char* what;
        std::string uniform, parameter;
        double rate;
        bool accepted;
    };
    const Case cases[] = {
        {"a plain name", "speedPhase", "Speed", 2.0, true},
        {"a negative rate", "back_phase2", "Speed", -1.0, true},
        {"empty name", "", "Speed", 1.0, false},
        {"starts with a digit", "2phase", "Speed", 1.0, false},
        {"not an identifier", "speed phase", "Speed", 1.0, false},
        {"reserved by GLSL", "gl_Phase", "Speed", 1.0, false},
        {"a standard uniform", "time", "Speed", 1.0, false},
        {"the beat phase", "phase", "Speed", 1.0, false},
        {"the input's extent", "maxUV", "Speed", 1.0, false},
        {"a parameter's name", "Other", "Speed", 1.0, false},
        {"no such parameter", "ghostPhase", "Ghost", 1.0, false},
        {"rate not a number", "nanPhase", "Speed", kNaN, false},
        {"rate infinite", "infPhase", "Speed", kInf, false},
    };
    for (const Case& c : cases) {
        PhaseEffect effect;
        EXPECT_EQ(effect.AddPhase(c.uniform, c.parameter, c.rate), c.accepted) << c.what;
        EXPECT_EQ(effect.PhaseValue(c.uniform).has_value(), c.accepted) << c.what;
    }
    PhaseEffect effect;
    ASSERT_TRUE(effect.AddPhase("speedPhase", "Speed", 1.0));
    EXPECT_FALSE(effect.AddPhase("speedPhase", "Other", 1.0)) << "a name is one phase";
    EXPECT_TRUE(effect.AddPhase("otherPhase", "Speed", 3.0)) << "a parameter may drive two";
    EXPECT_EQ(effect.PhaseValue("speedPhase"), 0.0) << "phases start at 0";
}

// The framework's form: from the effect's constructor, before Configure, never after.
class LateFramework : public FXBase {
  public:
    LateFramework() {
        AddParam(ffglqs::ParamRange::Create("Speed", 0.5f, {0.0f, 2.0f}));
        before = AddPhase("early", "Speed", 1.0);
        Configure("void main() { fragColor = vec4(early); }\n", false, 0, ScopeDefault::kFullFrame);
        after = AddPhase("late", "Speed", 1.0);
    }
    bool before = false, after = true;
};

TEST(SdkPhase, FrameworkTakesPhasesOnlyBeforeConfigure) {
    LateFramework effect;
    EXPECT_TRUE(effect.before);
    EXPECT_FALSE(effect.after);
    EXPECT_TRUE(effect.PhaseValue("early").has_value());
    EXPECT_FALSE(effect.PhaseValue("late").has_value());
    IMAG_Meshglobus meshglobus;
    EXPECT_EQ(meshglobus.PhaseValue("spinPhase"), 0.0);
}

TEST(SdkPhase, AccumulatorKeepsTheFractionOfAnyFiniteStep) {
    struct Case {
        const char* what;
        double start;  // reached by a first step from 0
        double delta, value, rate;
        double expected;
    };
    const Case cases[] = {
        {"a plain step", 0.0, 0.5, 0.5, 1.0, 0.25},
        {"across a whole cell", 0.75, 0.25, 1.0, 2.0, 0.25},
        {"a huge step keeps its fraction", 0.0, 4.0e9 + 0.125, 1.0, 1.0, 0.125},
        {"backwards wraps below 0 into [0, 1)", 0.25, -0.5, 1.0, 1.0, 0.75},
        {"a negative rate runs backwards", 0.5, 0.25, 1.0, -1.0, 0.25},
        {"a value that is not a number", 0.5, 0.1, kNaN, 1.0, 0.5},
        {"an infinite value", 0.5, 0.1, kInf, 1.0, 0.5},
        {"an infinite delta", 0.5, kInf, 1.0, 1.0, 0.5},
        {"infinity times zero", 0.5, kInf, 0.0, 1.0, 0.5},
        {"a step of less than a double's spacing below 0", 0.0, -1e-300, 1.0, 1.0, 0.0},
    };
    for (const Case& c : cases) {
        PhaseAccumulator p;
        p.Advance(c.start, 1.0, 1.0);
        p.Advance(c.delta, c.value, c.rate);
        EXPECT_NEAR(p.Value(), c.expected, 1e-9) << c.what;
        EXPECT_GE(p.Value(), 0.0) << c.what;
        EXPECT_LT(p.Value(), 1.0) << c.what;
    }
    // Just below 1 in double rounds to 1 in float: the uniform stays below 1.
    PhaseAccumulator top;
    top.Advance(1.0 - 1e-12, 1.0, 1.0);
    EXPECT_LT(top.Value(), 1.0);
    EXPECT_LT(top.UniformValue(), 1.0f);
    EXPECT_GT(top.UniformValue(), 0.9999f);
}

TEST(SdkPhase, DeltaSecondsFollowsTheClockRulesInDoublePrecision) {
    // Host mode: the same clamps as deltaTime, from the wrapped host time kept in double.
    struct Step {
        double host, delta;
    };
    const Step host[] = {{0.1, 0.1},
                         {0.1 + 1.0 / 60, 1.0 / 60},
                         {0.1 + 1.0 / 60, 0.0},
                         {10.5, 0.25},
                         {5.0, 0.0},
                         {4095.99, 0.25},
                         {4096.01, 0.0},
                         {4096.02, 0.01},
                         {kNaN, 0.0},
                         {4096.03, 0.0},
                         {4096.04, 0.01},
                         {-3.0, 0.0},
                         {kDay, 0.25},
                         {kDay + 1.0 / 60, 1.0 / 60}};
    FrameClock hostClock(0);
    for (const Step& s : host) {
        hostClock.Advance(ClockMode::Host, 0, s.host);
        EXPECT_NEAR(hostClock.DeltaSeconds(), s.delta, 1e-9) << "host " << s.host;
        EXPECT_NEAR(hostClock.DeltaSeconds(), hostClock.DeltaTime(), 2e-3) << "host " << s.host;
    }
    // Wall mode: the nanoseconds between frames, exact at any age, where deltaTime coarsens.
    constexpr int64_t kStart = 1'700'000'000'000'000'000;
    for (double age : kAges) {
        FrameClock wall(kStart);
        const auto at = static_cast<int64_t>(age * 1e9);
        wall.Advance(ClockMode::Wall, kStart + at, 0.0);
        EXPECT_NEAR(wall.DeltaSeconds(), age, 1e-9);
        wall.Advance(ClockMode::Wall, kStart + at + 16'666'667, 0.0);
        EXPECT_NEAR(wall.DeltaSeconds(), 0.016666667, 1e-12) << "at " << age << " s";
        wall.Advance(ClockMode::Wall, kStart + at + 16'666'667 - 5'000'000, 0.0);
        EXPECT_NEAR(wall.DeltaSeconds(), -0.005, 1e-12) << "the system clock set back";
    }
}

// One frame of the effect without GL: the SDK advances the clock and the phases before it
// finds no program, so the frame fails but the scroll is where the host would see it.
double ScrollAfterFrame(IMAG_Meshglobus& effect, double hostTime) {
    effect.SetTime(hostTime);
    const ffgl::ProcessOpenGLStruct frame{0, nullptr, 0};
    EXPECT_EQ(effect.ProcessOpenGL(frame), ffgl::kFailure);
    return *effect.PhaseValue("spinPhase");
}

class MeshglobusScroll : public testing::Test {
  protected:
    void SetUp() override { ffglqs::OverrideClockModeForTesting(ClockMode::Host); }
    void TearDown() override { ffglqs::OverrideClockModeForTesting(std::nullopt); }
    static void SetSpin(IMAG_Meshglobus& effect, float spin) {
        effect.GetParam(std::string_view("Spin"))->SetValue(spin);
    }
};

// The faults measured on the old scroll, `time` · Spin · 2: at 600 s a "Spin" step of 0.003
// jumped the grid 0.4 cells, at 3600 s one of 0.0002 by 0.45 cells; the host clock's wrap at
// 4096 s jumped it too. Here, at every age, a step changes the next frame's move to
// (Spin + step) · 2 · Δt, a steady "Spin" moves Spin · 2 · Δt per frame, and the wrap moves 0.
TEST_F(MeshglobusScroll, SpinStepsChangeOnlyTheSpeedAtAnyAge) {
    constexpr double kDt = 1.0 / 60;
    for (double age : kAges) {
        SCOPED_TRACE(testing::Message() << "at " << age << " s");
        IMAG_Meshglobus effect;
        SetSpin(effect, 0.2f);
        double t = age;
        double before = ScrollAfterFrame(effect, t);
        for (int i = 0; i < 10; ++i) {
            t += kDt;
            const double now = ScrollAfterFrame(effect, t);
            EXPECT_NEAR(Moved(before, now), 0.2f * 2.0 * kDt, 0.001) << "steady, frame " << i;
            before = now;
        }
        for (const float step : {0.003f, 0.001f, 0.0002f, -0.05f, 0.5f}) {
            const float spin = 0.2f + step;
            SetSpin(effect, spin);
            t += kDt;
            const double now = ScrollAfterFrame(effect, t);
            EXPECT_NEAR(Moved(before, now), spin * 2.0 * kDt, 0.01) << "step " << step;
            before = now;
            SetSpin(effect, 0.2f);
            t += kDt;
            const double back = ScrollAfterFrame(effect, t);
            EXPECT_NEAR(Moved(before, back), 0.2f * 2.0 * kDt, 0.001) << "after step " << step;
            before = back;
        }
    }
}

TEST_F(MeshglobusScroll, HostClockWrapMovesNothing) {
    for (double wrap : {4096.0, 8192.0, 4096.0 * 148}) {  // the last one near 7 days
        SCOPED_TRACE(testing::Message() << "wrap at " << wrap << " s");
        IMAG_Meshglobus effect;
        SetSpin(effect, 1.5f);
        double t = wrap - 3.0 / 60;
        double before = ScrollAfterFrame(effect, t);
        t += 1.0 / 60;
        before = ScrollAfterFrame(effect, t);
        t += 1.0 / 60;
        double now = ScrollAfterFrame(effect, t);
        EXPECT_NEAR(Moved(before, now), 1.5 * 2.0 / 60, 1e-6) << "just before the wrap";
        t += 1.0 / 60 + 1.0 / 120;  // crosses the wrap: deltaTime 0
        before = now;
        now = ScrollAfterFrame(effect, t);
        EXPECT_EQ(now, before) << "the frame that wraps";
        t += 1.0 / 60;
        before = now;
        now = ScrollAfterFrame(effect, t);
        EXPECT_NEAR(Moved(before, now), 1.5 * 2.0 / 60, 1e-6) << "after the wrap";
    }
}

// An hour at 60 fps on the host clock at a steady "Spin": the phase against a reference worked
// out in double from the frame count, and against the old formula as the shader computed it
// (float `time` · Spin · 2, whose fraction gives the same picture): both differences printed.
TEST_F(MeshglobusScroll, AnHourAtSixtyFramesASecondStaysOnTheReference) {
    IMAG_Meshglobus effect;
    constexpr float kSpin = 0.2f;
    SetSpin(effect, kSpin);
    double worstReference = 0, worstOld = 0, worstUniform = 0;
    constexpr int kFrames = 60 * 3600;
    for (int k = 1; k <= kFrames; ++k) {
        const double host = k / 60.0;
        const double phase = ScrollAfterFrame(effect, host);
        const double reference = std::fmod(host * double(kSpin) * 2.0, 1.0);
        worstReference = std::max(worstReference, std::abs(Moved(reference, phase)));
        const float old = static_cast<float>(host) * kSpin * 2.0f;
        worstOld = std::max(worstOld, std::abs(Moved(double(old), phase)));
        worstUniform = std::max(worstUniform, std::abs(Moved(double(float(phase)), reference)));
    }
    std::printf(
        "an hour at 60 fps, Spin %.1f: phase vs double reference %.3g cells, "
        "as a float uniform %.3g cells, vs the old float formula %.3g cells\n",
        double(kSpin), worstReference, worstUniform, worstOld);
    EXPECT_LT(worstReference, 1e-9);
    EXPECT_LT(worstUniform, 1e-7);
    // The old formula rounds `time` to float: within float rounding of the reference.
    EXPECT_LT(worstOld, 4e-4);
}

}  // namespace
