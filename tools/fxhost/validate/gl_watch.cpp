#define GL_GLEXT_PROTOTYPES 1
#include "gl_watch.h"

#include <EGL/egl.h>
#include <GL/glcorearb.h>
#include <dlfcn.h>

#include <array>
#include <cstring>
#include <map>
#include <mutex>
#include <unordered_map>
#include <utility>

// The project builds with hidden visibility; these must be seen by the plugin.
#define FXV_EXPORT extern "C" __attribute__((visibility("default")))

namespace fxhost::validate {
namespace {

enum Kind : int {
    kTexture,
    kFramebuffer,
    kRenderbuffer,
    kBuffer,
    kVertexArray,
    kQuery,
    kSampler,
    kTransformFeedback,
    kPipeline,
    kShader,
    kProgram,
    kSync,
    kKinds
};
constexpr const char* kKindNames[kKinds] = {
    "texture", "framebuffer",        "renderbuffer",     "buffer", "vertex array", "query",
    "sampler", "transform feedback", "program pipeline", "shader", "program",      "sync object"};

thread_local int tPluginDepth = 0;

struct Registry {
    std::mutex mutex;
    // Per context, per kind: name -> made by the plugin.
    std::map<void*, std::array<std::unordered_map<uint64_t, bool>, kKinds>> objects;
    uint64_t pluginCreated = 0;
    std::map<void*, void*> shownAs;  // real context -> the handle everyone sees
    std::vector<std::string> hostDeleted;
};

Registry& Reg() {
    static auto* r = new Registry;  // never destroyed: GL calls may come during exit
    return *r;
}

void* CurrentContext() {
    return eglGetCurrentContext();  // the interposed one below: disguised handles included
}

void Created(Kind kind, uint64_t name) {
    if (name == 0) return;
    void* context = CurrentContext();  // before the lock: it takes the lock itself
    Registry& r = Reg();
    std::lock_guard<std::mutex> lock(r.mutex);
    const bool plugin = tPluginDepth > 0;
    r.objects[context][kind][name] = plugin;
    if (plugin) ++r.pluginCreated;
}

void Deleted(Kind kind, uint64_t name) {
    if (name == 0) return;
    void* context = CurrentContext();
    Registry& r = Reg();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto ctx = r.objects.find(context);
    if (ctx == r.objects.end()) return;
    auto& names = ctx->second[kind];
    auto it = names.find(name);
    if (it == names.end()) return;
    if (tPluginDepth > 0 && !it->second) {
        r.hostDeleted.push_back(std::string("the host's ") + kKindNames[kind] + " " +
                                std::to_string(name));
    }
    names.erase(it);
}

template <class Fn>
Fn Next(const char* name) {
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

}  // namespace

PluginCallScope::PluginCallScope() {
    ++tPluginDepth;
}
PluginCallScope::~PluginCallScope() {
    --tPluginDepth;
}

std::vector<LiveObjects> PluginObjectsAlive() {
    Registry& r = Reg();
    std::lock_guard<std::mutex> lock(r.mutex);
    std::array<size_t, kKinds> counts{};
    for (const auto& [ctx, kinds] : r.objects) {
        for (int k = 0; k < kKinds; ++k) {
            for (const auto& [name, plugin] : kinds[k]) counts[k] += plugin ? 1 : 0;
        }
    }
    std::vector<LiveObjects> out;
    for (int k = 0; k < kKinds; ++k) {
        if (counts[k] > 0) out.push_back({kKindNames[k], counts[k]});
    }
    return out;
}

uint64_t PluginObjectsCreated() {
    Registry& r = Reg();
    std::lock_guard<std::mutex> lock(r.mutex);
    return r.pluginCreated;
}

std::vector<std::string> TakeHostObjectsDeleted() {
    Registry& r = Reg();
    std::lock_guard<std::mutex> lock(r.mutex);
    return std::exchange(r.hostDeleted, {});
}

void ForgetContext(void* context) {
    Registry& r = Reg();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.objects.erase(context);
}

void ShowContextAs(void* real, void* shown) {
    Registry& r = Reg();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (shown == nullptr) {
        r.shownAs.erase(real);
    } else {
        r.shownAs[real] = shown;
    }
}

bool WatchWorks() {
    const uint64_t before = PluginObjectsCreated();
    GLuint name = 0;
    {
        PluginCallScope scope;
        glGenTextures(1, &name);
        glDeleteTextures(1, &name);
    }
    Registry& r = Reg();
    std::lock_guard<std::mutex> lock(r.mutex);
    const bool works = r.pluginCreated == before + 1;
    if (works) --r.pluginCreated;
    return works;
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
FXV_GEN(glGenTextures, glDeleteTextures, fv::kTexture)
FXV_GEN(glGenFramebuffers, glDeleteFramebuffers, fv::kFramebuffer)
FXV_GEN(glGenRenderbuffers, glDeleteRenderbuffers, fv::kRenderbuffer)
FXV_GEN(glGenBuffers, glDeleteBuffers, fv::kBuffer)
FXV_GEN(glGenVertexArrays, glDeleteVertexArrays, fv::kVertexArray)
FXV_GEN(glGenQueries, glDeleteQueries, fv::kQuery)
FXV_GEN(glGenSamplers, glDeleteSamplers, fv::kSampler)
FXV_GEN(glGenTransformFeedbacks, glDeleteTransformFeedbacks, fv::kTransformFeedback)
FXV_GEN(glGenProgramPipelines, glDeleteProgramPipelines, fv::kPipeline)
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
    static const auto real = Next<EGLContext (*)()>("eglGetCurrentContext");
    EGLContext current = real();
    if (current == EGL_NO_CONTEXT) return current;
    fxhost::validate::Registry& r = fxhost::validate::Reg();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.shownAs.find(current);
    return it == r.shownAs.end() ? current : it->second;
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
