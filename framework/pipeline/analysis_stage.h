// The analysis stage of a frame: frame setup, then the passes that reduce the input to the
// body fields every effect of the framework reads (mask field, motion field, physics and spring
// textures, inertia target), optionally replacing the input by a temporally steadied copy.
// The output stage continues from the hand-over this stage fills in.
//
// Runs on the host's render thread with the instance's GL context current, inside the SDK's
// render hook (main program bound, host framebuffer bound). The passes are the rows of one
// table (analysis_stage.cpp), each drawn by the pass runner (framework/gpu/pass_runner.h)
// through bindings that are put back afterwards; the host viewport is restored at the end. A
// steady-state frame allocates nothing and creates no GL object.
#pragma once

#include <cstdint>

#include "abi/ffgl_abi.h"
#include "framework/gpu/frame_resources.h"
#include "framework/gpu/passes.h"
#include "framework/pipeline/frame_rules.h"
#include "sdk/gl/fx_gl.h"

namespace ffglqs {
class Plugin;
}

namespace fx::pipeline {

// Points where the frame calls out: diagnostics (no-ops until they are switched on) and the
// effect's AfterAnalysis hook. PassRuns (gpu::PassObserver) is called for every pass that draws,
// of every stage, just before its draw: the pass timers start the pass's timer there.
class FrameHooks : public gpu::PassObserver {
  public:
    // Once per frame, after the field targets exist, before the render size is decided.
    virtual void SamplePerformance() {}
    // Once per frame at the end of the analysis stage, with the host viewport restored.
    virtual void AfterAnalysis() {}

  protected:
    ~FrameHooks() = default;
};

// What the analysis stage hands to the output stage; valid until the end of the frame.
struct AnalysisHandOver {
    GLuint frameInput = 0;  // texture every later pass samples as the input
    float maxU = 1.0f;      // visible part of the input texture (also of a steadied copy)
    float maxV = 1.0f;
    int fieldHeight = 16;
    float fieldTexelX = kFieldTexelX;
    float fieldTexelY = 1.0f / 16.0f;
    GLint hostViewport[4] = {0, 0, 0, 0};  // x, y, width, height as the host set it
    float renderScale = 1.0f;
    RenderSize renderSize;
    bool inertiaPreFilter = false;
    float frameStep = kDefaultFrameStep;  // seconds, this frame's dt
    // Parameter-derived values.
    float maskMode = 0.0f;
    float lumaKey = 0.12f;
    float edgeSmooth = 0.8f;
    float blendFloor = 0.28f;
    float inertia = 1.0f;
    bool scopeOn = true;
    bool revealActive = false;
    bool inputStabilised = false;  // frameInput is the steadied copy
    bool historyUpdated = false;
    // What decides the frame's forms, worked out once before the first pass.
    gpu::FrameFacts facts;
    // Newest content (texture names; 0 where the target does not exist).
    GLuint stabilisedField = 0;
    GLuint smallBlur = 0;    // its g channel alone
    GLuint motionField = 0;  // 0 also where the motion pass did not run this frame
    GLuint physics = 0;
    GLuint historyField = 0;
    GLuint inertiaTarget = 0;
};

// Test seam: the clock (seconds, never negative, never going back) the frame step falls back on
// when the host time does not advance. nullptr (the default) is the platform's monotonic clock.
// Not for plugin code; set it only while no other thread renders.
using MonotonicClock = double (*)();
void SetFrameClockForTesting(MonotonicClock clock) noexcept;

// Whether the motion field is read this frame: by the effect's own programs, or by the debris
// simulation when the frame draws debris. A pass whose output nothing reads does not run.
bool MotionFieldRead(const gpu::FrameworkConfig& config, bool debrisWanted);

// Fills the facts of the host's input texture (its level 0's size and whether it is 8-bit).
void LearnInputTexture(gpu::FrameFacts& facts, GLuint texture);

// Runs frame setup and the analysis passes for `frame` with the instance's configuration
// (its features, and the parameters it resolved). `plugin` supplies the host time and the
// setup viewport, and its screen quad draws every pass. `debrisWanted`: the frame is to draw
// debris (the debris stage wants it), whose simulation reads the motion field.
// Where the motion passes exist and the motion field is read, the mask pass is also the motion
// pass (one pass with two outputs) unless the faithful form is selected; where it is not read
// the motion pass does not run, and its history starts afresh (cleared, warming up) on the
// next frame that reads it.
// Returns the FFGL failure code without drawing, and without leaving a GL error behind, when
// the host passed no input texture, a texture name the current context does not know, an
// allocation larger than GL_MAX_TEXTURE_SIZE, or the field targets cannot be made; success
// otherwise.
uint32_t RunAnalysis(gpu::FrameResources& resources, const gpu::FrameworkConfig& config,
                     const ffglqs::Plugin& plugin, const ffgl::ProcessOpenGLStruct& frame,
                     FrameHooks& hooks, AnalysisHandOver& out, bool debrisWanted = false);

}  // namespace fx::pipeline
