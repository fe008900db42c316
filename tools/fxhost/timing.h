// What a run sends a plugin about time beyond the frame's time: the unit of that time, the
// beat, the spectrum of buffer parameters, and whether the plugin's own clock reads follow
// host time. The same options for render, bench and play: --time-unit, --bpm, --audio, --clock.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "audio.h"
#include "plugin_clock.h"

namespace fxhost {

enum class TimeUnit { Seconds, Milliseconds };

// As given on the command line.
struct TimingArgs {
    double bpm = 0;                         // --bpm N; 0 when not given
    std::string audio;                      // --audio FILE
    TimeUnit timeUnit = TimeUnit::Seconds;  // --time-unit s|ms
    std::optional<ClockMode> clock;         // --clock wall|frozen; the command's default if not
};

// Ready to run: the audio decoded, its beat found.
struct Timing {
    TimeUnit timeUnit = TimeUnit::Seconds;
    ClockMode clock = ClockMode::Wall;
    bool clockAsked = false;                   // --clock was given (not the command's default)
    std::optional<BeatGrid> beat;              // nothing: no beat information sent
    std::shared_ptr<const Spectrum> spectrum;  // never null: the audio's, or a synthetic one
    std::string beatSource;                    // "--bpm 128", "onsets of FILE (127.9 bpm)"...
    std::string note;                          // why there is no beat, when --audio has none
};

// Decodes --audio (throws HostError when it cannot) and finds its beat unless --bpm is given;
// without --bpm or --audio no beat is sent and the spectrum is synthetic at 120 bpm. A run of
// `runSeconds` of host time (0: open-ended, as play) decodes that much of the file and at least
// 30 s for the beat; an open-ended one the first 10 minutes.
Timing PrepareTiming(const TimingArgs& args, ClockMode defaultClock, double runSeconds = 0);

class Plugin;

// With ClockMode::Frozen, points the plugin's clock reads at host time through `frozen`
// (which must end before the plugin is unloaded), host time 0 until the first frame. When that
// cannot be done, a --clock frozen the user asked for is an error (HostError); the command's
// default is only noted on the standard error stream.
void ArmPluginClock(const Timing& timing, const Plugin& plugin, FrozenPluginClock& frozen);

// One line for the run's header: "time in s, clock frozen, beat 128 bpm (--bpm), ..."
std::string DescribeTiming(const Timing& timing);

}  // namespace fxhost
