/*
 * Turns sizes, times and counters handed in by the caller into target sizes and per-frame
 * decisions. Sizes taken from the host are scaled, rounded, floored and then capped; the pre
 * target settles its row count first and meets the same cap last. Nothing is remembered here, so
 * the caller must store capture times, ring index and bar counter between calls, with a negative
 * time meaning "not yet".
 */
#include "framework/pipeline/output_rules.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace fx::pipeline {
namespace {

int FloorSide(int64_t side) {
    // Targets are far below 2^31 texels a side; the clamp only keeps a wild scale from
    // overflowing int.
    return static_cast<int>(std::clamp<int64_t>(side, kMinTargetSide, 1 << 20));
}

TargetSize ScaledHostSize(int hostWidth, int hostHeight, float scale) {
    const int w = FloorSide(RoundHalfAway(static_cast<double>(hostWidth) * scale));
    const int h = FloorSide(RoundHalfAway(static_cast<double>(hostHeight) * scale));
    return CapToBudget(w, h, kPictureBudget);
}

}  // namespace

TargetSize CapToBudget(int width, int height, double budget) {
    const double ratio = static_cast<double>(width) * static_cast<double>(height) / budget;
    // Written as a negated test so that a NaN ratio also returns the size unchanged.
    if (!(ratio > 1.0)) return {width, height};
    // The area grows with the square of the side, hence the root: 3840 x 2160 against 2073600
    // gives ratio 4, s = 0.5 and 1920 x 1080.
    const double s = 1.0 / std::sqrt(ratio);
    return {FloorSide(static_cast<int64_t>(std::trunc(width * s))),
            FloorSide(static_cast<int64_t>(std::trunc(height * s)))};
}

TargetSize EchoSize(int hostWidth, int hostHeight, float echoScale) {
    return ScaledHostSize(hostWidth, hostHeight, echoScale);
}

TargetSize MemorySize(int hostWidth, int hostHeight, float memoryScale) {
    return ScaledHostSize(hostWidth, hostHeight, memoryScale);
}

TargetSize PreSize(const RenderSize& render, float preScale, double pixelBudget, int fixedWidth,
                   int fixedHeight) {
    // A fixed size is returned as given, past both the floor and the budget.
    if (fixedWidth > 0) return {fixedWidth, fixedHeight};
    const float renderHeight = static_cast<float>(render.height);
    float f = preScale;
    float ph = renderHeight * f;
    // With a 1920 x 1080 render and preScale 0.5, 540 rows are too few, so f becomes 2/3 and the
    // target 1280 x 720 before the budget.
    if (render.unclampedHeight > 720) {
        if (ph < 720.0f) {
            f = 720.0f / renderHeight;
            ph = renderHeight * f;
        }
    } else if (ph < renderHeight) {
        f = 1.0f;
        ph = renderHeight;
    }
    const int pw = FloorSide(RoundHalfAway(static_cast<float>(render.width) * f));
    const int rows = FloorSide(RoundHalfAway(ph));
    return CapToBudget(pw, rows, std::max(kMinPreBudget, pixelBudget));
}

double EchoInterval(std::optional<float> delay, float configuredInterval) {
    if (!delay) return configuredInterval;
    return std::max(static_cast<double>(*delay), kMinDelay);
}

EchoCapture DecideEchoCapture(bool recreated, int echoWidth, double lastCaptureTime, double now,
                              double interval) {
    const double elapsed = now - lastCaptureTime;
    const bool fill =
        recreated || lastCaptureTime < 0.0 || elapsed < 0.0 || elapsed > kEchoRefillPause;
    // Tested before the fill, because targets that failed to be made also count as recreated.
    if (echoWidth <= 0) return EchoCapture::kNone;
    if (fill) return EchoCapture::kFill;
    return elapsed >= interval ? EchoCapture::kTimed : EchoCapture::kNone;
}

int EchoSlot(int ringIndex, int count, int j) {
    const int c = std::max(count, 1);
    const int back = 1 + std::min(j, c - 1);
    // The remainder of a negative number is negative in C++, so c is added back: ringIndex 0,
    // count 4, j 0 gives -1, then slot 3.
    return (((ringIndex - back) % c) + c) % c;
}

MemoryTiming DecideMemoryTiming(double memoryTime, double now, bool reset) {
    const double d = now - memoryTime;
    if (memoryTime < 0.0 || d < 0.0 || d > kMemoryClearPause || reset) {
        return {kDefaultFrameStep, true};
    }
    float step = static_cast<float>(d);
    if (d < 1.0 / 240.0) step = kMinFrameStep;
    if (d > 1.0 / 15.0) step = kMaxFrameStep;
    return {step, false};
}

float NextBarCounter(float counter, float lastPhase, float phase) {
    // A phase going from 0.95 to 0.05 counts a bar (0.45 > 0.05); a small step back from 0.50 to
    // 0.45 does not.
    return lastPhase - 0.5f > phase ? counter + 1.0f : counter;
}

bool PixelsMeetInputTexels(int textureWidth, int textureHeight, float maxU, float maxV,
                           int renderWidth, int renderHeight, bool eightBit) {
    if (!eightBit || textureWidth <= 0 || textureHeight <= 0 || renderWidth <= 0 ||
        renderHeight <= 0) {
        return false;
    }
    // NaN fails both comparisons.
    const double offX = std::abs(static_cast<double>(textureWidth) * maxU - renderWidth);
    // A padded texture can still match: 2048 texels with maxU 0.9375 show 1920, which meets a
    // render width of 1920.
    const double offY = std::abs(static_cast<double>(textureHeight) * maxV - renderHeight);
    return offX < 1e-3 && offY < 1e-3;
}

}  // namespace fx::pipeline
