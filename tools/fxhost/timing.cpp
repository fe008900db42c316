/*
 * Turns a command's timing options into a ready Timing, then applies and describes it.
 * PrepareTiming settles clock, beat and spectrum once; ArmPluginClock and DescribeTiming only read
 * that result. The clock is armed on a loaded plugin, since the redirection is installed through
 * its handle.
 */
#include "timing.h"

#include <algorithm>
#include <cstdio>

#include "plugin.h"

namespace fxhost {

Timing PrepareTiming(const TimingArgs& args, ClockMode defaultClock, double runSeconds) {
    Timing t;
    t.timeUnit = args.timeUnit;
    t.clock = args.clock.value_or(defaultClock);
    t.clockAsked = args.clock.has_value();
    if (args.bpm > 0) {
        t.beat = BeatGrid{args.bpm, 0.0};
        t.beatSource = "--bpm";
    }
    if (!args.audio.empty()) {
        // One second more than the run, but no less than 30: a run of 10 s decodes 30 s, one of 60
        // s decodes 61 s.
        const double decode = runSeconds > 0 ? std::max(runSeconds + 1.0, 30.0) : 600.0;
        auto track = std::make_shared<AudioTrack>(DecodeAudio(args.audio, 48000, decode));
        if (!t.beat) {
            std::string why;
            t.beat = BeatFromOnsets(*track, why);
            if (t.beat) {
                t.beatSource = "the onsets of " + args.audio;
            } else {
                t.note = "no beat sent: " + why + " in " + args.audio;
            }
        }
        t.spectrum = MakeAudioSpectrum(std::move(track));
    } else {
        // With --bpm alone, the synthetic spectrum runs on the same grid as the beat sent, so the
        // two agree.
        t.spectrum = MakeSyntheticSpectrum(t.beat.value_or(BeatGrid{}));
    }
    return t;
}

void ArmPluginClock(const Timing& timing, const Plugin& plugin, FrozenPluginClock& frozen) {
    if (timing.clock != ClockMode::Frozen) return;
    // Set before Install, so that a read redirected at once finds 0 and not a time left by an
    // earlier run.
    SetFrozenHostTime(0.0);
    std::string why;
    if (frozen.Install(plugin.Handle(), why)) return;
    if (timing.clockAsked) throw HostError("--clock frozen: " + why);
    std::fprintf(stderr, "fxhost: the plugin reads the real clock (%s)\n", why.c_str());
}

std::string DescribeTiming(const Timing& t) {
    std::string text = std::string("time in ") +
                       (t.timeUnit == TimeUnit::Milliseconds ? "ms" : "s") + ", clock " +
                       ClockModeName(t.clock);
    if (t.beat) {
        char bpm[64];
        std::snprintf(bpm, sizeof bpm, ", beat %.2f bpm from ", t.beat->bpm);
        text += bpm + t.beatSource;
    }
    return text;
}

}  // namespace fxhost
