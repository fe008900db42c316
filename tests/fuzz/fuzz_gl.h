// The host side of the binary-interface fuzzer: headless GL contexts (EGL surfaceless), the
// host's own GL objects, and the GL state a plugin must hand back.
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

// The items of GL state a host relies on getting back after a call, read from the current
// context. Units beyond kUnits are not read.
struct GlState {
    static constexpr int kUnits = 16;
    int program = 0;
    int activeTexture = 0;
    int texture2D[kUnits] = {};
    int sampler[kUnits] = {};
    int arrayBuffer = 0, elementBuffer = 0, uniformBuffer = 0, pixelPack = 0, pixelUnpack = 0;
    int vertexArray = 0;
    bool blend = false, depthTest = false, cullFace = false, scissorTest = false;
    int blendSrcRgb = 0, blendDstRgb = 0, blendSrcAlpha = 0, blendDstAlpha = 0;
    int blendEqRgb = 0, blendEqAlpha = 0;
    int depthFunc = 0, cullMode = 0;
    bool colourMask[4] = {};
    int polygonMode = 0;
    int drawFbo = 0, readFbo = 0;
    int viewport[4] = {};
    int scissorBox[4] = {};

    // Reads the state of the current context; leaves the active unit as it found it.
    static GlState Capture();
    // One line per differing item ("active texture: 33984 -> 33985"); empty when equal.
    std::vector<std::string> Diff(const GlState& after) const;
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
