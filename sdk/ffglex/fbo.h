// Render targets: one RGBA colour texture on one framebuffer.
#pragma once

#include "abi/ffgl_abi.h"
#include "sdk/gl/fx_gl.h"

namespace ffglex {

// A framebuffer with one GL_TEXTURE_2D colour attachment (level 0, linear filtering, clamped
// to the edge; GL_RGBA32UI targets filter nearest, as integer textures must). It exists while its
// framebuffer name is not 0.
//
// Move-only and owning: the names it made are deleted by Release, by the destructor and when
// another target is moved into it, so the context they were made in must be current then (an
// owner destroys its targets during GL teardown; an empty target touches no GL). A target
// wrapped with Borrow (a host's framebuffer and texture) is never deleted: releasing or
// destroying it only forgets the names.
class FFGLFBO {
  public:
    FFGLFBO() = default;
    ~FFGLFBO() { Release(); }
    FFGLFBO(const FFGLFBO&) = delete;
    FFGLFBO& operator=(const FFGLFBO&) = delete;
    FFGLFBO(FFGLFBO&& other) noexcept;
    FFGLFBO& operator=(FFGLFBO&& other) noexcept;

    // Wraps names someone else owns; they are never deleted through this object.
    static FFGLFBO Borrow(GLuint framebuffer, GLuint texture, GLint width, GLint height,
                          GLenum internalFormat);
    bool IsBorrowed() const { return borrowed_; }

    // Creates a width x height target of `internalFormat` (GL_RGBA8 uploads as GL_UNSIGNED_BYTE,
    // GL_RGBA32UI as GL_RGBA_INTEGER / GL_UNSIGNED_INT, every other format as GL_FLOAT) without
    // data. Fails at once when the target already exists, a side is below 1 or above the context's
    // GL_MAX_TEXTURE_SIZE (then without any GL error); when the framebuffer is incomplete the names
    // are released and it fails. The framebuffer and texture bindings in force before are restored.
    bool Create(GLint width, GLint height, GLenum internalFormat);
    // Deletes the names that are not 0 (forgets them when borrowed) and resets the size; does
    // nothing when it does not exist.
    void Release();
    // Lets go of the names without deleting them: for names that belong to a context that is
    // gone (another object may hold them now). The target no longer exists afterwards.
    void Forget();

    bool Exists() const { return fbo_ != 0; }
    GLuint GetGLID() const { return fbo_; }
    GLuint GetTextureID() const { return texture_; }
    GLint GetWidth() const { return width_; }
    GLint GetHeight() const { return height_; }
    GLenum GetInternalFormat() const { return format_; }
    // The texture as a pass binds it: hardware size = size, the handle is the colour texture.
    ffgl::TextureStruct GetTextureInfo() const;

  private:
    GLuint fbo_ = 0;
    GLuint texture_ = 0;
    GLint width_ = 0;
    GLint height_ = 0;
    GLenum format_ = 0;
    bool borrowed_ = false;
};

}  // namespace ffglex
