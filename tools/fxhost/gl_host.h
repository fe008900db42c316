// The GL side of a host: the textures and framebuffer a host hands to a plugin, reading back
// what the plugin drew, and a snapshot of the GL state that hosts expect plugins to leave as
// they found it. Every function here needs the host's GL context current.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ffgl_abi.h"
#include "image.h"

namespace fxhost {

// A GL_TEXTURE_2D owned by the host. Move-only; deleted in the destructor (context current).
class HostTexture {
  public:
    HostTexture() = default;
    ~HostTexture();
    HostTexture(HostTexture&& other) noexcept;
    HostTexture& operator=(HostTexture&& other) noexcept;
    HostTexture(const HostTexture&) = delete;
    HostTexture& operator=(const HostTexture&) = delete;

    // An RGBA8 allocation of hardwareWidth x hardwareHeight (texels), linear filtering, clamp to
    // edge, zero-filled. The image lives in the lower-left width x height corner.
    void Allocate(uint32_t width, uint32_t height, uint32_t hardwareWidth, uint32_t hardwareHeight);
    // Writes premultiplied RGBA8 pixels (rows bottom-up, as GL stores them) into the image
    // corner; `image` must be width x height of the last Allocate.
    void Upload(const Image& image);

    uint32_t Name() const { return name_; }
    ffgl::TextureStruct Describe() const { return {width_, height_, hwWidth_, hwHeight_, name_}; }

  private:
    void Release() noexcept;
    uint32_t name_ = 0;
    uint32_t width_ = 0, height_ = 0, hwWidth_ = 0, hwHeight_ = 0;
};

// The host's output: a framebuffer with one RGBA8 (or RGBA32F) colour texture. Move-only.
class HostFramebuffer {
  public:
    HostFramebuffer() = default;
    ~HostFramebuffer();
    HostFramebuffer(HostFramebuffer&& other) noexcept;
    HostFramebuffer& operator=(HostFramebuffer&& other) noexcept;
    HostFramebuffer(const HostFramebuffer&) = delete;
    HostFramebuffer& operator=(const HostFramebuffer&) = delete;

    // Throws HostError when the framebuffer is incomplete. Restores the previous framebuffer
    // and texture bindings.
    void Allocate(uint32_t width, uint32_t height, bool floatColour = false);

    // What a host does before code 17: bind draw+read, set the viewport, clear to transparent.
    void BindAndClear(const ffgl::Viewport& viewport) const;
    // Reads the whole colour buffer; rows bottom-up.
    Image ReadRgba8() const;
    std::vector<float> ReadFloat() const;  // RGBA, 4 floats per texel, rows bottom-up

    uint32_t Name() const { return fbo_; }
    uint32_t ColourTexture() const { return texture_; }
    uint32_t Width() const { return width_; }
    uint32_t Height() const { return height_; }

  private:
    void Release() noexcept;
    uint32_t fbo_ = 0;
    uint32_t texture_ = 0;
    uint32_t width_ = 0, height_ = 0;
};

// Every item a host expects back after a plugin call (current program, texture units and their
// samplers, buffer bindings, vertex array, blend/depth/cull/scissor/program point size with their
// factors, functions and box, colour mask, clear colour, polygon mode, sRGB writes, framebuffers,
// viewport).
// Texture and sampler bindings are read for units 0..kUnits-1.
struct GlStateSnapshot {
    static constexpr int kUnits = 32;
    int program = 0;
    int activeTexture = 0;
    int texture2D[kUnits] = {};
    int sampler[kUnits] = {};
    int arrayBuffer = 0, elementBuffer = 0, uniformBuffer = 0, pixelPack = 0, pixelUnpack = 0;
    int vertexArray = 0;
    bool blend = false, depthTest = false, cullFace = false, scissorTest = false,
         stencilTest = false, programPointSize = false, framebufferSrgb = false;
    int blendSrcRgb = 0, blendDstRgb = 0, blendSrcAlpha = 0, blendDstAlpha = 0;
    int blendEqRgb = 0, blendEqAlpha = 0;
    int depthFunc = 0, cullMode = 0, frontFace = 0;
    bool colourMask[4] = {};
    bool depthMask = true;
    int polygonMode = 0;
    int drawFbo = 0, readFbo = 0;
    int viewport[4] = {};
    int scissorBox[4] = {};  // compared only while the scissor test is on
    float clearColour[4] = {};

    // Reads the state. Leaves the active texture unit as it found it.
    static GlStateSnapshot Capture();
    // One line per differing item, e.g. "texture unit 3: 0 -> 17"; empty when equal.
    std::vector<std::string> Diff(const GlStateSnapshot& after) const;
};

// The state a host hands over and expects back, by value, with `fbo` and `viewport` its own:
// the defaults of a fresh context (program 0, unit 0, nothing bound, blend/depth/cull off with
// default factors and functions, full colour mask, polygon fill).
GlStateSnapshot ContractState(int fbo, const int viewport[4]);

// One item the plugin changed in a call, judged by the state contract: `contract` when the
// host handed it over at its default (or it is the host's framebuffer or viewport), else the
// host's own value did not come back.
struct StateChange {
    std::string text;  // "active texture: 33989 -> 33984"
    bool contract = true;
};
// Pure: needs no context.
std::vector<StateChange> JudgeState(const GlStateSnapshot& before, const GlStateSnapshot& after);

// Sets every item of the state contract to its default, with `fbo` bound (draw and read) and
// `viewport`, as a host does before it hands the context over again. The clear colour goes back
// to GL's (0, 0, 0, 0) too. Texture and sampler bindings are cleared on units
// 0..GlStateSnapshot::kUnits-1.
void ApplyContractState(int fbo, const int viewport[4]);

// Drains glGetError; returns the first error found (0 when none).
uint32_t DrainGlErrors();

}  // namespace fxhost
