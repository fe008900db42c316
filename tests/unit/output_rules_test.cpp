// The output stage's sizing, timing and ordering rules, case by case, with the values worked
// out by hand.
#include "framework/pipeline/output_rules.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>

namespace {

using namespace fx::pipeline;
using std::nullopt;

// The scale is applied and rounded first. Only a result above the budget of 1920 x 1080 =
// 2,073,600 pixels is then shrunk, by s = sqrt(budget / pixels) on both sides. For 4000 x 1000
// that is sqrt(0.5184) = 0.72.
TEST(OutputRules, EchoAndMemorySizesKeepTheAspectUnderThePictureBudget) {
    struct Case {
        int hostW, hostH;
        float scale;
        int w, h;
    };
    const Case cases[] = {
        {1920, 1080, 0.5f, 960, 540},
        {3840, 2160, 0.5f, 1920, 1080},  // exactly at the budget: no further scaling
        {3840, 2160, 1.0f, 1920, 1080},  // 4x the budget: s = 0.5
        {1921, 1081, 1.0f, 1919, 1080},  // just above: 1919.6 truncates to 1919
        {4000, 1000, 1.0f, 2880, 720},   // s = 0.72
        {25, 15, 0.5f, 13, 8},           // 12.5 rounds away from zero; 7.5 -> 8 floor
        {10, 10, 0.1f, 8, 8},            // 1 x 1 floored at 8
        {7680, 100, 1.0f, 7680, 100},    // under the budget despite the width
        {100000, 100, 1.0f, 45536, 45},  // 10 M pixels: s = 0.455
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.hostW << " x " << c.hostH << " at " << c.scale);
        const TargetSize echo = EchoSize(c.hostW, c.hostH, c.scale);
        const TargetSize memory = MemorySize(c.hostW, c.hostH, c.scale);
        EXPECT_EQ(echo.width, c.w);
        EXPECT_EQ(echo.height, c.h);
        // Both sizes must follow the one rule, so a change made to only one of the functions fails
        // here.
        EXPECT_EQ(memory, echo);
        // Truncation keeps this true. In the 100000 x 100 case rounding would give 45537 x 46 =
        // 2,094,702 pixels, over the budget. The cast makes the product a double, so it cannot
        // overflow an int.
        EXPECT_LE(static_cast<double>(echo.width) * echo.height, kPictureBudget);
    }
}

TEST(OutputRules, PreSize) {
    struct Case {
        int renderW, renderH;
        float scale;
        double budget;
        // Zeros here mean that no fixed size is set.
        int fixedW, fixedH;
        int w, h;
    };
    // The minimum is applied before the budget, so the budget can take the target under 720 rows
    // again: 1280 x 720 cut to 460800 pixels is scaled by sqrt(0.5) to 905 x 509. A budget of 0 or
    // 100 counts as 4096, which gives s = 1 / 15 and 85 x 48. The fixed 512 x 256 stands although
    // its 131072 pixels exceed the 4096 given.
    const Case cases[] = {
        // Above 720 rows the pre target keeps at least 720.
        {1920, 1080, 0.5f, 1036800.0, 0, 0, 1280, 720},
        {3840, 2160, 0.5f, 1036800.0, 0, 0, 1357, 763},  // 1920 x 1080, then the budget
        {3840, 2160, 0.25f, 1e9, 0, 0, 1280, 720},       // 540 raised to 720
        {1920, 1080, 0.8f, 1e9, 0, 0, 1536, 864},        // above 720 already: the scale holds
        // 720 rows or fewer: at least the render size.
        {1280, 720, 0.5f, 1036800.0, 0, 0, 1280, 720},
        {640, 360, 0.5f, 1036800.0, 0, 0, 640, 360},
        {640, 360, 2.0f, 1e9, 0, 0, 1280, 720},  // a scale above 1 is kept
        // The budget, never below 4096 pixels.
        {1280, 720, 0.5f, 0.0, 0, 0, 85, 48},
        {1280, 720, 0.5f, 100.0, 0, 0, 85, 48},
        {1920, 1080, 0.5f, 460800.0, 0, 0, 905, 509},  // 1280 x 720 halved in pixels
        {16, 16, 0.5f, 1036800.0, 0, 0, 16, 16},
        // A fixed size replaces the rule, budget and all.
        {1920, 1080, 0.5f, 4096.0, 512, 256, 512, 256},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.renderW << " x " << c.renderH << " scale " << c.scale
                                        << " budget " << c.budget);
        RenderSize render;
        render.width = c.renderW;
        render.height = c.renderH;
        // Equal to the height, as no case here is small enough to have been raised to the 16-row
        // floor. The next test separates the two values.
        render.unclampedHeight = c.renderH;
        const TargetSize size = PreSize(render, c.scale, c.budget, c.fixedW, c.fixedH);
        EXPECT_EQ(size.width, c.w);
        EXPECT_EQ(size.height, c.h);
    }
}

