// The host side of the binary-interface fuzzer: headless GL contexts (EGL surfaceless) and the
// host's own GL objects. The GL state a plugin must hand back is fxhost's snapshot (gl_host.h).
#pragma once

#include <string>
#include <vector>

namespace fxfuzz {

// A headless OpenGL 4.1 core context on the surfaceless EGL platform (Mesa), with a pbuffer
// surface as its default framebuffer where EGL offers one. Kept until exit.
class Context {
  public:
    // The side of the default framebuffer.
    static constexpr int kDefaultFramebufferSide = 128;
    // Creates the context and makes it current; on failure explains why in `error`.
    bool Create(std::string& error);
    bool MakeCurrent() const;
    // True when framebuffer 0 is a real framebuffer (the pbuffer) on this context.
    bool HasDefaultFramebuffer() const { return surface_ != nullptr; }

  private:
    void* display_ = nullptr;
    void* context_ = nullptr;
    void* surface_ = nullptr;  // EGLSurface, or none
};

// The GL errors pending on the current context, drained, by name.
std::vector<std::string> DrainErrors();

// The host's objects on one context: its output framebuffer, input textures of several shapes
// and texture names that lie (deleted, never made). Made with the context current.
struct HostObjects {
    struct Input {
        unsigned name;
        unsigned width, height;      // the image
        unsigned hwWidth, hwHeight;  // the allocation
    };
    unsigned framebuffer = 0;
    unsigned colour = 0;
    int fbWidth = 0, fbHeight = 0;
    std::vector<Input> inputs;
    unsigned deletedTexture = 0;
    unsigned neverMadeTexture = 0;
    unsigned sampler = 0;  // a host sampler object with nearest filtering

    // `spareNames` textures are made first and kept, so that names differ between contexts.
    void Make(int spareNames);
    // Gives the output framebuffer a colour texture of this size (each side at least 1).
    void SizeFramebuffer(int width, int height);
};

}  // namespace fxfuzz
