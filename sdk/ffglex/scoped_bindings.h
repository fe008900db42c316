// Scoped GL bindings: each saves the binding it changes and puts it back when the scope ends,
// on every exit path, so a pass leaves the host's state as it found it. All need the host's
// GL context current for their whole lifetime. Not copyable or movable: they are stack guards.
#pragma once

#include "sdk/gl/fx_gl.h"

namespace ffglex {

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
}  // namespace detail

#define FFGLEX_NO_COPY(Type)    \
    Type(const Type&) = delete; \
    Type& operator=(const Type&) = delete

// Binds `texture` to `target` (GL_TEXTURE_2D or GL_TEXTURE_RECTANGLE) on the active unit;
// restores the previous binding of that unit. The active unit must not change in between.
class ScopedTextureBinding {
  public:
    ScopedTextureBinding(GLenum target, GLuint texture)
        : target_(target),
          previous_(static_cast<GLuint>(detail::GetInt(detail::TextureBindingQuery(target)))) {
        glBindTexture(target_, texture);
    }
    ~ScopedTextureBinding() { glBindTexture(target_, previous_); }
    FFGLEX_NO_COPY(ScopedTextureBinding);

  private:
    GLenum target_;
    GLuint previous_;
};

class Scoped2DTextureBinding : public ScopedTextureBinding {
  public:
    explicit Scoped2DTextureBinding(GLuint texture)
        : ScopedTextureBinding(GL_TEXTURE_2D, texture) {}
};

// Makes texture unit `unit` (0-based) active; restores the previously active unit.
class ScopedActiveTextureUnit {
  public:
    explicit ScopedActiveTextureUnit(GLuint unit)
        : previous_(static_cast<GLenum>(detail::GetInt(GL_ACTIVE_TEXTURE))) {
        glActiveTexture(GL_TEXTURE0 + unit);
    }
    ~ScopedActiveTextureUnit() { glActiveTexture(previous_); }
    FFGLEX_NO_COPY(ScopedActiveTextureUnit);

  private:
    GLenum previous_;
};

// Binds a framebuffer for drawing and reading (or only one of them); restores both previous
// bindings, which may have been different framebuffers.
class ScopedFBOBinding {
  public:
    enum class Bind { DrawAndRead, DrawOnly, ReadOnly };
    explicit ScopedFBOBinding(GLuint framebuffer, Bind which = Bind::DrawAndRead)
        : previousDraw_(static_cast<GLuint>(detail::GetInt(GL_DRAW_FRAMEBUFFER_BINDING))),
          previousRead_(static_cast<GLuint>(detail::GetInt(GL_READ_FRAMEBUFFER_BINDING))) {
        if (which != Bind::ReadOnly) glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffer);
        if (which != Bind::DrawOnly) glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
    }
    ~ScopedFBOBinding() {
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, previousDraw_);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, previousRead_);
    }
    FFGLEX_NO_COPY(ScopedFBOBinding);

  private:
    GLuint previousDraw_;
    GLuint previousRead_;
};

// Makes `program` current; restores the previous program, or 0 if that program was deleted
// meanwhile (binding a deleted name would raise a GL error in the host's context).
class ScopedShaderBinding {
  public:
    explicit ScopedShaderBinding(GLuint program)
        : previous_(static_cast<GLuint>(detail::GetInt(GL_CURRENT_PROGRAM))) {
        glUseProgram(program);
    }
    ~ScopedShaderBinding() {
        glUseProgram(previous_ != 0 && glIsProgram(previous_) ? previous_ : 0);
    }
    FFGLEX_NO_COPY(ScopedShaderBinding);

  private:
    GLuint previous_;
};

// Binds a vertex array object; restores the previous one.
class ScopedVAOBinding {
  public:
    explicit ScopedVAOBinding(GLuint vao)
        : previous_(static_cast<GLuint>(detail::GetInt(GL_VERTEX_ARRAY_BINDING))) {
        glBindVertexArray(vao);
    }
    ~ScopedVAOBinding() { glBindVertexArray(previous_); }
    FFGLEX_NO_COPY(ScopedVAOBinding);

  private:
    GLuint previous_;
};

// Binds a buffer to GL_ARRAY_BUFFER; restores the previous one.
class ScopedArrayBufferBinding {
  public:
    explicit ScopedArrayBufferBinding(GLuint buffer)
        : previous_(static_cast<GLuint>(detail::GetInt(GL_ARRAY_BUFFER_BINDING))) {
        glBindBuffer(GL_ARRAY_BUFFER, buffer);
    }
    ~ScopedArrayBufferBinding() { glBindBuffer(GL_ARRAY_BUFFER, previous_); }
    FFGLEX_NO_COPY(ScopedArrayBufferBinding);

  private:
    GLuint previous_;
};

// Sets the viewport; restores the previous one (read with glGetIntegerv(GL_VIEWPORT)).
class ScopedViewport {
  public:
    ScopedViewport(GLint x, GLint y, GLsizei width, GLsizei height) {
        glGetIntegerv(GL_VIEWPORT, previous_);
        glViewport(x, y, width, height);
    }
    ~ScopedViewport() { glViewport(previous_[0], previous_[1], previous_[2], previous_[3]); }
    FFGLEX_NO_COPY(ScopedViewport);

  private:
    GLint previous_[4] = {0, 0, 0, 0};
};

