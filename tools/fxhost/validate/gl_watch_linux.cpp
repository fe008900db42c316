// How a plugin's GL object calls reach the bookkeeping on Linux: the fxhost executable exports
// its own creation and deletion entry points (and eglGetCurrentContext and eglGetProcAddress),
// which forward to the system's. A plugin that links GL, or looks entry points up in the process
// (dlsym, eglGetProcAddress), reaches these first.
#define GL_GLEXT_PROTOTYPES 1
#include <EGL/egl.h>
#include <GL/glcorearb.h>
#include <dlfcn.h>

#include <cstring>

#include "gl_watch.h"
#include "gl_watch_internal.h"

// The project builds with hidden visibility; these must be seen by the plugin.
#define FXV_EXPORT extern "C" __attribute__((visibility("default")))

namespace fxhost::validate {
namespace {

template <class Fn>
Fn Next(const char* name) {
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

}  // namespace

void* RealCurrentContext() {
    static const auto real = Next<EGLContext (*)()>("eglGetCurrentContext");
    return real();
}

bool WatchLibrary(void*, std::string&) {
    return true;  // the exports are found first by any library loaded later
}

bool WatchWorks() {
    const uint64_t before = PluginObjectsCreated();
    GLuint name = 0;
    {
        PluginCallScope scope;
        glGenTextures(1, &name);
        glDeleteTextures(1, &name);
    }
    return ForgetProbe(before);
}

}  // namespace fxhost::validate

using fxhost::validate::Created;
using fxhost::validate::Deleted;
using fxhost::validate::Next;
namespace fv = fxhost::validate;

#define FXV_GEN(fn, del, kind)                                                 \
    FXV_EXPORT void fn(GLsizei n, GLuint* names) {                             \
        static const auto real = Next<void (*)(GLsizei, GLuint*)>(#fn);        \
        real(n, names);                                                        \
        for (GLsizei i = 0; names != nullptr && i < n; ++i) {                  \
            Created(kind, names[i]);                                           \
        }                                                                      \
    }                                                                          \
    FXV_EXPORT void del(GLsizei n, const GLuint* names) {                      \
        static const auto real = Next<void (*)(GLsizei, const GLuint*)>(#del); \
        for (GLsizei i = 0; names != nullptr && i < n; ++i) {                  \
            Deleted(kind, names[i]);                                           \
        }                                                                      \
        real(n, names);                                                        \
    }
FXV_FOR_EACH_GEN_DELETE(FXV_GEN)
#undef FXV_GEN

FXV_EXPORT GLuint glCreateShader(GLenum type) {
    static const auto real = Next<GLuint (*)(GLenum)>("glCreateShader");
    const GLuint name = real(type);
    Created(fv::kShader, name);
    return name;
}
FXV_EXPORT void glDeleteShader(GLuint name) {
    static const auto real = Next<void (*)(GLuint)>("glDeleteShader");
    Deleted(fv::kShader, name);
    real(name);
}
FXV_EXPORT GLuint glCreateProgram() {
    static const auto real = Next<GLuint (*)()>("glCreateProgram");
    const GLuint name = real();
    Created(fv::kProgram, name);
    return name;
}
FXV_EXPORT void glDeleteProgram(GLuint name) {
    static const auto real = Next<void (*)(GLuint)>("glDeleteProgram");
    Deleted(fv::kProgram, name);
    real(name);
}
FXV_EXPORT GLsync glFenceSync(GLenum condition, GLbitfield flags) {
    static const auto real = Next<GLsync (*)(GLenum, GLbitfield)>("glFenceSync");
    GLsync sync = real(condition, flags);
    Created(fv::kSync, reinterpret_cast<uintptr_t>(sync));
    return sync;
}
FXV_EXPORT void glDeleteSync(GLsync sync) {
    static const auto real = Next<void (*)(GLsync)>("glDeleteSync");
    Deleted(fv::kSync, reinterpret_cast<uintptr_t>(sync));
    real(sync);
}

FXV_EXPORT EGLContext eglGetCurrentContext() {
    return fxhost::validate::ShownCurrentContext();
}

// Plugins that look entry points up through EGL get the watched ones too.
FXV_EXPORT __eglMustCastToProperFunctionPointerType eglGetProcAddress(const char* name) {
    static const auto real =
        Next<__eglMustCastToProperFunctionPointerType (*)(const char*)>("eglGetProcAddress");
    if (name != nullptr && std::strncmp(name, "gl", 2) == 0) {
        if (void* own = dlsym(RTLD_DEFAULT, name)) {
            Dl_info info{};
            static int anchor = 0;
            Dl_info self{};
            if (dladdr(own, &info) != 0 && dladdr(&anchor, &self) != 0 &&
                info.dli_fbase == self.dli_fbase) {
                return reinterpret_cast<__eglMustCastToProperFunctionPointerType>(own);
            }
        }
    }
    return real(name);
}
