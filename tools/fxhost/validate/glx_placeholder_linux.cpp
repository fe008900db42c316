// GLX for plugins that check for it on a context that has none. fxhost renders in a headless EGL
// context with no X server, yet public Linux plugins load GL through GLEW built for GLX, and
// most refuse to make an instance unless glewInit() answers GLEW_OK. glewInit loads every GL
// entry point through glXGetProcAddressARB (those work in EGL through GLVND's dispatch) and then
// asks GLX about the display: it takes glXGetCurrentDisplay through glXGetProcAddressARB, fails
// with GLEW_ERROR_NO_GLX_DISPLAY when that is null, and otherwise asks glXQueryVersion and
// glXGetClientString(GLX_EXTENSIONS) on it. A host with a real display answers those; fxhost
// answers them for a placeholder display of its own instead: glXGetCurrentDisplay gives it while
// an EGL context and no GLX context is current, and the GLX calls that take a display answer it
// as GLX 1.4 with no extensions, with no configs, visuals, contexts or drawables to give (those
// calls fail as they do for a display that offers none). Any other display, and a GLX context
// that is current, is the system's: the calls forward to the system's GLX (fxhost play's window
// under X included). The executable exports these, so a plugin that links them reaches them
// first, and the look-ups that hand out fxhost's entry points hand them out (gl_watch_linux.cpp).
// The placeholder is an Xlib display record with no screens and no connection (fd -1), so the
// Xlib macros that read it (DefaultScreen, ScreenCount, ConnectionNumber, DisplayString) read
// harmless values; Xlib's own functions are not answered.
#define GLX_GLXEXT_PROTOTYPES 1
#include <GL/glx.h>

#include <cstring>
#include <type_traits>

#include "gl_watch_internal.h"
#include "glx_placeholder.h"

#define FXV_EXPORT extern "C" __attribute__((visibility("default")))

namespace fxhost::validate {
namespace {

using PrivateDisplay = std::remove_pointer_t<_XPrivDisplay>;

char gName[] = "fxhost";

PrivateDisplay MakePlaceholder() {
    PrivateDisplay display{};
    display.fd = -1;
    display.vendor = gName;
    display.display_name = gName;
    return display;
}
PrivateDisplay gPlaceholder = MakePlaceholder();

Display* Placeholder() {
    return reinterpret_cast<Display*>(&gPlaceholder);
}
bool IsPlaceholder(const Display* display) {
    return display != nullptr && display == Placeholder();
}

template <class Fn>
Fn System(const char* name) {
    return reinterpret_cast<Fn>(SystemGlxEntry(name));
}

// What the placeholder's GLX strings say (GLX_VENDOR, GLX_VERSION, GLX_EXTENSIONS).
const char* PlaceholderString(int name) {
    switch (name) {
        case GLX_VENDOR:
            return "fxhost";
        case GLX_VERSION:
            return "1.4";
        case GLX_EXTENSIONS:
            return "";
        default:
            return nullptr;
    }
}

}  // namespace

void* PlaceholderDisplay() {
    return Placeholder();
}

}  // namespace fxhost::validate

using fxhost::validate::IsPlaceholder;
using fxhost::validate::System;

FXV_EXPORT Display* glXGetCurrentDisplay() {
    static const auto real = System<Display* (*)()>("glXGetCurrentDisplay");
    if (Display* display = real != nullptr ? real() : nullptr) return display;
    return fxhost::validate::RealCurrentContext() != nullptr ? fxhost::validate::Placeholder()
                                                             : nullptr;
}

FXV_EXPORT Bool glXQueryVersion(Display* dpy, int* major, int* minor) {
    if (IsPlaceholder(dpy)) {
        if (major != nullptr) *major = 1;
        if (minor != nullptr) *minor = 4;
        return True;
    }
    static const auto real = System<Bool (*)(Display*, int*, int*)>("glXQueryVersion");
    return real != nullptr ? real(dpy, major, minor) : False;
}
FXV_EXPORT Bool glXQueryExtension(Display* dpy, int* errorBase, int* eventBase) {
    if (IsPlaceholder(dpy)) {
        if (errorBase != nullptr) *errorBase = 0;
        if (eventBase != nullptr) *eventBase = 0;
        return True;
    }
    static const auto real = System<Bool (*)(Display*, int*, int*)>("glXQueryExtension");
    return real != nullptr ? real(dpy, errorBase, eventBase) : False;
}
FXV_EXPORT const char* glXGetClientString(Display* dpy, int name) {
    if (IsPlaceholder(dpy)) return fxhost::validate::PlaceholderString(name);
    static const auto real = System<const char* (*)(Display*, int)>("glXGetClientString");
    return real != nullptr ? real(dpy, name) : nullptr;
}
FXV_EXPORT const char* glXQueryServerString(Display* dpy, int screen, int name) {
    if (IsPlaceholder(dpy)) return fxhost::validate::PlaceholderString(name);
    static const auto real = System<const char* (*)(Display*, int, int)>("glXQueryServerString");
    return real != nullptr ? real(dpy, screen, name) : nullptr;
}
FXV_EXPORT const char* glXQueryExtensionsString(Display* dpy, int screen) {
    if (IsPlaceholder(dpy)) return "";
    static const auto real = System<const char* (*)(Display*, int)>("glXQueryExtensionsString");
    return real != nullptr ? real(dpy, screen) : nullptr;
}

