// macOS: GL entry points and the current context from the OpenGL framework the host loaded.
#if defined(__APPLE__)

#include <dlfcn.h>

#include "platform.h"

namespace fx::platform {
namespace {

constexpr const char* kOpenGLFramework =
    "/System/Library/Frameworks/OpenGL.framework/Versions/Current/OpenGL";

void* OpenGLFramework() noexcept {
    // RTLD_NOLOAD first: the host has normally loaded it already. The handle is kept for the
    // life of the process, as the framework is never unloaded anyway.
    static void* handle = [] {
        void* h = ::dlopen(kOpenGLFramework, RTLD_LAZY | RTLD_NOLOAD);
        return h != nullptr ? h : ::dlopen(kOpenGLFramework, RTLD_LAZY);
    }();
    return handle;
}

}  // namespace

void* CurrentGLContext() noexcept {
    using CGLGetCurrentContextFn = void* (*)();
    void* fw = OpenGLFramework();
    if (fw == nullptr) return nullptr;
    auto fn = reinterpret_cast<CGLGetCurrentContextFn>(::dlsym(fw, "CGLGetCurrentContext"));
    return fn != nullptr ? fn() : nullptr;
}

GLProc LookupGLProc(const char* name) noexcept {
    if (name == nullptr || name[0] == '\0') return nullptr;
    void* fw = OpenGLFramework();
    if (fw == nullptr) return nullptr;
    return reinterpret_cast<GLProc>(::dlsym(fw, name));
}

std::string DocumentsFolder() {
    const std::optional<std::string> home = GetEnv("HOME");
    if (!home || home->empty()) return {};
    std::string h = *home;
    while (h.size() > 1 && h.back() == '/') h.pop_back();
    return h + "/Documents";
}

}  // namespace fx::platform

#endif
