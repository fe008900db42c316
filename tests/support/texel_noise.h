// Test pictures: a value in 0..1 per texel that looks random from texel to texel and is the
// same for the same texel and salt in every run, so a picture has every kind of neighbour.
#pragma once

#include <cstdint>

namespace fxtest {

inline float TexelNoise(int x, int y, int salt) {
    uint32_t h = static_cast<uint32_t>(x) * 73856093u ^ static_cast<uint32_t>(y) * 19349663u ^
                 static_cast<uint32_t>(salt) * 83492791u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    return static_cast<float>(h & 0xffffu) / 65535.0f;
}

}  // namespace fxtest
