// The names of GL error codes, for messages: shared by every platform's fxhost and the tests.
#include "gl_context.h"

namespace fxhost {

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
