// Linux: GL through whatever GL library the host process loaded (libGL/libOpenGL with GLX or
// EGL), and the XDG Documents folder.
#if defined(__linux__) || (defined(__unix__) && !defined(__APPLE__))

#include <dlfcn.h>

#include <fstream>
#include <sstream>

#include "platform.h"

namespace fx::platform {
namespace {

using GetCurrentContextFn = void* (*)();
using GetProcAddressFn = GLProc (*)(const char*);

template <typename Fn>
Fn ProcessSymbol(const char* name) noexcept {
    // dlsym returns void*; POSIX guarantees it converts to a function pointer.
    return reinterpret_cast<Fn>(::dlsym(RTLD_DEFAULT, name));
}

// A symbol of a GL library the host loaded privately (RTLD_LOCAL), which RTLD_DEFAULT cannot
// see. RTLD_NOLOAD never loads anything new: the plugin uses only the host's GL.
template <typename Fn>
Fn HostLibrarySymbol(const char* name) noexcept {
    constexpr const char* kLibraries[] = {"libGL.so.1", "libOpenGL.so.0", "libEGL.so.1",
                                          "libGLX.so.0"};
    for (const char* library : kLibraries) {
        void* handle = ::dlopen(library, RTLD_LAZY | RTLD_NOLOAD);
        if (handle == nullptr) continue;
        void* symbol = ::dlsym(handle, name);
        // Balances the reference dlopen took; the host keeps the library loaded.
        ::dlclose(handle);
        if (symbol != nullptr) return reinterpret_cast<Fn>(symbol);
    }
    return nullptr;
}

template <typename Fn>
Fn AnySymbol(const char* name) noexcept {
    if (auto fn = ProcessSymbol<Fn>(name)) return fn;
    return HostLibrarySymbol<Fn>(name);
}

}  // namespace

void* CurrentGLContext() noexcept {
    // Not cached: the host may load EGL or GLX after the plugin.
    if (auto egl = AnySymbol<GetCurrentContextFn>("eglGetCurrentContext")) {
        if (void* ctx = egl()) return ctx;
    }
    if (auto glx = AnySymbol<GetCurrentContextFn>("glXGetCurrentContext")) {
        if (void* ctx = glx()) return ctx;
    }
    return nullptr;
}

GLProc LookupGLProc(const char* name) noexcept {
    if (name == nullptr || name[0] == '\0') return nullptr;
    if (auto direct = ProcessSymbol<GLProc>(name)) return direct;
    if (auto egl = AnySymbol<GetProcAddressFn>("eglGetProcAddress")) {
        if (GLProc p = egl(name)) return p;
    }
    if (auto glx = AnySymbol<GetProcAddressFn>("glXGetProcAddressARB")) {
        if (GLProc p = glx(name)) return p;
    }
    // Last: the host's GL library itself, when it was loaded privately.
    return HostLibrarySymbol<GLProc>(name);
}

std::string DocumentsFolder() {
    const std::optional<std::string> home = GetEnv("HOME");
    std::string configDir;
    if (auto xdg = GetEnv("XDG_CONFIG_HOME"); xdg && !xdg->empty() && xdg->front() == '/') {
        configDir = *xdg;
    } else if (home && !home->empty()) {
        configDir = *home + "/.config";
    }
    if (!configDir.empty()) {
        std::ifstream file(configDir + "/user-dirs.dirs");
        if (file) {
            std::ostringstream text;
            text << file.rdbuf();
            std::string dir = detail::DocumentsFromUserDirs(text.str(), home.value_or(""));
            if (!dir.empty()) return dir;
        }
    }
    if (home && !home->empty()) return *home + "/Documents";
    return {};
}

}  // namespace fx::platform

#endif
