/*
 * Brings up a windowless OpenGL 4.1 core context through EGL and fills it with the textures,
 * sampler and framebuffer a host would own. Context::Create must succeed first, since it leaves
 * the context current and every GL call here acts on the current context. HostObjects::Make then
 * builds the objects and ends in SizeFramebuffer, which can be called again for another size. With
 * several contexts, MakeCurrent selects the one whose objects or errors are meant.
 */
#include "fuzz_gl.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
// Must come before the include: glcorearb.h declares callable prototypes only when this is
// defined.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>

#include <cstring>
#include <vector>

namespace fxfuzz {

bool Context::Create(std::string& error) {
    // Querying without a display returns the client extensions, or null where EGL does not support
    // that query.
    const char* exts = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    if (exts == nullptr || std::strstr(exts, "EGL_MESA_platform_surfaceless") == nullptr) {
        error = "EGL has no surfaceless platform (install libegl-mesa0 and libgl1-mesa-dri)";
        return false;
    }
    auto getPlatformDisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
        eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (getPlatformDisplay == nullptr) {
        error = "eglGetPlatformDisplayEXT is missing";
        return false;
    }
    EGLDisplay dpy =
        getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    EGLint major = 0, minor = 0;
    // EGL starts out bound to OpenGL ES, so without eglBindAPI the desktop profile attributes
    // below would not apply. The binding is per thread.
    if (dpy == EGL_NO_DISPLAY || !eglInitialize(dpy, &major, &minor) ||
        !eglBindAPI(EGL_OPENGL_API)) {
        error = "cannot initialise the surfaceless EGL display for desktop OpenGL";
        return false;
    }
    const EGLint attribs[] = {EGL_CONTEXT_MAJOR_VERSION,
                              4,
                              EGL_CONTEXT_MINOR_VERSION,
                              1,
                              EGL_CONTEXT_OPENGL_PROFILE_MASK,
                              EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                              EGL_CONTEXT_OPENGL_FORWARD_COMPATIBLE,
                              EGL_TRUE,
                              EGL_NONE};
    // A pbuffer surface gives the context a default framebuffer (framebuffer 0), which hosts
    // that name framebuffer 0 in the frame record draw into. Without one, framebuffer 0 is
    // incomplete and frame records never name it.
    const EGLint configAttribs[] = {EGL_RENDERABLE_TYPE,
                                    EGL_OPENGL_BIT,
                                    EGL_SURFACE_TYPE,
                                    EGL_PBUFFER_BIT,
                                    EGL_RED_SIZE,
                                    8,
                                    EGL_ALPHA_SIZE,
                                    8,
                                    EGL_NONE};
    EGLConfig config = nullptr;
    EGLint count = 0;
    // No matching config is not a failure: the null config skips the pbuffer and goes to
    // eglCreateContext as "no config".
    if (!eglChooseConfig(dpy, configAttribs, &config, 1, &count) || count < 1) config = nullptr;
    if (config != nullptr) {
        const EGLint surfaceAttribs[] = {EGL_WIDTH, kDefaultFramebufferSide, EGL_HEIGHT,
                                         kDefaultFramebufferSide, EGL_NONE};
        surface_ = eglCreatePbufferSurface(dpy, config, surfaceAttribs);
        if (surface_ == EGL_NO_SURFACE) surface_ = nullptr;
    }
    EGLContext ctx = eglCreateContext(dpy, config, EGL_NO_CONTEXT, attribs);
    if (ctx == EGL_NO_CONTEXT) {
        error = "cannot create an OpenGL 4.1 core context (EGL error " +
                std::to_string(eglGetError()) + ")";
        return false;
    }
    // MakeCurrent reads these members, so they are set before the call.
    display_ = dpy;
    context_ = ctx;
    if (!MakeCurrent()) {
        error = "eglMakeCurrent failed for the new context";
        return false;
    }
    return true;
}

// Fails without calling EGL until Create has stored a context. A null surface_ is passed as
// EGL_NO_SURFACE for both drawing and reading.
bool Context::MakeCurrent() const {
    return context_ != nullptr &&
           eglMakeCurrent(display_, surface_, surface_, context_) == EGL_TRUE;
}

std::vector<std::string> DrainErrors() {
    std::vector<std::string> out;
    // glGetError hands back one recorded error per call, hence the loop. The bound ends it even if
    // the driver keeps reporting an error.
    for (int i = 0; i < 16; ++i) {
        const GLenum e = glGetError();
        if (e == GL_NO_ERROR) break;
        switch (e) {
            case GL_INVALID_ENUM:
                out.emplace_back("GL_INVALID_ENUM");
                break;
            case GL_INVALID_VALUE:
                out.emplace_back("GL_INVALID_VALUE");
                break;
            case GL_INVALID_OPERATION:
                out.emplace_back("GL_INVALID_OPERATION");
                break;
            case GL_INVALID_FRAMEBUFFER_OPERATION:
                out.emplace_back("GL_INVALID_FRAMEBUFFER_OPERATION");
                break;
            case GL_OUT_OF_MEMORY:
                out.emplace_back("GL_OUT_OF_MEMORY");
                break;
            default:
                out.push_back("GL error " + std::to_string(e));
        }
    }
    return out;
}

namespace {

// A texture with a figure-like picture: opaque where a disc is, clear elsewhere, premultiplied.
unsigned MakeInput(unsigned width, unsigned height, unsigned hwWidth, unsigned hwHeight) {
    // Zero filled, so texels of the allocation outside the image stay clear. The image must not
    // exceed the allocation. Rows are hwWidth apart: with 20x14 inside 32x16, row 1 starts at byte
    // 128.
    std::vector<unsigned char> texels(4u * hwWidth * hwHeight, 0);
    for (unsigned y = 0; y < height; ++y) {
        for (unsigned x = 0; x < width; ++x) {
            // Texel centres are scaled to -0.5..0.5, and 0.09 is a radius of 0.3 squared. The disc
            // follows the image's shape, so 64x8 gives an ellipse, and the single texel of 1x1
            // sits at the centre and is opaque.
            const float dx = (x + 0.5f) / width - 0.5f, dy = (y + 0.5f) / height - 0.5f;
            const bool inside = dx * dx + dy * dy < 0.09f;
            unsigned char* t = &texels[4u * (y * hwWidth + x)];
            t[0] = static_cast<unsigned char>(inside ? 200 : 0);
            t[1] = static_cast<unsigned char>(inside ? 120 + x % 50 : 0);
            t[2] = static_cast<unsigned char>(inside ? 60 + y % 50 : 0);
            t[3] = static_cast<unsigned char>(inside ? 255 : 0);
        }
    }
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, static_cast<GLsizei>(hwWidth),
                 static_cast<GLsizei>(hwHeight), 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    // The default minifying filter needs mipmaps; with only level 0 uploaded, the texture would be
    // incomplete.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glBindTexture(GL_TEXTURE_2D, 0);
    return name;
}

}  // namespace

void HostObjects::Make(int spareNames) {
    for (int i = 0; i < spareNames; ++i) {
        // The name is dropped without being deleted, so it stays reserved and later names shift.
        GLuint spare = 0;
        glGenTextures(1, &spare);
    }
    // Image and allocation: equal, an image inside a larger allocation, one texel, wide.
    const unsigned shapes[][4] = {{16, 16, 16, 16}, {20, 14, 32, 16}, {1, 1, 1, 1}, {64, 8, 64, 8}};
    for (const auto& s : shapes) {
        inputs.push_back({MakeInput(s[0], s[1], s[2], s[3]), s[0], s[1], s[2], s[3]});
    }
    glGenTextures(1, &deletedTexture);
    // glGenTextures only reserves a name; the first bind creates the texture, so a real object is
    // deleted below. The variable keeps its number afterwards.
    glBindTexture(GL_TEXTURE_2D, deletedTexture);
    glBindTexture(GL_TEXTURE_2D, 0);
    glDeleteTextures(1, &deletedTexture);
    neverMadeTexture = 0x00F0F0F0u;
    glGenSamplers(1, &sampler);
    // While bound to a unit, a sampler object overrides the linear filtering set on the textures
    // themselves.
    glSamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glSamplerParameteri(sampler, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glGenFramebuffers(1, &framebuffer);
    // Needs the framebuffer name generated above, because the colour texture is attached to it.
    SizeFramebuffer(16, 16);
}

// Leaves texture 0 on the active unit and framebuffer 0 bound, whatever was bound before.
void HostObjects::SizeFramebuffer(int width, int height) {
    width = width < 1 ? 1 : width;
    height = height < 1 ? 1 : height;
    // The test on colour lets the first call through; later calls with the same clamped size keep
    // the texture and its contents.
    if (colour != 0 && width == fbWidth && height == fbHeight) return;
    const GLuint old = colour;
    glGenTextures(1, &colour);
    glBindTexture(GL_TEXTURE_2D, colour);
    // Null data allocates storage with undefined contents.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, colour, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    // Deleted once nothing refers to it any more.
    if (old != 0) glDeleteTextures(1, &old);
    fbWidth = width;
    fbHeight = height;
}

}  // namespace fxfuzz
