// How a plugin's GL object calls reach the bookkeeping on Linux. The fxhost executable exports its
// own creation and deletion entry points (and eglGetCurrentContext), which forward to the
// system's: a plugin that links GL reaches these first, as the executable comes first in the
// global scope. Every look-up that hands out entry points hands out these for the watched names:
// eglGetProcAddress, glXGetProcAddress and glXGetProcAddressARB (GLEW, and most loaders, use the
// last), dlsym on any library's handle that has the name (libGL.so.1, libOpenGL.so.0 ...;
// dlsym on RTLD_DEFAULT finds the exports anyway) and dlsym with RTLD_NEXT from a library. The
// GL 4.5 creation calls (glCreateTextures ...) are counted as their glGen* twins are. Entry
// points handed out by GLX dispatch through GLVND to whatever context is current, the
// validator's EGL context included.
#define GL_GLEXT_PROTOTYPES 1
#include <EGL/egl.h>
#include <GL/glcorearb.h>
#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gl_watch.h"
#include "gl_watch_internal.h"
#include "glx_placeholder.h"

// The project builds with hidden visibility; these must be seen by the plugin.
#define FXV_EXPORT extern "C" __attribute__((visibility("default")))

// Code that sanitizer runtimes may call before they are set up.
#define FXV_UNINSTRUMENTED __attribute__((no_sanitize("address", "thread", "undefined")))

using GlxProc = void (*)();
using DlsymFn = void* (*)(void*, const char*);

// dlsym is replaced on x86-64 glibc only: the replacement must hand every call it does not answer
// to the system's with the caller's return address untouched (RTLD_NEXT, and the scope of
// RTLD_DEFAULT, depend on who calls), which takes a jump, not a call.
#if defined(__x86_64__) && defined(__GLIBC__)
#define FXV_WATCH_DLSYM 1
#else
#define FXV_WATCH_DLSYM 0
#endif

extern "C" {
// The system's dlsym, found on the first call to fxhost's (sanitizer runtimes call dlsym before
// any constructor runs).
__attribute__((visibility("hidden"))) DlsymFn fxv_real_dlsym = nullptr;
}