TEST(OutputRules, PreSizeJudgesTheRowsBeforeTheirFloor) {
    // A render height floored up from 8 to 16 rows is still "720 or fewer": the floor of 16
    // never triggers the 720-row minimum.
    RenderSize render;
    render.width = 16;
    render.height = 16;
    render.unclampedHeight = 8;
    // Scale 0.5 alone would give 8 x 8. The rule for small pictures raises that to the render size
    // of 16 x 16, while the 720-row minimum would have made it 720 x 720.
    EXPECT_EQ(PreSize(render, 0.5f, 1036800.0, 0, 0), (TargetSize{16, 16}));
}

TEST(OutputRules, EchoInterval) {
    // The first argument is the effect's own delay and wins when present. The second is the
    // fallback.
    EXPECT_DOUBLE_EQ(EchoInterval(0.01f, 0.1f), 0.02);  // "Delay" raised to the floor
    EXPECT_DOUBLE_EQ(EchoInterval(0.0f, 0.1f), 0.02);
    EXPECT_DOUBLE_EQ(EchoInterval(0.5f, 0.1f), 0.5);
    // The expected value is widened from 0.01f because the float nearest to 0.01 is not the double
    // 0.01, and the comparison allows only 4 units in the last place.
    EXPECT_DOUBLE_EQ(EchoInterval(nullopt, 0.01f), static_cast<double>(0.01f));  // no floor
    EXPECT_DOUBLE_EQ(EchoInterval(nullopt, 0.25f), 0.25);
}