// The placeholder has no configs and no visuals.
FXV_EXPORT GLXFBConfig* glXChooseFBConfig(Display* dpy, int screen, const int* attribs,
                                          int* count) {
    if (IsPlaceholder(dpy)) {
        if (count != nullptr) *count = 0;
        return nullptr;
    }
    static const auto real =
        System<GLXFBConfig* (*)(Display*, int, const int*, int*)>("glXChooseFBConfig");
    if (real == nullptr) {
        if (count != nullptr) *count = 0;
        return nullptr;
    }
    return real(dpy, screen, attribs, count);
}
FXV_EXPORT GLXFBConfig* glXGetFBConfigs(Display* dpy, int screen, int* count) {
    if (IsPlaceholder(dpy)) {
        if (count != nullptr) *count = 0;
        return nullptr;
    }
    static const auto real = System<GLXFBConfig* (*)(Display*, int, int*)>("glXGetFBConfigs");
    if (real == nullptr) {
        if (count != nullptr) *count = 0;
        return nullptr;
    }
    return real(dpy, screen, count);
}
FXV_EXPORT void glXQueryDrawable(Display* dpy, GLXDrawable drawable, int attribute,
                                 unsigned int* value) {
    static const auto real =
        System<void (*)(Display*, GLXDrawable, int, unsigned int*)>("glXQueryDrawable");
    if (IsPlaceholder(dpy) || real == nullptr) {
        if (value != nullptr) *value = 0;
        return;
    }
    real(dpy, drawable, attribute, value);
}
FXV_EXPORT void glXGetSelectedEvent(Display* dpy, GLXDrawable drawable, unsigned long* mask) {
    static const auto real =
        System<void (*)(Display*, GLXDrawable, unsigned long*)>("glXGetSelectedEvent");
    if (IsPlaceholder(dpy) || real == nullptr) {
        if (mask != nullptr) *mask = 0;
        return;
    }
    real(dpy, drawable, mask);
}