// Limits drawing to a box: enables the scissor test with that box, or, where the test was
// already on, with the part of the box inside the box in force (a host's own limit holds).
// Restores the test's state and the previous box.
class ScopedScissor {
  public:
    ScopedScissor(GLint x, GLint y, GLsizei width, GLsizei height) {
        wasEnabled_ = glIsEnabled(GL_SCISSOR_TEST) == GL_TRUE;
        glGetIntegerv(GL_SCISSOR_BOX, previous_);
        GLint x1 = x + width;
        GLint y1 = y + height;
        if (wasEnabled_) {
            x = x > previous_[0] ? x : previous_[0];
            y = y > previous_[1] ? y : previous_[1];
            x1 = x1 < previous_[0] + previous_[2] ? x1 : previous_[0] + previous_[2];
            y1 = y1 < previous_[1] + previous_[3] ? y1 : previous_[1] + previous_[3];
        }
        glScissor(x, y, x1 > x ? x1 - x : 0, y1 > y ? y1 - y : 0);
        if (!wasEnabled_) glEnable(GL_SCISSOR_TEST);
    }
    ~ScopedScissor() {
        glScissor(previous_[0], previous_[1], previous_[2], previous_[3]);
        if (!wasEnabled_) glDisable(GL_SCISSOR_TEST);
    }
    FFGLEX_NO_COPY(ScopedScissor);

  private:
    bool wasEnabled_ = false;
    GLint previous_[4] = {0, 0, 0, 0};
};

// Turns a capability (glEnable / glDisable) on or off; restores its previous state.
class ScopedCapability {
  public:
    ScopedCapability(GLenum capability, bool on) : capability_(capability) {
        wasOn_ = glIsEnabled(capability) == GL_TRUE;
        Set(on);
    }
    ~ScopedCapability() { Set(wasOn_); }
    FFGLEX_NO_COPY(ScopedCapability);

  private:
    void Set(bool on) const {
        if (on) {
            glEnable(capability_);
        } else {
            glDisable(capability_);
        }
    }
    GLenum capability_;
    bool wasOn_ = false;
};

// Binds 2D textures to texture units for one pass. When the scope ends (or at Restore) every
// unit it touched gets its previous 2D texture (and its previous sampler object, where BindSampler
// set one) back, in reverse order, and the unit that was active before is active again.
// Bounds-checked: a unit at or beyond the context's limit (GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS) or
// beyond kCapacity distinct units is refused — nothing is bound, no GL error is raised, and Bind
// answers false. Fixed storage: no allocation.
class ScopedTextureUnits {
  public:
    static constexpr int kCapacity = 16;

    ScopedTextureUnits()
        : previousActive_(static_cast<GLenum>(detail::GetInt(GL_ACTIVE_TEXTURE))),
          limit_(detail::GetInt(GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS)) {}
    ~ScopedTextureUnits() { Restore(); }
    FFGLEX_NO_COPY(ScopedTextureUnits);

    // Binds `texture` to GL_TEXTURE_2D on `unit` (0-based; left active) and, when
    // `samplerLocation` is not -1, points that sampler uniform of the bound program at it.
    bool Bind(int unit, GLuint texture, GLint samplerLocation = -1) {
        if (unit < 0 || unit >= limit_) return false;
        if (!Touched(unit)) {
            if (count_ == kCapacity) return false;
            glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
            units_[count_] = unit;
            previous_[count_] = static_cast<GLuint>(detail::GetInt(GL_TEXTURE_BINDING_2D));
            ++count_;
        } else {
            glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
        }
        glBindTexture(GL_TEXTURE_2D, texture);
        if (samplerLocation != -1) glUniform1i(samplerLocation, unit);
        return true;
    }
    // Binds sampler object `sampler` to `unit` (0: the bound texture's own sampling state); the
    // unit's sampler binding comes back with the rest. Leaves `unit` active.
    bool BindSampler(int unit, GLuint sampler) {
        if (unit < 0 || unit >= limit_) return false;
        glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
        if (!SamplerTouched(unit)) {
            if (samplerCount_ == kCapacity) return false;
            samplerUnits_[samplerCount_] = unit;
            previousSamplers_[samplerCount_] =
                static_cast<GLuint>(detail::GetInt(GL_SAMPLER_BINDING));
            ++samplerCount_;
        }
        glBindSampler(static_cast<GLuint>(unit), sampler);
        return true;
    }
    // Puts the touched units and the active unit back now; the scope's end then does nothing.
    void Restore() {
        if (restored_) return;
        restored_ = true;
        while (samplerCount_ > 0) {
            --samplerCount_;
            glBindSampler(static_cast<GLuint>(samplerUnits_[samplerCount_]),
                          previousSamplers_[samplerCount_]);
        }
        while (count_ > 0) {
            --count_;
            glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(units_[count_]));
            glBindTexture(GL_TEXTURE_2D, previous_[count_]);
        }
        glActiveTexture(previousActive_);
    }
    int Limit() const { return limit_; }

  private:
    bool Touched(int unit) const {
        for (int i = 0; i < count_; ++i)
            if (units_[i] == unit) return true;
        return false;
    }
    bool SamplerTouched(int unit) const {
        for (int i = 0; i < samplerCount_; ++i)
            if (samplerUnits_[i] == unit) return true;
        return false;
    }
    GLenum previousActive_;
    GLint limit_;
    int units_[kCapacity] = {};
    GLuint previous_[kCapacity] = {};
    int count_ = 0;
    int samplerUnits_[kCapacity] = {};
    GLuint previousSamplers_[kCapacity] = {};
    int samplerCount_ = 0;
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
