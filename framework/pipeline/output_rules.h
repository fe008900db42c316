// The sizing, timing and ordering rules of the output stage, as pure functions: no GL, no
// state. The output stage computes every per-frame decision through these.
//
// Sizes are in pixels, times in seconds. Rounding is to the nearest integer with halves away
// from zero; budget scaling truncates toward zero; every side has a floor of 8.
#pragma once

#include <optional>

#include "framework/pipeline/frame_rules.h"

namespace fx::pipeline {

// Echo and memory targets never hold more pixels than a 1920 x 1080 picture.
inline constexpr double kPictureBudget = 2073600.0;
// The pre target's pixel budget is never below this.
inline constexpr double kMinPreBudget = 4096.0;
// Smallest side of an echo, pre or memory target.
inline constexpr int kMinTargetSide = 8;
// Four echo targets exist at most.
inline constexpr int kMaxEchoes = 4;
// Below this many seconds between captures an interval from "Delay" is raised.
inline constexpr double kMinDelay = 0.02;
// A pause longer than this refills the whole echo ring.
inline constexpr double kEchoRefillPause = 1.5;
// A pause longer than this clears the effect memory.
inline constexpr double kMemoryClearPause = 1.0;

// Scales (w, h) down uniformly, keeping the aspect, when w * h exceeds `budget` (double
// arithmetic): each side is truncated after scaling and floored at 8.
TargetSize CapToBudget(int width, int height, double budget);

// Echo targets: round(host size * echo scale), floored at 8, capped at the picture budget.
TargetSize EchoSize(int hostWidth, int hostHeight, float echoScale);

// Memory targets: round(host size * memory scale), floored at 8, capped at the picture budget.
TargetSize MemorySize(int hostWidth, int hostHeight, float memoryScale);

// The pre target. Before the budget it has at least 720 rows when the render height is above
// 720 (judged on the unclamped rounded height), and at least the render size otherwise; the
// budget is max(4096, pixelBudget). A fixed size (fixedWidth > 0) replaces all of it.
TargetSize PreSize(const RenderSize& render, float preScale, double pixelBudget, int fixedWidth,
                   int fixedHeight);

// Seconds between timed echo captures: "Delay" raised to at least 0.02 when the effect has a
// "Delay" parameter, else the configured interval unchanged.
double EchoInterval(std::optional<float> delay, float configuredInterval);

// What the echo capture does this frame.
enum class EchoCapture {
    kNone,   // nothing drawn
    kFill,   // every slot gets this frame and the ring starts over at 0
    kTimed,  // one slot, the ring index, gets this frame and the ring moves on
};
// `recreated` says the targets were (re)made this frame. A capture needs targets (width > 0);
// the ring is filled after a re-creation, on the first capture, when host time ran backwards
// or after a pause above 1.5 s; otherwise a slot is written once `interval` has passed.
EchoCapture DecideEchoCapture(bool recreated, int echoWidth, double lastCaptureTime, double now,
                              double interval);

// The echo slot bound as echoTex<j> (j = 0..3) for a ring of `count` (>= 1) whose next write
// goes to `ringIndex`: the newest capture first, each next one older, the oldest repeated past
// count - 1.
int EchoSlot(int ringIndex, int count, int j);

// The memory timing of one frame.
struct MemoryTiming {
    float step = kDefaultFrameStep;  // stateDt
    bool clear = false;              // clear both memory targets before the passes
};
// Starts over (step 1/60, clear) when there was no update yet, host time ran backwards, the
// pause exceeds 1 s or the targets were just made; otherwise the step is the time since the
// last update clamped to 1/240 .. 1/15.
MemoryTiming DecideMemoryTiming(double memoryTime, double now, bool reset);

// The bar counter after the main pass saw `phase`: one more when the phase dropped by more
// than half a bar since `lastPhase` (a wrap of the host's bar).
float NextBarCounter(float counter, float lastPhase, float phase);

// True when the main pass's pixels meet the input's texels one to one: a texture of
// textureWidth x textureHeight texels, of which maxU x maxV shows the picture, drawn into
// renderWidth x renderHeight pixels (within a thousandth of a texel over the whole picture).
// Every pixel's own place is then a texel's centre, where nearest sampling reads what linear
// sampling reads, given 8-bit colour (`eightBit`): linear filtering weighs neighbours in steps
// of 1/256 of a texel, so a coordinate a float rounding off the centre still reads the centre
// texel alone, while a float texture would weigh the neighbour by that rounding.
bool PixelsMeetInputTexels(int textureWidth, int textureHeight, float maxU, float maxV,
                           int renderWidth, int renderHeight, bool eightBit);

}  // namespace fx::pipeline
