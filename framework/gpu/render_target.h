// Render targets as the framework makes them: the SDK's FFGLFBO (one RGBA texture, linear
// filtering, clamp to edge, on one framebuffer) with the framework's habits around it — always
// released before it is made again, cleared to 0 with the host's viewport put back — and a
// creation seam so tests can make creation fail without touching the SDK.
//
// Every function needs the host's GL context current.
#pragma once

#include <initializer_list>

#include "sdk/ffglex/fbo.h"
#include "sdk/gl/fx_gl.h"

namespace fx::gpu {

// Releases `target` (if it exists) and creates it at width x height in `format` (any colour
// format FFGLFBO::Create takes; the framework makes GL_RGBA8, GL_R8, GL_R16F, GL_RG16F,
// GL_RGBA16F, GL_RG32F and GL_RGBA32F targets). False when creation fails; the target does not
// exist then.
bool RecreateTarget(ffglex::FFGLFBO& target, int width, int height, GLenum format);

// A framebuffer that draws into the colour textures of other targets, target i at colour
// output i, so that one pass can write several targets at once. Owns only its framebuffer name;
// the textures stay their targets' (it must be released before or with them). The draw buffers
// are set on this framebuffer once when it is made: that state belongs to the framebuffer
// object, so binding it changes nothing of the host's.
//
// Move-only; an empty one touches no GL. Create, Release and the destructor of one that exists
// need the context current.
class MultiOutputFramebuffer {
  public:
    static constexpr int kMaxOutputs = 4;

    MultiOutputFramebuffer() = default;
    ~MultiOutputFramebuffer() { Release(); }
    MultiOutputFramebuffer(const MultiOutputFramebuffer&) = delete;
    MultiOutputFramebuffer& operator=(const MultiOutputFramebuffer&) = delete;
    MultiOutputFramebuffer(MultiOutputFramebuffer&& other) noexcept;
    MultiOutputFramebuffer& operator=(MultiOutputFramebuffer&& other) noexcept;

    // Releases what it held, then attaches `outputs` in order (1..kMaxOutputs targets that
    // exist, all of one size). False, holding nothing and leaving no GL error, when an output is
    // missing, the sizes differ or the framebuffer is not complete. The framebuffer bindings in
    // force before are restored.
    bool Create(std::initializer_list<const ffglex::FFGLFBO*> outputs);
    void Release();

    bool Exists() const { return fbo_ != 0; }
    GLuint GetGLID() const { return fbo_; }
    GLint GetWidth() const { return width_; }
    GLint GetHeight() const { return height_; }

  private:
    GLuint fbo_ = 0;
    GLint width_ = 0;
    GLint height_ = 0;
};

// Clears the colour of the bound draw framebuffer to (0, 0, 0, 0) and puts the clear colour in
// force back: the one clear every pass uses. A clear honours the scissor test and the colour
// mask in force: it covers the whole framebuffer only with the scissor test off and every
// channel written.
void ClearBoundToTransparent();

// Level 0 of a 2D texture as GL holds it: width, height and internal format (zeros for a name GL
// does not know as a 2D texture). The 2D texture binding of the active unit is put back.
struct TextureLevel {
    GLint width = 0;
    GLint height = 0;
    GLint format = 0;
};
TextureLevel QueryTextureLevel(GLuint texture);

// Clears the whole target to (0, 0, 0, 0): binds it (scoped), viewport = its size, clears the
// colour buffer; the framebuffer bindings, viewport and clear colour in force are restored.
void ClearTarget(const ffglex::FFGLFBO& target);

// Test seam: when set, every target creation first asks the hook; a false answer makes that
// creation fail as a GL failure would. nullptr (the default) creates normally. Not for plugin
// code; set it only while no other thread renders.
using CreationHook = bool (*)(int width, int height, GLenum format);
void SetCreationHookForTesting(CreationHook hook) noexcept;

}  // namespace fx::gpu
