// Beat and spectrum for plugins that follow music: a steady beat grid (from --bpm, or found
// in an audio file's onsets), an audio file decoded through ffmpeg, and the spectrum a host
// feeds into buffer (FFT) parameters frame by frame, from that file or made up when there is
// none.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace fxhost {

// What code 38 carries.
struct BeatInfoAt {
    float bpm = 0;
    float barPhase = 0;  // 0..1 over a bar of four beats
};

// A steady beat: `bpm` beats a minute, four to a bar, a bar starting at `firstBar` seconds of
// host time (and every 240 / bpm seconds before and after it).
struct BeatGrid {
    double bpm = 120;
    double firstBar = 0;
    BeatInfoAt At(double seconds) const;
};

// Mono samples in -1..1.
struct AudioTrack {
    uint32_t sampleRate = 48000;
    std::vector<float> samples;
    double Seconds() const { return static_cast<double>(samples.size()) / sampleRate; }
};

// Decodes the first audio stream of any file ffmpeg reads, mixed to mono at `sampleRate`, at
// most its first `maxSeconds` (a long file is not held in memory whole).
// ffmpeg is run with an argument list (never a shell) and the name with the "file:" protocol,
// so the name is only ever a file. Throws HostError when ffmpeg is missing, fails, or finds no
// audio.
AudioTrack DecodeAudio(const std::string& path, uint32_t sampleRate = 48000,
                       double maxSeconds = 600);

// The beat of a track from its onsets (spectral flux): the tempo between 60 and 200 bpm that
// best fits the onsets, and the bar starting on the strongest of four beats. Nothing when the
// track has too few onsets to tell (silence, a drone); `why` then says so.
std::optional<BeatGrid> BeatFromOnsets(const AudioTrack& track, std::string& why);

// Spectra in 0..1 per band: linear bands from 0 Hz to half the sample rate, each the level of
// the band (the root of its power), -60 dB of a full-scale sine and below at 0, a full-scale
// sine and above at 1.
class Spectrum {
  public:
    virtual ~Spectrum() = default;
    // Fills `bands` with the spectrum at host time `seconds`.
    virtual void At(double seconds, std::span<float> bands) const = 0;
    virtual std::string Describe() const = 0;
};

// The spectrum of 2048 samples of the track around each time (silence outside the track).
std::unique_ptr<Spectrum> MakeAudioSpectrum(std::shared_ptr<const AudioTrack> track);
// A made-up spectrum that moves with `beat`: a bass peak struck on every beat and decaying,
// over a slow wave through the middle and a falling treble.
std::unique_ptr<Spectrum> MakeSyntheticSpectrum(const BeatGrid& beat);

}  // namespace fxhost
