// A headless OpenGL 4.1 core context. On Linux: EGL on the surfaceless platform (Mesa's
// software renderer here; gl_context_egl.cpp). On Windows: WGL on a hidden window, made through
// wglCreateContextAttribsARB (gl_context_wgl.cpp). Used by fxhost, the tests and the
// benchmarks; the plugin never sees it.
#pragma once

#include <cstdint>
#include <string>

namespace fxhost {

// The name of a glGetError() value: "GL_INVALID_OPERATION" ..., "an unknown GL error" for a
// value that is none of them. Pure: needs no context.
const char* GlErrorName(uint32_t error);

class GLContext {
  public:
    GLContext() = default;
    ~GLContext();
    GLContext(const GLContext&) = delete;
    GLContext& operator=(const GLContext&) = delete;
    GLContext(GLContext&& other) noexcept;
    GLContext& operator=(GLContext&& other) noexcept;

    // Creates a 4.1 core context (forward compatible) with no surface and makes it current.
    // On failure returns false and explains why in `error`.
    bool Create(std::string& error, int major = 4, int minor = 1);
    // Gives the context a default framebuffer of `width` x `height` RGBA8 pixels (framebuffer 0:
    // on Linux an EGL pbuffer surface) and makes it current with it; without one, framebuffer 0
    // of a surfaceless context is incomplete. False with `error` saying why where none can be had
    // (the context stays usable without it).
    bool AttachDefaultFramebuffer(uint32_t width, uint32_t height, std::string& error);
    bool MakeCurrent() const;
    static void ReleaseCurrent();
    // True when this thread has any GL context current (one of ours or not).
    static bool AnyCurrent();
    bool Valid() const { return context_ != nullptr; }
    // The EGLContext (Linux) or HGLRC (Windows), as an opaque handle.
    void* Handle() const { return context_; }
    // "OpenGL renderer string / version string" of this context (current required).
    static std::string Describe();

  private:
    void Destroy() noexcept;
    void* display_ = nullptr;  // EGLDisplay; on Windows the hidden window's HDC
    void* context_ = nullptr;  // EGLContext or HGLRC
    void* window_ = nullptr;   // Windows: the hidden window (HWND) the context draws with
    void* config_ = nullptr;   // EGLConfig the context was made with (null: none)
    void* surface_ = nullptr;  // EGLSurface of the default framebuffer (null: surfaceless)
};

}  // namespace fxhost
