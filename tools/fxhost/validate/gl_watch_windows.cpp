// How a plugin's GL object calls reach the bookkeeping on Windows. A plugin DLL gets OpenGL
// through opengl32.dll: OpenGL 1.1 by import or GetProcAddress, everything newer through
// wglGetProcAddress, and the current context from wglGetCurrentContext. WatchLibrary points the
// plugin's import slots for those functions (and for any watched GL function it imports directly)
// at fxhost's own; they hand out the counting entry points below for the watched names and the
// system's for every other (GL 4.5's glCreate* where the driver has them). fxhost's own GL calls
// use the counting entry points too (they carry the GL names), so the host's objects are known as
// the host's.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gl_watch.h"
#include "gl_watch_internal.h"
#include "pe_imports_windows.h"

namespace fxhost::validate {
namespace {

HMODULE OpenGL32() {
    static const HMODULE gl = GetModuleHandleW(L"opengl32.dll");
    return gl;
}

// The system's entry point: newer ones from the driver, 1.1 ones from opengl32.dll itself. Null
// with no context current (nothing can be looked up then, and a GL call does nothing anyway).
void* RealProc(const char* name) {
    if (wglGetCurrentContext() == nullptr) return nullptr;
    PROC p = wglGetProcAddress(name);
    const auto v = reinterpret_cast<intptr_t>(p);
    if (v == 0 || v == 1 || v == 2 || v == 3 || v == -1) {
        p = OpenGL32() != nullptr ? GetProcAddress(OpenGL32(), name) : nullptr;
    }
    if (p == nullptr) {
        std::fprintf(stderr, "fxhost: the OpenGL driver has no %s\n", name);
        std::abort();
    }
    return reinterpret_cast<void*>(p);
}

// The system's entry point, looked up at the first call with a context current; null while
// none is current.
template <typename Fn>
Fn Real(std::atomic<Fn>& cached, const char* name) {
    Fn fn = cached.load(std::memory_order_acquire);
    if (fn == nullptr) {
        fn = reinterpret_cast<Fn>(RealProc(name));
        if (fn != nullptr) cached.store(fn, std::memory_order_release);
    }
    return fn;
}

std::atomic<bool> gWatching{false};

}  // namespace
}  // namespace fxhost::validate

namespace fv = fxhost::validate;

