// Our GL enumerants and types against the system's <GL/glcorearb.h>: a wrong value would bind,
// clear or read the wrong thing in the host's context without any error.
#include <GL/glcorearb.h>
#include <gtest/gtest.h>

namespace {

struct ConstantCheck {
    const char* name;
    unsigned long long ours;
    unsigned long long system;
};

// Compile-time check first; the table below also reports every pair at run time.
#define FX_GL_CONSTANT(name, value) \
    static_assert(GL_##name == (value), "GL_" #name " differs from <GL/glcorearb.h>");
#include "sdk/gl/gl_constants.inc"
#undef FX_GL_CONSTANT

#define FX_GL_CONSTANT(name, value)                                    \
    ConstantCheck{"GL_" #name, static_cast<unsigned long long>(value), \
                  static_cast<unsigned long long>(GL_##name)},
constexpr ConstantCheck kConstants[] = {
#include "sdk/gl/gl_constants.inc"
};
#undef FX_GL_CONSTANT

TEST(SdkGlConstants, EveryConstantMatchesTheSystemHeader) {
    for (const ConstantCheck& c : kConstants) {
        EXPECT_EQ(c.ours, c.system) << c.name;
    }
}

}  // namespace
