// Real hosts' habits: the order of global calls, de-initialising with live instances, beat
// information from another thread, GL errors left pending, framebuffer 0 in the frame record,
// hosts that never send the time.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>

#include <atomic>
#include <thread>

#include "abi_common.h"

namespace fxtest {
namespace {

using ffgl::MixedPtr;
using ffgl::MixedUInt;

// The effect's own parameters lead the table, as hosts list them.
const std::pair<const char*, std::array<float, 3>> kEffectParams[] = {
    {"Grid", {4, 80, 24}},    {"Bulge", {0, 1, 0.7f}}, {"Line", {0, 1, 0.4f}},
    {"Image", {0, 1, 0.25f}}, {"Spin", {0, 2, 0.2f}},  {"Volume_3D", {0, 1, 0}},
    {"Mix", {0, 1, 1}},
};

void ExpectHostView(const std::vector<fxhost::ParamInfo>& params) {
    ASSERT_GE(params.size(), std::size(kEffectParams));
    for (size_t i = 0; i < std::size(kEffectParams); ++i) {
        const auto& [name, range] = kEffectParams[i];
        EXPECT_EQ(params[i].name, name);
        EXPECT_EQ(params[i].type, ffgl::kParamStandard) << name;
        EXPECT_FLOAT_EQ(params[i].min, range[0]) << name;
        EXPECT_FLOAT_EQ(params[i].max, range[1]) << name;
        EXPECT_FLOAT_EQ(params[i].defaultValue, range[2]) << name;
    }
    for (const fxhost::ParamInfo& p : params) {
        std::string shown = p.name;
        for (char& c : shown) c = c == '_' ? ' ' : c;
        EXPECT_EQ(p.displayName, shown);
        EXPECT_TRUE(p.visible) << p.name;
        if (p.IsOption()) {
            ASSERT_FALSE(p.options.empty()) << p.name;
            for (size_t i = 0; i < p.options.size(); ++i) {
                EXPECT_EQ(p.options[i].value, static_cast<float>(i)) << p.name;
            }
        }
    }
}

// A host may list parameters before initialising and before any instance exists: the plugin
// builds its prototype on that first query. A fresh copy of the library shows the first call.
TEST_F(MeshglobusTest, MetadataAndParametersBeforeInitialise) {
    FreshCopy copy(path_);
    fxhost::Plugin fresh = fxhost::Plugin::Open(copy.Path());
    const uint32_t count = fresh.CallUInt(ffgl::kGetNumParameters, 0);
    const std::vector<fxhost::ParamInfo> before = fresh.Parameters();
    EXPECT_EQ(before.size(), count);
    ExpectHostView(before);
    EXPECT_EQ(fresh.Record().id, "QRV7");
    EXPECT_EQ(fresh.Capability(ffgl::kCapSetTime), 1u);
    EXPECT_NO_THROW(fresh.Initialise());

    // An instance carries the same table.
    fxhost::Instance inst = fxhost::Instance::Create(fresh, {0, 0, 8, 8});
    const std::vector<fxhost::ParamInfo> mine = fresh.Parameters(inst.Id());
    ASSERT_EQ(mine.size(), before.size());
    for (size_t i = 0; i < mine.size(); ++i) {
        EXPECT_EQ(mine[i].name, before[i].name);
        EXPECT_EQ(mine[i].defaultValue, before[i].defaultValue);
        // New instances start at the defaults.
        EXPECT_EQ(inst.GetParameter(static_cast<uint32_t>(i)), before[i].defaultValue)
            << mine[i].name;
    }
    inst.Destroy();
    EXPECT_NO_THROW(fresh.Deinitialise());
}

// Initialise arrives again after instances exist (and some hosts pass an instance with it);
// de-initialise arrives while instances are still alive. The instances keep working, and a
// later initialise brings the global answers back.
TEST_F(MeshglobusTest, InitialiseAndDeinitialiseAroundLiveInstances) {
    P().Initialise();
    fxhost::FrameRunner runner = Runner(16, 16);
    void* id = runner.PluginInstance().Id();
    EXPECT_EQ(Raw(ffgl::kInitialise, MixedUInt(0)), ffgl::kSuccess);
    EXPECT_EQ(Raw(ffgl::kInitialise, MixedUInt(0), id), ffgl::kSuccess);
    const fxhost::Image input = fxhost::RenderFigure(16, 16, 1.0);
    EXPECT_NO_THROW(runner.Render(input, 0.1));

    EXPECT_EQ(Raw(ffgl::kDeinitialise, MixedUInt(0)), ffgl::kSuccess);
    for (int i = 0; i < 3; ++i) EXPECT_NO_THROW(runner.Render(input, 0.2 + i / 60.0));
    EXPECT_FALSE(P().Parameters(id).empty());
    runner.PluginInstance().SetParameter(0, 30.0f);
    EXPECT_EQ(runner.PluginInstance().GetParameter(0), 30.0f);

    EXPECT_NO_THROW(P().Initialise());
    ExpectHostView(P().Parameters());
    EXPECT_NO_THROW(runner.PluginInstance().Destroy());
    EXPECT_NO_THROW(P().Deinitialise());
}

// Beat information may come from a host's clock thread while the render thread draws.
TEST_F(MeshglobusTest, BeatInfoFromAnotherThreadWhileRendering) {
    fxhost::FrameRunner runner = Runner(16, 16);
    void* id = runner.PluginInstance().Id();
    std::atomic<bool> stop{false};
    std::atomic<int> calls{0}, failures{0};
    std::thread clock([&] {
        float phase = 0;
        while (!stop.load()) {
            ffgl::BeatInfo beat{100.0f + phase * 40.0f, phase};
            if (Raw(ffgl::kSetBeatInfo, MixedPtr(&beat), id) != ffgl::kSuccess) ++failures;
            ++calls;
            phase = phase > 0.99f ? 0.0f : phase + 0.01f;
        }
    });
    const fxhost::Image input = fxhost::RenderFigure(16, 16, 1.0);
    for (int i = 0; i < 30; ++i) EXPECT_NO_THROW(runner.Render(input, i / 60.0));
    // Make sure both ran at the same time for a while even on a slow machine.
    while (calls.load() < 1000) std::this_thread::yield();
    stop = true;
    clock.join();
    EXPECT_EQ(failures.load(), 0);
}

// A GL error the host left pending is the host's: creating, drawing and destroying succeed.
TEST_F(MeshglobusTest, PendingHostGlErrorIsNotAFailure) {
    auto leaveError = [] {
        glEnable(0xFFFF);  // GL_INVALID_ENUM, left for the plugin to find
    };
    leaveError();
    fxhost::RunnerOptions o;
    o.width = o.height = 16;
    std::optional<fxhost::FrameRunner> runner;
    ASSERT_NO_THROW(runner.emplace(P(), o));
    const fxhost::Image input = fxhost::RenderFigure(16, 16, 1.0);
    for (int i = 0; i < 3; ++i) {
        leaveError();
        EXPECT_NO_THROW(runner->Render(input, i / 60.0));
    }
    leaveError();
    EXPECT_NO_THROW(runner->PluginInstance().Destroy());
    fxhost::DrainGlErrors();
}

// Some hosts fill 0 into the frame record's framebuffer although their own framebuffer is
// bound: the picture still lands in the bound framebuffer, and that binding is kept.
TEST_F(MeshglobusTest, FrameRecordWithFramebufferZero) {
    fxhost::FrameRunner runner = Runner(16, 12);
    ASSERT_TRUE(ShowInputOnly(P(), runner.PluginInstance()));
    const fxhost::Image input = fxhost::RenderFigure(16, 12, 2.0);
    runner.Render(input, 0.0);
    const fxhost::Image reference = runner.Read();
    ASSERT_GT(
        std::count_if(reference.rgba.begin(), reference.rgba.end(), [](uint8_t v) { return v; }),
        0);

    runner.Output().BindAndClear(runner.HostViewport());
    const ffgl::TextureStruct in = runner.Input().Describe();
    EXPECT_NO_THROW(runner.PluginInstance().ProcessFrame({&in, 1}, 0));
    GLint draw = -1;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw);
    EXPECT_EQ(static_cast<GLuint>(draw), runner.Output().Name());
    EXPECT_TRUE(ImagesNear(reference, runner.Read(), 2));
}

// A host that never sends the time still gets the frames a host that sends it gets, from
// several instances side by side. With "Spin" 0 nothing in the picture follows the time, so the
// frame must be the one an instance that was sent the time draws; an instance showing only its
// input gives the input back.
TEST_F(MeshglobusTest, FramesWithoutSetTime) {
    fxhost::RunnerOptions o;
    o.width = 16;
    o.height = 16;
    o.sendTime = false;
    fxhost::FrameRunner a(P(), o), b(P(), o);
    fxhost::RunnerOptions timed = o;
    timed.sendTime = true;
    fxhost::FrameRunner reference(P(), timed);
    for (fxhost::FrameRunner* r : {&a, &reference}) {
        const std::vector<fxhost::ParamInfo> params = P().Parameters(r->PluginInstance().Id());
        fxhost::SetParameterByName(r->PluginInstance(), params, "Spin", "0");
    }
    ASSERT_TRUE(ShowInputOnly(P(), b.PluginInstance()));
    const fxhost::Image input = fxhost::RenderFigure(16, 16, 3.0);
    for (int i = 0; i < 3; ++i) {
        EXPECT_NO_THROW(a.Render(input, i / 60.0));
        EXPECT_NO_THROW(b.Render(input, i / 60.0));
        EXPECT_NO_THROW(reference.Render(input, i / 60.0));
        EXPECT_TRUE(ImagesNear(reference.Read(), a.Read(), 0)) << "frame " << i;
        EXPECT_TRUE(ImagesNear(input, b.Read(), 3)) << "frame " << i;
    }
    // The compared frames carry the effect: its grid over the input, not the input or nothing.
    EXPECT_FALSE(ImagesNear(input, reference.Read(), 3));
}

// Hosts with several outputs keep one context per output and switch between them: instances of
// each context draw their input there, whichever context drew last.
TEST_F(MeshglobusTest, InstancesInTwoContexts) {
    fxhost::GLContext second;
    std::string error;
    ASSERT_TRUE(second.Create(error)) << error;  // now current
    std::optional<fxhost::FrameRunner> there(std::in_place, Runner(16, 12));
    ASSERT_TRUE(ShowInputOnly(P(), there->PluginInstance()));
    ASSERT_TRUE(gl_.MakeCurrent());
    fxhost::FrameRunner here = Runner(16, 12);
    ASSERT_TRUE(ShowInputOnly(P(), here.PluginInstance()));

    const fxhost::Image a = fxhost::RenderFigure(16, 12, 1.0),
                        b = fxhost::RenderFigure(16, 12, 4.0);
    for (int frame = 0; frame < 3; ++frame) {
        ASSERT_TRUE(gl_.MakeCurrent());
        here.Render(a, frame / 60.0);
        EXPECT_TRUE(ImagesNear(a, here.Read(), 3)) << "frame " << frame;
        ASSERT_TRUE(second.MakeCurrent());
        there->Render(b, frame / 60.0);
        EXPECT_TRUE(ImagesNear(b, there->Read(), 3)) << "frame " << frame;
    }
    there.reset();  // destroyed in its own context
    ASSERT_TRUE(gl_.MakeCurrent());
}

}  // namespace
}  // namespace fxtest