#define FXV_GEN(fn, del, kind)                                              \
    extern "C" void APIENTRY fn(GLsizei n, GLuint* names) {                 \
        static std::atomic<void(APIENTRY*)(GLsizei, GLuint*)> real{};       \
        const auto call = fv::Real(real, #fn);                              \
        if (call == nullptr) return;                                        \
        call(n, names);                                                     \
        for (GLsizei i = 0; names != nullptr && i < n; ++i) {               \
            fv::Created(kind, names[i]);                                    \
        }                                                                   \
    }                                                                       \
    extern "C" void APIENTRY del(GLsizei n, const GLuint* names) {          \
        static std::atomic<void(APIENTRY*)(GLsizei, const GLuint*)> real{}; \
        const auto call = fv::Real(real, #del);                             \
        if (call == nullptr) return;                                        \
        for (GLsizei i = 0; names != nullptr && i < n; ++i) {               \
            fv::Deleted(kind, names[i]);                                    \
        }                                                                   \
        call(n, names);                                                     \
    }
FXV_FOR_EACH_GEN_DELETE(FXV_GEN)
#undef FXV_GEN

extern "C" GLuint APIENTRY glCreateShader(GLenum type) {
    static std::atomic<GLuint(APIENTRY*)(GLenum)> real{};
    const auto call = fv::Real(real, "glCreateShader");
    const GLuint name = call != nullptr ? call(type) : 0;
    fv::Created(fv::kShader, name);
    return name;
}
extern "C" void APIENTRY glDeleteShader(GLuint name) {
    static std::atomic<void(APIENTRY*)(GLuint)> real{};
    const auto call = fv::Real(real, "glDeleteShader");
    if (call == nullptr) return;
    fv::Deleted(fv::kShader, name);
    call(name);
}
extern "C" GLuint APIENTRY glCreateProgram() {
    static std::atomic<GLuint(APIENTRY*)()> real{};
    const auto call = fv::Real(real, "glCreateProgram");
    const GLuint name = call != nullptr ? call() : 0;
    fv::Created(fv::kProgram, name);
    return name;
}
extern "C" void APIENTRY glDeleteProgram(GLuint name) {
    static std::atomic<void(APIENTRY*)(GLuint)> real{};
    const auto call = fv::Real(real, "glDeleteProgram");
    if (call == nullptr) return;
    fv::Deleted(fv::kProgram, name);
    call(name);
}
extern "C" GLsync APIENTRY glFenceSync(GLenum condition, GLbitfield flags) {
    static std::atomic<GLsync(APIENTRY*)(GLenum, GLbitfield)> real{};
    const auto call = fv::Real(real, "glFenceSync");
    GLsync sync = call != nullptr ? call(condition, flags) : nullptr;
    fv::Created(fv::kSync, reinterpret_cast<uintptr_t>(sync));
    return sync;
}
extern "C" void APIENTRY glDeleteSync(GLsync sync) {
    static std::atomic<void(APIENTRY*)(GLsync)> real{};
    const auto call = fv::Real(real, "glDeleteSync");
    if (call == nullptr) return;
    fv::Deleted(fv::kSync, reinterpret_cast<uintptr_t>(sync));
    call(sync);
}

// GL 4.5 creation: the names are made with their objects; deleted through the glDelete* above.
#define FXV_CREATE(fn, kind)                                          \
    extern "C" void APIENTRY fn(GLsizei n, GLuint* names) {           \
        static std::atomic<void(APIENTRY*)(GLsizei, GLuint*)> real{}; \
        const auto call = fv::Real(real, #fn);                        \
        if (call == nullptr) return;                                  \
        call(n, names);                                               \
        for (GLsizei i = 0; names != nullptr && i < n; ++i) {         \
            fv::Created(kind, names[i]);                              \
        }                                                             \
    }
FXV_FOR_EACH_CREATE(FXV_CREATE)
#undef FXV_CREATE
#define FXV_CREATE_TARGET(fn, kind)                                           \
    extern "C" void APIENTRY fn(GLenum target, GLsizei n, GLuint* names) {    \
        static std::atomic<void(APIENTRY*)(GLenum, GLsizei, GLuint*)> real{}; \
        const auto call = fv::Real(real, #fn);                                \
        if (call == nullptr) return;                                          \
        call(target, n, names);                                               \
        for (GLsizei i = 0; names != nullptr && i < n; ++i) {                 \
            fv::Created(kind, names[i]);                                      \
        }                                                                     \
    }
FXV_FOR_EACH_CREATE_TARGET(FXV_CREATE_TARGET)
#undef FXV_CREATE_TARGET
extern "C" GLuint APIENTRY glCreateShaderProgramv(GLenum type, GLsizei count,
                                                  const GLchar* const* strings) {
    static std::atomic<GLuint(APIENTRY*)(GLenum, GLsizei, const GLchar* const*)> real{};
    const auto call = fv::Real(real, "glCreateShaderProgramv");
    const GLuint name = call != nullptr ? call(type, count, strings) : 0;
    fv::Created(fv::kProgram, name);
    return name;
}

namespace fxhost::validate {
namespace {

struct Watched {
    const char* name;
    void* entry;
};

template <typename Fn>
void* Entry(Fn fn) {
    return reinterpret_cast<void*>(fn);
}

// The counting entry points by GL name.
void* WatchedEntry(const char* name) {
    static const Watched table[] = {
        {"glGenTextures", Entry(&glGenTextures)},
        {"glDeleteTextures", Entry(&glDeleteTextures)},
        {"glGenFramebuffers", Entry(&glGenFramebuffers)},
        {"glDeleteFramebuffers", Entry(&glDeleteFramebuffers)},
        {"glGenRenderbuffers", Entry(&glGenRenderbuffers)},
        {"glDeleteRenderbuffers", Entry(&glDeleteRenderbuffers)},
        {"glGenBuffers", Entry(&glGenBuffers)},
        {"glDeleteBuffers", Entry(&glDeleteBuffers)},
        {"glGenVertexArrays", Entry(&glGenVertexArrays)},
        {"glDeleteVertexArrays", Entry(&glDeleteVertexArrays)},
        {"glGenQueries", Entry(&glGenQueries)},
        {"glDeleteQueries", Entry(&glDeleteQueries)},
        {"glGenSamplers", Entry(&glGenSamplers)},
        {"glDeleteSamplers", Entry(&glDeleteSamplers)},
        {"glGenTransformFeedbacks", Entry(&glGenTransformFeedbacks)},
        {"glDeleteTransformFeedbacks", Entry(&glDeleteTransformFeedbacks)},
        {"glGenProgramPipelines", Entry(&glGenProgramPipelines)},
        {"glDeleteProgramPipelines", Entry(&glDeleteProgramPipelines)},
        {"glCreateShader", Entry(&glCreateShader)},
        {"glDeleteShader", Entry(&glDeleteShader)},
        {"glCreateProgram", Entry(&glCreateProgram)},
        {"glDeleteProgram", Entry(&glDeleteProgram)},
        {"glFenceSync", Entry(&glFenceSync)},
        {"glDeleteSync", Entry(&glDeleteSync)},
    };
    for (const Watched& w : table) {
        if (std::strcmp(w.name, name) == 0) return w.entry;
    }
    return nullptr;
}

// The counting GL 4.5 creation entry points by GL name: handed out only where the driver has
// the function (wglGetProcAddress is the one way to it).
void* CreateEntry(const char* name) {
#define FXV_WATCHED_CREATE(fn, kind) {#fn, Entry(&fn)},
    static const Watched table[] = {
        FXV_FOR_EACH_CREATE(FXV_WATCHED_CREATE) FXV_FOR_EACH_CREATE_TARGET(FXV_WATCHED_CREATE){
            "glCreateShaderProgramv", Entry(&glCreateShaderProgramv)},
    };
#undef FXV_WATCHED_CREATE
    for (const Watched& w : table) {
        if (std::strcmp(w.name, name) == 0) return w.entry;
    }
    return nullptr;
}

// What wglGetProcAddress answers when it has no function.
bool NoProc(PROC p) {
    const auto v = reinterpret_cast<intptr_t>(p);
    return v == 0 || v == 1 || v == 2 || v == 3 || v == -1;
}

HGLRC WINAPI HookWglGetCurrentContext() {
    return static_cast<HGLRC>(ShownCurrentContext());
}

PROC WINAPI HookWglGetProcAddress(LPCSTR name) {
    if (name != nullptr) {
        if (void* own = WatchedEntry(name)) return reinterpret_cast<PROC>(own);
        if (void* own = CreateEntry(name)) {
            const PROC system = wglGetProcAddress(name);
            return NoProc(system) ? system : reinterpret_cast<PROC>(own);
        }
    }
    return wglGetProcAddress(name);
}

void* Replacement(const char* name);

FARPROC WINAPI HookGetProcAddress(HMODULE module, LPCSTR name) {
    // Names only (an ordinal has a zero high word), and only opengl32's.
    if (module != nullptr && module == OpenGL32() &&
        (reinterpret_cast<uintptr_t>(name) >> 16) != 0) {
        if (void* own = Replacement(name)) return reinterpret_cast<FARPROC>(own);
    }
    return GetProcAddress(module, name);
}

// What an import or a look-up of `name` is pointed at; null for names that stay the system's.
void* Replacement(const char* name) {
    if (std::strcmp(name, "wglGetProcAddress") == 0) return Entry(&HookWglGetProcAddress);
    if (std::strcmp(name, "wglGetCurrentContext") == 0) return Entry(&HookWglGetCurrentContext);
    if (std::strcmp(name, "GetProcAddress") == 0) return Entry(&HookGetProcAddress);
    return WatchedEntry(name);
}

}  // namespace

void* RealCurrentContext() {
    return wglGetCurrentContext();
}

bool ProbesCreateCalls() {
    GLint major = 0, minor = 0;
    glGetIntegerv(GL_MAJOR_VERSION, &major);
    glGetIntegerv(GL_MINOR_VERSION, &minor);
    return major > 4 || (major == 4 && minor >= 5);
}

bool WatchLibrary(void* module, std::string& error) {
    int lookups = 0;
    const bool ok = ForEachNamedImport(module, error, [&](const char* name, void* slot) {
        void* replacement = Replacement(name);
        if (replacement == nullptr) return true;
        if (!WriteImportSlot(slot, replacement)) {
            error = std::string("cannot redirect the plugin's import of ") + name;
            return false;
        }
        if (std::strcmp(name, "wglGetProcAddress") == 0 ||
            std::strcmp(name, "GetProcAddress") == 0) {
            ++lookups;
        }
        return true;
    });
    if (!ok) return false;
    if (lookups == 0) {
        error =
            "the plugin imports neither wglGetProcAddress nor GetProcAddress, so its GL look-ups "
            "cannot be followed";
        return false;
    }
    gWatching = true;
    return true;
}

std::vector<LookupPath> LookupPaths(std::vector<std::string>& problems) {
    if (!gWatching) {
        problems.push_back("cannot count GL objects: the plugin's GL look-ups are not followed");
        return {};
    }
    // As the plugin would: through its redirected look-ups.
    std::vector<LookupPath> paths;
    paths.push_back({"wglGetProcAddress", [](const char* name) {
                         return reinterpret_cast<void*>(HookWglGetProcAddress(name));
                     }});
    if (OpenGL32() != nullptr) {
        paths.push_back({"GetProcAddress on opengl32.dll", [](const char* name) {
                             return reinterpret_cast<void*>(HookGetProcAddress(OpenGL32(), name));
                         }});
    }
    return paths;
}

}  // namespace fxhost::validate
