// The frames the plugin draws, read back from the host's framebuffer.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>

#include "abi_common.h"

namespace fxtest {
namespace {

// A picture with structure in both directions and a soft matte, premultiplied.
fxhost::Image TestPattern(uint32_t w, uint32_t h) {
    fxhost::Image img = fxhost::RenderFigure(w, h, 1.5);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w / 3; ++x) {  // an opaque ramp on the left third
            uint8_t* p = img.At(x, y);
            p[0] = static_cast<uint8_t>(255 * x / w);
            p[1] = static_cast<uint8_t>(255 * y / h);
            p[2] = 90;
            p[3] = 255;
        }
    return img;
}

// Image sizes inside larger allocations (as hosts with pooled or power-of-two textures send
// them): the visible image comes out, not the unused part of the allocation.
TEST_F(MeshglobusTest, InputInsideLargerTextureComesOutAsTheVisibleImage) {
    struct Case {
        uint32_t w, h, hwW, hwH;
    } cases[] = {{24, 16, 24, 16}, {24, 16, 32, 32}, {20, 12, 64, 16}, {17, 9, 32, 16}};
    for (const Case& c : cases) {
        fxhost::RunnerOptions o;
        o.width = c.w;
        o.height = c.h;
        o.hardwareWidth = c.hwW;
        o.hardwareHeight = c.hwH;
        fxhost::FrameRunner runner(P(), o);
        ASSERT_TRUE(ShowInputOnly(P(), runner.PluginInstance()));
        const fxhost::Image input = TestPattern(c.w, c.h);
        for (int frame = 0; frame < 3; ++frame) runner.Render(input, frame / 60.0);
        EXPECT_TRUE(ImagesNear(input, runner.Read(), 3))
            << c.w << "x" << c.h << " in " << c.hwW << "x" << c.hwH;
    }
}

// The plugin draws with the host's viewport: pixels outside it keep what the host had there.
TEST_F(MeshglobusTest, DrawsOnlyInsideTheHostViewport) {
    fxhost::FrameRunner runner = Runner(16, 16);
    ASSERT_TRUE(ShowInputOnly(P(), runner.PluginInstance()));
    fxhost::Image opaque(16, 16);
    for (size_t i = 0; i < opaque.rgba.size(); i += 4) {
        opaque.rgba[i] = 200, opaque.rgba[i + 1] = 100, opaque.rgba[i + 2] = 50,
        opaque.rgba[i + 3] = 255;
    }
    runner.Render(opaque, 0.0);

    glBindFramebuffer(GL_FRAMEBUFFER, runner.Output().Name());
    glViewport(0, 0, 16, 16);
    glClearColor(0, 0, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glViewport(4, 6, 8, 5);
    const ffgl::TextureStruct in = runner.Input().Describe();
    runner.PluginInstance().Resize({4, 6, 8, 5});
    runner.PluginInstance().ProcessFrame({&in, 1}, runner.Output().Name());
    const fxhost::Image out = runner.Read();
    for (uint32_t y = 0; y < 16; ++y)
        for (uint32_t x = 0; x < 16; ++x) {
            const bool inside = x >= 4 && x < 12 && y >= 6 && y < 11;
            const uint8_t* p = out.At(x, y);
            if (inside) {
                EXPECT_NEAR(p[0], 200, 3) << x << "," << y;
            } else {
                EXPECT_EQ(p[2], 255) << x << "," << y;
                EXPECT_EQ(p[0], 0) << x << "," << y;
            }
        }
}

// Whatever the effect draws is valid premultiplied colour (rgb <= alpha), at default settings
// on a moving figure.
TEST_F(MeshglobusTest, DefaultFramesArePremultiplied) {
    fxhost::FrameRunner runner = Runner(32, 24);
    auto source = fxhost::MakeFigureSource();
    fxhost::Image input(32, 24);
    for (int frame = 0; frame < 6; ++frame) {
        source->Frame(frame, frame / 30.0, input);
        runner.Render(input, frame / 30.0);
        const fxhost::Image out = runner.Read();
        for (size_t i = 0; i < out.rgba.size(); i += 4) {
            for (int c = 0; c < 3; ++c) {
                ASSERT_LE(out.rgba[i + c], out.rgba[i + 3] + 1)
                    << "frame " << frame << " texel " << i / 4;
            }
        }
    }
}

}  // namespace
}  // namespace fxtest
