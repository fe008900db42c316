// A sampler object: sampling state a texture unit applies in place of the bound texture's own.
#pragma once

#include <utility>

#include "sdk/gl/fx_gl.h"

namespace ffglex {

// Move-only and owning: the name is deleted by Release, by the destructor and when another
// sampler is moved into it, so the context it was made in must be current then (an empty
// sampler touches no GL).
class FFGLSampler {
  public:
    FFGLSampler() = default;
    ~FFGLSampler() { Release(); }
    FFGLSampler(const FFGLSampler&) = delete;
    FFGLSampler& operator=(const FFGLSampler&) = delete;
    FFGLSampler(FFGLSampler&& other) noexcept : name_(std::exchange(other.name_, 0)) {}
    FFGLSampler& operator=(FFGLSampler&& other) noexcept {
        if (this != &other) {
            Release();
            name_ = std::exchange(other.name_, 0);
        }
        return *this;
    }

    // Makes a sampler that filters with `filter` (GL_NEAREST or GL_LINEAR) both ways, without
    // mipmaps, clamped to the edge. False (and nothing held) when GL gave no name or it existed.
    bool Create(GLenum filter) {
        if (name_ != 0) return false;
        glGenSamplers(1, &name_);
        if (name_ == 0) return false;
        const GLint f = static_cast<GLint>(filter);
        glSamplerParameteri(name_, GL_TEXTURE_MIN_FILTER, f);
        glSamplerParameteri(name_, GL_TEXTURE_MAG_FILTER, f);
        glSamplerParameteri(name_, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glSamplerParameteri(name_, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        return true;
    }
    void Release() {
        if (name_ != 0) glDeleteSamplers(1, &name_);
        name_ = 0;
    }
    bool Exists() const { return name_ != 0; }
    GLuint GetGLID() const { return name_; }

  private:
    GLuint name_ = 0;
};

}  // namespace ffglex
