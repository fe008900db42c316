// A headless OpenGL 4.1 core context: EGL on the surfaceless platform (Mesa's software
// renderer here). Used by fxhost, the tests and the benchmarks; the plugin never sees it.
#pragma once

#include <string>

namespace fxhost {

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
    bool MakeCurrent() const;
    static void ReleaseCurrent();
    bool Valid() const { return context_ != nullptr; }
    // The EGLContext, as an opaque handle.
    void* Handle() const { return context_; }
    // "OpenGL renderer string / version string" of this context (current required).
    static std::string Describe();

  private:
    void Destroy() noexcept;
    void* display_ = nullptr;
    void* context_ = nullptr;
};

}  // namespace fxhost
