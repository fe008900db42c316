#include "audio.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <complex>
#include <cstring>
#include <numbers>

#include "plugin.h"

#if !defined(_WIN32)
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace fxhost {
namespace {

double Fraction(double x) {
    return x - std::floor(x);
}

// In-place radix-2 FFT; data.size() is a power of two.
void Fft(std::vector<std::complex<float>>& data) {
    const size_t n = data.size();
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(data[i], data[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        const double angle = -2 * std::numbers::pi / static_cast<double>(len);
        const std::complex<float> step(static_cast<float>(std::cos(angle)),
                                       static_cast<float>(std::sin(angle)));
        for (size_t i = 0; i < n; i += len) {
            std::complex<float> w(1, 0);
            for (size_t k = 0; k < len / 2; ++k) {
                const std::complex<float> a = data[i + k], b = data[i + k + len / 2] * w;
                data[i + k] = a + b;
                data[i + k + len / 2] = a - b;
                w *= step;
            }
        }
    }
}

// Magnitudes of bins 0..n/2-1 of the Hann-windowed samples starting at `first` (silence
// outside the track). `buf` is scratch space, so that a steady run allocates nothing.
void Magnitudes(const AudioTrack& track, int64_t first, size_t n, std::vector<float>& out,
                std::vector<std::complex<float>>& buf) {
    buf.resize(n);
    for (size_t i = 0; i < n; ++i) {
        const int64_t s = first + static_cast<int64_t>(i);
        const float x = s >= 0 && s < static_cast<int64_t>(track.samples.size())
                            ? track.samples[static_cast<size_t>(s)]
                            : 0.0f;
        const double w = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * double(i) / double(n));
        buf[i] = {x * static_cast<float>(w), 0.0f};
    }
    Fft(buf);
    out.resize(n / 2);
    for (size_t k = 0; k < n / 2; ++k) out[k] = std::abs(buf[k]);
}

// `mags` (a spectrum of `n`-sample windows) into linear bands of 0..1: each band's level is
// the root of the power summed over its width, so that a tone reads the same in a wide band as
// in a narrow one.
void ToBands(const std::vector<float>& mags, size_t n, std::span<float> bands) {
    const double fullScale = double(n) / 4;  // a Hann-windowed sine of amplitude 1
    const size_t bins = mags.size();
    for (size_t j = 0; j < bands.size(); ++j) {
        size_t lo = j * bins / bands.size(), hi = (j + 1) * bins / bands.size();
        hi = std::max(hi, lo + 1);
        double power = 0;
        for (size_t k = lo; k < hi && k < bins; ++k) power += double(mags[k]) * mags[k];
        // Bands narrower than a bin share it.
        if (hi - lo == 1 && bands.size() > bins) power *= double(bins) / double(bands.size());
        const double db = 20 * std::log10(std::max(std::sqrt(power) / fullScale, 1e-12));
        bands[j] = static_cast<float>(std::clamp((db + 60) / 60, 0.0, 1.0));
    }
}

class AudioSpectrum final : public Spectrum {
  public:
    explicit AudioSpectrum(std::shared_ptr<const AudioTrack> track) : track_(std::move(track)) {}
    void At(double seconds, std::span<float> bands) const override {
        constexpr size_t kWindow = 2048;
        const int64_t centre = std::llround(seconds * track_->sampleRate);
        Magnitudes(*track_, centre - static_cast<int64_t>(kWindow / 2), kWindow, mags_, fft_);
        ToBands(mags_, kWindow, bands);
    }
    std::string Describe() const override { return "the audio's spectrum"; }

  private:
    std::shared_ptr<const AudioTrack> track_;
    mutable std::vector<float> mags_;
    mutable std::vector<std::complex<float>> fft_;
};

class SyntheticSpectrum final : public Spectrum {
  public:
    explicit SyntheticSpectrum(const BeatGrid& beat) : beat_(beat) {}
    void At(double seconds, std::span<float> bands) const override {
        const double beatPhase = Fraction(double(beat_.At(seconds).barPhase) * 4);
        const double hit = std::exp(-6 * beatPhase);
        const size_t n = bands.size();
        for (size_t j = 0; j < n; ++j) {
            const double f = n > 1 ? double(j) / double(n - 1) : 0;
            const double bass = hit * std::exp(-f * 12);
            const double middle =
                0.35 * (0.5 + 0.5 * std::sin(2 * std::numbers::pi * (f * 3 - seconds * 0.25))) *
                std::exp(-f * 2);
            const double treble = 0.15 * (1 - f);
            bands[j] = static_cast<float>(std::clamp(bass + middle + treble, 0.0, 1.0));
        }
    }
    std::string Describe() const override { return "a synthetic spectrum"; }

  private:
    BeatGrid beat_;
};

}  // namespace

BeatInfoAt BeatGrid::At(double seconds) const {
    BeatInfoAt b;
    b.bpm = static_cast<float>(bpm);
    const double phase = Fraction((seconds - firstBar) * bpm / 240.0);
    // A phase that rounds up to 1 as a float is the next bar's start.
    b.barPhase = static_cast<float>(phase);
    if (!(b.barPhase < 1.0f)) b.barPhase = 0.0f;
    return b;
}

AudioTrack DecodeAudio(const std::string& path, uint32_t sampleRate, double maxSeconds) {
#if defined(_WIN32)
    (void)sampleRate;
    (void)maxSeconds;
    throw HostError("--audio '" + path +
                    "' is not in the Windows build of fxhost yet (it decodes through ffmpeg)");
#else
    std::vector<std::string> args = {"ffmpeg",
                                     "-nostdin",
                                     "-v",
                                     "error",
                                     "-i",
                                     "file:" + path,
                                     "-vn",
                                     "-ac",
                                     "1",
                                     "-ar",
                                     std::to_string(sampleRate),
                                     "-f",
                                     "f32le",
                                     "-t",
                                     std::to_string(maxSeconds),
                                     "pipe:1"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int fds[2];
    if (pipe(fds) != 0) throw HostError("cannot create a pipe for ffmpeg");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, "ffmpeg", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        throw HostError("cannot run ffmpeg to decode the audio '" + path +
                        "': " + std::strerror(rc) + " (install ffmpeg)");
    }
    std::vector<char> bytes;
    char chunk[1 << 16];
    for (;;) {
        const ssize_t n = read(fds[0], chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
    close(fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw HostError("ffmpeg could not decode the audio of '" + path +
                        "' (its message is above)");
    }
    AudioTrack track;
    track.sampleRate = sampleRate;
    track.samples.resize(bytes.size() / sizeof(float));
    std::memcpy(track.samples.data(), bytes.data(), track.samples.size() * sizeof(float));
    if (track.samples.empty()) throw HostError("'" + path + "' has no audio ffmpeg can decode");
    for (float& s : track.samples) {
        if (!std::isfinite(s)) s = 0;
    }
    return track;
#endif
}

std::optional<BeatGrid> BeatFromOnsets(const AudioTrack& track, std::string& why) {
    // Onset strength: the rise of the log spectrum from one hop to the next, less its local
    // mean.
    constexpr size_t kWindow = 1024;
    const size_t hop = std::max<size_t>(1, track.sampleRate / 100);  // 10 ms
    const double hopSeconds = double(hop) / track.sampleRate;
    const size_t hops = track.samples.size() / hop;
    std::vector<float> flux(hops, 0.0f), mags, previous;
    std::vector<std::complex<float>> scratch;
    for (size_t h = 0; h < hops; ++h) {
        Magnitudes(track, static_cast<int64_t>(h * hop) - int64_t{kWindow / 2}, kWindow, mags,
                   scratch);
        for (float& m : mags) m = std::log1p(100 * m);
        if (!previous.empty()) {
            double rise = 0;
            for (size_t k = 1; k < mags.size(); ++k) rise += std::max(0.0f, mags[k] - previous[k]);
            flux[h] = static_cast<float>(rise);
        }
        previous.swap(mags);
    }
    std::vector<float> onset(hops, 0.0f);
    const size_t half = 15;
    double peakStrength = 0;
    for (size_t h = 0; h < hops; ++h) {
        const size_t lo = h > half ? h - half : 0, hi = std::min(hops, h + half + 1);
        double mean = 0;
        for (size_t k = lo; k < hi; ++k) mean += flux[k];
        mean /= double(hi - lo);
        onset[h] = static_cast<float>(std::max(0.0, flux[h] - 1.5 * mean));
        peakStrength = std::max(peakStrength, double(onset[h]));
    }
    // Onsets: local peaks of at least a fifth of the strongest.
    struct Onset {
        double time, strength;
    };
    std::vector<Onset> onsets;
    for (size_t h = 1; h + 1 < hops; ++h) {
        if (onset[h] > 0.2 * peakStrength && onset[h] >= onset[h - 1] && onset[h] > onset[h + 1]) {
            // Parabolic interpolation of the peak between hops.
            const double a = onset[h - 1], b = onset[h], c = onset[h + 1];
            const double d = a - 2 * b + c;
            const double offset = d != 0 ? std::clamp(0.5 * (a - c) / d, -0.5, 0.5) : 0;
            onsets.push_back({(double(h) + offset) * hopSeconds, b});
        }
    }
    if (peakStrength <= 0 || onsets.size() < 4) {
        why = "too few onsets (" + std::to_string(onsets.size()) + ") to find a beat";
        return std::nullopt;
    }
    // Tempo: the autocorrelation of the onset strength (smoothed over a few hops, so that a
    // period between two whole hops counts at both) over lags of 60..200 bpm, leaning a little
    // towards 120 bpm so that half and double tempo lose to the usual one.
    std::vector<float> smooth(onset);
    for (int pass = 0; pass < 2; ++pass) {
        std::vector<float> next(smooth.size(), 0.0f);
        for (size_t h = 0; h < smooth.size(); ++h) {
            const float left = h > 0 ? smooth[h - 1] : 0.0f;
            const float right = h + 1 < smooth.size() ? smooth[h + 1] : 0.0f;
            next[h] = 0.25f * left + 0.5f * smooth[h] + 0.25f * right;
        }
        smooth.swap(next);
    }
    const size_t minLag = static_cast<size_t>(std::floor(60.0 / 200 / hopSeconds));
    const size_t maxLag = static_cast<size_t>(std::ceil(60.0 / 60 / hopSeconds));
    double bestScore = -1;
    size_t bestLag = 0;
    for (size_t lag = std::max<size_t>(minLag, 1); lag <= maxLag && lag < hops; ++lag) {
        double sum = 0;
        for (size_t h = lag; h < hops; ++h) sum += double(smooth[h]) * smooth[h - lag];
        const double bpm = 60.0 / (double(lag) * hopSeconds);
        const double lean = std::exp(-0.5 * std::pow(std::log2(bpm / 120.0) / 1.0, 2));
        const double score = sum * lean;
        if (score > bestScore) {
            bestScore = score;
            bestLag = lag;
        }
    }
    if (bestScore <= 0) {
        why = "the onsets keep no steady tempo";
        return std::nullopt;
    }
    // Half the lag (twice the tempo) that fits the onsets nearly as well is the tempo: every
    // beat has its onset, where the lean alone would take every other one.
    auto correlation = [&](size_t lag) {
        double sum = 0;
        for (size_t h = lag; h < hops; ++h) sum += double(smooth[h]) * smooth[h - lag];
        return sum;
    };
    while (bestLag / 2 >= std::max<size_t>(minLag, 1)) {
        const size_t half = bestLag / 2;
        // The nearest of the two lags around an odd one's half.
        const double a = correlation(half), b = correlation(half + 1);
        const size_t faster = bestLag % 2 != 0 && b > a ? half + 1 : half;
        if (std::max(a, b) < 0.7 * correlation(bestLag)) break;
        bestLag = faster;
    }
    double period = double(bestLag) * hopSeconds;
    // Refined on the onsets themselves: each onset near a beat of the grid counts towards a
    // least-squares fit of time = first + n * period. Two rounds settle the estimate.
    double first = onsets.front().time;
    for (int round = 0; round < 3; ++round) {
        // The grid's phase: the offset of a beat that the onsets, weighted, fall closest to.
        double sx = 0, sy = 0;
        for (const Onset& o : onsets) {
            const double angle = 2 * std::numbers::pi * Fraction((o.time - first) / period);
            sx += o.strength * std::cos(angle);
            sy += o.strength * std::sin(angle);
        }
        first += std::atan2(sy, sx) / (2 * std::numbers::pi) * period;
        double n0 = 0, n1 = 0, t0 = 0, nn = 0, nt = 0;
        for (const Onset& o : onsets) {
            const double beat = std::round((o.time - first) / period);
            const double miss = o.time - (first + beat * period);
            if (std::fabs(miss) > 0.15 * period) continue;
            n0 += 1;
            n1 += beat;
            t0 += o.time;
            nn += beat * beat;
            nt += beat * o.time;
        }
        const double det = n0 * nn - n1 * n1;
        if (n0 < 4 || det <= 0) break;
        period = (n0 * nt - n1 * t0) / det;
        first = (t0 - period * n1) / n0;
    }
    // The bar starts on the strongest of the four beats.
    double barStrength[4] = {0, 0, 0, 0};
    for (const Onset& o : onsets) {
        const double beat = std::round((o.time - first) / period);
        if (std::fabs(o.time - (first + beat * period)) > 0.15 * period) continue;
        const int slot = static_cast<int>(((static_cast<int64_t>(beat) % 4) + 4) % 4);
        barStrength[slot] += o.strength;
    }
    const int downbeat =
        static_cast<int>(std::max_element(barStrength, barStrength + 4) - barStrength);
    BeatGrid grid;
    grid.bpm = 60.0 / period;
    if (!std::isfinite(grid.bpm) || grid.bpm < 30 || grid.bpm > 400) {
        why = "the onsets keep no steady tempo";
        return std::nullopt;
    }
    grid.firstBar = first + downbeat * period;
    // The first bar start at or after 0 minus one bar: the earliest the music may start.
    const double bar = 4 * period;
    grid.firstBar -= std::floor(grid.firstBar / bar) * bar;
    return grid;
}

std::unique_ptr<Spectrum> MakeAudioSpectrum(std::shared_ptr<const AudioTrack> track) {
    return std::make_unique<AudioSpectrum>(std::move(track));
}

std::unique_ptr<Spectrum> MakeSyntheticSpectrum(const BeatGrid& beat) {
    return std::make_unique<SyntheticSpectrum>(beat);
}

}  // namespace fxhost
