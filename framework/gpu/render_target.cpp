#include "framework/gpu/render_target.h"

#include <atomic>

#include "sdk/ffglex/scoped_bindings.h"

namespace fx::gpu {
namespace {
std::atomic<CreationHook> gCreationHook{nullptr};
}  // namespace

bool RecreateTarget(ffglex::FFGLFBO& target, int width, int height, GLenum format) {
    target.Release();
    const CreationHook hook = gCreationHook.load(std::memory_order_relaxed);
    if (hook != nullptr && !hook(width, height, format)) return false;
    return target.Create(width, height, format);
}

void ClearBoundToTransparent() {
    GLfloat previous[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    glGetFloatv(GL_COLOR_CLEAR_VALUE, previous);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glClearColor(previous[0], previous[1], previous[2], previous[3]);
}

void ClearTarget(const ffglex::FFGLFBO& target) {
    if (!target.Exists()) return;
    ffglex::ScopedFBOBinding binding(target.GetGLID());
    ffglex::ScopedViewport viewport(0, 0, target.GetWidth(), target.GetHeight());
    ClearBoundToTransparent();
}

void SetCreationHookForTesting(CreationHook hook) noexcept {
    gCreationHook.store(hook, std::memory_order_relaxed);
}

}  // namespace fx::gpu
