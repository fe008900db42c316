// The GL call counter of the ABI tests and fx_output_bench (gl_query_counter.h), on test plugins
// whose calls per frame are known from their code: every kind counted, from the plugin alone or
// from anywhere outside the executable, and never the host's own calls around the frame.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "gl_query_counter.h"
#include "plugin_fixture.h"

namespace fxtest {
namespace {

constexpr uint32_t kW = 32, kH = 16;

// The counts of the last of four frames, the host binding and clearing its framebuffer and
// uploading the input inside the counted stretch; `fromPlugin`: only the plugin's library counts.
fxcount::GlCalls CountAFrame(const fxhost::Plugin& plugin, bool fromPlugin) {
    const ffgl::Viewport vp{0, 0, kW, kH};
    fxhost::HostFramebuffer out;
    out.Allocate(kW, kH);
    fxhost::HostTexture input;
    input.Allocate(kW, kH, kW, kH);
    fxhost::Instance inst = fxhost::Instance::Create(plugin, vp);
    const ffgl::TextureStruct in = input.Describe();
    fxcount::GlCalls last;
    for (int frame = 0; frame < 4; ++frame) {
        fxcount::ResetCalls();
        if (fromPlugin) {
            fxcount::CountCallsFrom(dlsym(plugin.Handle(), "plugMain"));
        } else {
            fxcount::CountCallsFromOutside();
        }
        input.Upload(fxhost::RenderFigure(kW, kH, 0.5, 2.0));
        out.BindAndClear(vp);
        inst.ProcessFrame({&in, 1}, out.Name());
        fxcount::StopCountingCalls();
        last = fxcount::CountedCalls();
    }
    inst.Destroy();
    return last;
}

struct Case {
    const char* what;
    const char* path;
    long objects;  // made per frame
};

// The rule breaker's frame (tests/validate/plugins/rule_breaker.cpp): glGetIntegerv five times
// (the largest texture, program, vertex array, active unit, unit 0's texture), glIsTexture once,
// one draw, no framebuffer bind; the leaking one makes a framebuffer after it.
TEST(GlCallsCounted, EveryKindOfAPluginsFrameAndNoneOfTheHosts) {
    const Case cases[] = {
        {"well-behaved", FX_RULE_BREAKER_PATH, 0},
        {"leaking a framebuffer", FX_FRAMEBUFFER_LEAK_PATH, 1},
    };
    fxhost::GLContext gl;
    std::string error;
    ASSERT_TRUE(gl.Create(error)) << error;
    for (const Case& c : cases) {
        const fxhost::Plugin plugin = fxhost::Plugin::Open(c.path);
        for (const bool fromPlugin : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (fromPlugin ? ", from the plugin" : ", outside"));
            const fxcount::GlCalls n = CountAFrame(plugin, fromPlugin);
            EXPECT_EQ(n.getIntegerv, 5);
            EXPECT_EQ(n.stateQueries, 6);
            EXPECT_EQ(n.queries, 6);
            EXPECT_EQ(n.draws, 1);
            EXPECT_EQ(n.framebufferBinds, 0);  // the host's bind before the frame is not counted
            EXPECT_EQ(n.objectsMade, c.objects);
            // The queries, the program and back, four uniforms, unit and texture and back,
            // the vertex array and back, the draw.
            EXPECT_EQ(n.calls, 6 + 2 + 4 + 4 + 2 + 1 + c.objects);
        }
    }
    fxhost::GLContext::ReleaseCurrent();
}

// Counting from one library counts no other's calls; counting nothing counts nothing.
TEST(GlCallsCounted, OnlyTheLibraryAskedFor) {
    fxhost::GLContext gl;
    std::string error;
    ASSERT_TRUE(gl.Create(error)) << error;
    const fxhost::Plugin counted = fxhost::Plugin::Open(FX_RULE_BREAKER_PATH);
    const fxhost::Plugin other = fxhost::Plugin::Open(FX_FRAMEBUFFER_LEAK_PATH);
    const ffgl::Viewport vp{0, 0, kW, kH};
    fxhost::HostFramebuffer out;
    out.Allocate(kW, kH);
    fxhost::HostTexture input;
    input.Allocate(kW, kH, kW, kH);
    const ffgl::TextureStruct in = input.Describe();
    fxhost::Instance inst = fxhost::Instance::Create(other, vp);
    for (const void* address : {dlsym(counted.Handle(), "plugMain"), static_cast<void*>(nullptr)}) {
        fxcount::ResetCalls();
        fxcount::CountCallsFrom(address);
        out.BindAndClear(vp);
        inst.ProcessFrame({&in, 1}, out.Name());
        fxcount::StopCountingCalls();
        EXPECT_EQ(fxcount::CountedCalls().calls, 0);
    }
    inst.Destroy();
    fxhost::GLContext::ReleaseCurrent();
}

}  // namespace
}  // namespace fxtest
