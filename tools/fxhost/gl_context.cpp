// What every platform's GL context shares: ownership (the platform files make and destroy the
// context), its description, and the names of GL error codes for messages.
#include "gl_context.h"

#if defined(_WIN32)
#include <windows.h>
#endif
#include <GL/gl.h>

#include <utility>

namespace fxhost {

// Destroy is the platform's own. A default or moved-from object holds null handles, so nothing is
// destroyed for it.
GLContext::~GLContext() {
    Destroy();
}

// Leaves nulls behind, so that the source's destructor does not destroy the same context again. A
// context that is current stays current, as its handle does not change.
GLContext::GLContext(GLContext&& other) noexcept
    : display_(std::exchange(other.display_, nullptr)),
      context_(std::exchange(other.context_, nullptr)),
      window_(std::exchange(other.window_, nullptr)),
      config_(std::exchange(other.config_, nullptr)),
      surface_(std::exchange(other.surface_, nullptr)) {}

GLContext& GLContext::operator=(GLContext&& other) noexcept {
    // Destroy would end the very context being kept if an object were assigned to itself. For two
    // objects it must come first, or the old handles would be lost.
    if (this != &other) {
        Destroy();
        display_ = std::exchange(other.display_, nullptr);
        context_ = std::exchange(other.context_, nullptr);
        window_ = std::exchange(other.window_, nullptr);
        config_ = std::exchange(other.config_, nullptr);
        surface_ = std::exchange(other.surface_, nullptr);
    }
    return *this;
}

std::string GLContext::Describe() {
    // glGetString may return null, as when no context is current; that part then reads "?".
    const auto* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    const auto* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    return std::string(renderer ? renderer : "?") + " / " + (version ? version : "?");
}

// GL_NO_ERROR (0) also falls through to the default text, so test for it before asking for a name.
const char* GlErrorName(uint32_t error) {
    switch (error) {
        case 0x0500:
            return "GL_INVALID_ENUM";
        case 0x0501:
            return "GL_INVALID_VALUE";
        case 0x0502:
            return "GL_INVALID_OPERATION";
        case 0x0503:
            return "GL_STACK_OVERFLOW";
        case 0x0504:
            return "GL_STACK_UNDERFLOW";
        case 0x0505:
            return "GL_OUT_OF_MEMORY";
        case 0x0506:
            return "GL_INVALID_FRAMEBUFFER_OPERATION";
        default:
            return "an unknown GL error";
    }
}

}  // namespace fxhost
