// The sizing and timing rules of a frame, case by case, with the values worked out by hand.
#include "framework/pipeline/frame_rules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

namespace {

using namespace fx::pipeline;
using std::nullopt;

TEST(FrameRules, FieldHeight) {
    struct Case {
        uint32_t w, h;
        int rows;
    };
    const Case cases[] = {
        {1920, 1080, 270},  // 16:9
        {4000, 100, 16},    // 12 rows, floor 16
        {1000, 563, 270},   // 270.24
        {1024, 768, 360},
        {1000, 1001, 480},  // 480.48 rounds down
        {1000, 1003, 481},  // 481.44
        {960, 541, 271},    // 270.5: halves away from zero
        {0, 1080, 1920},    // width 0 counts as 1; capped
        {1920, 0, 16},      // height 0 counts as 1: 0.25 rows, floor 16
        {0, 0, 480},        // 1 x 1
        // Tall, narrow layers (LED strips, pixel-map columns) stop at four field widths.
        {480, 1920, 1920},  // exactly at the cap
        {480, 1921, 1920},
        {1080, 1920, 853},  // portrait 9:16 stays below the cap
        {16, 1024, 1920},   // 30720 rows uncapped
        {32, 1024, 1920},   // 15360 rows uncapped
        {1, 4096, 1920},
        {4096, 1, 16},  // a one-row strip: the floor
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
        EXPECT_EQ(FieldHeight(c.w, c.h), c.rows);
        EXPECT_EQ(FieldHeight(c.w, c.h, 16384), c.rows);  // a usual texture limit changes nothing
    }
    // Never above what the context can allocate, never below the floor.
    EXPECT_EQ(FieldHeight(16, 1024, 1024), 1024);
    EXPECT_EQ(FieldHeight(1920, 1080, 256), 256);
    EXPECT_EQ(FieldHeight(1920, 1080, 8), 16);
}

TEST(FrameRules, InputRecordWithinTheTextureLimit) {
    struct Case {
        uint32_t w, h;
        bool usable;
    };
    const Case cases[] = {
        {1920, 1080, true}, {16384, 16384, true}, {0, 0, true},  // 0 counts as 1
        {16385, 16, false}, {16, 20000, false},   {0xFFFFFFFF, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
        EXPECT_EQ(InputRecordUsable(c.w, c.h, 16384), c.usable);
    }
}

TEST(FrameRules, RenderScaleAndSize) {
    struct Case {
        std::optional<float> param;
        int hostW, hostH;
        double scale;  // expected, within float precision
        int renderW, renderH;
    };
    const Case cases[] = {
        {nullopt, 1920, 1080, 1.0, 1920, 1080},       // absent parameter: Auto
        {0.0f, 7680, 4320, 0.5, 3840, 2160},          // 33,177,600 px: root 0.5
        {0.0f, 3840, 2160, 1.0, 3840, 2160},          // root 1.0 is not below 0.92
        {0.0f, 4400, 2475, 48.0 / 55.0, 3840, 2160},  // root 0.873,
        {1.0f, 7680, 4320, 1.0, 7680, 4320},          // Full
        {2.0f, 1920, 1080, 0.75, 1440, 810},          // 75%
        {2.4f, 1920, 1080, 0.75, 1440, 810},          // rounds to 2
        {3.0f, 1920, 1080, 0.5, 960, 540},            // 50%
        {3.6f, 7680, 4320, 0.5, 3840, 2160},          // rounds to 4: Auto
        {3.6f, 1920, 1080, 1.0, 1920, 1080},
        {2.0f, 10, 10, 0.75, 16, 16},  // floor of 16 on both sides
        {0.0f, 0, 0, 1.0, 16, 16},     // no pixels: full size, floored
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.param.value_or(-1.0f) << " at " << c.hostW << " x " << c.hostH);
        const float scale = RenderScale(c.param, c.hostW, c.hostH);
        EXPECT_NEAR(scale, c.scale, 1e-6);
        const RenderSize size = ComputeRenderSize(c.hostW, c.hostH, scale);
        EXPECT_EQ(size.width, c.renderW);
        EXPECT_EQ(size.height, c.renderH);
    }
    // The height before the floor goes to the output stage as it is.
    EXPECT_EQ(ComputeRenderSize(10, 10, 0.75f).unclampedHeight, 8);
    EXPECT_EQ(ComputeRenderSize(1920, 1080, 0.75f).unclampedHeight, 810);
}

TEST(FrameRules, InertiaPreFilterAboveFourMegapixels) {
    EXPECT_FALSE(InertiaPreFilter(true, 2000, 2000));  // exactly 4,000,000: not above
    EXPECT_TRUE(InertiaPreFilter(true, 2001, 2000));
    EXPECT_FALSE(InertiaPreFilter(false, 2001, 2000));  // only with generic inertia
    EXPECT_TRUE(InertiaPreFilter(true, 65536, 65536));  // the product does not overflow
}

TEST(FrameRules, BlendFloorAndDecay) {
    const float s60 = kDefaultFrameStep;
    // 1 - (0.9 * 0.8)^1 = 0.28 at 60 Hz, as float products raised in double.
    EXPECT_FLOAT_EQ(BlendFloor(0.8f, s60),
                    static_cast<float>(1.0 - std::pow(double(0.9f * 0.8f), double(60.0f * s60))));
    EXPECT_NEAR(BlendFloor(0.8f, s60), 0.28f, 1e-6f);
    EXPECT_EQ(BlendFloor(0.0f, s60), 1.0f);  // no smoothing at all
    // At 30 Hz the floor is normalised: 1 - 0.72^2.
    EXPECT_NEAR(BlendFloor(0.8f, 1.0f / 30.0f), 1.0 - 0.72 * 0.72, 1e-5);
    // A host may store any value: the floor is taken from Edge_Smooth clamped to 0..1, so it
    // is always a valid blend weight (never NaN from a negative base, never below 0).
    struct Outside {
        float es;
        float sameAs;
    };
    const Outside outside[] = {
        {-1.0f, 0.0f}, {-1e-6f, 0.0f}, {2.0f, 1.0f}, {1e30f, 1.0f}, {std::nanf(""), 0.0f},
    };
    for (const float step : {s60, 1.0f / 30.0f, kMinFrameStep, kMaxFrameStep}) {
        for (const Outside& o : outside) {
            SCOPED_TRACE(testing::Message() << "es " << o.es << " step " << step);
            const float floor = BlendFloor(o.es, step);
            EXPECT_EQ(floor, BlendFloor(o.sameAs, step));
            EXPECT_TRUE(floor >= 0.0f && floor <= 1.0f) << floor;
        }
    }

    struct Case {
        float decay, step;
        double expected;
    };
    const Case cases[] = {
        {0.9f, s60, std::pow(double(0.9f), double(60.0f * s60))},
        {1.0f, s60, std::pow(double(0.999f), double(60.0f * s60))},  // base capped at 0.999
        {5.0f, 1.0f / 30.0f, std::pow(double(0.999f), 2.0)},
        {-0.5f, s60, 0.0},  // negative gives 0
        {0.92f, kMaxFrameStep, std::pow(double(0.92f), double(60.0f * kMaxFrameStep))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.decay << " step " << c.step);
        EXPECT_FLOAT_EQ(TrailDecay(c.decay, c.step), static_cast<float>(c.expected));
    }
    EXPECT_FLOAT_EQ(HistoryThreshold(0.6f), 0.14f - 0.11f * 0.6f);
}

TEST(FrameRules, FrameStepFromHostTime) {
    struct Case {
        double previous, now;
        float step;
    };
    const Case cases[] = {
        {-1.0, 5.0, 0.016666668f},   // no previous time
        {5.0, 5.0, 0.016666668f},    // standing still
        {5.0, 4.0, 0.016666668f},    // going back
        {5.0, 5.001, 0.004166667f},  // faster than 240 Hz
        {5.0, 15.0, 0.06666667f},    // jump of 10 s
        {1.0, 1.0 + 1.0 / 30.0, static_cast<float>(1.0 / 30.0)},
        {0.0, 0.02, 0.02f},  // 0 is a usable previous time
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.previous << " -> " << c.now);
        EXPECT_EQ(FrameStep(c.previous, c.now), c.step);
    }
    // With a clock beside it, a host time that advances gives exactly the same steps, whatever
    // the clock says.
    for (const Case& c : cases) {
        if (c.previous < 0.0 || c.previous >= c.now) continue;
        for (const double clock : {-1.0, 0.0, 1e6}) {
            EXPECT_EQ(FrameStep(c.previous, c.now, 50.0, clock), c.step);
        }
    }
    EXPECT_EQ(kDefaultFrameStep, 0.016666668f);
    EXPECT_EQ(kMinFrameStep, 0.004166667f);
    EXPECT_EQ(kMaxFrameStep, 0.06666667f);
}

