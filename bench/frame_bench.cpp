// Frame cost of the plugin against a pass-through copy drawn by the same host at the same
// size, in one run (the machine is shared: compare the ratio, not the absolute numbers).
// glFinish after every frame makes each iteration the wall time of finished GPU work.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <optional>

#include "frame_runner.h"
#include "gl_context.h"

namespace {

// The plugin: FX_BENCH_PLUGIN overrides the built one.
const char* PluginPath() {
    if (const char* p = std::getenv("FX_BENCH_PLUGIN")) return p;
#ifdef FX_PLUGIN_PATH
    return FX_PLUGIN_PATH;
#else
    return nullptr;
#endif
}

struct Fixture {
    fxhost::GLContext gl;
    std::optional<fxhost::Plugin> plugin;
    std::optional<fxhost::FrameRunner> runner;

    bool Open(benchmark::State& state) {
        std::string error;
        if (!gl.Create(error)) {
            state.SkipWithError(error.c_str());
            return false;
        }
        const char* path = PluginPath();
        if (path == nullptr) {
            state.SkipWithError("no plugin: set FX_BENCH_PLUGIN");
            return false;
        }
        plugin.emplace(fxhost::Plugin::Open(path));
        fxhost::RunnerOptions o;
        o.width = static_cast<uint32_t>(state.range(0));
        o.height = static_cast<uint32_t>(state.range(1));
        runner.emplace(*plugin, o);
        runner->Render(fxhost::RenderFigure(o.width, o.height, 1.0), 0.0);
        glFinish();
        return true;
    }
};

void BM_PluginFrame(benchmark::State& state) {
    Fixture f;
    if (!f.Open(state)) return;
    double t = 0;
    for (auto _ : state) {
        t += 1.0 / 60;
        f.runner->RenderCurrentInput(t);
        glFinish();
    }
    state.counters["fps"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_PassThroughFrame(benchmark::State& state) {
    Fixture f;
    if (!f.Open(state)) return;
    GLuint read = 0;
    glGenFramebuffers(1, &read);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, read);
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                           f.runner->Input().Name(), 0);
    const auto w = static_cast<GLint>(state.range(0)), h = static_cast<GLint>(state.range(1));
    for (auto _ : state) {
        f.runner->Output().BindAndClear(f.runner->HostViewport());
        glBindFramebuffer(GL_READ_FRAMEBUFFER, read);
        glBlitFramebuffer(0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        glFinish();
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &read);
}

BENCHMARK(BM_PluginFrame)
    ->Args({640, 360})
    ->Args({1280, 720})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_PassThroughFrame)
    ->Args({640, 360})
    ->Args({1280, 720})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
