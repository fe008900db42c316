// The time a plugin is given, on the headless context with small plugins of our own: the
// frozen clock answering every clock read of the plugin's module from host time (and nothing
// else's), the time unit of code 20, the beat of code 38 from a fixed tempo or an audio file's
// onsets, and buffer parameters filled from a spectrum.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <thread>

#include "audio_fixtures.h"
#include "frame_runner.h"
#include "gl_context.h"
#include "plugin.h"
#include "plugin_clock.h"

namespace fxhost {
namespace {

constexpr uint32_t kWidth = 64, kHeight = 2, kBands = 8;

struct Rgb {
    float r, g, b;
};

// The colour at the middle of band `i` of the last frame.
Rgb Band(const FrameRunner& runner, uint32_t i) {
    const std::vector<float> px = runner.Output().ReadFloat();
    const size_t x = kWidth * i / kBands + kWidth / kBands / 2;
    return {px[x * 4], px[x * 4 + 1], px[x * 4 + 2]};
}

double Frac(double x) {
    return x - std::floor(x);
}

// What the wall-clock plugin draws for a clock reading `s` seconds.
Rgb ClockColour(double s) {
    return {static_cast<float>(Frac(s / 4)), static_cast<float>(Frac(s)),
            static_cast<float>(Frac(s * 64))};
}

void ExpectColour(const Rgb& got, const Rgb& want, const std::string& what) {
    EXPECT_NEAR(got.r, want.r, 2e-3) << what;
    EXPECT_NEAR(got.g, want.g, 2e-3) << what;
    EXPECT_NEAR(got.b, want.b, 2e-3) << what;
}

class Timing : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        if (!gl_.Create(error)) GTEST_FAIL() << error;
    }
    static RunnerOptions Options() {
        RunnerOptions o;
        o.width = kWidth;
        o.height = kHeight;
        o.floatOutput = true;
        return o;
    }
    GLContext gl_;
};

TEST_F(Timing, FrozenClockAnswersEveryClockReadOfThePluginFromHostTime) {
    Plugin plugin = Plugin::Open(FX_WALL_CLOCK_PLUGIN);
    FrozenPluginClock frozen;
    std::string why;
    ASSERT_TRUE(frozen.Install(plugin.Handle(), why)) << why;
    // steady and system clock, clock_gettime, gettimeofday, time, the table's data word.
    EXPECT_GE(frozen.Redirected(), 6u);
    plugin.Initialise();
    {
        FrameRunner runner(plugin, Options());
        for (const double t : {0.0, 0.1, 2.5, 61.875, 3600.5}) {
            runner.Render(Image(kWidth, kHeight), t);
            const double mono = double(kFrozenMonotonicBase) + t, real = double(kFrozenEpoch) + t;
            const std::string at = " at host time " + std::to_string(t);
            ExpectColour(Band(runner, 0), ClockColour(mono), "steady_clock" + at);
            ExpectColour(Band(runner, 1), ClockColour(real), "system_clock" + at);
            ExpectColour(Band(runner, 2), ClockColour(mono), "CLOCK_MONOTONIC" + at);
            ExpectColour(Band(runner, 3), ClockColour(real), "CLOCK_REALTIME" + at);
            ExpectColour(Band(runner, 4), ClockColour(real), "gettimeofday" + at);
            ExpectColour(Band(runner, 5), ClockColour(std::floor(real)), "time" + at);
            ExpectColour(Band(runner, 6), ClockColour(mono), "clock_gettime from a table" + at);
        }
        // The test's own clocks (fxhost's, and every library's but the plugin's) stay real.
        const auto real = std::chrono::system_clock::now().time_since_epoch();
        EXPECT_GT(std::chrono::duration<double>(real).count(), double(kFrozenEpoch) + 86400);
        const auto a = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_GE(std::chrono::steady_clock::now() - a, std::chrono::milliseconds(20));

        // Released, the plugin reads the real clocks again.
        frozen.Release();
        EXPECT_EQ(frozen.Redirected(), 0u);
        runner.Render(Image(kWidth, kHeight), 2.5);
        const double now =
            std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
                .count();
        EXPECT_NEAR(Band(runner, 3).r, Frac(now / 4), 0.01) << "CLOCK_REALTIME after release";
    }
    plugin.Deinitialise();
}

TEST_F(Timing, TimeIsSentInTheUnitAsked) {
    struct Case {
        TimeUnit unit;
        double seconds;
        float drawn;  // frac(sent / 8)
    } const cases[] = {
        {TimeUnit::Seconds, 2.5, 0.3125f},
        {TimeUnit::Milliseconds, 2.5, 0.5f},        // 2500 / 8
        {TimeUnit::Milliseconds, 0.0123, 0.5375f},  // 12.3 / 8
    };
    Plugin plugin = Plugin::Open(FX_WALL_CLOCK_PLUGIN);
    plugin.Initialise();
    for (const Case& c : cases) {
        RunnerOptions o = Options();
        o.timeUnit = c.unit;
        FrameRunner runner(plugin, o);
        runner.Render(Image(kWidth, kHeight), c.seconds);
        EXPECT_NEAR(Band(runner, 7).r, c.drawn, 1e-4) << c.seconds;
    }
    plugin.Deinitialise();
}

