// How a call's state changes are judged: handed the defaults, a plugin must hand the defaults
// back (a contract failure otherwise); handed the host's own value of an item, it may reset that
// item to the default (only a robustness finding); the host's framebuffer and viewport must
// always come back. No GL: the snapshots are built by value.
#include <GL/glcorearb.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "gl_host.h"

namespace fxhost {
namespace {

GlStateSnapshot HostDefaults() {
    const int viewport[4] = {0, 0, 128, 8};
    return ContractState(7, viewport);
}

TEST(StateContract, EachChangeJudgedByWhatTheHostHandedOver) {
    struct Case {
        const char* what;
        std::function<void(GlStateSnapshot&)> host;    // what the host hands over
        std::function<void(GlStateSnapshot&)> plugin;  // what the plugin leaves
        const char* item;                              // the one change reported
        bool contract;
    } cases[] = {
        {"default unit, plugin leaves unit 5", [](GlStateSnapshot&) {},
         [](GlStateSnapshot& s) { s.activeTexture = GL_TEXTURE5; }, "active texture", true},
        {"unit 5, plugin resets to unit 0",
         [](GlStateSnapshot& s) { s.activeTexture = GL_TEXTURE5; },
         [](GlStateSnapshot& s) { s.activeTexture = GL_TEXTURE0; }, "active texture", false},
        {"input bound on unit 0, plugin unbinds it", [](GlStateSnapshot& s) { s.texture2D[0] = 3; },
         [](GlStateSnapshot& s) { s.texture2D[0] = 0; }, "texture unit 0", false},
        {"input bound on unit 0, plugin leaves its own texture there",
         [](GlStateSnapshot& s) { s.texture2D[0] = 3; },
         [](GlStateSnapshot& s) { s.texture2D[0] = 9; }, "texture unit 0", false},
        {"unit 5 handed over, plugin leaves a texture on unit 1",
         [](GlStateSnapshot& s) { s.activeTexture = GL_TEXTURE5; },
         [](GlStateSnapshot& s) { s.texture2D[1] = 9; }, "texture unit 1", true},
        {"scissor on with a box, plugin moves the box",
         [](GlStateSnapshot& s) {
             s.scissorTest = true;
             s.scissorBox[2] = 64;
         },
         [](GlStateSnapshot& s) { s.scissorBox[2] = 128; }, "scissor box[2]", false},
        {"scissor on, plugin turns blending on", [](GlStateSnapshot& s) { s.scissorTest = true; },
         [](GlStateSnapshot& s) { s.blend = true; }, "blend", true},
        {"sampler on unit 3, plugin unbinds it", [](GlStateSnapshot& s) { s.sampler[3] = 4; },
         [](GlStateSnapshot& s) { s.sampler[3] = 0; }, "sampler unit 3", false},
        {"host clear colour, plugin clears with its own",
         [](GlStateSnapshot& s) { s.clearColour[0] = 0.25f; },
         [](GlStateSnapshot& s) { s.clearColour[0] = 0.0f; }, "clear colour[0]", false},
        {"default clear colour, plugin leaves its own", [](GlStateSnapshot&) {},
         [](GlStateSnapshot& s) { s.clearColour[1] = 0.5f; }, "clear colour[1]", true},
        {"unit 5 handed over, plugin binds framebuffer 0",
         [](GlStateSnapshot& s) { s.activeTexture = GL_TEXTURE5; },
         [](GlStateSnapshot& s) { s.drawFbo = 0; }, "draw framebuffer", true},
        {"odd viewport handed over, plugin leaves its own",
         [](GlStateSnapshot& s) { s.viewport[2] = 64; },
         [](GlStateSnapshot& s) { s.viewport[2] = 128; }, "viewport[2]", true},
    };
    for (const Case& c : cases) {
        GlStateSnapshot before = HostDefaults();
        c.host(before);
        GlStateSnapshot after = before;
        c.plugin(after);
        const std::vector<StateChange> changes = JudgeState(before, after);
        ASSERT_EQ(changes.size(), 1u) << c.what;
        EXPECT_EQ(changes[0].text.substr(0, changes[0].text.find(':')), c.item) << c.what;
        EXPECT_EQ(changes[0].contract, c.contract) << c.what;
    }
}

TEST(StateContract, NothingChangedIsNothingReported) {
    GlStateSnapshot odd = HostDefaults();
    odd.activeTexture = GL_TEXTURE5;
    odd.scissorTest = true;
    odd.polygonMode = GL_LINE;
    EXPECT_TRUE(JudgeState(odd, odd).empty());
    EXPECT_TRUE(JudgeState(HostDefaults(), HostDefaults()).empty());
}

}  // namespace
}  // namespace fxhost