namespace fxhost::validate {
namespace {

// Runs uninstrumented and calls nothing instrumented: a sanitizer runtime's first dlsym calls
// come before its shadow memory exists.
FXV_UNINSTRUMENTED DlsymFn RealDlsym() {
    DlsymFn real = __atomic_load_n(&fxv_real_dlsym, __ATOMIC_ACQUIRE);
    if (real == nullptr) {
        void* found = dlvsym(RTLD_NEXT, "dlsym", "GLIBC_2.34");
        if (found == nullptr) found = dlvsym(RTLD_NEXT, "dlsym", "GLIBC_2.2.5");
        if (found == nullptr) {
            static const char kMessage[] = "fxhost: the system's dlsym cannot be found\n";
            std::fwrite(kMessage, 1, sizeof kMessage - 1, stderr);
            std::abort();
        }
        real = reinterpret_cast<DlsymFn>(found);
        __atomic_store_n(&fxv_real_dlsym, real, __ATOMIC_RELEASE);
    }
    return real;
}

template <class Fn>
Fn Next(const char* name) {
    return reinterpret_cast<Fn>(RealDlsym()(RTLD_NEXT, name));
}

// libGLX.so.0, where the system's glXGetProcAddress lives (a plugin that reached fxhost's has
// it loaded already).
void* GlxLibrary() {
    static void* const library = [] {
        for (const char* name : {"libGLX.so.0", "libGL.so.1"}) {
            if (void* h = dlopen(name, RTLD_LAZY | RTLD_LOCAL)) return h;
        }
        return static_cast<void*>(nullptr);
    }();
    return library;
}

GlxProc RealGlxProc(const char* lookup, const char* name) {
    void* library = GlxLibrary();
    if (library == nullptr) return nullptr;
    const auto real =
        reinterpret_cast<GlxProc (*)(const unsigned char*)>(RealDlsym()(library, lookup));
    return real != nullptr ? real(reinterpret_cast<const unsigned char*>(name)) : nullptr;
}

}  // namespace

// Exported by the GLX library, or (extension calls) handed out by its glXGetProcAddressARB.
void* SystemGlxEntry(const char* name) {
    void* library = GlxLibrary();
    if (library == nullptr) return nullptr;
    if (void* exported = RealDlsym()(library, name)) return exported;
    return reinterpret_cast<void*>(RealGlxProc("glXGetProcAddressARB", name));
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

// GL 4.5 creation: the names are made with their objects; deleted through the glDelete* above.
#define FXV_CREATE(fn, kind)                                            \
    FXV_EXPORT void fn(GLsizei n, GLuint* names) {                      \
        static const auto real = Next<void (*)(GLsizei, GLuint*)>(#fn); \
        if (real == nullptr) return;                                    \
        real(n, names);                                                 \
        for (GLsizei i = 0; names != nullptr && i < n; ++i) {           \
            Created(kind, names[i]);                                    \
        }                                                               \
    }
FXV_FOR_EACH_CREATE(FXV_CREATE)
#undef FXV_CREATE
#define FXV_CREATE_TARGET(fn, kind)                                             \
    FXV_EXPORT void fn(GLenum target, GLsizei n, GLuint* names) {               \
        static const auto real = Next<void (*)(GLenum, GLsizei, GLuint*)>(#fn); \
        if (real == nullptr) return;                                            \
        real(target, n, names);                                                 \
        for (GLsizei i = 0; names != nullptr && i < n; ++i) {                   \
            Created(kind, names[i]);                                            \
        }                                                                       \
    }
FXV_FOR_EACH_CREATE_TARGET(FXV_CREATE_TARGET)
#undef FXV_CREATE_TARGET
FXV_EXPORT GLuint glCreateShaderProgramv(GLenum type, GLsizei count, const GLchar* const* strings) {
    static const auto real =
        Next<GLuint (*)(GLenum, GLsizei, const GLchar* const*)>("glCreateShaderProgramv");
    if (real == nullptr) return 0;
    const GLuint name = real(type, count, strings);
    Created(fv::kProgram, name);
    return name;
}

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

FXV_EXPORT __eglMustCastToProperFunctionPointerType eglGetProcAddress(const char* name);
FXV_EXPORT GlxProc glXGetProcAddress(const unsigned char* name);
FXV_EXPORT GlxProc glXGetProcAddressARB(const unsigned char* name);

namespace fxhost::validate {
namespace {

struct Own {
    const char* name;
    void* entry;
};

template <typename Fn>
void* Entry(Fn fn) {
    return reinterpret_cast<void*>(fn);
}

// fxhost's entry point for `name`, null for names that stay the system's: the counting GL entry
// points, the look-ups, and the GLX calls answered for the placeholder display.
void* OwnEntry(const char* name) {
#define FXV_OWN(fn, del, kind) {#fn, Entry(&::fn)}, {#del, Entry(&::del)},
#define FXV_OWN_CREATE(fn, kind) {#fn, Entry(&::fn)},
    static const Own table[] = {
        FXV_FOR_EACH_GEN_DELETE(FXV_OWN) FXV_FOR_EACH_CREATE(FXV_OWN_CREATE)
            FXV_FOR_EACH_CREATE_TARGET(FXV_OWN_CREATE){"glCreateShader", Entry(&::glCreateShader)},
        {"glCreateShaderProgramv", Entry(&::glCreateShaderProgramv)},
        {"glDeleteShader", Entry(&::glDeleteShader)},
        {"glCreateProgram", Entry(&::glCreateProgram)},
        {"glDeleteProgram", Entry(&::glDeleteProgram)},
        {"glFenceSync", Entry(&::glFenceSync)},
        {"glDeleteSync", Entry(&::glDeleteSync)},
        {"eglGetCurrentContext", Entry(&::eglGetCurrentContext)},
        {"eglGetProcAddress", Entry(&::eglGetProcAddress)},
        {"glXGetProcAddress", Entry(&::glXGetProcAddress)},
        {"glXGetProcAddressARB", Entry(&::glXGetProcAddressARB)},
    };
#undef FXV_OWN_CREATE
#undef FXV_OWN
    if (name == nullptr) return nullptr;
    for (const Own& own : table) {
        if (std::strcmp(own.name, name) == 0) return own.entry;
    }
    return OwnGlxEntry(name);
}

}  // namespace
}  // namespace fxhost::validate

namespace fxhost::validate {
namespace {
std::atomic<void (*)()> gLookupHook{nullptr};
void Looked() {
    if (auto hook = gLookupHook.load(std::memory_order_relaxed)) hook();
}
}  // namespace
void OnEntryPointLookup(void (*hook)()) {
    gLookupHook.store(hook);
}
}  // namespace fxhost::validate

// Plugins that look entry points up through EGL or GLX get the watched ones too.
FXV_EXPORT __eglMustCastToProperFunctionPointerType eglGetProcAddress(const char* name) {
    static const auto real =
        Next<__eglMustCastToProperFunctionPointerType (*)(const char*)>("eglGetProcAddress");
    fv::Looked();
    if (void* own = fv::OwnEntry(name)) {
        return reinterpret_cast<__eglMustCastToProperFunctionPointerType>(own);
    }
    return real(name);
}
FXV_EXPORT GlxProc glXGetProcAddress(const unsigned char* name) {
    fv::Looked();
    const char* text = reinterpret_cast<const char*>(name);
    if (void* own = fv::OwnEntry(text)) return reinterpret_cast<GlxProc>(own);
    return fv::RealGlxProc("glXGetProcAddress", text);
}
FXV_EXPORT GlxProc glXGetProcAddressARB(const unsigned char* name) {
    fv::Looked();
    const char* text = reinterpret_cast<const char*>(name);
    if (void* own = fv::OwnEntry(text)) return reinterpret_cast<GlxProc>(own);
    return fv::RealGlxProc("glXGetProcAddressARB", text);
}

#if FXV_WATCH_DLSYM
namespace fxhost::validate {
namespace {

// A GL or EGL entry point's name: "gl" or "egl", then a capital letter.
FXV_UNINSTRUMENTED bool GlName(const char* name) {
    if (name[0] == 'g' && name[1] == 'l') return name[2] >= 'A' && name[2] <= 'Z';
    return name[0] == 'e' && name[1] == 'g' && name[2] == 'l' && name[3] >= 'A' && name[3] <= 'Z';
}

// Whether `address` is code of the executable (fxhost itself).
bool InExecutable(const void* address) {
    static const void* const base = [] {
        Dl_info self{};
        return dladdr(reinterpret_cast<void*>(&RealDlsym), &self) != 0 ? self.dli_fbase : nullptr;
    }();
    Dl_info at{};
    return base != nullptr && dladdr(address, &at) != 0 && at.dli_fbase == base;
}

}  // namespace
}  // namespace fxhost::validate

// What fxhost's dlsym answers itself: a watched name looked up in a library's handle that has it
// (RTLD_DEFAULT finds the exports first anyway), or with RTLD_NEXT from a library that is not
// the executable (a plugin asking for the system's definition after its own gets the counting one,
// which forwards to the system's; fxhost's own RTLD_NEXT look-ups still skip its exports); null
// hands the call to the system's dlsym. No sanitizer instrumentation: the sanitizer runtimes call
// dlsym while they start, with RTLD_NEXT and names that are no GL names.
extern "C" FXV_UNINSTRUMENTED __attribute__((visibility("hidden"), used)) void* fxv_dlsym_own(
    void* handle, const char* name, const void* caller) {
    const DlsymFn real = fv::RealDlsym();
    if (handle == RTLD_DEFAULT || name == nullptr) return nullptr;
    if (handle == RTLD_NEXT) {
        if (caller == nullptr || !fv::GlName(name) || fv::InExecutable(caller)) return nullptr;
    } else if (name[0] != 'g' && name[0] != 'e') {
        return nullptr;
    }
    void* own = fv::OwnEntry(name);
    if (own == nullptr || real(handle, name) == nullptr) return nullptr;
    fv::Looked();
    return own;
}

// dlsym(handle, name): fxv_dlsym_own's answer (given the caller's return address too), or a jump
// into the system's dlsym with the arguments and the caller's return address as they came.
asm(R"(
        .text
        .globl  dlsym
        .type   dlsym, @function
        .p2align 4
dlsym:
        .cfi_startproc
        endbr64
        pushq   %rdi
        .cfi_adjust_cfa_offset 8
        pushq   %rsi
        .cfi_adjust_cfa_offset 8
        subq    $8, %rsp
        .cfi_adjust_cfa_offset 8
        movq    24(%rsp), %rdx
        call    fxv_dlsym_own
        addq    $8, %rsp
        .cfi_adjust_cfa_offset -8
        popq    %rsi
        .cfi_adjust_cfa_offset -8
        popq    %rdi
        .cfi_adjust_cfa_offset -8
        testq   %rax, %rax
        jnz     1f
        jmpq    *fxv_real_dlsym(%rip)
1:
        ret
        .cfi_endproc
        .size   dlsym, .-dlsym
)");
#endif

namespace fxhost::validate {
namespace {

void* Global(const char* name) {
    return RealDlsym()(RTLD_DEFAULT, name);
}

// A library as a plugin opens it: null when it is not installed.
void* Library(const char* name) {
    return dlopen(name, RTLD_LAZY | RTLD_LOCAL);
}

}  // namespace

void* RealCurrentContext() {
    static const auto real = Next<EGLContext (*)()>("eglGetCurrentContext");
    return real();
}

bool WatchLibrary(void*, std::string&) {
    return true;  // the exports are found first by any library loaded later
}

bool ProbesCreateCalls() {
    GLint major = 0, minor = 0;
    glGetIntegerv(GL_MAJOR_VERSION, &major);
    glGetIntegerv(GL_MINOR_VERSION, &minor);
    return major > 4 || (major == 4 && minor >= 5);
}

std::vector<LookupPath> LookupPaths(std::vector<std::string>& problems) {
    std::vector<LookupPath> paths;
    // Linked: the dynamic linker binds a plugin's GL symbols in the global scope first.
    paths.push_back({"direct linking", [](const char* name) { return Global(name); }});
    // A look-up function as a plugin reaches it: linked, or from dlsym on a library's handle.
    auto through = [&](const std::string& way, void* lookup) {
        if (lookup == nullptr) {
            problems.push_back("cannot follow " + way + ": it is not there");
            return;
        }
        paths.push_back({way, [lookup](const char* name) {
                             return reinterpret_cast<void*>(
                                 reinterpret_cast<GlxProc (*)(const char*)>(lookup)(name));
                         }});
    };
    through("eglGetProcAddress", Global("eglGetProcAddress"));
    through("glXGetProcAddress", Global("glXGetProcAddress"));
    through("glXGetProcAddressARB", Global("glXGetProcAddressARB"));
    // dlsym as the plugin calls it: through fxhost's, which the plugin's reference binds to.
    const auto pluginDlsym = reinterpret_cast<DlsymFn>(Global("dlsym"));
    for (const char* library : {"libGL.so.1", "libOpenGL.so.0"}) {
        void* handle = Library(library);
        if (handle == nullptr) continue;  // no plugin can take this way here
        paths.push_back(
            {std::string("dlsym on ") + library,
             [pluginDlsym, handle](const char* name) { return pluginDlsym(handle, name); }});
    }
    if (void* gl = Library("libGL.so.1")) {
        through("glXGetProcAddressARB from dlsym on libGL.so.1",
                pluginDlsym(gl, "glXGetProcAddressARB"));
    }
    if (void* egl = Library("libEGL.so.1")) {
        through("eglGetProcAddress from dlsym on libEGL.so.1",
                pluginDlsym(egl, "eglGetProcAddress"));
    }
#if FXV_WATCH_DLSYM
    // dlsym(RTLD_NEXT, name) answered as for a plugin's call (a caller outside the executable:
    // the system's dlsym stands for one), else the system's answer.
    paths.push_back({"dlsym with RTLD_NEXT", [](const char* name) {
                         const void* outside = reinterpret_cast<const void*>(RealDlsym());
                         void* own = fxv_dlsym_own(RTLD_NEXT, name, outside);
                         return own != nullptr ? own : RealDlsym()(RTLD_NEXT, name);
                     }});
#endif
    return paths;
}

}  // namespace fxhost::validate