// A host that never sends time (or repeats it, or runs it back) gets the instance clock's
// step instead of 1/60 on every frame, within the same clamps.
TEST(FrameRules, FrameStepFallsBackOnTheInstanceClock) {
    struct Case {
        double previousHost, host, previousClock, clock;
        float step;
        const char* what;
    };
    const Case cases[] = {
        {0.0, 0.0, 10.0, 10.0 + 1.0 / 30.0, static_cast<float>((10.0 + 1.0 / 30.0) - 10.0),
         "never sent, 30 Hz"},
        {0.0, 0.0, 10.0, 10.02, static_cast<float>(10.02 - 10.0), "never sent, 50 Hz"},
        {7.0, 7.0, 10.0, 10.001, 0.004166667f, "repeated, faster than 240 Hz"},
        {7.0, 3.0, 10.0, 12.0, 0.06666667f, "went back, a 2 s stall"},
        {-1.0, 0.0, 10.0, 10.5, 0.016666668f, "no previous frame"},
        {0.0, 0.0, -1.0, 10.0, 0.016666668f, "no previous clock reading"},
        {0.0, 0.0, 10.0, 9.0, 0.016666668f, "a clock that went back"},
        {0.0, 0.0, 10.0, std::nan(""), 0.016666668f, "no usable reading"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(FrameStep(c.previousHost, c.host, c.previousClock, c.clock), c.step);
    }
}

TEST(FrameRules, StabilisedInputSize) {
    struct Case {
        uint32_t hwW, hwH;
        float scale;
        int renderW, renderH;
        TargetSize expected;
    };
    const Case cases[] = {
        {2048, 2048, 0.5f, 960, 540, {960, 540}},        // 1920 x 1080 image, 50% at 1920 x 1080
        {2048, 2048, 1.0f, 1920, 1080, {2048, 2048}},    // full size: the whole allocation
        {640, 360, 0.5f, 960, 540, {640, 360}},          // never larger than the input
        {2048, 2048, 0.999f, 1918, 1079, {2048, 2048}},  // 0.999 is not below 0.999
        {0, 0, 1.0f, 16, 16, {1, 1}},                    // at least 1 x 1
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.hwW << " x " << c.hwH << " scale " << c.scale);
        RenderSize render;
        render.width = c.renderW;
        render.height = c.renderH;
        EXPECT_EQ(StabilisedInputSize(c.hwW, c.hwH, c.scale, render), c.expected);
    }
}

