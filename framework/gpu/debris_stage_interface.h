// The contract between the output stage and a debris stage. The framework drives debris only
// through this interface: it never includes the debris stage's internals, and the debris stage
// never includes the frame pipeline. A debris stage may use the framework's public GPU pieces
// (targets, the shared pool, program helpers) and the SDK.
//
// Every member needs the host's GL context current; none allocates or creates a GL object in a
// steady-state frame.
#pragma once

#include "framework/gpu/passes.h"
#include "sdk/ffglex/fbo.h"
#include "sdk/ffglex/screen_quad.h"
#include "sdk/gl/fx_gl.h"

namespace fx::gpu {

class ProgramCache;

// What the frame hands the debris stage after the main pass drew into the debris target.
struct DebrisFrameInputs {
    float frameStep = 1.0f / 60.0f;  // dt of the frame, seconds
    GLuint physics = 0;      // this frame's physics texture: rg body velocity (uv per second)
    GLuint maskField = 0;    // this frame's (stabilised) mask field: r mask, g small, b large blur
    GLuint motionField = 0;  // this frame's motion field (r history); 0 without motion passes
    GLint hostViewport[4] = {0, 0, 0, 0};  // the viewport the host set: x, y, w, h
    // The target holds valid premultiplied colour (rgb <= a) at every texel: the main pass drew
    // only the effect's own result, which effects close with their final guard, and no stage
    // after it (studio relief, motion reveal, brand) changed it.
    bool targetIsPremultiplied = false;
    const ffglex::FFGLScreenQuad* quad = nullptr;  // draws every debris pass
    // The frame's program-variant cache (framework/gpu/program_cache.h), where the stage builds
    // its cheaper program forms beside the main-program variants; nullptr: the stage's own.
    ProgramCache* programs = nullptr;
    PassObserver* observer = nullptr;  // told of each debris pass as it draws (may be null)
};

class DebrisStageInterface {
  public:
    virtual ~DebrisStageInterface() = default;
    // Whether this frame asks for debris (from the parameters; no GL work).
    virtual bool WantedThisFrame() const = 0;
    // Makes what debris needs for the render size and returns the target the main pass draws
    // into (render size, GL_RGBA8; the caller clears it), or nullptr when debris cannot run
    // this frame: the frame then takes another destination.
    virtual const ffglex::FFGLFBO* Setup(int renderWidth, int renderHeight) = 0;
    // After the main pass drew into the target Setup returned, with the host's framebuffer
    // bound again: draws the final frame with the pieces into it, over the host viewport.
    virtual void Render(const DebrisFrameInputs& inputs) = 0;
    // GL teardown: gives back every GL object and pool reference; twice-safe.
    virtual void Clean() = 0;
};

}  // namespace fx::gpu
