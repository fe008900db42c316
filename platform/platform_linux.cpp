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

}  // namespace

void* CurrentGLContext() noexcept {
    // Not cached: the host may load EGL or GLX after the plugin.
    if (auto egl = ProcessSymbol<GetCurrentContextFn>("eglGetCurrentContext")) {
        if (void* ctx = egl()) return ctx;
    }
    if (auto glx = ProcessSymbol<GetCurrentContextFn>("glXGetCurrentContext")) {
        if (void* ctx = glx()) return ctx;
    }
    return nullptr;
}

GLProc LookupGLProc(const char* name) noexcept {
    if (name == nullptr || name[0] == '\0') return nullptr;
    if (auto direct = ProcessSymbol<GLProc>(name)) return direct;
    if (auto egl = ProcessSymbol<GetProcAddressFn>("eglGetProcAddress")) {
        if (GLProc p = egl(name)) return p;
    }
    if (auto glx = ProcessSymbol<GetProcAddressFn>("glXGetProcAddressARB")) {
        if (GLProc p = glx(name)) return p;
    }
    return nullptr;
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
