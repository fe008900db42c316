// Scoped GL bindings and the guard that holds the host's state for one call.
//
// HostStateGuard, made at each entry that touches GL (GL initialisation, a frame, GL teardown),
// reads every piece of state the plugin may change in one block and writes it all back when
// the call ends, on every exit path. While one is alive on a thread it also remembers what the
// plugin has set since (TrackedGLState), so the scoped bindings below read the value they put
// back from there instead of asking GL: a frame makes no state query beyond the guard's block.
// Outside a guard each binding saves itself with a query, as a stand-alone guard of one item.
//
// ApplyPassDrawState sets the fixed-function state a pass's draw depends on (scissor, blend,
// logic op, colour mask, depth, stencil, culling, polygon mode, sRGB conversion) so that no
// state a host left behind changes our pictures.
//
// All need the host's GL context current for their whole lifetime. Not copyable or movable:
// they are stack guards.
#pragma once

#include "sdk/gl/fx_gl.h"

namespace ffglex {

// What the plugin has set since the innermost guard began (the host's values until it sets
// them). Units: the first kUnits texture units, the only ones the plugin binds under a guard.
struct TrackedGLState {
    static constexpr int kUnits = 16;
    GLuint drawFramebuffer = 0, readFramebuffer = 0;
    GLint viewport[4] = {0, 0, 0, 0};
    GLint scissorBox[4] = {0, 0, 0, 0};
    GLuint program = 0, vertexArray = 0, arrayBuffer = 0, pixelUnpackBuffer = 0;
    // The program the host had current: it may have deleted it while current, and then GL
    // deletes it once we bind another, so it is never bound again before the guard checks it.
    GLuint hostProgram = 0;
    GLenum activeTexture = GL_TEXTURE0;
    GLuint texture2D[kUnits] = {};
    GLuint sampler[kUnits] = {};
    bool scissorTest = false, blend = false, logicOp = false, depthTest = false,
         stencilTest = false, cullFace = false, framebufferSrgb = false, programPointSize = false;
    GLenum logicOpMode = GL_COPY;
    GLboolean colourMask[4] = {GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE};
    GLenum polygonMode = GL_FILL;
    GLfloat clearColour[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    GLint maxTextureSize = 0;

    // The tracked flag of a capability the guard holds; nullptr for any other.
    bool* Capability(GLenum capability);
};

// The state of the guard alive on this thread; nullptr when none is.
TrackedGLState* TrackedState() noexcept;

// The host's state for one call (see the top of this file). Nested guards on one thread are
// inert: the outermost holds the state. While it lives GL_PIXEL_UNPACK_BUFFER is unbound (our
// uploads read client memory, not a buffer of the host's) and texture unit 0 is active.
class HostStateGuard {
  public:
    HostStateGuard();
    ~HostStateGuard();
    HostStateGuard(const HostStateGuard&) = delete;
    HostStateGuard& operator=(const HostStateGuard&) = delete;
    bool Active() const { return active_; }