TEST(FrameRules, MaskModeScopeRevealAndStabilisation) {
    struct Case {
        std::optional<float> maskSource, scope;
        float maskMode;
        bool scopeOn;
    };
    const Case cases[] = {
        {nullopt, nullopt, 0.0f, true},  // no parameters: alpha, scope on
        {1.0f, 1.0f, 1.0f, true},        // luma key, "Person"
        {1.0f, 0.0f, 2.0f, false},       // "Full Frame" forces the whole frame
        {0.0f, 0.49f, 2.0f, false},     {0.0f, 0.5f, 0.0f, true},
        {1.0f, nullopt, 1.0f, true},  // no "Scope": no override
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.maskSource.value_or(-1) << " / " << c.scope.value_or(-1));
        EXPECT_EQ(MaskMode(c.maskSource, c.scope), c.maskMode);
        EXPECT_EQ(ScopeOn(c.scope), c.scopeOn);
    }

    // The whole frame where the mask program's int(maskMode + 0.5) is 2, rounding included.
    const std::pair<float, bool> wholeFrame[] = {{2.0f, true},
                                                 {1.5f, true},
                                                 {std::nextafter(1.5f, 0.0f), false},
                                                 {std::nextafter(2.5f, 0.0f), true},
                                                 {2.5f, false},
                                                 {1.0f, false},
                                                 {0.0f, false},
                                                 {-0.7f, false}};
    for (const auto& [mode, expected] : wholeFrame)
        EXPECT_EQ(MaskIsWholeFrame(mode), expected) << mode;

    EXPECT_TRUE(RevealActive(true, 1.0f, 1.0f));
    EXPECT_FALSE(RevealActive(true, 1.0f, 0.001f));  // strictly greater
    EXPECT_TRUE(RevealActive(true, 1.0f, 0.0011f));
    EXPECT_FALSE(RevealActive(true, 0.5f, 1.0f));
    EXPECT_TRUE(RevealActive(true, 1.0f, nullopt));  // "Motion" falls back to 1
    EXPECT_FALSE(RevealActive(true, nullopt, 1.0f));
    EXPECT_FALSE(RevealActive(false, 1.0f, 1.0f));  // effect without the reveal

    EXPECT_FALSE(InputStabilisationRuns(true, 0.001f, false));  // at the threshold: off
    EXPECT_TRUE(InputStabilisationRuns(true, 0.002f, false));
    EXPECT_FALSE(InputStabilisationRuns(false, 0.8f, false));  // "Full Frame"
    EXPECT_TRUE(InputStabilisationRuns(false, 0.0f, true));    // the reveal needs it
}

}  // namespace
