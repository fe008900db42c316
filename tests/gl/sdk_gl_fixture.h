// Shared pieces of the SDK's headless-GL tests: a current 4.1 core context with our entry
// points loaded, small textures and render targets, and float read-back.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "gl_context.h"
#include "sdk/ffglex/fbo.h"
#include "sdk/gl/fx_gl.h"

namespace sdktest {

// Gives a test a fresh GL context with loaded entry points, plus helpers to upload float texels,
// read them back and compare GL state. SetUp must succeed before any helper is called, since they
// all act on whichever context is current. A typical test takes a HostState, runs the code under
// test, takes a second one and hands both to ExpectSameState. TearDown then fails the test if a GL
// error is still pending.
class GLTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(context_.Create(error)) << error;
        ASSERT_TRUE(fx::gl::LoadEntryPoints()) << fx::gl::FirstMissingEntryPoint();
        // GL can hold more than one error flag and each call clears one, so this loops until none
        // is left. Otherwise TearDown would blame the test for an error raised during setup.
        while (glGetError() != GL_NO_ERROR) {
        }
    }
    void TearDown() override {
        EXPECT_EQ(glGetError(), GL_NO_ERROR) << "a GL error was left pending";
    }
    // Outlives the locals of the test body, so their destructors and the error check in TearDown
    // still have a context to work on.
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
    // The default minifying filter expects mipmaps; with level 0 alone the texture would be
    // incomplete and not sample its texels.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glBindTexture(GL_TEXTURE_2D, 0);
    return tex;
}

// The texels of the framebuffer bound for reading, as floats.
inline std::vector<float> ReadFloats(int w, int h) {
    // The -1 fill makes a read that delivered nothing differ from black texels.
    std::vector<float> out(static_cast<size_t>(w * h * 4), -1.0f);
    glReadPixels(0, 0, w, h, GL_RGBA, GL_FLOAT, out.data());
    return out;
}

// Borrows only the read binding and puts the previous one back, so the draw framebuffer of the
// caller is never touched.
inline std::vector<float> ReadTarget(const ffglex::FFGLFBO& target) {
    GLint previous = GetInt(GL_READ_FRAMEBUFFER_BINDING);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, target.GetGLID());
    auto out = ReadFloats(target.GetWidth(), target.GetHeight());
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(previous));
    return out;
}

// Every item of the host GL state contract, read back.
struct HostState {
    GLint program, activeTexture, drawFbo, readFbo, vao, arrayBuffer, elementBuffer, packBuffer,
        unpackBuffer, uniformBuffer, blend, depth, cull, polygonMode;
    std::array<GLint, 4> viewport;
    std::array<GLboolean, 4> colorMask;
    std::array<GLint, 16> textures2D;  // per unit

    static HostState Read() {
        HostState s{};
        s.program = GetInt(GL_CURRENT_PROGRAM);
        s.activeTexture = GetInt(GL_ACTIVE_TEXTURE);
        s.drawFbo = GetInt(GL_DRAW_FRAMEBUFFER_BINDING);
        s.readFbo = GetInt(GL_READ_FRAMEBUFFER_BINDING);
        s.vao = GetInt(GL_VERTEX_ARRAY_BINDING);
        s.arrayBuffer = GetInt(GL_ARRAY_BUFFER_BINDING);
        s.elementBuffer = GetInt(GL_ELEMENT_ARRAY_BUFFER_BINDING);
        s.packBuffer = GetInt(GL_PIXEL_PACK_BUFFER_BINDING);
        s.unpackBuffer = GetInt(GL_PIXEL_UNPACK_BUFFER_BINDING);
        s.uniformBuffer = GetInt(GL_UNIFORM_BUFFER_BINDING);
        s.blend = glIsEnabled(GL_BLEND);
        s.depth = glIsEnabled(GL_DEPTH_TEST);
        s.cull = glIsEnabled(GL_CULL_FACE);
        // Room for two values, because some contexts report front and back modes separately; only
        // the first is kept.
        GLint modes[2] = {0, 0};
        glGetIntegerv(GL_POLYGON_MODE, modes);
        s.polygonMode = modes[0];
        glGetIntegerv(GL_VIEWPORT, s.viewport.data());
        glGetBooleanv(GL_COLOR_WRITEMASK, s.colorMask.data());
        // The 2D binding is queried through the active unit, so the loop has to switch units. The
        // unit saved above is made active again afterwards, which keeps the read itself free of
        // side effects.
        for (GLuint unit = 0; unit < s.textures2D.size(); ++unit) {
            glActiveTexture(GL_TEXTURE0 + unit);
            s.textures2D[unit] = GetInt(GL_TEXTURE_BINDING_2D);
        }
        glActiveTexture(static_cast<GLenum>(s.activeTexture));
        return s;
    }
};

// Uses EXPECT rather than ASSERT, so one run reports all the items that differ; the trace adds
// which step was being checked.
inline void ExpectSameState(const HostState& before, const HostState& after, const char* when) {
    SCOPED_TRACE(when);
    EXPECT_EQ(after.program, before.program);
    EXPECT_EQ(after.activeTexture, before.activeTexture);
    EXPECT_EQ(after.drawFbo, before.drawFbo);
    EXPECT_EQ(after.readFbo, before.readFbo);
    EXPECT_EQ(after.vao, before.vao);
    EXPECT_EQ(after.arrayBuffer, before.arrayBuffer);
    EXPECT_EQ(after.elementBuffer, before.elementBuffer);
    EXPECT_EQ(after.packBuffer, before.packBuffer);
    EXPECT_EQ(after.unpackBuffer, before.unpackBuffer);
    EXPECT_EQ(after.uniformBuffer, before.uniformBuffer);
    EXPECT_EQ(after.blend, before.blend);
    EXPECT_EQ(after.depth, before.depth);
    EXPECT_EQ(after.cull, before.cull);
    EXPECT_EQ(after.polygonMode, before.polygonMode);
    EXPECT_EQ(after.viewport, before.viewport);
    EXPECT_EQ(after.colorMask, before.colorMask);
    EXPECT_EQ(after.textures2D, before.textures2D);
}

}  // namespace sdktest
