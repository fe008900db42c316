// Render targets as the framework makes them: the SDK's FFGLFBO (one RGBA texture, linear
// filtering, clamp to edge, on one framebuffer) with the framework's habits around it — always
// released before it is made again, cleared to 0 with the host's viewport put back — and a
// creation seam so tests can make creation fail without touching the SDK.
//
// Every function needs the host's GL context current.
#pragma once

#include "sdk/ffglex/fbo.h"
#include "sdk/gl/fx_gl.h"

namespace fx::gpu {

// Releases `target` (if it exists) and creates it at width x height in `format` (GL_RGBA8,
// GL_RGBA16F or GL_RGBA32F). False when creation fails; the target does not exist then.
bool RecreateTarget(ffglex::FFGLFBO& target, int width, int height, GLenum format);

// Clears the colour of the whole bound draw framebuffer to (0, 0, 0, 0) and puts the clear
// colour in force back: the one clear every pass uses (no scissor is ever set).
void ClearBoundToTransparent();

// Clears the whole target to (0, 0, 0, 0): binds it (scoped), viewport = its size, clears the
// colour buffer; the framebuffer bindings, viewport and clear colour in force are restored.
void ClearTarget(const ffglex::FFGLFBO& target);

// Test seam: when set, every target creation first asks the hook; a false answer makes that
// creation fail as a GL failure would. nullptr (the default) creates normally. Not for plugin
// code; set it only while no other thread renders.
using CreationHook = bool (*)(int width, int height, GLenum format);
void SetCreationHookForTesting(CreationHook hook) noexcept;

}  // namespace fx::gpu