// The checks have an order. Without targets nothing is captured, even if they count as recreated.
// Next come the reasons to fill: new targets, no earlier capture, time running backwards or a gap
// above 1.5 s. Only then is the gap compared with the interval, and reaching it exactly is enough.
TEST(OutputRules, EchoCaptureDecision) {
    struct Case {
        const char* what;
        bool recreated;
        int width;
        double last, now, interval;
        EchoCapture expected;
    };
    // A negative last time means that nothing was captured yet. The first case has a gap of just 1
    // s, under the 1.5 s limit, so it fills because of the negative value and not because of the
    // gap.
    const Case cases[] = {
        {"first capture fills", false, 64, -1.0, 0.0, 0.1, EchoCapture::kFill},
        {"new targets fill", true, 64, 5.0, 5.01, 0.1, EchoCapture::kFill},
        {"interval reached", false, 64, 1.0, 1.1, 0.1, EchoCapture::kTimed},
        {"interval not reached", false, 64, 1.0, 1.05, 0.1, EchoCapture::kNone},
        {"frozen time", false, 64, 1.0, 1.0, 0.1, EchoCapture::kNone},
        {"frozen time, interval 0", false, 64, 1.0, 1.0, 0.0, EchoCapture::kTimed},
        {"pause of 1.5 s is not a refill", false, 64, 1.0, 2.5, 0.1, EchoCapture::kTimed},
        {"pause above 1.5 s refills", false, 64, 1.0, 3.0, 0.1, EchoCapture::kFill},
        {"time ran backwards", false, 64, 3.0, 1.0, 0.1, EchoCapture::kFill},
        {"no targets", true, 0, -1.0, 0.0, 0.1, EchoCapture::kNone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(DecideEchoCapture(c.recreated, c.width, c.last, c.now, c.interval), c.expected);
    }
}

// ring is the slot to be written next and wraps at count, so the newest picture is one behind it.
// With ring 1 and count 3 the newest is slot 0, then -1 wraps to 2 and -2 to 1.
TEST(OutputRules, EchoSlotsNewestFirstOldestRepeated) {
    struct Case {
        int ring, count;
        int slots[4];
    };
    const Case cases[] = {
        {0, 2, {1, 0, 0, 0}},  // two captures into 0 and 1, ring back at 0
        {1, 2, {0, 1, 1, 1}}, {0, 1, {0, 0, 0, 0}}, {2, 4, {1, 0, 3, 2}},
        {0, 4, {3, 2, 1, 0}}, {1, 3, {0, 2, 1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "ring " << c.ring << " count " << c.count);
        // All four positions are asked for even when fewer pictures exist. From j = count on, the
        // oldest slot repeats, so a reader of four echoes never gets an index outside the ring.
        for (int j = 0; j < 4; ++j) EXPECT_EQ(EchoSlot(c.ring, c.count, j), c.slots[j]) << j;
    }
}

// The step is the time since the last update, held between 1/240 and 1/15 s. When the memory is
// cleared that gap means nothing, and the step is a plain 1/60 s: the pause of 1.01 s would
// otherwise have been clamped to 1/15.
TEST(OutputRules, MemoryTiming) {
    struct Case {
        const char* what;
        double memoryTime, now;
        bool reset;
        float step;
        bool clear;
    };
    // In the first case the gap is exactly 1 s, which alone would keep the memory. It clears
    // because a negative memoryTime stands for no update so far.
    const Case cases[] = {
        {"first update", -1.0, 0.0, false, 1.0f / 60.0f, true},
        {"targets just made", 1.0, 1.02, true, 1.0f / 60.0f, true},
        {"ordinary frame", 1.0, 1.02, false, 0.02f, false},
        {"fast frames clamp to 1/240", 1.0, 1.001, false, 1.0f / 240.0f, false},
        {"slow frames clamp to 1/15", 1.0, 1.5, false, 1.0f / 15.0f, false},
        {"a pause of exactly 1 s keeps the memory", 1.0, 2.0, false, 1.0f / 15.0f, false},
        {"a pause above 1 s clears", 1.0, 2.01, false, 1.0f / 60.0f, true},
        {"time ran backwards", 2.0, 1.0, false, 1.0f / 60.0f, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const MemoryTiming t = DecideMemoryTiming(c.memoryTime, c.now, c.reset);
        EXPECT_FLOAT_EQ(t.step, c.step);
        EXPECT_EQ(t.clear, c.clear);
    }
}

// A new bar is counted when the phase falls by more than half its range. 0.9 to 0.05 is a fall of
// 0.85 and takes the counter from 3 to 4, while a smaller step back leaves it alone.
TEST(OutputRules, BarCounterCountsWrapsOfTheBarPhase) {
    struct Case {
        float last, phase, counter;
    };
    const Case cases[] = {
        {0.9f, 0.05f, 4.0f},  // wrap: one more bar
        {0.9f, 0.5f, 3.0f},   // a drop of 0.4 is not a wrap
        {0.9f, 0.4f, 3.0f},   // exactly 0.5 (in float, not more): no wrap
        {0.3f, 0.9f, 3.0f},   // forward
        {0.0f, 0.0f, 3.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.last << " -> " << c.phase);
        EXPECT_FLOAT_EQ(NextBarCounter(3.0f, c.last, c.phase), c.counter);
    }
}

// Pixels and texels line up when the picture's part of the texture, its size times maxUV, is the
// render size on both axes: 2048 x (1920 / 2048) = 1920. Being off by a single column or row is
// enough to refuse.
TEST(OutputRules, PixelsMeetInputTexelsOnlyOneToOneIn8BitColour) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* what;
        int textureWidth, textureHeight;
        float maxU, maxV;
        int renderWidth, renderHeight;
        bool eightBit, meet;
    };
    // A quotient such as 1283 / 1300 is rounded in float, and multiplying it back need not give
    // exactly 1283, yet the answer must be yes. NaN makes ordered comparisons false, so a test for
    // "too far off" would let it through. The last case guards against that.
    const Case cases[] = {
        {"texture the render size", 1920, 1080, 1.0f, 1.0f, 1920, 1080, true, true},
        {"picture in part of a larger texture", 2048, 2048, 1920.0f / 2048, 1080.0f / 2048, 1920,
         1080, true, true},
        {"odd sizes in a texture of no power of two", 1300, 725, 1283.0f / 1300, 719.0f / 725, 1283,
         719, true, true},
        {"float texture", 1920, 1080, 1.0f, 1.0f, 1920, 1080, false, false},
        {"render size scaled down", 1920, 1080, 1.0f, 1.0f, 960, 540, true, false},
        {"one pixel wider", 1920, 1080, 1.0f, 1.0f, 1921, 1080, true, false},
        {"one row fewer", 1920, 1080, 1.0f, 1.0f, 1920, 1079, true, false},
        {"the texture's whole width shown where only part is the picture", 2048, 1080, 1.0f, 1.0f,
         1920, 1080, true, false},
        {"no texture", 0, 0, 1.0f, 1.0f, 1920, 1080, true, false},
        {"no render size", 1920, 1080, 1.0f, 1.0f, 0, 0, true, false},
        {"maxUV not a number", 1920, 1080, nan, 1.0f, 1920, 1080, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(PixelsMeetInputTexels(c.textureWidth, c.textureHeight, c.maxU, c.maxV,
                                        c.renderWidth, c.renderHeight, c.eightBit),
                  c.meet);
    }
}

}  // namespace
