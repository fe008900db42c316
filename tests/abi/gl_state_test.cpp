// The GL state contract: after creating an instance, drawing frames and destroying it, the
// host finds its context as it left it.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>

#include "abi_common.h"
#include "unusual_host_state.h"

namespace fxtest {
namespace {

std::string Join(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& l : lines) out += "\n  " + l;
    return out;
}

using fxhost::ContractState;

// Runs create, a few frames and destroy, checking the state after every call against
// `expected`. The host rebinds nothing between calls: whatever the plugin leaves is what the
// next call, and the host, find.
void RunAndCheck(const fxhost::Plugin& plugin, const fxhost::GlStateSnapshot& expected,
                 const fxhost::HostFramebuffer& out, const ffgl::Viewport& viewport,
                 const fxhost::HostTexture& input, bool pendingError) {
    auto check = [&](const char* after) {
        const std::vector<std::string> diff = expected.Diff(fxhost::GlStateSnapshot::Capture());
        EXPECT_TRUE(diff.empty()) << "after " << after << ":" << Join(diff);
    };
    auto maybeError = [&] {
        if (pendingError) glEnable(0xFFFF);
    };
    check("host setup");
    maybeError();
    fxhost::Instance inst = fxhost::Instance::Create(plugin, viewport);
    check("instantiate (18)");
    const ffgl::TextureStruct in = input.Describe();
    for (int frame = 0; frame < 3; ++frame) {
        maybeError();
        inst.SetTime(frame / 60.0);
        ASSERT_NO_THROW(inst.ProcessFrame({&in, 1}, out.Name()));
        check("process frame (17)");
    }
    maybeError();
    inst.Destroy();
    check("deinstantiate (19)");
    fxhost::DrainGlErrors();
}

TEST_F(MeshglobusTest, DefaultHostStateComesBackUnchanged) {
    fxhost::HostFramebuffer out;
    out.Allocate(24, 16);
    fxhost::HostTexture input;
    input.Allocate(24, 16, 24, 16);
    input.Upload(fxhost::RenderFigure(24, 16, 1.0));
    const ffgl::Viewport vp{0, 0, 24, 16};
    out.BindAndClear(vp);
    const GLint v[4] = {0, 0, 24, 16};
    const fxhost::GlStateSnapshot contract = ContractState(static_cast<GLint>(out.Name()), v);
    // The host really starts from the contract's state, or the comparison would prove nothing.
    ASSERT_TRUE(contract.Diff(fxhost::GlStateSnapshot::Capture()).empty())
        << Join(contract.Diff(fxhost::GlStateSnapshot::Capture()));
    RunAndCheck(P(), contract, out, vp, input, false);
}

// A host with its own framebuffer and an offset viewport, its own textures bound on every
// unit, another active unit, its own clear colour and a GL error pending: all of it reads back
// as the host set it.
TEST_F(MeshglobusTest, NonDefaultHostStateComesBackUnchanged) {
    UnusualHostState host;
    host.input.Upload(fxhost::RenderFigure(20, 14, 1.0));

    const fxhost::GlStateSnapshot hostState = fxhost::GlStateSnapshot::Capture();
    ASSERT_EQ(hostState.viewport[0], 5);
    ASSERT_EQ(hostState.texture2D[7], static_cast<int>(host.unitTextures[7].Name()));
    RunAndCheck(P(), hostState, host.out, UnusualHostState::kViewport, host.input, true);
}

}  // namespace
}  // namespace fxtest
