#include "gl_query_counter.h"

#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>
#include <dlfcn.h>
#include <link.h>

#include <atomic>
#include <cstdint>

#define FX_EXPORT __attribute__((visibility("default")))

namespace fxcount {
namespace {

std::atomic<bool> gCounting{false};
std::atomic<long> gQueries{0};
uintptr_t gExeLow = 0, gExeHigh = 0;  // the executable's loaded segments

template <class Fn>
Fn Next(const char* name) {
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

int FindExecutable(dl_phdr_info* info, size_t, void*) {
    // The first object listed is the executable.
    uintptr_t low = UINTPTR_MAX, high = 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& p = info->dlpi_phdr[i];
        if (p.p_type != PT_LOAD) continue;
        const uintptr_t start = info->dlpi_addr + p.p_vaddr;
        if (start < low) low = start;
        if (start + p.p_memsz > high) high = start + p.p_memsz;
    }
    gExeLow = low;
    gExeHigh = high;
    return 1;
}

void Count(const void* caller) {
    if (!gCounting.load(std::memory_order_relaxed)) return;
    const auto at = reinterpret_cast<uintptr_t>(caller);
    if (at >= gExeLow && at < gExeHigh) return;  // the host's own query
    gQueries.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

void StartCountingStateQueries() {
    if (gExeHigh == 0) dl_iterate_phdr(&FindExecutable, nullptr);
    gQueries = 0;
    gCounting = true;
}

long StopCountingStateQueries() {
    gCounting = false;
    return gQueries.load();
}

}  // namespace fxcount

// ---- Interposed GL state queries -------------------------------------------------------------
#define FX_COUNTING_GET(fn, T)                                             \
    extern "C" FX_EXPORT void fn(GLenum pname, T* data) {                  \
        static const auto real = fxcount::Next<void (*)(GLenum, T*)>(#fn); \
        fxcount::Count(__builtin_return_address(0));                       \
        real(pname, data);                                                 \
    }
FX_COUNTING_GET(glGetIntegerv, GLint)
FX_COUNTING_GET(glGetInteger64v, GLint64)
FX_COUNTING_GET(glGetBooleanv, GLboolean)
FX_COUNTING_GET(glGetFloatv, GLfloat)
FX_COUNTING_GET(glGetDoublev, GLdouble)
#undef FX_COUNTING_GET
extern "C" FX_EXPORT void glGetIntegeri_v(GLenum target, GLuint index, GLint* data) {
    static const auto real = fxcount::Next<void (*)(GLenum, GLuint, GLint*)>("glGetIntegeri_v");
    fxcount::Count(__builtin_return_address(0));
    real(target, index, data);
}
extern "C" FX_EXPORT void glGetFramebufferAttachmentParameteriv(GLenum target, GLenum attachment,
                                                                GLenum pname, GLint* params) {
    static const auto real = fxcount::Next<void (*)(GLenum, GLenum, GLenum, GLint*)>(
        "glGetFramebufferAttachmentParameteriv");
    fxcount::Count(__builtin_return_address(0));
    real(target, attachment, pname, params);
}
extern "C" FX_EXPORT void glGetTexLevelParameteriv(GLenum target, GLint level, GLenum pname,
                                                   GLint* params) {
    static const auto real =
        fxcount::Next<void (*)(GLenum, GLint, GLenum, GLint*)>("glGetTexLevelParameteriv");
    fxcount::Count(__builtin_return_address(0));
    real(target, level, pname, params);
}
#define FX_COUNTING_IS(fn, T)                                          \
    extern "C" FX_EXPORT GLboolean fn(T value) {                       \
        static const auto real = fxcount::Next<GLboolean (*)(T)>(#fn); \
        fxcount::Count(__builtin_return_address(0));                   \
        return real(value);                                            \
    }
FX_COUNTING_IS(glIsEnabled, GLenum)
FX_COUNTING_IS(glIsTexture, GLuint)
FX_COUNTING_IS(glIsProgram, GLuint)
FX_COUNTING_IS(glIsShader, GLuint)
FX_COUNTING_IS(glIsFramebuffer, GLuint)
FX_COUNTING_IS(glIsRenderbuffer, GLuint)
FX_COUNTING_IS(glIsBuffer, GLuint)
FX_COUNTING_IS(glIsVertexArray, GLuint)
FX_COUNTING_IS(glIsSampler, GLuint)
FX_COUNTING_IS(glIsQuery, GLuint)
#undef FX_COUNTING_IS
