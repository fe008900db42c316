// The frame clock: wall and host modes, and how the mode is chosen.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

#include "effects/meshglobus/IMAG_Meshglobus.h"
#include "sdk/ffglqs/frame_clock.h"

namespace {

using ffglqs::ClockMode;
using ffglqs::FrameClock;

// Feeds FrameClock tables of time steps and compares what it reports after Advance. Host mode
// takes its time from the last argument and wall mode from the nanosecond reading minus the start
// given to the constructor, so the tables pass a decoy in the argument the mode has to ignore. The
// mode comes from an environment value that is read once and then kept for the whole process,
// which is why the test that overrides it also clears the override. The last test leaves the clock
// and checks which host times an effect instance accepts.
struct Step {
    double hostTime;
    float time;
    float deltaTime;
};

TEST(SdkClock, HostModeWrapsClampsAndNeverGoesBackwards) {
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    // A step is the host time passed in, then the expected time and delta. The delta is the
    // distance to the previous time, held within 0 to 0.25: 1.0 to 11.0 gives 0.25, and 3.0 to 2.5
    // gives 0. The next step to 2.6 gives 0.1, so it is measured from 2.5 and not from the highest
    // time seen.
    const std::vector<std::pair<const char*, std::vector<Step>>> sequences = {
        {"first frame is min(t, 0.25)", {{0.1, 0.1f, 0.1f}, {0.2, 0.2f, 0.1f}}},
        {"first frame of a late start", {{10.0, 10.0f, 0.25f}}},
        {"wrap at 4096",
         {{4095.9, 4095.9f, 0.25f},
          {4095.95, 4095.95f, 0.05f},
          {4096.1, static_cast<float>(std::fmod(4096.1, 4096.0)), 0.0f}}},
        {"jump forward", {{1.0, 1.0f, 0.25f}, {11.0, 11.0f, 0.25f}}},
        {"unchanged", {{2.0, 2.0f, 0.25f}, {2.0, 2.0f, 0.0f}}},
        {"backwards", {{3.0, 3.0f, 0.25f}, {2.5, 2.5f, 0.0f}, {2.6, 2.6f, 0.1f}}},
        {"not a number", {{1.0, 1.0f, 0.25f}, {kNaN, NAN, 0.0f}}},
    };
    for (const auto& [label, steps] : sequences) {
        FrameClock clock(0);
        int frame = 0;
        for (const Step& s : steps) {
            // The wall reading never changes and would give about 0.123 s, so a clock that read it
            // in host mode would miss the expected times.
            clock.Advance(ClockMode::Host, 123456789, s.hostTime);
            ++frame;
            // NaN is unequal to itself, so the float comparison below would fail even on the right
            // result.
            if (std::isnan(s.time)) {
                EXPECT_TRUE(std::isnan(clock.Time())) << label;
            } else {
                EXPECT_FLOAT_EQ(clock.Time(), s.time) << label << " host " << s.hostTime;
            }
            EXPECT_NEAR(clock.DeltaTime(), s.deltaTime, 1e-4f) << label << " host " << s.hostTime;
            EXPECT_EQ(clock.Frame(), frame) << label;
        }
    }
}

TEST(SdkClock, WallModeIsSecondsSinceConstructionWithoutClamp) {
    // Neighbouring floats of this size are about 137 seconds apart, so the start has to be
    // subtracted before the value is narrowed to float, or the half-second steps would vanish.
    constexpr int64_t kStart = 1'700'000'000'000'000'000;
    FrameClock clock(kStart);
    struct WallStep {
        int64_t sinceStart;
        float time;
        float deltaTime;
    };
    const WallStep steps[] = {
        {500'000'000, 0.5f, 0.5f},     // first frame: delta = time
        {3'500'000'000, 3.5f, 3.0f},   // a long pause is not clamped
        {3'000'000'000, 3.0f, -0.5f},  // the system clock was set back: no clamp either
    };
    for (const WallStep& s : steps) {
        clock.Advance(ClockMode::Wall, kStart + s.sinceStart, 999.0);  // host time ignored
        EXPECT_FLOAT_EQ(clock.Time(), s.time);
        EXPECT_FLOAT_EQ(clock.DeltaTime(), s.deltaTime);
    }
    EXPECT_EQ(clock.Frame(), 3);
}

TEST(SdkClock, TwoInstancesStartedASecondApartAreASecondApartInWallMode) {
    FrameClock first(1'000'000'000);
    FrameClock second(2'000'000'000);
    first.Advance(ClockMode::Wall, 5'000'000'000, 0.0);
    second.Advance(ClockMode::Wall, 5'000'000'000, 0.0);
    EXPECT_FLOAT_EQ(first.Time() - second.Time(), 1.0f);
}

TEST(SdkClock, DemoClockVariableSelectsHostModeWhenSetEvenEmpty) {
    // The value is not read as a flag: "0" still selects host mode.
    EXPECT_EQ(ffglqs::ClockModeFromEnvironment(std::nullopt), ClockMode::Wall);
    EXPECT_EQ(ffglqs::ClockModeFromEnvironment(std::string()), ClockMode::Host);
    EXPECT_EQ(ffglqs::ClockModeFromEnvironment(std::string("0")), ClockMode::Host);
}

TEST(SdkClock, ProcessModeIsReadOnceAndOverridableForTests) {
    ::setenv("FX_DEMO_CLOCK", "", 1);
    const ClockMode first = ffglqs::ProcessClockMode();
    ::unsetenv("FX_DEMO_CLOCK");
    // Whatever the first read saw (another test of this process may have read it earlier),
    // the answer never changes afterwards.
    EXPECT_EQ(ffglqs::ProcessClockMode(), first);
    ffglqs::OverrideClockModeForTesting(first == ClockMode::Host ? ClockMode::Wall
                                                                 : ClockMode::Host);
    EXPECT_NE(ffglqs::ProcessClockMode(), first);
    // Clearing the override brings back the mode that was read first, and later tests in this
    // process see that mode again.
    ffglqs::OverrideClockModeForTesting(std::nullopt);
    EXPECT_EQ(ffglqs::ProcessClockMode(), first);
}

}  // namespace

namespace {

TEST(SdkClock, HostTimeKeepsTheLastFiniteValue) {
    // A NaN or infinite host time would make every time-driven pixel NaN in the host's output.
    IMAG_Meshglobus instance;
    EXPECT_EQ(instance.GetHostTime(), 0.0);
    struct Case {
        double set;
        double kept;
    };
    // The rows share one instance and run in order: the three non-finite rows expect the 12.5 left
    // by the first, and -3.0 shows that a negative time is accepted.
    const Case cases[] = {{12.5, 12.5},
                          {std::numeric_limits<double>::quiet_NaN(), 12.5},
                          {std::numeric_limits<double>::infinity(), 12.5},
                          {-std::numeric_limits<double>::infinity(), 12.5},
                          {-3.0, -3.0}};
    for (const Case& c : cases) {
        EXPECT_EQ(instance.SetTime(c.set), ffgl::kSuccess);
        EXPECT_EQ(instance.GetHostTime(), c.kept) << c.set;
    }
}

}  // namespace
