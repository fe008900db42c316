/*
 * Turns plain numbers into a frame's sizes, time step, decay factors and on/off decisions, holding
 * no state. Results chain together: a render scale goes into ComputeRenderSize, whose result in
 * turn caps StabilisedInputSize, and a frame step feeds the exponents of BlendFloor and
 * TrailDecay. Several tests are written so that a value that is not a number falls on a chosen
 * side, so turning a comparison round can change the result even where it looks equivalent.
 */
#include "framework/pipeline/frame_rules.h"

#include <algorithm>
#include <cmath>

#include "framework/gpu/program_constants.h"

namespace fx::pipeline {

int64_t RoundHalfAway(double value) {
    return static_cast<int64_t>(std::llround(value));  // llround rounds halves away from zero
}

int FieldHeight(uint32_t setupWidth, uint32_t setupHeight, int maxTextureSize) {
    // A zero side counts as 1, which also keeps the division defined. A 1920 x 1080 viewport gives
    // 1080 * 480 / 1920 = 270 rows.
    const double w = std::max<uint32_t>(1, setupWidth);
    const double h = std::max<uint32_t>(1, setupHeight);
    const int64_t rows = RoundHalfAway(h * 480.0 / w);
    // The outer max keeps the upper bound from dropping below 16, because std::clamp requires its
    // low bound not to exceed its high one.
    const int most = std::max(16, std::min(kMaxFieldHeight, maxTextureSize));
    return static_cast<int>(std::clamp<int64_t>(rows, 16, most));
}

bool InputRecordUsable(uint32_t hardwareWidth, uint32_t hardwareHeight, int maxTextureSize) {
    const auto most = static_cast<uint32_t>(std::max(maxTextureSize, 1));
    return hardwareWidth <= most && hardwareHeight <= most;
}

float RenderScale(std::optional<float> renderScaleParam, int hostWidth, int hostHeight) {
    const float value = renderScaleParam.value_or(0.0f);
    // Infinity and NaN become 0, the automatic choice, before llround could see them. 2.4 rounds
    // to 2 and gives 0.75.
    const int64_t k = std::isfinite(value) ? RoundHalfAway(value) : 0;
    if (k == 1) return 1.0f;
    if (k == 2) return 0.75f;
    if (k == 3) return 0.5f;
    const double pixels = static_cast<double>(hostWidth) * static_cast<double>(hostHeight);
    // Guards the division against an empty host size. For 7680 x 4320 the root is sqrt(0.25) =
    // 0.5; for 4096 x 2160 it is about 0.97, not below 0.92, so the scale stays 1.
    if (pixels > 1.0) {
        const double root = std::sqrt(8294400.0 / pixels);
        if (root < 0.92) return static_cast<float>(root);
    }
    return 1.0f;
}

RenderSize ComputeRenderSize(int hostWidth, int hostHeight, float renderScale) {
    RenderSize size;
    const int64_t w = RoundHalfAway(static_cast<double>(hostWidth) * renderScale);
    const int64_t h = RoundHalfAway(static_cast<double>(hostHeight) * renderScale);
    size.width = static_cast<int>(std::max<int64_t>(16, w));
    size.height = static_cast<int>(std::max<int64_t>(16, h));
    // Kept from before the floor: a host height of 20 at scale 0.5 gives height 16 but
    // unclampedHeight 10.
    size.unclampedHeight = h;
    return size;
}

bool InertiaPreFilter(bool genericInertia, int renderWidth, int renderHeight) {
    return genericInertia &&
           static_cast<double>(renderWidth) * static_cast<double>(renderHeight) > 4000000.0;
}

float BlendFloor(float edgeSmooth, float previousStep) {
    // Inside 0..1 the value is used as it is, so the floor is exactly what it always was.
    const float es = edgeSmooth > 0.0f ? std::min(edgeSmooth, 1.0f) : 0.0f;
    // With es 0.8 and a step of 1/60 the base is 0.72 and the exponent 1, so the floor is 0.28. A
    // step of 1/30 squares the base and gives about 0.48, which keeps the smoothing even over
    // time.
    const float base = 0.9f * es;
    const float exponent = 60.0f * previousStep;
    return static_cast<float>(1.0 -
                              std::pow(static_cast<double>(base), static_cast<double>(exponent)));
}

float TrailDecay(float motionDecay, float previousStep) {
    float c = motionDecay;
    if (!(c >= 0.0f)) c = 0.0f;  // negative (and NaN) give no trail at all
    // Staying below 1 makes every trail fade in the end. A decay of 0.9 over a step of 1/30
    // becomes 0.81.
    if (c > 0.999f) c = 0.999f;
    const float exponent = 60.0f * previousStep;
    return static_cast<float>(std::pow(static_cast<double>(c), static_cast<double>(exponent)));
}

float HistoryThreshold(float motionSens) {
    return 0.14f - 0.11f * motionSens;
}

namespace {
float ClampedStep(double d) {
    if (d < 1.0 / 240.0) return kMinFrameStep;
    if (d > 1.0 / 15.0) return kMaxFrameStep;
    return static_cast<float>(d);
}
}  // namespace

float FrameStep(double previousHostTime, double now) {
    // Equal times count as unusable too, since they would give a step of zero.
    if (previousHostTime < 0.0 || previousHostTime >= now) return kDefaultFrameStep;
    return ClampedStep(now - previousHostTime);
}

float FrameStep(double previousHostTime, double hostNow, double previousClock, double clockNow) {
    // Tested before the clock, so a first frame gets the default even if clock readings exist.
    // Later, a host time stuck at 5.0 while the clock goes from 10.00 to 10.02 gives a step of
    // 0.02.
    if (previousHostTime < 0.0) return kDefaultFrameStep;
    if (previousHostTime < hostNow) return FrameStep(previousHostTime, hostNow);
    // Not a number on either side fails both tests below and gives the default.
    if (!(previousClock >= 0.0) || !(clockNow >= previousClock)) return kDefaultFrameStep;
    return ClampedStep(clockNow - previousClock);
}

TargetSize StabilisedInputSize(uint32_t hardwareWidth, uint32_t hardwareHeight, float renderScale,
                               const RenderSize& renderSize) {
    // Allocations beyond what GL can make are refused by target creation anyway.
    constexpr uint32_t kLargest = 1u << 20;
    // Clamped while still unsigned, so the cast to int cannot overflow.
    TargetSize size{static_cast<int>(std::clamp<uint32_t>(hardwareWidth, 1, kLargest)),
                    static_cast<int>(std::clamp<uint32_t>(hardwareHeight, 1, kLargest))};
    if (renderScale < 0.999f) {
        // Each side is capped on its own, and an input already smaller than the render size keeps
        // its size.
        size.width = std::min(size.width, renderSize.width);
        size.height = std::min(size.height, renderSize.height);
    }
    return size;
}

bool ScopeOn(std::optional<float> scope) {
    return !scope.has_value() || *scope >= gpu::kOptionOn;
}

float MaskMode(std::optional<float> maskSource, std::optional<float> scope) {
    if (scope.has_value() && *scope < gpu::kOptionOn)
        return static_cast<float>(gpu::kMaskModeWholeFrame);
    return maskSource.value_or(0.0f);
}

bool MaskIsWholeFrame(float maskMode) {
    // Mirrors the truncation without casting: 1.5 becomes 2.0 and counts as whole frame, while 2.5
    // becomes 3.0 and does not.
    const float rounded = maskMode + 0.5f;
    constexpr auto whole = static_cast<float>(gpu::kMaskModeWholeFrame);
    return rounded >= whole && rounded < whole + 1.0f;
}

bool RevealActive(bool motionReveal, std::optional<float> motionMode, std::optional<float> motion) {
    if (!motionReveal) return false;
    // The fallbacks differ on purpose of the result: a missing mode leaves the reveal off, a
    // missing amount does not block it.
    return motionMode.value_or(0.0f) > gpu::kOptionOn && motion.value_or(1.0f) > gpu::kStageOn;
}

bool InputStabilisationRuns(bool scopeOn, float edgeSmooth, bool revealActive) {
    return (scopeOn && edgeSmooth > 0.001f) || revealActive;
}

}  // namespace fx::pipeline
