// Sounds for the beat and spectrum tests, made here and written as WAV files that fxhost
// decodes through ffmpeg like any other audio.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#include "audio.h"

namespace fxhost::test {

// A fresh folder for one test.
inline std::filesystem::path TempDir(const std::string& name) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                      ("fxhost_" + name + "_" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

// 16-bit PCM, mono.
inline void WriteWav(const std::string& path, const AudioTrack& track) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return;
    auto u32 = [f](uint32_t v) { std::fwrite(&v, 4, 1, f); };
    auto u16 = [f](uint16_t v) { std::fwrite(&v, 2, 1, f); };
    const uint32_t bytes = static_cast<uint32_t>(track.samples.size() * 2);
    std::fwrite("RIFF", 1, 4, f);
    u32(36 + bytes);
    std::fwrite("WAVEfmt ", 1, 8, f);
    u32(16);
    u16(1);
    u16(1);
    u32(track.sampleRate);
    u32(track.sampleRate * 2);
    u16(2);
    u16(16);
    std::fwrite("data", 1, 4, f);
    u32(bytes);
    for (float s : track.samples) {
        const auto v = static_cast<int16_t>(std::lround(std::clamp(s, -1.0f, 1.0f) * 32767));
        std::fwrite(&v, 2, 1, f);
    }
    std::fclose(f);
}

// Clicks (8 ms bursts of noise) on every beat of `bpm` from `start` seconds, twice as loud on
// the first beat of every bar of four, over a steady tone of `toneHz` (none at 0).
inline AudioTrack ClickTrack(uint32_t rate, double bpm, double start, double seconds, double toneHz,
                             int downbeat = 0) {
    AudioTrack t;
    t.sampleRate = rate;
    t.samples.assign(static_cast<size_t>(seconds * rate), 0.0f);
    if (toneHz > 0) {
        for (size_t i = 0; i < t.samples.size(); ++i) {
            t.samples[i] = static_cast<float>(
                0.2 * std::sin(2 * std::numbers::pi * toneHz * double(i) / rate));
        }
    }
    uint32_t noise = 12345;
    const size_t burst = rate * 8 / 1000;
    for (int beat = 0;; ++beat) {
        const double at = start + beat * 60.0 / bpm;
        const auto first = static_cast<size_t>(std::llround(at * rate));
        if (first >= t.samples.size()) break;
        const double gain = (beat % 4 == downbeat) ? 0.7 : 0.35;
        for (size_t i = 0; i < burst && first + i < t.samples.size(); ++i) {
            noise = noise * 1664525u + 1013904223u;
            const double white = double(noise >> 8) / double(1u << 24) * 2 - 1;
            t.samples[first + i] += static_cast<float>(gain * white * (1.0 - double(i) / burst));
        }
    }
    return t;
}

}  // namespace fxhost::test
