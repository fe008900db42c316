// Frames a host gets wrong, and layers of unusual shape, through the binary interface: a frame
// the plugin cannot draw fails (0xFFFFFFFF) and leaves the host's context exactly as it was (no
// GL error pending, no state changed, nothing drawn); a frame it can draw succeeds whatever
// the layer's shape.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>

#include <string>
#include <utility>
#include <vector>

#include "abi_common.h"

namespace fxtest {
namespace {

using Settings = std::vector<std::pair<std::string, std::string>>;

void Apply(const fxhost::Plugin& plugin, fxhost::Instance& inst, const Settings& settings) {
    const std::vector<fxhost::ParamInfo> params = plugin.Parameters(inst.Id());
    for (const auto& [name, value] : settings) {
        fxhost::SetParameterByName(inst, params, name, value);
    }
}

std::string Describe(const Settings& settings) {
    std::string out;
    for (const auto& [name, value] : settings) out += name + "=" + value + " ";
    return out.empty() ? "defaults" : out;
}

// Code 17 as a host sends it, with the answer as it comes.
uint32_t RawFrame(const fxhost::Plugin& plugin, fxhost::Instance& inst,
                  const ffgl::TextureStruct& input, uint32_t hostFbo) {
    ffgl::TextureStruct copy = input;
    ffgl::TextureStruct* inputs[1] = {&copy};
    ffgl::ProcessOpenGLStruct frame{1, inputs, hostFbo};
    return plugin.Call(ffgl::kProcessOpenGL, ffgl::MixedPtr(&frame), inst.Id()).UIntValue;
}

// Input records that name no texture of this context, or claim an allocation GL cannot have.
// Every one fails before any pass, whatever the settings, and the instance draws normally
// again on the next good frame.
TEST_F(MeshglobusTest, FramesWithAnImpossibleInputFailAndLeaveTheHostUntouched) {
    constexpr uint32_t kW = 32, kH = 24;
    GLuint neverMade = 0, deleted = 0;
    glGenTextures(1, &neverMade);  // a name that was never bound is no texture yet
    glGenTextures(1, &deleted);
    glBindTexture(GL_TEXTURE_2D, deleted);
    glBindTexture(GL_TEXTURE_2D, 0);
    glDeleteTextures(1, &deleted);

    const Settings settingsCases[] = {
        {},
        {{"Scope", "Person"}},
        {{"Motion_Mode", "Motion"}},
        {{"Scope", "Person"}, {"Render_Scale", "50%"}, {"Material", "Sparks"}, {"Debris", "1"}},
    };
    for (const Settings& settings : settingsCases) {
        fxhost::FrameRunner runner = Runner(kW, kH);
        Apply(P(), runner.PluginInstance(), settings);
        const fxhost::Image picture = fxhost::RenderFigure(kW, kH, 1.0);
        runner.Render(picture, 0.0);
        runner.Render(picture, 1.0 / 60);
        const ffgl::TextureStruct good = runner.Input().Describe();
        struct Bad {
            const char* what;
            ffgl::TextureStruct record;
        } const bad[] = {
            {"a name never made a texture", {kW, kH, kW, kH, neverMade}},
            {"a deleted texture", {kW, kH, kW, kH, deleted}},
            {"no texture at all (name 0)", {kW, kH, kW, kH, 0}},
            {"20000 texels wide", {kW, kH, 20000, kH, good.handle}},
            {"20000 texels tall", {kW, kH, kW, 20000, good.handle}},
            {"0xFFFFFFFF on both sides", {kW, kH, 0xFFFFFFFFu, 0xFFFFFFFFu, good.handle}},
        };
        double t = 2.0 / 60;
        for (const Bad& b : bad) {
            SCOPED_TRACE(testing::Message() << Describe(settings) << "/ " << b.what);
            // The host's frame: its framebuffer bound, a colour of its own in it.
            runner.Output().BindAndClear(runner.HostViewport());
            glClearColor(0.0f, 0.0f, 1.0f, 1.0f);
            glClear(GL_COLOR_BUFFER_BIT);
            glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
            const fxhost::GlStateSnapshot before = fxhost::GlStateSnapshot::Capture();
            runner.PluginInstance().SetTime(t += 1.0 / 60);
            EXPECT_EQ(RawFrame(P(), runner.PluginInstance(), b.record, runner.Output().Name()),
                      kFail);
            EXPECT_EQ(fxhost::DrainGlErrors(), 0u);
            const std::vector<std::string> diff = before.Diff(fxhost::GlStateSnapshot::Capture());
            EXPECT_TRUE(diff.empty()) << diff.front();
            const fxhost::Image out = runner.Read();
            EXPECT_EQ(out.At(kW / 2, kH / 2)[2], 255) << "the failed frame drew";
            EXPECT_EQ(out.At(kW / 2, kH / 2)[0], 0) << "the failed frame drew";

            EXPECT_NO_THROW(runner.Render(picture, t += 1.0 / 60));
            EXPECT_EQ(fxhost::DrainGlErrors(), 0u);
        }
    }
    glDeleteTextures(1, &neverMade);
}

// Tall, narrow layers (an LED strip, a pixel-map column) and one-row strips: the working field
// stops at four field widths, so every frame renders, and with "Mix" 0 gives back the input.
TEST_F(MeshglobusTest, TallAndNarrowLayersRender) {
    struct Case {
        uint32_t w, h;
    } const cases[] = {{16, 1024}, {32, 1024}, {1, 4096}, {4096, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
        fxhost::FrameRunner runner = Runner(c.w, c.h);
        Apply(P(), runner.PluginInstance(), {{"Scope", "Person"}, {"Motion_Mode", "Motion"}});
        const fxhost::Image picture = fxhost::RenderFigure(c.w, c.h, 1.0);
        for (int frame = 0; frame < 3; ++frame) {
            EXPECT_NO_THROW(runner.Render(picture, frame / 60.0));
            EXPECT_EQ(fxhost::DrainGlErrors(), 0u);
        }
        // Without the steadied copy (which re-multiplies faint colour) the input comes back.
        Apply(P(), runner.PluginInstance(),
              {{"Scope", "Full Frame"}, {"Motion_Mode", "No Motion"}});
        ASSERT_TRUE(ShowInputOnly(P(), runner.PluginInstance()));
        EXPECT_NO_THROW(runner.Render(picture, 3 / 60.0));
        EXPECT_TRUE(ImagesNear(picture, runner.Read(), 1));
    }
}

}  // namespace
}  // namespace fxtest
