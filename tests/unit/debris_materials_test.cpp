// The debris rules that need no GL: which row a "Material" value selects, when debris runs,
// the frame seed, the debris clock and the aspect.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

#include "debris/materials.h"

namespace {

using fx::debris::DebrisWanted;
using fx::debris::MaterialRow;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(DebrisMaterial, OptionSelectsRow) {
    struct Case {
        float value;
        int autoRow;
        std::optional<int> row;
    };
    const Case cases[] = {
        {0.0f, 6, std::nullopt},  // "None"
        {0.49f, 6, std::nullopt},
        {-0.49f, 6, std::nullopt},
        {0.5f, 6, 6},  // halves away from zero: option 1, "Auto"
        {1.0f, 6, 6},
        {1.0f, 0, 0},
        {1.0f, 9, 9},
        {1.49f, 3, 3},
        {1.5f, 3, 0},  // option 2, "Fragment"
        {2.0f, 6, 0},
        {7.0f, 6, 5},   // "Gas Fire"
        {8.0f, 0, 6},   // "Light"
        {11.0f, 6, 9},  // "Digital"
        {11.6f, 6, 9},  // beyond the last option: clamped
        {40.0f, 6, 9},
        {-0.5f, 6, 0},  // option -1 is not "None"; its row clamps to 0
        {-7.0f, 6, 0},
        {kNaN, 6, std::nullopt},  // not a number: "None"
        {kInf, 6, std::nullopt},
        {-kInf, 6, std::nullopt},
        {3.0e9f, 6, 9},  // far out of range, still defined
        {-3.0e9f, 6, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MaterialRow(c.value, c.autoRow), c.row) << "value " << c.value;
    }
}

TEST(DebrisMaterial, DebrisRunsOnlyWithMaterialAndAmount) {
    struct Case {
        float material, amount;
        bool wanted;
    };
    const Case cases[] = {
        {0.0f, 1.0f, false},   {1.0f, 0.001f, false}, {1.0f, 0.0f, false},
        {1.0f, -1.0f, false},  {1.0f, kNaN, false},   {kNaN, 1.0f, false},
        {1.0f, 0.0011f, true}, {5.0f, 0.35f, true},   {11.0f, 1.0f, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DebrisWanted(c.material, c.amount), c.wanted)
            << "material " << c.material << " amount " << c.amount;
    }
}

TEST(DebrisMaterial, SeedRepeatsEvery9973Frames) {
    using fx::debris::FrameSeed;
    EXPECT_FLOAT_EQ(FrameSeed(1), 1.61803f);
    EXPECT_FLOAT_EQ(FrameSeed(0), 1.0f);
    EXPECT_FLOAT_EQ(FrameSeed(9972), 9972 * 0.61803f + 1.0f);
    for (uint32_t n : {1u, 17u, 5000u, 9972u}) {
        EXPECT_EQ(FrameSeed(n + 9973u), FrameSeed(n)) << n;
        EXPECT_NE(FrameSeed(n + 1u), FrameSeed(n)) << n;
    }
    // The frame count is unsigned 32-bit: it wraps to 0 (seed 1) after 2^32 - 1.
    EXPECT_FLOAT_EQ(FrameSeed(0xFFFFFFFFu),
                    static_cast<float>(0xFFFFFFFFu % 9973u) * 0.61803f + 1.0f);
}

TEST(DebrisMaterial, ClockWrapsAndAspectFallsBack) {
    using fx::debris::AdvanceDebrisTime;
    using fx::debris::DebrisAspect;
    EXPECT_FLOAT_EQ(AdvanceDebrisTime(0.0f, 1.0f / 60.0f), 1.0f / 60.0f);
    EXPECT_NEAR(AdvanceDebrisTime(4095.99f, 0.02f), 0.01f, 1e-3f);
    EXPECT_LT(AdvanceDebrisTime(4095.9f, 1.0f / 15.0f), 4096.0f);
    EXPECT_FLOAT_EQ(DebrisAspect(1920, 1080), 1920.0f / 1080.0f);
    EXPECT_FLOAT_EQ(DebrisAspect(16, 16), 1.0f);
    EXPECT_FLOAT_EQ(DebrisAspect(640, 0), 1.7778f);
}

}  // namespace
