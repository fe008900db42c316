// The sizing and timing rules of a frame, as pure functions: no GL, no state. The analysis
// stage computes every per-frame value through these, so each rule is tested on its own.
//
// Rounding is to the nearest integer with halves away from zero. Sizes are in pixels (texels
// for the field), times in seconds.
#pragma once

#include <cstdint>
#include <optional>

namespace fx::pipeline {

// The working field is always this many texels wide, whatever the output size.
inline constexpr int kFieldWidth = 480;
// 1/480 as the float every field-sized pass sends in fieldTexel.x.
inline constexpr float kFieldTexelX = 1.0f / 480.0f;

// Frame step used when there is no usable previous host time, and its clamps.
inline constexpr float kDefaultFrameStep = 1.0f / 60.0f;  // 0.016666668
inline constexpr float kMinFrameStep = 1.0f / 240.0f;     // 0.004166667
inline constexpr float kMaxFrameStep = 1.0f / 15.0f;      // 0.06666667

// Nearest integer, halves away from zero.
int64_t RoundHalfAway(double value);

// The field never has more rows than this: four times its width (a layer four times taller
// than wide). Taller layers are analysed at this height, so the analysis cost stays
// independent of the output however narrow the layer is.
inline constexpr int kMaxFieldHeight = 4 * kFieldWidth;

// Field height for the setup viewport: max(16, round(max(1, h) * 480 / max(1, w))), at most
// kMaxFieldHeight and at most `maxTextureSize` (the context's GL_MAX_TEXTURE_SIZE; GL
// guarantees far more than 16).
int FieldHeight(uint32_t setupWidth, uint32_t setupHeight, int maxTextureSize = kMaxFieldHeight);

// Whether an input record's allocation can exist in a context whose GL_MAX_TEXTURE_SIZE is
// `maxTextureSize`: neither side above it (0 counts as 1, as everywhere else).
bool InputRecordUsable(uint32_t hardwareWidth, uint32_t hardwareHeight, int maxTextureSize);

// Render scale from the "Render_Scale" value (absent = "Auto"): round to 1 "Full" = 1.0,
// 2 "75%" = 0.75, 3 "50%" = 0.5; anything else is automatic: sqrt(3840*2160 / pixels) when
// that is below 0.92 (outputs above about 9.8 megapixels), else 1.0.
float RenderScale(std::optional<float> renderScaleParam, int hostWidth, int hostHeight);

struct RenderSize {
    int width = 16;
    int height = 16;
    int64_t unclampedHeight = 0;  // round(host height * scale) before the floor of 16
};
RenderSize ComputeRenderSize(int hostWidth, int hostHeight, float renderScale);

// True when the displacement low-pass runs once at field size: generic inertia is on and the
// render size has more than 4,000,000 pixels (product in double).
bool InertiaPreFilter(bool genericInertia, int renderWidth, int renderHeight);

// Blend floor of both stabilisations: 1 - (0.9 * es)^(60 * previousStep), the power taken in
// double from the two float products. es = 0 gives 1 (no smoothing). es is first clamped to
// its range 0..1 (not a number counts as 0), so that a host's out-of-range value never makes
// the floor negative or not a number.
float BlendFloor(float edgeSmooth, float previousStep);

// Per-frame decay of the motion and history trails: c^(60 * previousStep) with c clamped to
// 0..0.999 (negative gives 0), the power in double, sent as float.
float TrailDecay(float motionDecay, float previousStep);

// History change threshold: 0.14 - 0.11 * sensitivity.
float HistoryThreshold(float motionSens);

// Frame step from the host time: 1/60 when there is no usable previous time (negative, or not
// before `now`), else now - previous clamped to 1/240 .. 1/15, as float.
float FrameStep(double previousHostTime, double now);

// The frame step of a frame, from the host time and the instance's own monotonic clock
// (seconds from any origin). While the host time advances it is FrameStep(previousHostTime,
// hostNow) exactly. When there was a previous frame (previousHostTime not negative) but the
// host time stood still or went back, as with a host that never sends time, the step is the
// clock's advance clamped to 1/240 .. 1/15 instead, so the physics and every decay keep real
// time at any frame rate. 1/60 when there is no previous frame or no usable clock reading.
float FrameStep(double previousHostTime, double hostNow, double previousClock, double clockNow);

// Size of the stabilised input and history targets: the input's allocation (at least 1 x 1),
// capped by the render size when the output renders below full size (scale < 0.999).
struct TargetSize {
    int width = 0;
    int height = 0;
    bool operator==(const TargetSize&) const = default;
};
TargetSize StabilisedInputSize(uint32_t hardwareWidth, uint32_t hardwareHeight, float renderScale,
                               const RenderSize& renderSize);

// "Scope" below 0.5 ("Full Frame") turns the scope off; an effect without "Scope" counts as on.
bool ScopeOn(std::optional<float> scope);

// Mask mode sent to the mask program: "Mask_Source" (absent: 0 alpha), forced to 2 (whole frame)
// when "Scope" exists and is below 0.5.
float MaskMode(std::optional<float> maskSource, std::optional<float> scope);
// Whether the mask program, given `maskMode`, makes the whole frame body (mask 1 at every texel):
// the mode it computes, int(maskMode + 0.5) in float, is 2.
bool MaskIsWholeFrame(float maskMode);

// Motion reveal is active when the effect has it and "Motion_Mode" > 0.5 and "Motion" > 0.001
// (fallbacks 0 and 1; the parameters are not consulted when the effect lacks the reveal).
bool RevealActive(bool motionReveal, std::optional<float> motionMode, std::optional<float> motion);

// Whether the input stabilisation runs: (scope on and es > 0.001) or reveal active.
bool InputStabilisationRuns(bool scopeOn, float edgeSmooth, bool revealActive);

}  // namespace fx::pipeline
