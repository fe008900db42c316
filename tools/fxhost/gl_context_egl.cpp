/*
 * Makes, attaches and destroys a headless desktop OpenGL context through EGL. Create goes from the
 * surfaceless display to a config and a context, then makes it current with no surface;
 * AttachDefaultFramebuffer can add a pbuffer later, which MakeCurrent uses from then on. The
 * handles kept in the object link these steps, so they are stored before MakeCurrent is called and
 * cleared by Destroy. The first two steps return false with the reason in `error`.
 */
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>

#include <cstring>
#include <utility>

#include "gl_context.h"

namespace fxhost {

namespace {

EGLDisplay SurfacelessDisplay(std::string& error) {
    // Asking without a display yields the client extensions, which can be read before a display
    // exists. Null means that EGL cannot answer such a query, which is treated like a missing
    // extension.
    const char* exts = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    if (exts == nullptr || std::strstr(exts, "EGL_MESA_platform_surfaceless") == nullptr) {
        error =
            "EGL has no surfaceless platform (EGL_MESA_platform_surfaceless); "
            "install Mesa's EGL (libegl-mesa0, libgl1-mesa-dri)";
        return EGL_NO_DISPLAY;
    }
    auto getPlatformDisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
        eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (getPlatformDisplay == nullptr) {
        error = "eglGetPlatformDisplayEXT is missing";
        return EGL_NO_DISPLAY;
    }
    EGLDisplay dpy =
        getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (dpy == EGL_NO_DISPLAY) error = "no surfaceless EGL display";
    return dpy;
}

}  // namespace

bool GLContext::Create(std::string& error, int major, int minor) {
    // Create may be called again on the same object; the earlier context goes first, even if the
    // new one then fails.
    Destroy();
    EGLDisplay dpy = SurfacelessDisplay(error);
    if (dpy == EGL_NO_DISPLAY) return false;
    EGLint vmaj = 0, vmin = 0;
    if (!eglInitialize(dpy, &vmaj, &vmin)) {
        error = "eglInitialize failed on the surfaceless display";
        return false;
    }
    // EGL starts out with OpenGL ES as the current API, so without this call eglCreateContext
    // would not make a desktop context.
    if (!eglBindAPI(EGL_OPENGL_API)) {
        error = "EGL cannot bind the desktop OpenGL API";
        return false;
    }
    // RGBA8 so that a pbuffer made later with this config can stand in for a host's window.
    const EGLint configAttribs[] = {EGL_RENDERABLE_TYPE,
                                    EGL_OPENGL_BIT,
                                    EGL_SURFACE_TYPE,
                                    EGL_PBUFFER_BIT,
                                    EGL_RED_SIZE,
                                    8,
                                    EGL_GREEN_SIZE,
                                    8,
                                    EGL_BLUE_SIZE,
                                    8,
                                    EGL_ALPHA_SIZE,
                                    8,
                                    EGL_NONE};
    EGLConfig config = nullptr;
    EGLint count = 0;
    // eglChooseConfig can succeed with no match, so the count is tested as well as the result.
    if (!eglChooseConfig(dpy, configAttribs, &config, 1, &count) || count < 1) {
        // Surfaceless contexts may be made without any config.
        config = nullptr;
    }
    const EGLint contextAttribs[] = {EGL_CONTEXT_MAJOR_VERSION,
                                     major,
                                     EGL_CONTEXT_MINOR_VERSION,
                                     minor,
                                     EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                     EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                                     EGL_CONTEXT_OPENGL_FORWARD_COMPATIBLE,
                                     EGL_TRUE,
                                     EGL_NONE};
    EGLContext ctx = eglCreateContext(dpy, config, EGL_NO_CONTEXT, contextAttribs);
    if (ctx == EGL_NO_CONTEXT) {
        // eglGetError reports on the latest EGL call, so it is read before another one is made.
        error = "cannot create an OpenGL " + std::to_string(major) + "." + std::to_string(minor) +
                " core context (EGL error " + std::to_string(eglGetError()) + ")";
        return false;
    }
    // Stored first because MakeCurrent works from the members; Destroy also needs them if it
    // fails.
    display_ = dpy;
    context_ = ctx;
    config_ = config;
    if (!MakeCurrent()) {
        error = "eglMakeCurrent failed for the new context";
        Destroy();
        return false;
    }
    return true;
}

bool GLContext::AttachDefaultFramebuffer(uint32_t width, uint32_t height, std::string& error) {
    if (context_ == nullptr) {
        error = "no context";
        return false;
    }
    // Create went on without a config, which is enough for a surfaceless context but not for a
    // pbuffer.
    if (config_ == nullptr) {
        error = "EGL offers no RGBA8 pbuffer config for desktop OpenGL";
        return false;
    }
    const EGLint attribs[] = {EGL_WIDTH, static_cast<EGLint>(width), EGL_HEIGHT,
                              static_cast<EGLint>(height), EGL_NONE};
    // The new surface is made before the old one is given up, so a failure here leaves the earlier
    // framebuffer in use.
    EGLSurface surface = eglCreatePbufferSurface(display_, config_, attribs);
    if (surface == EGL_NO_SURFACE) {
        error = "eglCreatePbufferSurface failed (EGL error " + std::to_string(eglGetError()) + ")";
        return false;
    }
    if (surface_ != nullptr) eglDestroySurface(display_, surface_);
    surface_ = surface;
    if (!MakeCurrent()) {
        // The message is built before eglDestroySurface, which would replace the error code.
        error = "eglMakeCurrent failed with the pbuffer (EGL error " +
                std::to_string(eglGetError()) + ")";
        eglDestroySurface(display_, surface_);
        surface_ = nullptr;
        // With surface_ null this makes the context current without a surface, so it stays usable.
        MakeCurrent();
        return false;
    }
    return true;
}

bool GLContext::MakeCurrent() const {
    if (context_ == nullptr) return false;
    EGLSurface surface = surface_ != nullptr ? surface_ : EGL_NO_SURFACE;
    return eglMakeCurrent(display_, surface, surface, context_) == EGL_TRUE;
}

void GLContext::ReleaseCurrent() {
    // A static method has no handles of its own, so the display comes from whatever this thread
    // has current. With none there is nothing to release.
    EGLDisplay dpy = eglGetCurrentDisplay();
    if (dpy != EGL_NO_DISPLAY) eglMakeCurrent(dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
}

bool GLContext::AnyCurrent() {
    return eglGetCurrentContext() != EGL_NO_CONTEXT;
}

void GLContext::Destroy() noexcept {
    if (context_ != nullptr) {
        // EGL puts off destroying a context while it is current, so it is released first. The test
        // sees the calling thread only.
        if (eglGetCurrentContext() == context_) {
            eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        }
        eglDestroyContext(display_, context_);
    }
    if (surface_ != nullptr) eglDestroySurface(display_, surface_);
    surface_ = nullptr;
    config_ = nullptr;
    // The display stays initialised: other contexts of the process may still use it.
    context_ = nullptr;
    display_ = nullptr;
}

}  // namespace fxhost
