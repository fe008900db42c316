// What the validator's small guest plugins share: one program drawing a full-screen triangle,
// made and deleted in the context current at the call. On Linux GL is linked directly; on Windows
// the includer declares the entry points it loads before it includes this.
#pragma once

#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>

namespace guest {

inline constexpr const char* kFullScreenVertex = R"(#version 410 core
out vec2 uv;
void main() {
    vec2 p = vec2((gl_VertexID << 1) & 2, gl_VertexID & 2);
    uv = p;
    gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
}
)";

// A program of the full-screen vertex stage and `fragment`; 0 when it does not build.
inline GLuint BuildProgram(const char* fragment) {
    auto compile = [](GLenum stage, const char* text) {
        const GLuint s = glCreateShader(stage);
        glShaderSource(s, 1, &text, nullptr);
        glCompileShader(s);
        GLint ok = GL_FALSE;
        glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
        if (ok != GL_TRUE) {
            glDeleteShader(s);
            return 0u;
        }
        return s;
    };
    const GLuint vs = compile(GL_VERTEX_SHADER, kFullScreenVertex);
    const GLuint fs = compile(GL_FRAGMENT_SHADER, fragment);
    GLuint program = 0;
    if (vs != 0 && fs != 0) {
        program = glCreateProgram();
        glAttachShader(program, vs);
        glAttachShader(program, fs);
        glLinkProgram(program);
        GLint ok = GL_FALSE;
        glGetProgramiv(program, GL_LINK_STATUS, &ok);
        if (ok != GL_TRUE) {
            glDeleteProgram(program);
            program = 0;
        }
    }
    if (vs != 0) glDeleteShader(vs);
    if (fs != 0) glDeleteShader(fs);
    return program;
}

}  // namespace guest
