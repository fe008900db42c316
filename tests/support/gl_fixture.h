// The fixture of the headless-GL tests that run our SDK and framework code: a 4.1 core context
// of the test's own (tests may make more, and switch) with the SDK's entry points loaded; small
// textures and render targets, float read-back, and the host's GL state compared through
// fxhost's snapshot (the one the binary-interface tests and the validator use).
//
// fxtest::GLTest (gl_harness.h) is the other fixture: one context for the whole process, for
// tests of GLSL passes that need none of the SDK.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "gl_context.h"
#include "gl_host.h"
#include "sdk/ffglex/fbo.h"
#include "sdk/gl/fx_gl.h"

namespace sdktest {

class GLTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(context_.Create(error)) << error;
        ASSERT_TRUE(fx::gl::LoadEntryPoints()) << fx::gl::FirstMissingEntryPoint();
        while (glGetError() != GL_NO_ERROR) {
        }
    }
    void TearDown() override {
        if (context_.MakeCurrent()) {
            EXPECT_EQ(glGetError(), GL_NO_ERROR) << "a GL error was left pending";
        }
    }
    fxhost::GLContext context_;
};

inline GLint GetInt(GLenum pname) {
    GLint v = 0;
    glGetIntegerv(pname, &v);
    return v;
}

// An RGBA32F texture of w x h texels from `rgba` (4 floats per texel, rows bottom-up).
// Leaves the 2D binding of the active unit at 0.
inline GLuint MakeFloatTexture(int w, int h, const std::vector<float>& rgba) {
    GLuint tex = 0;
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, w, h, 0, GL_RGBA, GL_FLOAT, rgba.data());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glBindTexture(GL_TEXTURE_2D, 0);
    return tex;
}

// The texels of the framebuffer bound for reading, as floats.
inline std::vector<float> ReadFloats(int w, int h) {
    std::vector<float> out(static_cast<size_t>(w * h * 4), -1.0f);
    glReadPixels(0, 0, w, h, GL_RGBA, GL_FLOAT, out.data());
    return out;
}

inline std::vector<float> ReadTarget(const ffglex::FFGLFBO& target) {
    GLint previous = GetInt(GL_READ_FRAMEBUFFER_BINDING);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, target.GetGLID());
    auto out = ReadFloats(target.GetWidth(), target.GetHeight());
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(previous));
    return out;
}

// Every item of the host GL state contract the same `after` as `before` (fxhost's snapshot:
// bindings of all 32 units, samplers, buffers, blend, depth, cull, scissor, masks, clear colour,
// framebuffers and viewport).
inline void ExpectSameState(const fxhost::GlStateSnapshot& before,
                            const fxhost::GlStateSnapshot& after, const char* when) {
    const std::vector<std::string> diff = before.Diff(after);
    EXPECT_TRUE(diff.empty()) << when << ": " << ::testing::PrintToString(diff);
}

}  // namespace sdktest
