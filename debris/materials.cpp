#include "debris/materials.h"

#include <algorithm>
#include <cmath>

namespace fx::debris {

// clang-format off
const std::array<Material, kMaterialCount> kMaterials = {{
    //  mG    mTau  mInh  mPop  mSpin flA   flW  str   exp  twk  add  life mSzMin mSzMax spawn drip quant turb shape sizeBy rest  fric  coll
    {0.03f, 0.3f,  2.0f, 0.13f, 3.5f, 0.0f,  0.0f, 0.0f,  0.0f, 0.0f, 0.0f, 1.8f, 0.012f, 0.034f, 1.0f, 0.0f, 0.0f, 0.0f,  0, 0.3f,  0.25f, 0.4f,  1.0f},  // Fragment
    {4.9f,  2.5f,  1.2f, 0.35f, 6.0f, 0.0f,  0.0f, 0.0f,  0.0f, 0.0f, 0.0f, 2.2f, 0.012f, 0.03f,  1.0f, 0.0f, 0.0f, 0.0f,  1, 1.0f,  0.45f, 0.3f,  1.0f},  // Solid
    {4.9f,  0.09f, 1.4f, 0.2f,  1.5f, 0.28f, 5.0f, 0.0f,  0.0f, 0.0f, 0.0f, 3.0f, 0.016f, 0.032f, 1.0f, 0.0f, 0.0f, 0.0f,  2, 0.5f,  0.1f,  0.6f,  1.0f},  // Leaf Paper
    {4.9f,  1.5f,  1.3f, 0.45f, 0.0f, 0.0f,  0.0f, 0.12f, 0.0f, 0.0f, 0.0f, 1.4f, 0.004f, 0.012f, 2.2f, 1.0f, 0.0f, 0.0f,  3, -1.0f, 0.05f, 0.25f, 1.0f},  // Water
    {4.9f,  0.9f,  0.9f, 0.15f, 0.0f, 0.0f,  0.0f, 0.25f, 0.0f, 0.0f, 0.0f, 1.6f, 0.008f, 0.022f, 1.0f, 1.0f, 0.0f, 0.0f,  3, -0.5f, 0.0f,  0.9f,  1.0f},  // Viscous
    {-0.9f, 0.45f, 0.8f, 0.1f,  0.8f, 0.0f,  0.0f, 0.0f,  2.2f, 0.0f, 0.5f, 2.0f, 0.02f,  0.045f, 1.2f, 0.0f, 0.0f, 0.25f, 4, 1.0f,  0.0f,  0.05f, 1.0f},  // Gas Fire
    {0.0f,  0.35f, 0.7f, 0.08f, 0.0f, 0.0f,  0.0f, 0.0f,  0.0f, 1.0f, 1.0f, 1.0f, 0.006f, 0.016f, 1.6f, 0.0f, 0.0f, 0.05f, 5, 0.0f,  0.0f,  0.0f,  0.0f},  // Light
    {2.2f,  0.7f,  1.6f, 0.3f,  0.0f, 0.0f,  0.0f, 0.35f, 0.0f, 0.3f, 1.0f, 0.9f, 0.004f, 0.01f,  2.0f, 0.0f, 0.0f, 0.0f,  6, -0.3f, 0.5f,  0.2f,  1.0f},  // Sparks
    {4.9f,  0.22f, 1.1f, 0.15f, 0.0f, 0.0f,  0.0f, 0.05f, 0.0f, 0.0f, 0.0f, 1.6f, 0.003f, 0.007f, 3.0f, 0.0f, 0.0f, 0.02f, 7, 0.0f,  0.2f,  0.5f,  1.0f},  // Sand Dust
    {3.0f,  0.6f,  1.0f, 0.12f, 0.0f, 0.0f,  0.0f, 0.0f,  0.0f, 0.0f, 0.0f, 1.2f, 0.008f, 0.02f,  1.2f, 0.0f, 1.0f, 0.0f,  8, 0.5f,  0.3f,  0.3f,  1.0f},  // Digital
}};
// clang-format on

int MaterialOption(float materialValue) {
    if (!std::isfinite(materialValue)) return 0;
    // Far outside the twelve options every value clamps to the same row; bounding it keeps
    // the conversion defined.
    const double bounded = std::clamp(static_cast<double>(materialValue), -1.0e6, 1.0e6);
    return static_cast<int>(std::lround(bounded));
}

std::optional<int> MaterialRow(float materialValue, int autoRow) {
    const int option = MaterialOption(materialValue);
    if (option == 0) return std::nullopt;
    const int row = option == 1 ? autoRow : option - 2;
    return std::clamp(row, 0, kMaterialCount - 1);
}

bool DebrisWanted(float materialValue, float amount) {
    return MaterialOption(materialValue) != 0 && amount > 0.001f;
}

float FrameSeed(uint32_t n) {
    return static_cast<float>(n % 9973u) * 0.61803f + 1.0f;
}

float AdvanceDebrisTime(float time, float dt) {
    return std::fmod(time + dt, 4096.0f);
}

float DebrisAspect(int width, int height) {
    if (height < 1) return 1.7778f;
    return static_cast<float>(width) / static_cast<float>(height);
}

}  // namespace fx::debris