  private:
    bool active_ = false;
    TrackedGLState host_;
    TrackedGLState current_;
};

// Sets the fixed-function state of a pass's draw, leaving alone what is already so: scissor
// test off, blending off, the logic op off (on with `logicOp` when a pass asks for one), all
// colour channels written, depth and stencil tests off, no culling, polygons filled, no sRGB
// conversion. Needs a guard: the guard puts the host's values back.
void ApplyPassDrawState(bool logicOpOn = false, GLenum logicOpMode = GL_COPY);

// Tracked setters for state the plugin changes outside a scoped binding.
void SetViewport(GLint x, GLint y, GLsizei width, GLsizei height);
void BindFramebuffer(GLuint framebuffer);  // draw and read
void UseProgram(GLuint program);
void SetClearColour(GLfloat r, GLfloat g, GLfloat b, GLfloat a);
// The viewport in force (tracked under a guard, else asked).
void CurrentViewport(GLint out[4]);
// GL_MAX_TEXTURE_SIZE, asked once per guard.
GLint MaxTextureSize();

namespace detail {
inline GLint GetInt(GLenum pname) {
    GLint v = 0;
    glGetIntegerv(pname, &v);
    return v;
}
// The query that reports the binding of a texture target on the active unit.
inline GLenum TextureBindingQuery(GLenum target) {
    return target == GL_TEXTURE_RECTANGLE ? GL_TEXTURE_BINDING_RECTANGLE : GL_TEXTURE_BINDING_2D;
}
// The tracked 2D binding of the active unit, or nullptr when it is not tracked.
inline GLuint* TrackedTexture2D(TrackedGLState* s, GLenum target) {
    if (s == nullptr || target != GL_TEXTURE_2D) return nullptr;
    const GLenum unit = s->activeTexture - GL_TEXTURE0;
    return unit < static_cast<GLenum>(TrackedGLState::kUnits) ? &s->texture2D[unit] : nullptr;
}
}  // namespace detail

#define FFGLEX_NO_COPY(Type)    \
    Type(const Type&) = delete; \
    Type& operator=(const Type&) = delete

// Binds `texture` to `target` (GL_TEXTURE_2D or GL_TEXTURE_RECTANGLE) on the active unit;
// restores the previous binding of that unit. The active unit must not change in between.
class ScopedTextureBinding {
  public:
    ScopedTextureBinding(GLenum target, GLuint texture)
        : target_(target), tracked_(detail::TrackedTexture2D(TrackedState(), target)) {
        previous_ = tracked_ != nullptr
                        ? *tracked_
                        : static_cast<GLuint>(detail::GetInt(detail::TextureBindingQuery(target)));
        glBindTexture(target_, texture);
        if (tracked_ != nullptr) *tracked_ = texture;
    }
    ~ScopedTextureBinding() {
        glBindTexture(target_, previous_);
        if (tracked_ != nullptr) *tracked_ = previous_;
    }
    FFGLEX_NO_COPY(ScopedTextureBinding);

  private:
    GLenum target_;
    GLuint* tracked_;
    GLuint previous_ = 0;
};

class Scoped2DTextureBinding : public ScopedTextureBinding {
  public:
    explicit Scoped2DTextureBinding(GLuint texture)
        : ScopedTextureBinding(GL_TEXTURE_2D, texture) {}
};

// Makes texture unit `unit` (0-based) active; restores the previously active unit.
class ScopedActiveTextureUnit {
  public:
    explicit ScopedActiveTextureUnit(GLuint unit) : tracked_(TrackedState()) {
        previous_ = tracked_ != nullptr ? tracked_->activeTexture
                                        : static_cast<GLenum>(detail::GetInt(GL_ACTIVE_TEXTURE));
        Set(GL_TEXTURE0 + unit);
    }
    ~ScopedActiveTextureUnit() { Set(previous_); }
    FFGLEX_NO_COPY(ScopedActiveTextureUnit);

  private:
    void Set(GLenum unit) {
        glActiveTexture(unit);
        if (tracked_ != nullptr) tracked_->activeTexture = unit;
    }
    TrackedGLState* tracked_;
    GLenum previous_ = GL_TEXTURE0;
};

// Binds a framebuffer for drawing and reading (or only one of them); restores both previous
// bindings, which may have been different framebuffers.
class ScopedFBOBinding {
  public:
    enum class Bind { DrawAndRead, DrawOnly, ReadOnly };
    explicit ScopedFBOBinding(GLuint framebuffer, Bind which = Bind::DrawAndRead)
        : tracked_(TrackedState()) {
        if (tracked_ != nullptr) {
            previousDraw_ = tracked_->drawFramebuffer;
            previousRead_ = tracked_->readFramebuffer;
        } else {
            previousDraw_ = static_cast<GLuint>(detail::GetInt(GL_DRAW_FRAMEBUFFER_BINDING));
            previousRead_ = static_cast<GLuint>(detail::GetInt(GL_READ_FRAMEBUFFER_BINDING));
        }
        Set(which != Bind::ReadOnly ? framebuffer : previousDraw_,
            which != Bind::DrawOnly ? framebuffer : previousRead_);
    }
    ~ScopedFBOBinding() { Set(previousDraw_, previousRead_); }
    FFGLEX_NO_COPY(ScopedFBOBinding);