// Frames at 8 fps with a 120 bpm beat: a beat every 4 frames, a bar every 16.
TEST_F(Timing, StrobeFollowsTheBeatSentEveryFrame) {
    Plugin plugin = Plugin::Open(FX_BEAT_STROBE_PLUGIN);
    plugin.Initialise();
    // The bar phase follows host time whatever unit the time is sent in.
    for (const TimeUnit unit : {TimeUnit::Seconds, TimeUnit::Milliseconds}) {
        RunnerOptions o = Options();
        o.beat = BeatGrid{120, 0};
        o.timeUnit = unit;
        FrameRunner runner(plugin, o);
        for (int k = 0; k <= 17; ++k) {
            runner.Render(Image(kWidth, kHeight), k / 8.0);
            EXPECT_EQ(Band(runner, 0).r, k % 4 == 0 ? 1.0f : 0.0f) << "frame " << k;
            EXPECT_NEAR(Band(runner, 1).r, Frac(k / 16.0), 1e-6) << "bar phase, frame " << k;
            EXPECT_NEAR(Band(runner, 1).g, 120.0 / 256, 1e-6);
        }
    }
    {
        FrameRunner runner(plugin, Options());  // no beat: nothing sent, the strobe stays dark
        for (int k = 0; k < 4; ++k) {
            runner.Render(Image(kWidth, kHeight), k / 8.0);
            EXPECT_EQ(Band(runner, 0).r, 0.0f);
            EXPECT_EQ(Band(runner, 1).b, 0.0f);
        }
    }
    plugin.Deinitialise();
}

TEST_F(Timing, BufferParametersFollowTheSyntheticSpectrum) {
    Plugin plugin = Plugin::Open(FX_BEAT_STROBE_PLUGIN);
    plugin.Initialise();
    {
        RunnerOptions o = Options();
        o.spectrum = MakeSyntheticSpectrum(BeatGrid{120, 0});
        FrameRunner runner(plugin, o);
        ASSERT_EQ(runner.SpectrumBuffers().size(), 0u);  // found at the first frame
        runner.Render(Image(kWidth, kHeight), 0.0);      // on a beat
        ASSERT_EQ(runner.SpectrumBuffers().size(), 1u);
        EXPECT_EQ(runner.SpectrumBuffers()[0].bands.size(), 16u);
        const Rgb onBeat = Band(runner, 2);
        runner.Render(Image(kWidth, kHeight), 0.25);  // half a beat later
        const Rgb between = Band(runner, 2);
        EXPECT_GT(onBeat.r, between.r + 0.3f) << "the bass is struck on the beat";
        EXPECT_GT(onBeat.r, onBeat.b) << "the spectrum falls towards the treble";
        for (float v : {onBeat.r, onBeat.g, onBeat.b, between.r, between.g, between.b}) {
            EXPECT_GE(v, 0.0f);
            EXPECT_LE(v, 1.0f);
        }
    }
    plugin.Deinitialise();
}

// A click track with a stronger click on each bar's first beat, starting `start` seconds in:
// the beat found from its onsets lights the strobe on the clicks, and the spectrum of a tone
// fills the lowest band of the buffer.
TEST_F(Timing, AudioOnsetsAndSpectrumDriveThePlugin) {
    const std::filesystem::path dir = test::TempDir("timing_gl");
    const double start = 0.25;
    const std::string clicks = (dir / "clicks.wav").string();
    test::WriteWav(clicks, test::ClickTrack(48000, 120, start, 12.0, 440.0));
    auto track = std::make_shared<AudioTrack>(DecodeAudio(clicks));
    std::string why;
    const std::optional<BeatGrid> beat = BeatFromOnsets(*track, why);
    ASSERT_TRUE(beat) << why;
    Plugin plugin = Plugin::Open(FX_BEAT_STROBE_PLUGIN);
    plugin.Initialise();
    {
        RunnerOptions o = Options();
        o.beat = beat;
        o.spectrum = MakeAudioSpectrum(track);
        FrameRunner runner(plugin, o);
        for (int k = 0; k <= 32; ++k) {
            runner.Render(Image(kWidth, kHeight), start + k / 8.0);
            EXPECT_EQ(Band(runner, 0).r, k % 4 == 0 ? 1.0f : 0.0f) << "frame " << k;
            const double phase = Band(runner, 1).r, want = Frac(k / 16.0);
            EXPECT_LT(std::fabs(Frac(phase - want + 0.5) - 0.5), 0.02) << "bar phase, frame " << k;
        }
        // Between clicks the tone alone: loud in the lowest band (0 to 1.5 kHz), silent at the
        // top.
        runner.Render(Image(kWidth, kHeight), start + 0.25);
        EXPECT_GT(Band(runner, 2).r, 0.7f);  // a tone of amplitude 0.2: -14 dB
        EXPECT_LT(Band(runner, 2).b, 0.1f);
    }
    plugin.Deinitialise();
}

}  // namespace
}  // namespace fxhost
