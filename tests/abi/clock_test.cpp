// The instance clock as hosts see it, read from the clock-probe plugin (r = time,
// g = deltaTime, b = frame) through a float framebuffer. The clock mode is read once per
// process from FX_DEMO_CLOCK, so CTest runs this file twice: FX_CLOCK_EXPECT_HOST_MODE tells
// which environment this executable was given.
#include <chrono>
#include <cmath>
#include <thread>

#include "plugin_fixture.h"

namespace fxtest {
namespace {

struct Reading {
    float time, deltaTime, frame;
};

class ClockTest : public PluginTest {
  protected:
    ClockTest() : PluginTest(FX_CLOCK_PROBE_PATH) {}

    fxhost::FrameRunner Probe() {
        fxhost::RunnerOptions o;
        o.width = o.height = 4;
        o.floatOutput = true;
        o.sendTime = false;  // each test sends the time itself, or never
        return fxhost::FrameRunner(P(), o);
    }
    static Reading Frame(fxhost::FrameRunner& probe, std::optional<double> hostTime) {
        if (hostTime) probe.PluginInstance().SetTime(*hostTime);
        probe.RenderCurrentInput(0.0);
        const std::vector<float> px = probe.Output().ReadFloat();
        return {px[0], px[1], px[2]};
    }
};

#if FX_CLOCK_EXPECT_HOST_MODE

// Host mode: time is the host's time wrapped at 4096 s; deltaTime is clamped to 0.25 and is 0
// when time does not move forward.
TEST_F(ClockTest, HostModeFollowsTheHostClock) {
    fxhost::FrameRunner probe = Probe();
    struct Step {
        double host;
        float time, delta;
        const char* what;
    } steps[] = {
        {0.1, 0.1f, 0.1f, "first frame: deltaTime is time itself"},
        {0.1 + 1.0 / 60, 0.1f + 1.0f / 60, 1.0f / 60, "a normal frame"},
        {0.1 + 1.0 / 60, 0.1f + 1.0f / 60, 0.0f, "host time unchanged"},
        {10.5, 10.5f, 0.25f, "a jump forward is clamped"},
        {5.0, 5.0f, 0.0f, "going back gives 0"},
        {4095.9, 4095.9f, 0.25f, "near the wrap"},
        {4096.1, 0.1f, 0.0f, "wrapped at 4096"},
        {8192.0 + 2.0, 2.0f, 0.25f, "second wrap"},
        {-3.0, -3.0f, 0.0f, "negative host time (fmod keeps the sign)"},
    };
    float frame = 0;
    for (const Step& s : steps) {
        const Reading r = Frame(probe, s.host);
        EXPECT_NEAR(r.time, s.time, 1e-3f) << s.what;
        EXPECT_NEAR(r.deltaTime, s.delta, 1e-3f) << s.what;
        EXPECT_EQ(r.frame, ++frame) << s.what;
    }
}

TEST_F(ClockTest, HostModeFirstFrameIsClampedAndNaNIsIgnored) {
    fxhost::FrameRunner a = Probe();
    Reading r = Frame(a, 100.0);
    EXPECT_NEAR(r.time, 100.0f, 1e-4f);
    EXPECT_FLOAT_EQ(r.deltaTime, 0.25f);
    EXPECT_EQ(r.frame, 1.0f);
    r = Frame(a, std::nan(""));
    EXPECT_EQ(r.deltaTime, 0.0f) << "a NaN host time gives no step";
    // Two instances at the same host time show the same time.
    fxhost::FrameRunner b = Probe();
    EXPECT_NEAR(Frame(a, 42.0).time, Frame(b, 42.0).time, 1e-5f);
}

// A host that never sends the time keeps time at 0; frames still count.
TEST_F(ClockTest, HostModeWithoutSetTime) {
    fxhost::FrameRunner probe = Probe();
    for (float n = 1; n <= 3; ++n) {
        const Reading r = Frame(probe, std::nullopt);
        EXPECT_EQ(r.time, 0.0f);
        EXPECT_EQ(r.deltaTime, 0.0f);
        EXPECT_EQ(r.frame, n);
    }
}

#else

// Wall mode: time is seconds since the instance was made, whatever the host sends.
TEST_F(ClockTest, WallModeInstancesMadeASecondApartDifferByASecond) {
    fxhost::FrameRunner first = Probe();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    fxhost::FrameRunner second = Probe();
    const Reading a = Frame(first, 500.0);
    const Reading b = Frame(second, 500.0);
    EXPECT_NEAR(a.time - b.time, 1.0f, 0.2f);
    EXPECT_LT(b.time, 0.5f) << "the host's time is not used";
    EXPECT_EQ(a.frame, 1.0f);
    EXPECT_FLOAT_EQ(a.deltaTime, a.time) << "the first deltaTime is the time itself";

    const Reading a2 = Frame(first, 0.0);
    EXPECT_GT(a2.time, a.time);
    EXPECT_NEAR(a2.deltaTime, a2.time - a.time, 1e-4f);
    EXPECT_EQ(a2.frame, 2.0f);
}

#endif

}  // namespace
}  // namespace fxtest