  private:
    void Set(GLuint draw, GLuint read) {
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, draw);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, read);
        if (tracked_ != nullptr) {
            tracked_->drawFramebuffer = draw;
            tracked_->readFramebuffer = read;
        }
    }
    TrackedGLState* tracked_;
    GLuint previousDraw_ = 0;
    GLuint previousRead_ = 0;
};

// Makes `program` current; restores the previous program, or 0 if that program was deleted
// meanwhile (binding a deleted name would raise a GL error in the host's context). Under a
// guard the host's own program comes back only at the guard's end, which checks it.
class ScopedShaderBinding {
  public:
    explicit ScopedShaderBinding(GLuint program) : tracked_(TrackedState()) {
        previous_ = tracked_ != nullptr ? tracked_->program
                                        : static_cast<GLuint>(detail::GetInt(GL_CURRENT_PROGRAM));
        glUseProgram(program);
        if (tracked_ != nullptr) tracked_->program = program;
    }
    ~ScopedShaderBinding() {
        if (tracked_ != nullptr) {
            const GLuint back = previous_ == tracked_->hostProgram ? 0 : previous_;
            glUseProgram(back);
            tracked_->program = back;
        } else {
            glUseProgram(previous_ != 0 && glIsProgram(previous_) ? previous_ : 0);
        }
    }
    FFGLEX_NO_COPY(ScopedShaderBinding);

  private:
    TrackedGLState* tracked_;
    GLuint previous_ = 0;
};

// Binds a vertex array object; restores the previous one.
class ScopedVAOBinding {
  public:
    explicit ScopedVAOBinding(GLuint vao) : tracked_(TrackedState()) {
        previous_ = tracked_ != nullptr
                        ? tracked_->vertexArray
                        : static_cast<GLuint>(detail::GetInt(GL_VERTEX_ARRAY_BINDING));
        Set(vao);
    }
    ~ScopedVAOBinding() { Set(previous_); }
    FFGLEX_NO_COPY(ScopedVAOBinding);

  private:
    void Set(GLuint vao) {
        glBindVertexArray(vao);
        if (tracked_ != nullptr) tracked_->vertexArray = vao;
    }
    TrackedGLState* tracked_;
    GLuint previous_ = 0;
};

// Binds a buffer to GL_ARRAY_BUFFER; restores the previous one.
class ScopedArrayBufferBinding {
  public:
    explicit ScopedArrayBufferBinding(GLuint buffer) : tracked_(TrackedState()) {
        previous_ = tracked_ != nullptr
                        ? tracked_->arrayBuffer
                        : static_cast<GLuint>(detail::GetInt(GL_ARRAY_BUFFER_BINDING));
        Set(buffer);
    }
    ~ScopedArrayBufferBinding() { Set(previous_); }
    FFGLEX_NO_COPY(ScopedArrayBufferBinding);

  private:
    void Set(GLuint buffer) {
        glBindBuffer(GL_ARRAY_BUFFER, buffer);
        if (tracked_ != nullptr) tracked_->arrayBuffer = buffer;
    }
    TrackedGLState* tracked_;
    GLuint previous_ = 0;
};

// Sets the viewport; restores the previous one.
class ScopedViewport {
  public:
    ScopedViewport(GLint x, GLint y, GLsizei width, GLsizei height) {
        CurrentViewport(previous_);
        SetViewport(x, y, width, height);
    }
    ~ScopedViewport() { SetViewport(previous_[0], previous_[1], previous_[2], previous_[3]); }
    FFGLEX_NO_COPY(ScopedViewport);

