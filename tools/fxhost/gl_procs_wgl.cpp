// fxhost's own GL calls on Windows. opengl32.dll exports only OpenGL 1.1; everything newer is
// looked up with wglGetProcAddress while a context is current. fxhost calls GL by its usual
// names (as on Linux, where libGL exports them), so each newer entry point it uses is defined
// here under its own name and forwards to the driver's, looked up at the first call. Object
// creation and deletion (glGen*, glDelete* ...) are in validate/gl_watch_windows.cpp: they count.
//
// The pointers are kept for the process: fxhost makes all its contexts with the same pixel
// format on the same driver, for which WGL hands out the same entry points.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>

namespace {

// Null with no context current: nothing can be looked up then, and a GL call does nothing.
PROC Resolve(const char* name) {
    if (wglGetCurrentContext() == nullptr) return nullptr;
    PROC p = wglGetProcAddress(name);
    if (p == nullptr) {
        std::fprintf(
            stderr, "fxhost: the OpenGL driver has no %s (is a 4.1 core context current?)\n", name);
        std::abort();
    }
    return p;
}

template <typename Fn>
Fn Lookup(Fn& cached, const char* name) {
    if (cached == nullptr) cached = reinterpret_cast<Fn>(reinterpret_cast<void*>(Resolve(name)));
    return cached;
}

}  // namespace

// With no context current the call does nothing and answers 0, as GL does.
#define FXHOST_GL_PROC(ret, name, params, args)          \
    extern "C" ret APIENTRY name params {                \
        static ret(APIENTRY* fn) params = nullptr;       \
        const auto call = Lookup(fn, #name);             \
        if (call == nullptr) return static_cast<ret>(0); \
        return call args;                                \
    }

FXHOST_GL_PROC(void, glActiveTexture, (GLenum texture), (texture))
FXHOST_GL_PROC(void, glBindBuffer, (GLenum target, GLuint buffer), (target, buffer))
FXHOST_GL_PROC(void, glBindFramebuffer, (GLenum target, GLuint framebuffer), (target, framebuffer))
FXHOST_GL_PROC(void, glBlitFramebuffer,
               (GLint sx0, GLint sy0, GLint sx1, GLint sy1, GLint dx0, GLint dy0, GLint dx1,
                GLint dy1, GLbitfield mask, GLenum filter),
               (sx0, sy0, sx1, sy1, dx0, dy0, dx1, dy1, mask, filter))
FXHOST_GL_PROC(GLenum, glCheckFramebufferStatus, (GLenum target), (target))
FXHOST_GL_PROC(void, glFramebufferTexture2D,
               (GLenum target, GLenum attachment, GLenum textarget, GLuint texture, GLint level),
               (target, attachment, textarget, texture, level))
FXHOST_GL_PROC(void, glBindSampler, (GLuint unit, GLuint sampler), (unit, sampler))
FXHOST_GL_PROC(void, glBindVertexArray, (GLuint array), (array))
FXHOST_GL_PROC(void, glBlendEquation, (GLenum mode), (mode))
FXHOST_GL_PROC(void, glSamplerParameteri, (GLuint sampler, GLenum pname, GLint param),
               (sampler, pname, param))
FXHOST_GL_PROC(void, glUseProgram, (GLuint program), (program))
