// A host at its most unusual for the GL state-contract tests through the binary interface: the
// state a plugin must hand back is far from the defaults, so that a plugin resetting anything to
// a default shows up.
#pragma once

#ifndef GL_GLEXT_PROTOTYPES
#define GL_GLEXT_PROTOTYPES 1
#endif
#include <GL/glcorearb.h>

#include <vector>

#include "gl_host.h"

namespace fxtest {

// Set by the constructor (host's context current): the host's own 40 x 30 framebuffer bound
// for drawing and reading, the viewport kViewport inside it, a texture of the host's own on
// every unit the state snapshot reads, unit 3 active, and the clear colour kClearColour (the
// framebuffer is not cleared). `input` is a 20 x 14 image in a 32 x 16 allocation, zero until a
// test uploads a picture. The host's objects are deleted with the object.
struct UnusualHostState {
    static constexpr ffgl::Viewport kViewport{5, 3, 20, 14};
    static constexpr float kClearColour[4] = {0.25f, 0.5f, 0.75f, 1.0f};

    UnusualHostState() : unitTextures(fxhost::GlStateSnapshot::kUnits) {
        out.Allocate(40, 30);
        input.Allocate(20, 14, 32, 16);
        for (int unit = 0; unit < fxhost::GlStateSnapshot::kUnits; ++unit) {
            unitTextures[unit].Allocate(2, 2, 2, 2);
            glActiveTexture(GL_TEXTURE0 + unit);
            glBindTexture(GL_TEXTURE_2D, unitTextures[unit].Name());
        }
        glActiveTexture(GL_TEXTURE3);
        glBindFramebuffer(GL_FRAMEBUFFER, out.Name());
        glViewport(static_cast<GLint>(kViewport.x), static_cast<GLint>(kViewport.y),
                   static_cast<GLsizei>(kViewport.width), static_cast<GLsizei>(kViewport.height));
        glClearColor(kClearColour[0], kClearColour[1], kClearColour[2], kClearColour[3]);
    }

    fxhost::HostFramebuffer out;
    fxhost::HostTexture input;
    std::vector<fxhost::HostTexture> unitTextures;
};

}  // namespace fxtest
