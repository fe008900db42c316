// The full-screen quad every pass draws: hosts provide no geometry in a core profile.
#pragma once

#include "sdk/gl/fx_gl.h"

namespace ffglex {

// Own vertex array and buffer: six vertices (two triangles), attribute 0 the position in
// -1..1 (vec2, read as vec4 with z 0, w 1), attribute 1 the uv in 0..1.
// Move-only and owning: Release, the destructor and moving another quad in delete its objects,
// so they, Initialise and Draw need the GL context current (an empty quad touches no GL).
class FFGLScreenQuad {
  public:
    FFGLScreenQuad() = default;
    ~FFGLScreenQuad() { Release(); }
    FFGLScreenQuad(const FFGLScreenQuad&) = delete;
    FFGLScreenQuad& operator=(const FFGLScreenQuad&) = delete;
    FFGLScreenQuad(FFGLScreenQuad&& other) noexcept;
    FFGLScreenQuad& operator=(FFGLScreenQuad&& other) noexcept;

    // Creates the objects (releasing earlier ones). Leaves the vertex array and array buffer
    // bindings as they were. False when GL hands out no names.
    bool Initialise();
    // Draws the six vertices with the bound program into the bound framebuffer; restores the
    // vertex array binding. Does nothing before Initialise.
    void Draw() const;
    void Release();
    bool IsReady() const { return vao_ != 0; }
    GLuint VertexArray() const { return vao_; }
    GLuint VertexBuffer() const { return vbo_; }

  private:
    GLuint vao_ = 0;
    GLuint vbo_ = 0;
};

// A vertex array without attributes, for draws whose vertex stage makes its positions from
// gl_VertexID (a core profile needs some vertex array bound to draw). Move-only and owning,
// like FFGLScreenQuad.
class FFGLGeneratedGeometry {
  public:
    FFGLGeneratedGeometry() = default;
    ~FFGLGeneratedGeometry() { Release(); }
    FFGLGeneratedGeometry(const FFGLGeneratedGeometry&) = delete;
    FFGLGeneratedGeometry& operator=(const FFGLGeneratedGeometry&) = delete;
    FFGLGeneratedGeometry(FFGLGeneratedGeometry&& other) noexcept;
    FFGLGeneratedGeometry& operator=(FFGLGeneratedGeometry&& other) noexcept;

    // Creates the vertex array (releasing an earlier one); false when GL hands out no name.
    bool Initialise();
    // Draws `vertices` vertices as primitives of `mode` (GL_TRIANGLES, GL_POINTS, ...) with the
    // bound program into the bound framebuffer; restores the vertex array binding. Does nothing
    // before Initialise.
    void Draw(GLenum mode, GLsizei vertices) const;
    void Release();
    bool IsReady() const { return vao_ != 0; }

  private:
    GLuint vao_ = 0;
};

}  // namespace ffglex