// The rest of the GLX calls that take a display, as X(result, name, (parameters), (arguments),
// what they answer for the placeholder): nothing to make, select, copy or swap on it.
#define FXV_FOR_EACH_GLX_CALL(X)                                                                  \
    X(XVisualInfo*, glXChooseVisual, (Display * dpy, int screen, int* attribs),                   \
      (dpy, screen, attribs), nullptr)                                                            \
    X(XVisualInfo*, glXGetVisualFromFBConfig, (Display * dpy, GLXFBConfig config), (dpy, config), \
      nullptr)                                                                                    \
    X(int, glXGetConfig, (Display * dpy, XVisualInfo * visual, int attribute, int* value),        \
      (dpy, visual, attribute, value), GLX_BAD_VISUAL)                                            \
    X(int, glXGetFBConfigAttrib, (Display * dpy, GLXFBConfig config, int attribute, int* value),  \
      (dpy, config, attribute, value), GLX_BAD_ATTRIBUTE)                                         \
    X(GLXContext, glXCreateContext,                                                               \
      (Display * dpy, XVisualInfo * visual, GLXContext share, Bool direct),                       \
      (dpy, visual, share, direct), nullptr)                                                      \
    X(GLXContext, glXCreateNewContext,                                                            \
      (Display * dpy, GLXFBConfig config, int type, GLXContext share, Bool direct),               \
      (dpy, config, type, share, direct), nullptr)                                                \
    X(GLXContext, glXCreateContextAttribsARB,                                                     \
      (Display * dpy, GLXFBConfig config, GLXContext share, Bool direct, const int* attribs),     \
      (dpy, config, share, direct, attribs), nullptr)                                             \
    X(void, glXDestroyContext, (Display * dpy, GLXContext context), (dpy, context), void())       \
    X(void, glXCopyContext, (Display * dpy, GLXContext from, GLXContext to, unsigned long mask),  \
      (dpy, from, to, mask), void())                                                              \
    X(Bool, glXIsDirect, (Display * dpy, GLXContext context), (dpy, context), False)              \
    X(int, glXQueryContext, (Display * dpy, GLXContext context, int attribute, int* value),       \
      (dpy, context, attribute, value), GLX_BAD_CONTEXT)                                          \
    X(Bool, glXMakeCurrent, (Display * dpy, GLXDrawable drawable, GLXContext context),            \
      (dpy, drawable, context), False)                                                            \
    X(Bool, glXMakeContextCurrent,                                                                \
      (Display * dpy, GLXDrawable draw, GLXDrawable read, GLXContext context),                    \
      (dpy, draw, read, context), False)                                                          \
    X(void, glXSwapBuffers, (Display * dpy, GLXDrawable drawable), (dpy, drawable), void())       \
    X(void, glXSwapIntervalEXT, (Display * dpy, GLXDrawable drawable, int interval),              \
      (dpy, drawable, interval), void())                                                          \
    X(GLXWindow, glXCreateWindow,                                                                 \
      (Display * dpy, GLXFBConfig config, Window window, const int* attribs),                     \
      (dpy, config, window, attribs), 0)                                                          \
    X(void, glXDestroyWindow, (Display * dpy, GLXWindow window), (dpy, window), void())           \
    X(GLXPixmap, glXCreatePixmap,                                                                 \
      (Display * dpy, GLXFBConfig config, Pixmap pixmap, const int* attribs),                     \
      (dpy, config, pixmap, attribs), 0)                                                          \
    X(void, glXDestroyPixmap, (Display * dpy, GLXPixmap pixmap), (dpy, pixmap), void())           \
    X(GLXPixmap, glXCreateGLXPixmap, (Display * dpy, XVisualInfo * visual, Pixmap pixmap),        \
      (dpy, visual, pixmap), 0)                                                                   \
    X(void, glXDestroyGLXPixmap, (Display * dpy, GLXPixmap pixmap), (dpy, pixmap), void())        \
    X(GLXPbuffer, glXCreatePbuffer, (Display * dpy, GLXFBConfig config, const int* attribs),      \
      (dpy, config, attribs), 0)                                                                  \
    X(void, glXDestroyPbuffer, (Display * dpy, GLXPbuffer pbuffer), (dpy, pbuffer), void())       \
    X(void, glXSelectEvent, (Display * dpy, GLXDrawable drawable, unsigned long mask),            \
      (dpy, drawable, mask), void())

#define FXV_GLX_CALL(result, name, params, args, placeholder)     \
    FXV_EXPORT result name params {                               \
        if (IsPlaceholder(dpy)) return placeholder;               \
        static const auto real = System<result(*) params>(#name); \
        return real != nullptr ? real args : placeholder;         \
    }
FXV_FOR_EACH_GLX_CALL(FXV_GLX_CALL)
#undef FXV_GLX_CALL

namespace fxhost::validate {
namespace {

struct OwnGlx {
    const char* name;
    void* entry;
};

template <typename Fn>
void* Entry(Fn fn) {
    return reinterpret_cast<void*>(fn);
}

}  // namespace

void* OwnGlxEntry(const char* name) {
#define FXV_OWN_GLX(result, fn, params, args, placeholder) {#fn, Entry(&::fn)},
    static const OwnGlx table[] = {
        FXV_FOR_EACH_GLX_CALL(FXV_OWN_GLX){"glXGetCurrentDisplay", Entry(&::glXGetCurrentDisplay)},
        {"glXQueryVersion", Entry(&::glXQueryVersion)},
        {"glXQueryExtension", Entry(&::glXQueryExtension)},
        {"glXGetClientString", Entry(&::glXGetClientString)},
        {"glXQueryServerString", Entry(&::glXQueryServerString)},
        {"glXQueryExtensionsString", Entry(&::glXQueryExtensionsString)},
        {"glXChooseFBConfig", Entry(&::glXChooseFBConfig)},
        {"glXGetFBConfigs", Entry(&::glXGetFBConfigs)},
        {"glXQueryDrawable", Entry(&::glXQueryDrawable)},
        {"glXGetSelectedEvent", Entry(&::glXGetSelectedEvent)},
    };
#undef FXV_OWN_GLX
    if (name == nullptr || std::strncmp(name, "glX", 3) != 0) return nullptr;
    for (const OwnGlx& own : table) {
        if (std::strcmp(own.name, name) == 0) return own.entry;
    }
    return nullptr;
}

}  // namespace fxhost::validate
