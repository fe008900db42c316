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

void ClearTarget(const ffglex::FFGLFBO& target) {
    if (!target.Exists()) return;
    GLfloat previousClear[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    glGetFloatv(GL_COLOR_CLEAR_VALUE, previousClear);
    {
        ffglex::ScopedFBOBinding binding(target.GetGLID());
        ffglex::ScopedViewport viewport(0, 0, target.GetWidth(), target.GetHeight());
        glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    glClearColor(previousClear[0], previousClear[1], previousClear[2], previousClear[3]);
}

void SetCreationHookForTesting(CreationHook hook) noexcept {
    gCreationHook.store(hook, std::memory_order_relaxed);
}

}  // namespace fx::gpu
