/*
 * Manages the lifetime of a colour texture and the framebuffer it is attached to. Create allocates
 * the texture first, then attaches it and checks completeness; Release is the one place names are
 * deleted, and move assignment, Forget and a failed Create all go through it. The borrowed flag
 * decides whether Release deletes or just clears, so it travels with the names on every move.
 */
#include "sdk/ffglex/fbo.h"

#include <utility>

#include "sdk/ffglex/scoped_bindings.h"

namespace ffglex {

// The source is left with zero names, so its destructor deletes nothing and each name keeps a
// single owner.
FFGLFBO::FFGLFBO(FFGLFBO&& other) noexcept
    : fbo_(std::exchange(other.fbo_, 0)),
      texture_(std::exchange(other.texture_, 0)),
      width_(std::exchange(other.width_, 0)),
      height_(std::exchange(other.height_, 0)),
      format_(std::exchange(other.format_, 0)),
      borrowed_(std::exchange(other.borrowed_, false)) {}

FFGLFBO& FFGLFBO::operator=(FFGLFBO&& other) noexcept {
    // Without this test, a self-move would delete the target's own names in Release.
    if (this != &other) {
        Release();
        fbo_ = std::exchange(other.fbo_, 0);
        texture_ = std::exchange(other.texture_, 0);
        width_ = std::exchange(other.width_, 0);
        height_ = std::exchange(other.height_, 0);
        format_ = std::exchange(other.format_, 0);
        borrowed_ = std::exchange(other.borrowed_, false);
    }
    return *this;
}

FFGLFBO FFGLFBO::Borrow(GLuint framebuffer, GLuint texture, GLint width, GLint height,
                        GLenum internalFormat) {
    FFGLFBO view;
    view.fbo_ = framebuffer;
    view.texture_ = texture;
    view.width_ = width;
    view.height_ = height;
    view.format_ = internalFormat;
    view.borrowed_ = true;
    return view;
}

bool FFGLFBO::Create(GLint width, GLint height, GLenum internalFormat) {
    if (Exists() || width < 1 || height < 1) return false;
    // A size GL cannot allocate fails here, before glTexImage2D would leave GL_INVALID_VALUE
    // pending for the host.
    const GLint maxSize = MaxTextureSize();
    if (width > maxSize || height > maxSize) return false;
    // Integer textures take integer uploads and cannot be filtered (a filtering integer texture
    // is incomplete and reads as zero).
    const bool integer = internalFormat == GL_RGBA32UI;
    // No pixels are uploaded, yet GL still checks this pair against the internal format: GL_RGBA
    // with an integer texture would be an error.
    const GLenum format = integer ? GL_RGBA_INTEGER : GL_RGBA;
    const GLenum type = internalFormat == GL_RGBA8 ? GL_UNSIGNED_BYTE
                        : integer                  ? GL_UNSIGNED_INT
                                                   : GL_FLOAT;
    const GLint filter = integer ? GL_NEAREST : GL_LINEAR;
    {
        glGenTextures(1, &texture_);
        Scoped2DTextureBinding textureBinding(texture_);
        glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(internalFormat), width, height, 0, format,
                     type, nullptr);
        // The default minifying filter reads mipmaps; with only level 0 defined the texture would
        // be incomplete.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    }
    width_ = width;
    height_ = height;
    format_ = internalFormat;
    // Declared outside the block so that the previous framebuffer is bound again before a failed
    // target is released.
    GLenum status = 0;
    {
        ScopedFBOBinding fboBinding(0);
        glGenFramebuffers(1, &fbo_);
        BindFramebuffer(fbo_);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture_, 0);
        status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    }
    if (status != GL_FRAMEBUFFER_COMPLETE) {
        Release();
        return false;
    }
    return true;
}

void FFGLFBO::Release() {
    if (!borrowed_) {
        if (fbo_ != 0) glDeleteFramebuffers(1, &fbo_);
        if (texture_ != 0) glDeleteTextures(1, &texture_);
    }
    // Zeroed names make a second Release harmless and let Create run again on this object.
    fbo_ = texture_ = 0;
    width_ = height_ = 0;
    format_ = 0;
    borrowed_ = false;
}

void FFGLFBO::Forget() {
    // Makes Release skip both delete calls; Release then clears the flag, so a target created here
    // later is owned as usual.
    borrowed_ = true;
    Release();
}

ffgl::TextureStruct FFGLFBO::GetTextureInfo() const {
    const auto w = static_cast<uint32_t>(width_);
    const auto h = static_cast<uint32_t>(height_);
    return ffgl::TextureStruct{w, h, w, h, texture_};
}

}  // namespace ffglex
