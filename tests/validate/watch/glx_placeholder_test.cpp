// The GLX answers for a context with no X display, in an executable that exports them as fxhost
// does: GLEW's questions (glXGetCurrentDisplay, glXQueryVersion, glXGetClientString) are
// answered for the placeholder display every way a plugin asks while an EGL context is current,
// the other GLX calls given it fail without touching the system's GLX, and a real display (under
// Xvfb) is the system's.
#include "glx_placeholder.h"

#include <EGL/egl.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "gl_harness.h"

// Last: Xlib's macros (None, Bool, Success ...) must not meet GoogleTest's names.
#define GLX_GLXEXT_PROTOTYPES 1
#include <GL/glx.h>

namespace {

namespace fv = fxhost::validate;

// The ways a Linux plugin gets a GLX call, as the library loaded like a plugin takes them.
const char* const kGlxWays[] = {
    "direct linking",      "glXGetProcAddress",    "glXGetProcAddressARB",
    "dlsym on libGL.so.1", "dlsym on libGLX.so.0", "glXGetProcAddressARB from dlsym on libGL.so.1",
};

using CurrentDisplayFn = Display* (*)();
using QueryVersionFn = Bool (*)(Display*, int*, int*);
using ClientStringFn = const char* (*)(Display*, int);
using ExtensionsStringFn = const char* (*)(Display*, int);

class GlxPlaceholder : public fxtest::GLTest {
  protected:
    void SetUp() override {
        fxtest::GLTest::SetUp();
        library_ = dlopen(FXT_LOOKUPS_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library_, nullptr) << dlerror();
        lookUp_ =
            reinterpret_cast<void* (*)(const char*, const char*)>(dlsym(library_, "FxtLookUp"));
        ASSERT_NE(lookUp_, nullptr);
    }
    template <class Fn>
    Fn Get(const char* way, const char* name) {
        return reinterpret_cast<Fn>(lookUp_(way, name));
    }
    void* library_ = nullptr;
    void* (*lookUp_)(const char*, const char*) = nullptr;
};

TEST_F(GlxPlaceholder, GlewsQuestionsAreAnsweredEveryWayAPluginAsks) {
    for (const char* way : kGlxWays) {
        SCOPED_TRACE(way);
        for (const char* name : {"glXGetCurrentDisplay", "glXQueryVersion", "glXGetClientString",
                                 "glXQueryExtensionsString"}) {
            ASSERT_NE(fv::OwnGlxEntry(name), nullptr) << name;
            EXPECT_EQ(lookUp_(way, name), fv::OwnGlxEntry(name)) << name;
        }
        const auto currentDisplay = Get<CurrentDisplayFn>(way, "glXGetCurrentDisplay");
        const auto queryVersion = Get<QueryVersionFn>(way, "glXQueryVersion");
        const auto clientString = Get<ClientStringFn>(way, "glXGetClientString");
        const auto extensions = Get<ExtensionsStringFn>(way, "glXQueryExtensionsString");
        if (currentDisplay == nullptr || queryVersion == nullptr || clientString == nullptr ||
            extensions == nullptr) {
            continue;  // named above
        }
        Display* display = currentDisplay();
        ASSERT_NE(display, nullptr);
        EXPECT_EQ(static_cast<void*>(display), fv::PlaceholderDisplay());
        int major = 0, minor = 0;
        EXPECT_EQ(queryVersion(display, &major, &minor), True);
        EXPECT_EQ(major, 1);
        EXPECT_EQ(minor, 4);
        ASSERT_NE(clientString(display, GLX_EXTENSIONS), nullptr);
        EXPECT_STREQ(clientString(display, GLX_EXTENSIONS), "");
        EXPECT_STREQ(clientString(display, GLX_VERSION), "1.4");
        ASSERT_NE(clientString(display, GLX_VENDOR), nullptr);
        EXPECT_GT(std::strlen(clientString(display, GLX_VENDOR)), 0u);
        EXPECT_EQ(clientString(display, 0x7777), nullptr);  // no such string
        ASSERT_NE(extensions(display, 0), nullptr);
        EXPECT_STREQ(extensions(display, 0), "");
    }
    // The Xlib macros a plugin might apply to the display read a record with nothing in it.
    Display* display = glXGetCurrentDisplay();
    EXPECT_EQ(ScreenCount(display), 0);
    EXPECT_EQ(DefaultScreen(display), 0);
    EXPECT_EQ(ConnectionNumber(display), -1);
    EXPECT_NE(DisplayString(display), nullptr);
}

// Without a current context there is no display to answer, as on a host with a real one.
TEST_F(GlxPlaceholder, NoDisplayWhereNoContextIsCurrent) {
    const auto currentDisplay =
        Get<CurrentDisplayFn>("glXGetProcAddressARB", "glXGetCurrentDisplay");
    ASSERT_NE(currentDisplay, nullptr);
    ASSERT_NE(currentDisplay(), nullptr);
    Display* elsewhere = reinterpret_cast<Display*>(1);
    std::thread([&] { elsewhere = currentDisplay(); }).join();
    EXPECT_EQ(elsewhere, nullptr);
}

// Every other GLX call that takes a display answers the placeholder as a display with nothing
// to give: no configs, visuals, contexts or drawables (the system's GLX, given the placeholder,
// would read it as an X connection). The context stays as it was.
TEST_F(GlxPlaceholder, OtherCallsGivenThePlaceholderFailSafely) {
    Display* d = glXGetCurrentDisplay();
    ASSERT_EQ(static_cast<void*>(d), fv::PlaceholderDisplay());
    const EGLContext context = eglGetCurrentContext();
    int attribs[] = {GLX_RGBA, None};
    int fbAttribs[] = {GLX_RENDER_TYPE, GLX_RGBA_BIT, None};
    struct Case {
        const char* name;
        std::function<bool()> failed;  // the call made, true when it answered a failure
    };
    const Case cases[] = {
        {"glXQueryExtension",
         [&] {
             int error = 7, event = 7;
             return glXQueryExtension(d, &error, &event) == True && error == 0 && event == 0;
         }},
        {"glXQueryServerString",
         [&] { return std::strcmp(glXQueryServerString(d, 0, GLX_EXTENSIONS), "") == 0; }},
        {"glXChooseVisual", [&] { return glXChooseVisual(d, 0, attribs) == nullptr; }},
        {"glXChooseFBConfig",
         [&] {
             int count = 7;
             return glXChooseFBConfig(d, 0, fbAttribs, &count) == nullptr && count == 0;
         }},
        {"glXGetFBConfigs",
         [&] {
             int count = 7;
             return glXGetFBConfigs(d, 0, &count) == nullptr && count == 0;
         }},
        {"glXGetVisualFromFBConfig",
         [&] { return glXGetVisualFromFBConfig(d, nullptr) == nullptr; }},
        {"glXGetConfig",
         [&] {
             int value = 0;
             return glXGetConfig(d, nullptr, GLX_RGBA, &value) != Success;
         }},
        {"glXGetFBConfigAttrib",
         [&] {
             int value = 0;
             return glXGetFBConfigAttrib(d, nullptr, GLX_RENDER_TYPE, &value) != Success;
         }},
        {"glXCreateContext",
         [&] { return glXCreateContext(d, nullptr, nullptr, True) == nullptr; }},
        {"glXCreateNewContext",
         [&] { return glXCreateNewContext(d, nullptr, GLX_RGBA_TYPE, nullptr, True) == nullptr; }},
        {"glXCreateContextAttribsARB",
         [&] { return glXCreateContextAttribsARB(d, nullptr, nullptr, True, nullptr) == nullptr; }},
        {"glXMakeCurrent", [&] { return glXMakeCurrent(d, None, nullptr) == False; }},
        {"glXMakeContextCurrent",
         [&] { return glXMakeContextCurrent(d, None, None, nullptr) == False; }},
        {"glXIsDirect", [&] { return glXIsDirect(d, nullptr) == False; }},
        {"glXQueryContext",
         [&] {
             int value = 0;
             return glXQueryContext(d, nullptr, GLX_FBCONFIG_ID, &value) != Success;
         }},
        {"glXCreatePbuffer", [&] { return glXCreatePbuffer(d, nullptr, nullptr) == 0; }},
        {"glXCreateWindow", [&] { return glXCreateWindow(d, nullptr, 1, nullptr) == 0; }},
        {"glXCreatePixmap", [&] { return glXCreatePixmap(d, nullptr, 1, nullptr) == 0; }},
        {"glXCreateGLXPixmap", [&] { return glXCreateGLXPixmap(d, nullptr, 1) == 0; }},
        {"glXQueryDrawable",
         [&] {
             unsigned value = 7;
             glXQueryDrawable(d, 1, GLX_WIDTH, &value);
             return value == 0;
         }},
        {"glXGetSelectedEvent",
         [&] {
             unsigned long mask = 7;
             glXGetSelectedEvent(d, 1, &mask);
             return mask == 0;
         }},
        // Nothing to answer: these must only return.
        {"glXDestroyContext", [&] { return glXDestroyContext(d, nullptr), true; }},
        {"glXCopyContext", [&] { return glXCopyContext(d, nullptr, nullptr, 0), true; }},
        {"glXSwapBuffers", [&] { return glXSwapBuffers(d, 1), true; }},
        {"glXSwapIntervalEXT", [&] { return glXSwapIntervalEXT(d, 1, 1), true; }},
        {"glXDestroyWindow", [&] { return glXDestroyWindow(d, 1), true; }},
        {"glXDestroyPixmap", [&] { return glXDestroyPixmap(d, 1), true; }},
        {"glXDestroyGLXPixmap", [&] { return glXDestroyGLXPixmap(d, 1), true; }},
        {"glXDestroyPbuffer", [&] { return glXDestroyPbuffer(d, 1), true; }},
        {"glXSelectEvent", [&] { return glXSelectEvent(d, 1, 0), true; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A plugin loading GLX through GLEW gets fxhost's call too.
        ASSERT_NE(fv::OwnGlxEntry(c.name), nullptr);
        EXPECT_EQ(lookUp_("glXGetProcAddressARB", c.name), fv::OwnGlxEntry(c.name));
        EXPECT_TRUE(c.failed());
        EXPECT_EQ(eglGetCurrentContext(), context);
    }
    // The calls without a display, and unknown names, stay the system's.
    for (const char* name : {"glXGetCurrentContext", "glXGetCurrentDrawable", "glXWaitGL",
                             "glXSwapIntervalMESA", "glGenTextures", "glXNoSuchCall"}) {
        EXPECT_EQ(fv::OwnGlxEntry(name), nullptr) << name;
    }
}

// On a real X server (FXT_REAL_DISPLAY: the test run under Xvfb) the display's calls are the
// system's: a display that is not the placeholder is never answered for it.
class GlxRealDisplay : public fxtest::GLTest {};

TEST_F(GlxRealDisplay, IsTheSystems) {
    if (std::getenv("FXT_REAL_DISPLAY") == nullptr) {
        GTEST_SKIP() << "needs an X server: run under Xvfb with FXT_REAL_DISPLAY set";
    }
    Display* real = XOpenDisplay(nullptr);
    ASSERT_NE(real, nullptr) << "no X display";
    const auto system = [](const char* name) { return fv::SystemGlxEntry(name); };
    int major = 0, minor = 0, systemMajor = -1, systemMinor = -1;
    ASSERT_EQ(glXQueryVersion(real, &major, &minor), True);
    reinterpret_cast<QueryVersionFn>(system("glXQueryVersion"))(real, &systemMajor, &systemMinor);
    EXPECT_EQ(major, systemMajor);
    EXPECT_EQ(minor, systemMinor);
    const auto systemClient = reinterpret_cast<ClientStringFn>(system("glXGetClientString"));
    EXPECT_STREQ(glXGetClientString(real, GLX_VENDOR), systemClient(real, GLX_VENDOR));
    const char* extensions = glXQueryExtensionsString(real, DefaultScreen(real));
    ASSERT_NE(extensions, nullptr);
    EXPECT_NE(std::strstr(extensions, "GLX_"), nullptr) << extensions;
    int count = 0;
    int fbAttribs[] = {GLX_RENDER_TYPE, GLX_RGBA_BIT, None};
    GLXFBConfig* configs = glXChooseFBConfig(real, DefaultScreen(real), fbAttribs, &count);
    EXPECT_NE(configs, nullptr);
    EXPECT_GT(count, 0);
    if (configs != nullptr) XFree(configs);
    // Opening a display makes nothing current: the EGL context's display is still the placeholder.
    EXPECT_EQ(static_cast<void*>(glXGetCurrentDisplay()), fv::PlaceholderDisplay());
    XCloseDisplay(real);
}

}  // namespace
