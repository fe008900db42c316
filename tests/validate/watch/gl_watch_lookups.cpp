// A library loaded like a plugin (dlopen, RTLD_LOCAL) that gets GL entry points every way Linux
// plugins do, so that the watch test sees what a plugin is handed, not what fxhost's own code is.
#define GL_GLEXT_PROTOTYPES 1
#include <EGL/egl.h>
#include <GL/glcorearb.h>
#include <dlfcn.h>

#include <cstring>

using GlxProc = void (*)();
extern "C" GlxProc glXGetProcAddress(const GLubyte* name);
extern "C" GlxProc glXGetProcAddressARB(const GLubyte* name);
// GLX calls GLEW links, and glXGetCurrentDisplay, with the display opaque (no GLX header here:
// it cannot meet glcorearb.h).
extern "C" void* glXGetCurrentDisplay();
extern "C" int glXQueryVersion(void* display, int* major, int* minor);
extern "C" const char* glXGetClientString(void* display, int name);
extern "C" const char* glXQueryExtensionsString(void* display, int screen);

#define FXT_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

struct Linked {
    const char* name;
    void* entry;
};

template <typename Fn>
void* Entry(Fn fn) {
    return reinterpret_cast<void*>(fn);
}

#define FXT_LINKED(fn) \
    { #fn, Entry(&fn) }
// What the dynamic linker bound this library's references to.
const Linked kLinked[] = {
    FXT_LINKED(glGenTextures),
    FXT_LINKED(glDeleteTextures),
    FXT_LINKED(glGenFramebuffers),
    FXT_LINKED(glDeleteFramebuffers),
    FXT_LINKED(glGenRenderbuffers),
    FXT_LINKED(glDeleteRenderbuffers),
    FXT_LINKED(glGenBuffers),
    FXT_LINKED(glDeleteBuffers),
    FXT_LINKED(glGenVertexArrays),
    FXT_LINKED(glDeleteVertexArrays),
    FXT_LINKED(glGenQueries),
    FXT_LINKED(glDeleteQueries),
    FXT_LINKED(glGenSamplers),
    FXT_LINKED(glDeleteSamplers),
    FXT_LINKED(glGenTransformFeedbacks),
    FXT_LINKED(glDeleteTransformFeedbacks),
    FXT_LINKED(glGenProgramPipelines),
    FXT_LINKED(glDeleteProgramPipelines),
    FXT_LINKED(glCreateShader),
    FXT_LINKED(glDeleteShader),
    FXT_LINKED(glCreateProgram),
    FXT_LINKED(glDeleteProgram),
    FXT_LINKED(glFenceSync),
    FXT_LINKED(glDeleteSync),
    FXT_LINKED(glCreateTextures),
    FXT_LINKED(glCreateFramebuffers),
    FXT_LINKED(glCreateRenderbuffers),
    FXT_LINKED(glCreateBuffers),
    FXT_LINKED(glCreateVertexArrays),
    FXT_LINKED(glCreateQueries),
    FXT_LINKED(glCreateSamplers),
    FXT_LINKED(glCreateTransformFeedbacks),
    FXT_LINKED(glCreateProgramPipelines),
    FXT_LINKED(glCreateShaderProgramv),
    FXT_LINKED(glXGetCurrentDisplay),
    FXT_LINKED(glXQueryVersion),
    FXT_LINKED(glXGetClientString),
    FXT_LINKED(glXQueryExtensionsString),
};
#undef FXT_LINKED

void* Open(const char* library) {
    return dlopen(library, RTLD_LAZY | RTLD_LOCAL);
}

}  // namespace

// `name` as a plugin taking `way` gets it; null when that way gives nothing.
FXT_EXPORT void* FxtLookUp(const char* way, const char* name) {
    const auto is = [way](const char* w) { return std::strcmp(way, w) == 0; };
    const auto* text = reinterpret_cast<const GLubyte*>(name);
    if (is("direct linking")) {
        for (const Linked& l : kLinked) {
            if (std::strcmp(l.name, name) == 0) return l.entry;
        }
        return nullptr;
    }
    if (is("eglGetProcAddress")) return Entry(eglGetProcAddress(name));
    if (is("glXGetProcAddress")) return Entry(glXGetProcAddress(text));
    if (is("glXGetProcAddressARB")) return Entry(glXGetProcAddressARB(text));
    if (is("dlsym on libGL.so.1")) return dlsym(Open("libGL.so.1"), name);
    if (is("dlsym on libOpenGL.so.0")) return dlsym(Open("libOpenGL.so.0"), name);
    if (is("dlsym on libGLX.so.0")) return dlsym(Open("libGLX.so.0"), name);
    if (is("glXGetProcAddressARB from dlsym on libGL.so.1")) {
        auto lookup = reinterpret_cast<GlxProc (*)(const GLubyte*)>(
            dlsym(Open("libGL.so.1"), "glXGetProcAddressARB"));
        return lookup != nullptr ? Entry(lookup(text)) : nullptr;
    }
    if (is("dlsym with RTLD_NEXT")) return dlsym(RTLD_NEXT, name);
    if (is("eglGetProcAddress from dlsym on libEGL.so.1")) {
        auto lookup = reinterpret_cast<GlxProc (*)(const char*)>(
            dlsym(Open("libEGL.so.1"), "eglGetProcAddress"));
        return lookup != nullptr ? Entry(lookup(name)) : nullptr;
    }
    return nullptr;
}

// dlsym with the pseudo-handles, called from this library: the answers depend on the caller.
FXT_EXPORT void* FxtLookUpDefault(const char* name) {
    return dlsym(RTLD_DEFAULT, name);
}
FXT_EXPORT void* FxtLookUpNext(const char* name) {
    return dlsym(RTLD_NEXT, name);
}
