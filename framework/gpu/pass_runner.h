// The pass runner: draws one row of a stage's pass table. Every pass goes the same road:
//
//   its target bound for drawing and reading, the viewport its size, the program bound, the
//   fixed-function state of a draw set (gpu::PassScope: scissor, blend, logic op, colour mask,
//   depth, stencil, culling, polygon mode, sRGB conversion off or default), input i on texture
//   unit i with a sampler object of ours (linear or nearest, both clamped to the edge, as the
//   row says), the row's uniforms, the observer told, one screen-quad draw; then every binding
//   is put back, and where GL error checks are on an error left by the pass is reported with
//   the pass's name.
//
// A sampler object on every unit a pass reads means neither a host's sampler objects nor the
// filter and wrap settings of the host's input texture change what a pass reads.
//
// Needs the host's GL context current. No allocation.
#pragma once

#include <array>
#include <initializer_list>

#include "framework/gpu/pass_scope.h"
#include "framework/gpu/passes.h"
#include "framework/gpu/render_target.h"
#include "sdk/ffglex/fbo.h"
#include "sdk/ffglex/scoped_bindings.h"
#include "sdk/ffglex/screen_quad.h"
#include "sdk/ffglex/shader.h"
#include "sdk/gl/fx_gl.h"

namespace fx::gpu {

// How a pass reads one of its inputs.
enum class Sampling : unsigned char {
    kLinear,   // linear filtering, clamped to the edge: how every texture of ours is made
    kNearest,  // nearest, clamped to the edge: where each read lands on a texel's centre
};

// The frame's sampler objects; a name of 0 (a sampler that could not be made) leaves the
// texture's own sampling state in force on that unit.
struct PassSamplers {
    GLuint linear = 0;
    GLuint nearest = 0;
    GLuint Of(Sampling s) const { return s == Sampling::kNearest ? nearest : linear; }
};

// One input slot: the program's sampler uniform (-1: the program does not have it, the texture
// is bound all the same), the texture, how it is read.
struct PassInput {
    GLint location = -1;
    GLuint texture = 0;
    Sampling sampling = Sampling::kLinear;
};

// A pass's inputs by slot (slot i is texture unit i).
struct PassInputs {
    static constexpr int kMax = 4;
    std::array<PassInput, kMax> slots{};
    int count = 0;
    PassInputs() = default;
    PassInputs(std::initializer_list<PassInput> inputs) {
        for (const PassInput& in : inputs) {
            if (count < kMax) slots[static_cast<size_t>(count++)] = in;
        }
    }
};

// Where a pass draws: a framebuffer of ours and its size.
struct PassTarget {
    GLuint framebuffer = 0;
    GLint width = 0;
    GLint height = 0;
    bool Exists() const { return framebuffer != 0 && width > 0 && height > 0; }
};
inline PassTarget TargetOf(const ffglex::FFGLFBO& t) {
    return t.Exists() ? PassTarget{t.GetGLID(), t.GetWidth(), t.GetHeight()} : PassTarget{};
}
inline PassTarget TargetOf(const MultiOutputFramebuffer& t) {
    return t.Exists() ? PassTarget{t.GetGLID(), t.GetWidth(), t.GetHeight()} : PassTarget{};
}

class PassRunner {
  public:
    PassRunner(const ffglex::FFGLScreenQuad& quad, PassObserver& observer, PassSamplers samplers)
        : quad_(quad), observer_(observer), samplers_(samplers) {}

    // Runs `pass` (see the top of this file). Nothing is drawn, and false is returned, when the
    // program is not ready or the target does not exist.
    template <class SetUniforms>
    bool Run(Pass pass, const ffglex::FFGLShader& program, const PassTarget& target,
             const PassInputs& inputs, SetUniforms&& setUniforms) const {
        if (!program.IsReady() || !target.Exists()) return false;
        ffglex::ScopedFBOBinding framebuffer(target.framebuffer);
        ffglex::ScopedViewport viewport(0, 0, target.width, target.height);
        ffglex::ScopedShaderBinding binding(program.GetGLID());
        PassScope scope(PassName(pass), samplers_.linear);
        for (int unit = 0; unit < inputs.count; ++unit) {
            const PassInput& in = inputs.slots[static_cast<size_t>(unit)];
            scope.BindSampler(unit, samplers_.Of(in.sampling));
            scope.Bind(unit, in.texture, in.location);
        }
        setUniforms();
        observer_.PassRuns(pass);
        quad_.Draw();
        return true;
    }

    const PassSamplers& Samplers() const { return samplers_; }
    PassObserver& Observer() const { return observer_; }
    const ffglex::FFGLScreenQuad& Quad() const { return quad_; }

  private:
    const ffglex::FFGLScreenQuad& quad_;
    PassObserver& observer_;
    PassSamplers samplers_;
};

}  // namespace fx::gpu
