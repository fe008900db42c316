// The frame's passes: every pass a frame can run, in the order it runs them, each with its one
// name. The name is what GL error checks report, what the pass timers print and what the
// benchmarks list; a pass's program, inputs, target and the rule that switches it on are its row
// in its stage's pass table (framework/pipeline/analysis_stage.cpp, output_stage.cpp,
// debris/debris_drive.cpp), and the pass runner (pass_runner.h) draws each row. Both live here,
// below the pipeline, so that the debris stage uses them without including the pipeline.
//
// Names are one word (hyphens join the parts) so that the pass-time line "passes ms: name
// value ..." stays a list of pairs.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace fx::gpu {

enum class Pass : int {
    // Analysis stage.
    kInputStabilisation,  // the steadied copy of the input
    kHistoryChanges,      // first of the two history passes (its faithful form)
    kHistory,             // the motion-reveal history
    kMaskMotion,          // the mask and motion passes as one, two outputs
    kMask,
    kBlurHorizontal,
    kBlurVertical,
    kFieldStabilisation,
    kMotion,
    kGradients,      // the gradient prepass of the physics
    kPhysics,        // the physics in one pass, both outputs
    kPhysicsStage0,  // the faithful two-pass physics: spring texture,
    kPhysicsStage1,  // then physics texture
    kLowPass,        // the inertia target
    // Output stage.
    kEchoCapture,
    kPre,
    kState,          // the memory passes (one or more per frame)
    kInertiaBlocks,  // the block marks the main pass's inertia taps read: the hot blocks,
    kInertiaMarks,   // then the marks (both timed as the main pass: TimedAs)
    kMainPrime,      // a newly linked main-program variant's first draw, into a 1 x 1 target
                     // (timed as the main pass: TimedAs)
    kMain,           // the main pass, with the inertia marks it reads
    kBlit,           // a scaled picture over the host viewport
    // Debris stage.
    kDebrisSimulation,
    kDebrisAtlas,
    kDebrisTiles,
    kDebrisRender,
    kCount
};

inline constexpr int kPassCount = static_cast<int>(Pass::kCount);

inline constexpr std::array<std::string_view, kPassCount> kPassNames = {
    "input-stabilisation",
    "history-changes",
    "history",
    "mask-and-motion",
    "mask",
    "blur-horizontal",
    "blur-vertical",
    "field-stabilisation",
    "motion",
    "gradients",
    "physics",
    "physics-stage-0",
    "physics-stage-1",
    "low-pass",
    "echo-capture",
    "pre",
    "state",
    "inertia-blocks",
    "inertia-marks",
    "main-prime",
    "main",
    "blit",
    "debris-simulation",
    "debris-atlas",
    "debris-tiles",
    "debris-render",
};

// The pass's name; "?" for a value outside the table. Every name is a NUL-terminated literal.
constexpr const char* PassName(Pass pass) {
    const int k = static_cast<int>(pass);
    return k >= 0 && k < kPassCount ? kPassNames[static_cast<size_t>(k)].data() : "?";
}

// The pass whose timer covers `pass`: its own, except for the passes that prepare the main pass
// (a main-program variant's priming, which runs on few frames only, and the block marks), which
// count for it, so that the pass-time lines of a run name the same passes.
constexpr Pass TimedAs(Pass pass) {
    switch (pass) {
        case Pass::kInertiaBlocks:
        case Pass::kInertiaMarks:
        case Pass::kMainPrime:
            return Pass::kMain;
        default:
            return pass;
    }
}

// Told of every pass that draws, with its target, program, inputs and uniforms bound, just
// before its draw: pass timers start there, tests look at the bound state there.
class PassObserver {
  public:
    virtual void PassRuns(Pass pass) { (void)pass; }

  protected:
    ~PassObserver() = default;
};

}  // namespace fx::gpu
