// The pass runner: draws one row of a stage's pass table. Every pass goes the same road:
//
//   its target bound for drawing and reading (or the host's framebuffer left bound), the
//   viewport its size (or the host's), the program bound, the fixed-function state of a draw set
//   (PassScope: scissor, blend, logic op, colour mask, depth, stencil, culling, polygon mode,
//   sRGB conversion off or default), the target cleared where the row asks, each input on its
//   texture unit with a sampler object of ours (linear or nearest, both clamped to the edge, as
//   the row says), the row's uniforms, the observer told, the draw (one screen-quad draw unless
//   the row makes its own); then every binding is put back, and where GL error checks are on an
//   error left by the pass is reported with the pass's name.
//
// A sampler object on every unit a pass reads means neither a host's sampler objects nor the
// filter and wrap settings of the host's input texture change what a pass reads.
//
// Needs the host's GL context current. No allocation.
#pragma once

#include <array>
#include <initializer_list>
#include <optional>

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

// One input: the program's sampler uniform (-1: the program does not have it, the texture is
// bound all the same), the texture, how it is read, and its texture unit (-1: its place in the
// list).
struct PassInput {
    GLint location = -1;
    GLuint texture = 0;
    Sampling sampling = Sampling::kLinear;
    int unit = -1;
};

// A pass's inputs by slot: at most one per texture unit of the ones a pass may bind.
struct PassInputs {
    static constexpr int kMax = ffglex::ScopedTextureUnits::kCapacity;
    std::array<PassInput, kMax> slots{};
    int count = 0;
    PassInputs() = default;
    PassInputs(std::initializer_list<PassInput> inputs) {
        for (const PassInput& in : inputs) Add(in);
    }
    void Add(const PassInput& in) {
        if (count < kMax) slots[static_cast<size_t>(count++)] = in;
    }
    void Add(int unit, GLint location, GLuint texture, Sampling sampling = Sampling::kLinear) {
        Add(PassInput{location, texture, sampling, unit});
    }
};

// Where a pass draws: a framebuffer of ours (the viewport its size), or the framebuffer bound
// when the pass runs (the host's) over a viewport; optionally cleared to transparent first.
struct PassTarget {
    bool exists = false;
    bool bindFramebuffer = true;
    bool clear = false;
    GLuint framebuffer = 0;
    GLint viewport[4] = {0, 0, 0, 0};
    bool Exists() const { return exists && viewport[2] > 0 && viewport[3] > 0; }
};
inline PassTarget TargetOf(const ffglex::FFGLFBO& t, bool clear = false) {
    PassTarget out;
    out.exists = t.Exists();
    out.clear = clear;
    out.framebuffer = t.GetGLID();
    out.viewport[2] = t.GetWidth();
    out.viewport[3] = t.GetHeight();
    return out;
}
inline PassTarget TargetOf(const MultiOutputFramebuffer& t) {
    PassTarget out;
    out.exists = t.Exists();
    out.framebuffer = t.GetGLID();
    out.viewport[2] = t.GetWidth();
    out.viewport[3] = t.GetHeight();
    return out;
}
// The framebuffer bound when the pass runs, over `viewport` (x, y, width, height).
inline PassTarget BoundTarget(const GLint viewport[4]) {
    PassTarget out;
    out.exists = true;
    out.bindFramebuffer = false;
    for (int k = 0; k < 4; ++k) out.viewport[k] = viewport[k];
    return out;
}

class PassRunner {
  public:
    PassRunner(const ffglex::FFGLScreenQuad& quad, PassObserver& observer, PassSamplers samplers)
        : quad_(quad), observer_(observer), samplers_(samplers) {}

    // Runs `pass` (see the top of this file) with `program` (0: not ready). Nothing is drawn,
    // and false is returned, when there is no program or the target does not exist. `draw`
    // makes the draw (the screen quad's unless given); it gets the pass's scope, to change a
    // unit's sampler between draws.
    template <class SetUniforms>
    bool Run(Pass pass, GLuint program, const PassTarget& target, const PassInputs& inputs,
             SetUniforms&& setUniforms) const {
        return Run(pass, program, target, inputs, setUniforms,
                   [this](PassScope&) { quad_.Draw(); });
    }
    template <class SetUniforms, class Draw>
    bool Run(Pass pass, GLuint program, const PassTarget& target, const PassInputs& inputs,
             SetUniforms&& setUniforms, Draw&& draw) const {
        if (program == 0 || !target.Exists()) return false;
        std::optional<ffglex::ScopedFBOBinding> framebuffer;
        if (target.bindFramebuffer) framebuffer.emplace(target.framebuffer);
        const GLint* vp = target.viewport;
        ffglex::ScopedViewport viewport(vp[0], vp[1], vp[2], vp[3]);
        ffglex::ScopedShaderBinding binding(program);
        PassScope scope(PassName(pass), samplers_.linear);
        if (target.clear) ClearBoundToTransparent();
        for (int k = 0; k < inputs.count; ++k) {
            const PassInput& in = inputs.slots[static_cast<size_t>(k)];
            const int unit = in.unit >= 0 ? in.unit : k;
            scope.BindSampler(unit, samplers_.Of(in.sampling));
            scope.Bind(unit, in.texture, in.location);
        }
        setUniforms();
        observer_.PassRuns(pass);
        draw(scope);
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
