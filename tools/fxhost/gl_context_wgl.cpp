// The Windows side of GLContext: WGL. A 4.1 core context needs wglCreateContextAttribsARB,
// which is only reachable through a current context, so a legacy context is made first on a
// hidden window, used for the look-up and deleted. Each GLContext owns its own hidden window:
// the window's pixel format is fixed once set, and the device context lives as long as it.
#include <GL/gl.h>
#include <windows.h>

#include <utility>

#include "gl_context.h"

namespace fxhost {
namespace {

// WGL_ARB_create_context and WGL_ARB_create_context_profile.
constexpr int kWglContextMajorVersion = 0x2091;
// The version, flags and profile names are keys in the attribute list that Create passes; the two
// bits are values for the profile mask and the flags.
constexpr int kWglContextMinorVersion = 0x2092;
constexpr int kWglContextFlags = 0x2094;
constexpr int kWglContextProfileMask = 0x9126;
constexpr int kWglContextCoreProfileBit = 0x0001;
constexpr int kWglContextForwardCompatibleBit = 0x0002;
using CreateContextAttribsFn = HGLRC(WINAPI*)(HDC, HGLRC, const int*);

// Shared by the registration and by CreateWindowExA, which finds the class by this name.
constexpr const char* kWindowClass = "fxhost-gl";

bool RegisterWindowClass() {
    // A static local, so the registration runs once per process and its result, success or
    // failure, holds for later calls. A class that already exists counts as success.
    static const bool registered = [] {
        WNDCLASSA wc{};
        // Gives the window a device context of its own, which keeps its settings for as long as
        // the window lives.
        wc.style = CS_OWNDC;
        wc.lpfnWndProc = DefWindowProcA;
        wc.hInstance = GetModuleHandleA(nullptr);
        wc.lpszClassName = kWindowClass;
        return RegisterClassA(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
    }();
    return registered;
}

// Call it straight after the failure: GetLastError is overwritten by later Windows calls, Destroy
// among them.
std::string LastError(const char* what) {
    return std::string(what) + " failed (Windows error " + std::to_string(GetLastError()) + ")";
}

}  // namespace

bool GLContext::Create(std::string& error, int major, int minor) {
    // Starts from an empty object. A new window is needed too, since SetPixelFormat works once per
    // window.
    Destroy();
    if (!RegisterWindowClass()) {
        error = LastError("RegisterClass");
        return false;
    }
    HWND window = CreateWindowExA(0, kWindowClass, "fxhost", WS_OVERLAPPEDWINDOW, 0, 0, 16, 16,
                                  nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
    if (window == nullptr) {
        error = LastError("CreateWindow for the GL context") +
                " (under Wine a display is needed: run with an X server such as xvfb-run)";
        return false;
    }
    // Window and device context go into the members as soon as they exist, so that Destroy cleans
    // up after a failure in the steps below.
    window_ = window;
    HDC dc = GetDC(window);
    display_ = dc;
    PIXELFORMATDESCRIPTOR pfd{};
    pfd.nSize = sizeof pfd;
    pfd.nVersion = 1;
    pfd.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
    pfd.iPixelType = PFD_TYPE_RGBA;
    pfd.cColorBits = 32;
    pfd.cAlphaBits = 8;
    pfd.cDepthBits = 24;
    pfd.cStencilBits = 8;
    pfd.iLayerType = PFD_MAIN_PLANE;
    // Returns the closest format on offer, which need not match the request in each field; 0 means
    // failure.
    const int format = ChoosePixelFormat(dc, &pfd);
    if (format == 0 || !SetPixelFormat(dc, format, &pfd)) {
        error = LastError("choosing an OpenGL pixel format");
        Destroy();
        return false;
    }
    HGLRC legacy = wglCreateContext(dc);
    // The legacy context has to be current, not just created, because wglGetProcAddress returns
    // extension functions for the current context.
    if (legacy == nullptr || !wglMakeCurrent(dc, legacy)) {
        error = LastError("creating the legacy OpenGL context");
        if (legacy != nullptr) wglDeleteContext(legacy);
        Destroy();
        return false;
    }
    auto createAttribs = reinterpret_cast<CreateContextAttribsFn>(
        reinterpret_cast<void*>(wglGetProcAddress("wglCreateContextAttribsARB")));
    HGLRC core = nullptr;
    if (createAttribs != nullptr) {
        const int attribs[] = {kWglContextMajorVersion,
                               major,
                               kWglContextMinorVersion,
                               minor,
                               kWglContextProfileMask,
                               kWglContextCoreProfileBit,
                               kWglContextFlags,
                               kWglContextForwardCompatibleBit,
                               0};
        // The core context is made on the same device context and so has the pixel format set
        // above. Null as the second argument means that it shares no objects.
        core = createAttribs(dc, nullptr, attribs);
    }
    // Taken now because the two clean-up calls that follow may change the error code reported
    // further down.
    const DWORD createError = GetLastError();
    wglMakeCurrent(nullptr, nullptr);
    wglDeleteContext(legacy);
    if (createAttribs == nullptr) {
        error = "the OpenGL driver has no wglCreateContextAttribsARB (WGL_ARB_create_context)";
        Destroy();
        return false;
    }
    if (core == nullptr) {
        error = "cannot create an OpenGL " + std::to_string(major) + "." + std::to_string(minor) +
                " core context (Windows error " + std::to_string(createError) + ")";
        Destroy();
        return false;
    }
    // Stored before MakeCurrent, which reads it. From here on Destroy deletes the context as well
    // as the window.
    context_ = core;
    if (!MakeCurrent()) {
        error = LastError("wglMakeCurrent for the new context");
        Destroy();
        return false;
    }
    return true;
}

// Fails on purpose and changes nothing: the context stays current and usable, and callers get the
// reason in `error`.
bool GLContext::AttachDefaultFramebuffer(uint32_t, uint32_t, std::string& error) {
    // The hidden window's framebuffer fails the pixel ownership test: what is drawn there is
    // undefined, so it cannot stand in for a host's window.
    error = "the hidden window's framebuffer holds no defined pixels";
    return false;
}

bool GLContext::MakeCurrent() const {
    // Without a context this fails early; passing null on to wglMakeCurrent would release the
    // thread's current context instead.
    if (context_ == nullptr) return false;
    return wglMakeCurrent(static_cast<HDC>(display_), static_cast<HGLRC>(context_)) == TRUE;
}

void GLContext::ReleaseCurrent() {
    wglMakeCurrent(nullptr, nullptr);
}

bool GLContext::AnyCurrent() {
    return wglGetCurrentContext() != nullptr;
}

void GLContext::Destroy() noexcept {
    // Works from the inside out: the context, its device context, then the window. Windows lets a
    // window be destroyed only by the thread that created it, so an object must end on the thread
    // that called Create.
    if (context_ != nullptr) {
        if (wglGetCurrentContext() == context_) wglMakeCurrent(nullptr, nullptr);
        wglDeleteContext(static_cast<HGLRC>(context_));
    }
    if (window_ != nullptr) {
        if (display_ != nullptr) ReleaseDC(static_cast<HWND>(window_), static_cast<HDC>(display_));
        DestroyWindow(static_cast<HWND>(window_));
    }
    context_ = nullptr;
    display_ = nullptr;
    window_ = nullptr;
}

}  // namespace fxhost
