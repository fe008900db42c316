/*
 * Creates, clears and inspects what passes draw into. RecreateTarget consults one process-wide
 * test hook before it creates anything, while MultiOutputFramebuffer joins textures that already
 * exist without owning them. Clears and queries run under scoped guards, so the bindings they
 * change come back on return.
 */
#include "framework/gpu/render_target.h"

#include <atomic>
#include <utility>

#include "sdk/ffglex/scoped_bindings.h"

namespace fx::gpu {
namespace {
// Relaxed order is enough: the pointer is the whole message, and no other data is published
// through it.
std::atomic<CreationHook> gCreationHook{nullptr};
}  // namespace

bool RecreateTarget(ffglex::FFGLFBO& target, int width, int height, GLenum format) {
    // Released before the hook is asked, so a refusal also leaves the target empty.
    target.Release();
    const CreationHook hook = gCreationHook.load(std::memory_order_relaxed);
    if (hook != nullptr && !hook(width, height, format)) return false;
    return target.Create(width, height, format);
}

void ClearBoundToTransparent() {
    // A clear is cut by the scissor box and the colour mask like a draw: held in a guard (the
    // entry's, or one of its own) with the pass's draw state.
    ffglex::HostStateGuard guard;
    ffglex::ApplyPassDrawState();
    ffglex::SetClearColour(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);
}

void ClearTarget(const ffglex::FFGLFBO& target) {
    if (!target.Exists()) return;
    ffglex::ScopedFBOBinding binding(target.GetGLID());
    ffglex::ScopedViewport viewport(0, 0, target.GetWidth(), target.GetHeight());
    ClearBoundToTransparent();
}

MultiOutputFramebuffer::MultiOutputFramebuffer(MultiOutputFramebuffer&& other) noexcept
    : fbo_(std::exchange(other.fbo_, 0)),
      width_(std::exchange(other.width_, 0)),
      height_(std::exchange(other.height_, 0)) {}

MultiOutputFramebuffer& MultiOutputFramebuffer::operator=(MultiOutputFramebuffer&& other) noexcept {
    if (this != &other) {
        Release();
        fbo_ = std::exchange(other.fbo_, 0);
        width_ = std::exchange(other.width_, 0);
        height_ = std::exchange(other.height_, 0);
    }
    return *this;
}

bool MultiOutputFramebuffer::Create(std::initializer_list<const ffglex::FFGLFBO*> outputs) {
    Release();
    const int count = static_cast<int>(outputs.size());
    if (count < 1 || count > kMaxOutputs) return false;
    const ffglex::FFGLFBO* first = *outputs.begin();
    // All outputs are checked before any GL object is made. A 64 x 32 target followed by a 32 x 32
    // one is refused at the second.
    for (const ffglex::FFGLFBO* t : outputs) {
        if (t == nullptr || !t->Exists() || t->GetWidth() != first->GetWidth() ||
            t->GetHeight() != first->GetHeight()) {
            return false;
        }
    }
    GLenum status = 0;
    {
        // This scope is here to put the earlier bindings back, undoing the plain bind below. It
        // closes before Release can run, so the framebuffer is no longer bound here when it is
        // deleted.
        ffglex::ScopedFBOBinding binding(0);
        glGenFramebuffers(1, &fbo_);
        ffglex::BindFramebuffer(fbo_);
        GLenum buffers[kMaxOutputs] = {};
        int i = 0;
        for (const ffglex::FFGLFBO* t : outputs) {
            // Two outputs fill buffers with GL_COLOR_ATTACHMENT0 and the value after it; the count
            // check above keeps i inside the array.
            buffers[i] = static_cast<GLenum>(GL_COLOR_ATTACHMENT0 + i);
            glFramebufferTexture2D(GL_FRAMEBUFFER, buffers[i], GL_TEXTURE_2D, t->GetTextureID(), 0);
            ++i;
        }
        glDrawBuffers(count, buffers);
        status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    }
    if (status != GL_FRAMEBUFFER_COMPLETE) {
        Release();
        return false;
    }
    // The sizes were found equal, so the first output's stands for all. They are set only on
    // success.
    width_ = first->GetWidth();
    height_ = first->GetHeight();
    return true;
}

void MultiOutputFramebuffer::Release() {
    if (fbo_ != 0) glDeleteFramebuffers(1, &fbo_);
    fbo_ = 0;
    width_ = 0;
    height_ = 0;
}

void SetCreationHookForTesting(CreationHook hook) noexcept {
    gCreationHook.store(hook, std::memory_order_relaxed);
}

TextureLevel QueryTextureLevel(GLuint texture) {
    ffglex::Scoped2DTextureBinding binding(texture);
    // Starts as zeros, which remain where a query writes nothing.
    TextureLevel level;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &level.width);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &level.height);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &level.format);
    return level;
}

}  // namespace fx::gpu
