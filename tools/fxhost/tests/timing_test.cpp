// Beat, frequency bands and audio without GL: the beat grid's bar phase, the beat found in
// onsets, the band a tone lands in, audio decoded through ffmpeg whatever the file is called,
// and each command's default clock (the options that ask for them are read in cli_test.cpp).
#include "timing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>

#include "audio.h"
#include "audio_fixtures.h"
#include "plugin.h"

namespace fxhost {
namespace {

double Frac(double x) {
    return x - std::floor(x);
}
// The distance of two phases on the circle of one cycle.
double PhaseDistance(double a, double b) {
    return std::fabs(Frac(a - b + 0.5) - 0.5);
}

TEST(BeatGrid, BarPhaseFromHostTime) {
    struct Case {
        BeatGrid grid;
        double seconds;
        float phase;
    } const cases[] = {
        {{120, 0}, 0.0, 0.0f},      {{120, 0}, 0.5, 0.25f},    {{120, 0}, 1.999, 0.99950f},
        {{120, 0}, 2.0, 0.0f},      {{120, 0}, 1000.5, 0.25f}, {{120, 0.25}, 0.25, 0.0f},
        {{120, 0.25}, 0.0, 0.875f}, {{128, 0}, 1.875, 0.0f},   {{60, 0}, -1.0, 0.75f},
    };
    for (const Case& c : cases) {
        const BeatInfoAt b = c.grid.At(c.seconds);
        EXPECT_EQ(b.bpm, static_cast<float>(c.grid.bpm));
        EXPECT_NEAR(b.barPhase, c.phase, 1e-5) << c.grid.bpm << " bpm at " << c.seconds;
        EXPECT_GE(b.barPhase, 0.0f);
        EXPECT_LT(b.barPhase, 1.0f);
    }
    // Just under a bar's end, where the float rounds up to 1: the next bar starts.
    EXPECT_LT((BeatGrid{120, 0}.At(2.0 - 1e-12).barPhase), 1.0f);
}

TEST(BeatFromOnsets, FindsTempoAndBarOfClickTracks) {
    struct Case {
        double bpm, start;
        int downbeat;  // which click of four is the loud one
        double tone;
    } const cases[] = {
        {120, 0.25, 0, 0}, {128, 0.1, 0, 440}, {90, 0.6, 0, 0},
        {174, 0.05, 0, 0}, {100, 0.3, 2, 220}, {140, 1.0, 1, 0},
    };
    for (const Case& c : cases) {
        const AudioTrack track = test::ClickTrack(48000, c.bpm, c.start, 16.0, c.tone, c.downbeat);
        std::string why;
        const std::optional<BeatGrid> grid = BeatFromOnsets(track, why);
        ASSERT_TRUE(grid) << c.bpm << " bpm: " << why;
        EXPECT_NEAR(grid->bpm, c.bpm, 0.3) << c.bpm << " bpm";
        // The loud click starts the bar: phase 0 there, through the whole track.
        const double period = 60.0 / c.bpm;
        for (int bar = 0; bar < 6; ++bar) {
            const double t = c.start + (c.downbeat + 4 * bar) * period;
            EXPECT_LT(PhaseDistance(grid->At(t).barPhase, 0.0), 0.01)
                << c.bpm << " bpm, bar " << bar << " at " << t << " s";
        }
    }
}

TEST(BeatFromOnsets, NoBeatInSilenceOrASteadyTone) {
    AudioTrack silence;
    silence.samples.assign(48000 * 4, 0.0f);
    AudioTrack tone = test::ClickTrack(48000, 120, 100.0, 4.0, 440);  // no click in 4 s
    AudioTrack empty;
    for (const AudioTrack* t : {&silence, &tone, &empty}) {
        std::string why;
        EXPECT_FALSE(BeatFromOnsets(*t, why));
        EXPECT_NE(why.find("onsets"), std::string::npos) << why;
    }
}

TEST(Spectrum, ToneLandsInItsBand) {
    struct Case {
        double hz, amplitude;
        size_t bands, band;
        float level;  // (dB + 60) / 60
    } const cases[] = {
        {440, 0.2, 16, 0, 0.767f},   {10000, 1.0, 16, 6, 1.0f},      {23000, 0.5, 16, 15, 0.9f},
        {1000, 0.01, 64, 2, 0.333f}, {1000, 0.2, 4096, 170, 0.767f},
    };
    for (const Case& c : cases) {
        auto track = std::make_shared<AudioTrack>();
        track->samples.resize(48000);
        for (size_t i = 0; i < track->samples.size(); ++i) {
            track->samples[i] = static_cast<float>(
                c.amplitude * std::sin(2 * std::numbers::pi * c.hz * double(i) / 48000));
        }
        const auto spectrum = MakeAudioSpectrum(track);
        std::vector<float> bands(c.bands);
        spectrum->At(0.5, bands);
        const auto loudest =
            static_cast<size_t>(std::max_element(bands.begin(), bands.end()) - bands.begin());
        // More bands than the 1024 bins of the analysis share bins: a tone fills the bands of
        // its bin.
        const size_t spread = c.bands > 1024 ? c.bands / 1024 + 1 : 0;
        EXPECT_LE(loudest, c.band + spread) << c.hz << " Hz";
        EXPECT_GE(loudest + spread, c.band) << c.hz << " Hz";
        if (c.bands <= 64) {
            EXPECT_NEAR(bands[c.band], c.level, 0.03) << c.hz << " Hz";
        }
        for (size_t j = 0; j < bands.size(); ++j) {
            if (j + 2 + 2 * spread < c.band || j > c.band + 2 + 2 * spread) {
                EXPECT_LT(bands[j], 0.2f) << c.hz << " Hz band " << j;
            }
        }
        // Outside the track: silence.
        spectrum->At(5.0, bands);
        for (float v : bands) EXPECT_EQ(v, 0.0f);
    }
}

TEST(Spectrum, SyntheticOneMovesWithTheBeat) {
    const auto spectrum = MakeSyntheticSpectrum(BeatGrid{120, 0});
    std::vector<float> onBeat(32), later(32), nextBeat(32);
    spectrum->At(2.0, onBeat);
    spectrum->At(2.3, later);
    spectrum->At(2.5, nextBeat);
    EXPECT_GT(onBeat[0], later[0] + 0.3f);
    EXPECT_NEAR(onBeat[0], nextBeat[0], 0.1f);
    EXPECT_GT(onBeat[0], onBeat[31]);
    for (const auto* bands : {&onBeat, &later, &nextBeat}) {
        for (float v : *bands) {
            EXPECT_GE(v, 0.0f);
            EXPECT_LE(v, 1.0f);
        }
    }
}

// The name reaches ffmpeg as a file whatever it looks like: an option, a protocol, a shell
// command.
TEST(DecodeAudio, AnyFileNameIsOnlyAFile) {
    const std::filesystem::path dir = test::TempDir("decode_audio");
    const AudioTrack clicks = test::ClickTrack(48000, 120, 0.1, 1.0, 440);
    for (const std::string name : {"plain.wav", "-i.wav", "pipe:0.wav", "a b;touch hacked.wav",
                                   "$(touch hacked).wav", "concat:x.wav"}) {
        const std::string path = (dir / name).string();
        test::WriteWav(path, clicks);
        const AudioTrack got = DecodeAudio(path);
        EXPECT_EQ(got.sampleRate, 48000u);
        ASSERT_EQ(got.samples.size(), clicks.samples.size()) << name;
        for (size_t i = 0; i < got.samples.size(); i += 997) {
            EXPECT_NEAR(got.samples[i], clicks.samples[i], 1.0 / 16384) << name << " sample " << i;
        }
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "hacked"));
    EXPECT_FALSE(std::filesystem::exists("hacked"));
    // Resampled: the same second at another rate.
    EXPECT_NEAR(DecodeAudio((dir / "plain.wav").string(), 44100).Seconds(), 1.0, 1e-3);
    // Only as much as asked for.
    EXPECT_NEAR(DecodeAudio((dir / "plain.wav").string(), 48000, 0.25).Seconds(), 0.25, 1e-3);
    std::filesystem::remove_all(dir);
}

TEST(DecodeAudio, UnreadableFilesAreErrorsNamingThem) {
    const std::filesystem::path dir = test::TempDir("decode_audio_bad");
    std::ofstream(dir / "notes.txt") << "not a sound\n";
    for (const std::string name : {"missing.wav", "notes.txt"}) {
        const std::string path = (dir / name).string();
        try {
            DecodeAudio(path);
            ADD_FAILURE() << name << " decoded";
        } catch (const HostError& e) {
            EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
        }
    }
    std::filesystem::remove_all(dir);
}

// Each command's default clock; the one asked for wins.
TEST(TimingArgs, ClockDefaults) {
    TimingArgs none;
    EXPECT_EQ(PrepareTiming(none, ClockMode::Frozen).clock, ClockMode::Frozen);
    EXPECT_FALSE(PrepareTiming(none, ClockMode::Frozen).clockAsked);
    EXPECT_EQ(PrepareTiming(none, ClockMode::Wall).clock, ClockMode::Wall);
    TimingArgs wall;
    wall.clock = ClockMode::Wall;
    EXPECT_EQ(PrepareTiming(wall, ClockMode::Frozen).clock, ClockMode::Wall);
    EXPECT_TRUE(PrepareTiming(wall, ClockMode::Frozen).clockAsked);
    // No --bpm, no --audio: no beat, a synthetic spectrum.
    const fxhost::Timing t = PrepareTiming(none, ClockMode::Wall);
    EXPECT_FALSE(t.beat);
    ASSERT_TRUE(t.spectrum);
    EXPECT_EQ(t.spectrum->Describe(), "a synthetic spectrum");
    TimingArgs bpm;
    bpm.bpm = 128;
    ASSERT_TRUE(PrepareTiming(bpm, ClockMode::Wall).beat);
    EXPECT_EQ(PrepareTiming(bpm, ClockMode::Wall).beat->bpm, 128);
}

}  // namespace
}  // namespace fxhost
