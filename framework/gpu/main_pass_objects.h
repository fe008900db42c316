// The GL objects of the main pass beyond the plugin's own main program and its variants (which
// the program-variant cache holds, framework/gpu/program_cache.h): the small targets and
// programs of the inertia block marks. Owned by FrameResources, so that GL teardown releases
// them with everything else; the output stage decides when they run
// (framework/pipeline/main_variants.h).
//
// Every member function needs the host's GL context current. Construction touches no GL.
#pragma once

#include "sdk/ffglex/fbo.h"
#include "sdk/ffglex/shader.h"
#include "sdk/gl/fx_gl.h"

namespace fx::gpu {

// One slot per combination of switched-off stages: generic inertia (off, taps, field) x blend
// x volume x studio relief x motion reveal. The bound on how many variants an instance can hold.
inline constexpr int kMainVariantSlots = 48;

struct MainPassObjects {
    // The inertia block marks: the hot blocks of the physics field (|D| at or above the rest
    // gate somewhere in an 8 x 8 block), then the marks (hot blocks widened by the taps' reach).
    // GL_RGBA8, ceil(field width / 8) x ceil(field height / 8); made when that size changes.
    ffglex::FFGLShader blockProgram{"inertia blocks"};
    ffglex::FFGLShader markProgram{"inertia marks"};
    GLint blockPhysTex = -1, blockThreshold = -1, markBlockTex = -1, markReach = -1;
    ffglex::FFGLFBO blocks;
    ffglex::FFGLFBO marks;
};

}  // namespace fx::gpu