  private:
    GLint previous_[4] = {0, 0, 0, 0};
};

// Limits drawing to a box: enables the scissor test with that box. Restores the test's state
// and the previous box. Under a guard the scissor test is ours (off at every pass), so a
// host's box never limits our draws.
class ScopedScissor {
  public:
    ScopedScissor(GLint x, GLint y, GLsizei width, GLsizei height);
    ~ScopedScissor();
    FFGLEX_NO_COPY(ScopedScissor);

  private:
    TrackedGLState* tracked_;
    bool wasEnabled_ = false;
    GLint previous_[4] = {0, 0, 0, 0};
};

// Turns a capability (glEnable / glDisable) on or off; restores its previous state.
class ScopedCapability {
  public:
    ScopedCapability(GLenum capability, bool on);
    ~ScopedCapability() { Set(wasOn_); }
    FFGLEX_NO_COPY(ScopedCapability);

  private:
    void Set(bool on) const;
    GLenum capability_;
    bool* tracked_;
    bool wasOn_ = false;
};

// Binds 2D textures to texture units for one pass. When the scope ends (or at Restore) every
// unit it touched gets its previous 2D texture and sampler object back, in reverse order, and
// the unit that was active before is active again. Every unit it binds a texture on also gets
// a sampler: the one BindSampler gave it, else the default sampler (SetDefaultSampler; 0, the
// texture's own sampling state, unless set), so that a sampler object the host left on a unit
// never changes how we sample.
// Bounds-checked: a unit at or beyond the context's limit (GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS;
// under a guard, the units the guard holds) or beyond kCapacity distinct units is refused —
// nothing is bound, no GL error is raised, and Bind answers false. Fixed storage: no
// allocation.
class ScopedTextureUnits {
  public:
    static constexpr int kCapacity = 16;

    ScopedTextureUnits();
    ~ScopedTextureUnits() { Restore(); }
    FFGLEX_NO_COPY(ScopedTextureUnits);

    // Binds `texture` to GL_TEXTURE_2D on `unit` (0-based; left active) and, when
    // `samplerLocation` is not -1, points that sampler uniform of the bound program at it.
    bool Bind(int unit, GLuint texture, GLint samplerLocation = -1);
    // Binds sampler object `sampler` to `unit` (0: the bound texture's own sampling state); the
    // unit's sampler binding comes back with the rest. Leaves `unit` active.
    bool BindSampler(int unit, GLuint sampler);
    // The sampler a unit gets when Bind binds a texture there without a BindSampler first.
    void SetDefaultSampler(GLuint sampler) { defaultSampler_ = sampler; }
    // Puts the touched units and the active unit back now; the scope's end then does nothing.
    void Restore();
    int Limit() const { return limit_; }

  private:
    void Activate(int unit);
    int Touched(int unit) const;
    int SamplerTouched(int unit) const;
    GLuint SamplerBinding(int unit);
    void SetSampler(int unit, GLuint sampler);
    TrackedGLState* tracked_;
    GLenum previousActive_;
    GLint limit_;
    int units_[kCapacity] = {};
    GLuint previous_[kCapacity] = {};
    int count_ = 0;
    int samplerUnits_[kCapacity] = {};
    GLuint previousSamplers_[kCapacity] = {};
    int samplerCount_ = 0;
    GLuint defaultSampler_ = 0;
    bool restored_ = false;
};

#undef FFGLEX_NO_COPY

// Discards GL errors raised before our call (they belong to the host), so that our own
// checks see only ours. Bounded: a lost context can report errors forever.
inline void DiscardPendingGLErrors() {
    for (int i = 0; i < 64 && glGetError() != GL_NO_ERROR; ++i) {
    }
}

}  // namespace ffglex
