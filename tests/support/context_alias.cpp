#include "context_alias.h"

#include <EGL/egl.h>
#include <dlfcn.h>

#include <atomic>

namespace fxtest {
namespace {
std::atomic<void*> gActual{nullptr};
std::atomic<void*> gShown{nullptr};
}  // namespace

void ShowContextAs(void* actual, void* shown) {
    gShown.store(shown);
    gActual.store(actual);
}

void StopShowingContextAs() {
    gActual.store(nullptr);
    gShown.store(nullptr);
}

}  // namespace fxtest

// Takes the place of EGL's own for the whole process; the real one is the next definition.
extern "C" __attribute__((visibility("default"))) EGLContext eglGetCurrentContext(void) {
    using Fn = EGLContext (*)(void);
    static const Fn real = reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, "eglGetCurrentContext"));
    const EGLContext current = real != nullptr ? real() : EGL_NO_CONTEXT;
    void* const actual = fxtest::gActual.load();
    if (current != EGL_NO_CONTEXT && current == actual) return fxtest::gShown.load();
    return current;
}
