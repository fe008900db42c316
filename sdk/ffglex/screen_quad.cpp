/*
 * Supplies the geometry for drawing passes: a quad of two triangles that covers the viewport, and
 * an empty vertex array for shaders that work out their vertices themselves. Initialise must
 * succeed first, as Draw silently does nothing without a vertex array. Draw restores the vertex
 * array binding and uses whatever program, framebuffer and viewport are in force.
 */
#include "sdk/ffglex/screen_quad.h"

#include <utility>

#include "sdk/ffglex/scoped_bindings.h"

namespace ffglex {
namespace {

// x, y, u, v per vertex.
constexpr GLfloat kVertices[6][4] = {
    {-1.f, -1.f, 0.f, 0.f}, {1.f, -1.f, 1.f, 0.f}, {1.f, 1.f, 1.f, 1.f},
    {-1.f, -1.f, 0.f, 0.f}, {1.f, 1.f, 1.f, 1.f},  {-1.f, 1.f, 0.f, 1.f},
};

}  // namespace

FFGLScreenQuad::FFGLScreenQuad(FFGLScreenQuad&& other) noexcept
    : vao_(std::exchange(other.vao_, 0)), vbo_(std::exchange(other.vbo_, 0)) {}

FFGLScreenQuad& FFGLScreenQuad::operator=(FFGLScreenQuad&& other) noexcept {
    if (this != &other) {
        Release();
        vao_ = std::exchange(other.vao_, 0);
        vbo_ = std::exchange(other.vbo_, 0);
    }
    return *this;
}

bool FFGLScreenQuad::Initialise() {
    Release();
    glGenVertexArrays(1, &vao_);
    glGenBuffers(1, &vbo_);
    // One of the two names may have been made; Release skips the one that is 0.
    if (vao_ == 0 || vbo_ == 0) {
        Release();
        return false;
    }
    ScopedVAOBinding vaoBinding(vao_);
    ScopedArrayBufferBinding bufferBinding(vbo_);
    glBufferData(GL_ARRAY_BUFFER, sizeof kVertices, kVertices, GL_STATIC_DRAW);
    // Each vertex is 4 floats, 16 bytes: position at byte 0, texture coordinate at byte 8.
    constexpr GLsizei kStride = 4 * sizeof(GLfloat);
    glEnableVertexAttribArray(0);
    // The attribute records the buffer bound at this moment, so Draw needs only the vertex array.
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, kStride, nullptr);
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, kStride,
                          reinterpret_cast<const void*>(2 * sizeof(GLfloat)));
    return true;
}

void FFGLScreenQuad::Draw() const {
    if (vao_ == 0) return;
    ScopedVAOBinding vaoBinding(vao_);
    glDrawArrays(GL_TRIANGLES, 0, 6);
}

void FFGLScreenQuad::Release() {
    if (vbo_ != 0) glDeleteBuffers(1, &vbo_);
    if (vao_ != 0) glDeleteVertexArrays(1, &vao_);
    vao_ = vbo_ = 0;
}

FFGLGeneratedGeometry::FFGLGeneratedGeometry(FFGLGeneratedGeometry&& other) noexcept
    : vao_(std::exchange(other.vao_, 0)) {}

FFGLGeneratedGeometry& FFGLGeneratedGeometry::operator=(FFGLGeneratedGeometry&& other) noexcept {
    if (this != &other) {
        Release();
        vao_ = std::exchange(other.vao_, 0);
    }
    return *this;
}

bool FFGLGeneratedGeometry::Initialise() {
    Release();
    glGenVertexArrays(1, &vao_);
    return vao_ != 0;
}

void FFGLGeneratedGeometry::Draw(GLenum mode, GLsizei vertices) const {
    if (vao_ == 0 || vertices <= 0) return;
    // A core profile refuses to draw without a bound vertex array, even when no attribute is read.
    ScopedVAOBinding vaoBinding(vao_);
    glDrawArrays(mode, 0, vertices);
}

void FFGLGeneratedGeometry::Release() {
    if (vao_ != 0) glDeleteVertexArrays(1, &vao_);
    vao_ = 0;
}

}  // namespace ffglex
