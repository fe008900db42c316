// Cost of the analysis stage at 1920 x 1080, measured in one run against a pass-through frame
// drawn by the same host through the same SDK path. Both frames end with the same full-screen
// copy of the input; the analysis frame runs the analysis stage before it, with the Meshglobus
// effect's features (motion passes, motion reveal, generic inertia). The input alternates
// between two frames of fxhost's walking figure, so the motion passes see movement.
//
//   BM_PassThroughFrame            the copy alone
//   BM_AnalysisFrame/scope:0       "Full Frame" (the Meshglobus default): no input stabilisation
//   BM_AnalysisFrame/scope:1       "Person" with the motion reveal: input stabilisation and
//                                  history at the input's size as well
//
// After the benchmarks a summary prints, per analysis variant: the time per frame against the
// pass-through frame, the GPU time of each analysis pass (GL_TIME_ELAPSED queries around each
// draw), and the GL objects created and heap allocations made per steady-state frame (both must
// be 0: GL creation is counted by wrapping the glGen*/glCreate* entry points through the
// loader's resolver, allocations by fxhost's allocation watch, the project's one replaced global
// operator new).
// glFinish after every frame makes each iteration the wall time of finished GPU work.
#include <benchmark/benchmark.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <optional>
#include <string>

#include "allocation_watch.h"
#include "framework/gpu/frame_resources.h"
#include "framework/pipeline/analysis_stage.h"
#include "gl_context.h"
#include "image.h"
#include "platform/platform.h"
#include "sdk/ffglex/scoped_bindings.h"
#include "sdk/ffglqs/frame_clock.h"
#include "sdk/ffglqs/plugin.h"

namespace {

using AnalysisPass = fx::gpu::Pass;

// ---- GL object creation, counted through the loader's resolver -----------------------------
std::atomic<bool> gCountGlObjects{false};
std::atomic<long> gGlObjects{0};

using GenFn = void(FX_GLAPI*)(GLsizei, GLuint*);
using CreateShaderFn = GLuint(FX_GLAPI*)(GLenum);
using CreateProgramFn = GLuint(FX_GLAPI*)();

template <int Slot>
struct CountingGen {
    static inline GenFn real = nullptr;
    static void FX_GLAPI Call(GLsizei n, GLuint* names) {
        if (gCountGlObjects.load(std::memory_order_relaxed)) gGlObjects += n;
        real(n, names);
    }
};
CreateShaderFn gRealCreateShader = nullptr;
CreateProgramFn gRealCreateProgram = nullptr;
GLuint FX_GLAPI CountingCreateShader(GLenum type) {
    if (gCountGlObjects.load(std::memory_order_relaxed)) ++gGlObjects;
    return gRealCreateShader(type);
}
GLuint FX_GLAPI CountingCreateProgram() {
    if (gCountGlObjects.load(std::memory_order_relaxed)) ++gGlObjects;
    return gRealCreateProgram();
}

template <int Slot>
fx::platform::GLProc Wrap(fx::platform::GLProc real) {
    CountingGen<Slot>::real = reinterpret_cast<GenFn>(real);
    return reinterpret_cast<fx::platform::GLProc>(&CountingGen<Slot>::Call);
}

fx::platform::GLProc CountingResolver(const char* name) {
    const fx::platform::GLProc real = fx::platform::LookupGLProc(name);
    if (real == nullptr) return nullptr;
    const std::string n(name);
    if (n == "glGenTextures") return Wrap<0>(real);
    if (n == "glGenFramebuffers") return Wrap<1>(real);
    if (n == "glGenRenderbuffers") return Wrap<2>(real);
    if (n == "glGenBuffers") return Wrap<3>(real);
    if (n == "glGenVertexArrays") return Wrap<4>(real);
    if (n == "glGenQueries") return Wrap<5>(real);
    if (n == "glCreateShader") {
        gRealCreateShader = reinterpret_cast<CreateShaderFn>(real);
        return reinterpret_cast<fx::platform::GLProc>(&CountingCreateShader);
    }
    if (n == "glCreateProgram") {
        gRealCreateProgram = reinterpret_cast<CreateProgramFn>(real);
        return reinterpret_cast<fx::platform::GLProc>(&CountingCreateProgram);
    }
    return real;
}

// ---- The effect under test ---------------------------------------------------------------------
constexpr int kPasses = fx::gpu::kPassCount;

class BenchEffect : public ffglqs::Effect, public fx::pipeline::FrameHooks {
  public:
    BenchEffect(bool analysis, bool faithful) : analysis_(analysis) {
        // The framework's parameters as the Meshglobus effect gets them ("Scope" "Full Frame").
        fx::gpu::FrameworkParameterChoice choice;
        choice.scope = 0;
        fx::gpu::AddFrameworkParameters(*this, choice);
        features_.parameters = fx::gpu::ResolveParameters(*this);
        SetFragmentShader("void main() { fragColor = texture(inputTexture, i_uv); }\n");
        features_.motionPasses = true;
        features_.motionReveal = true;
        features_.genericInertia = true;
        // The cheaper forms unless FX_REFERENCE_PASSES names faithful ones; `faithful` selects
        // every faithful form, so one run prints both costs.
        features_.reference = faithful ? fx::gpu::ParseReferencePasses("all")
                                       : fx::gpu::ReferencePassesFromEnvironment();
    }
    uint32_t Init() override {
        if (analysis_ && res_.Init(features_) != ffgl::kSuccess) return ffgl::kFailure;
        glGenQueries(kPasses, queries_.data());
        return ffgl::kSuccess;
    }
    void Clean() override {
        res_.Clean();
        glDeleteQueries(kPasses, queries_.data());
    }
    uint32_t Render(const ffgl::ProcessOpenGLStruct& frame) override {
        const bool analysed =
            !analysis_ ||
            fx::pipeline::RunAnalysis(res_, features_, *this, frame, *this, out_) == ffgl::kSuccess;
        EndPassQuery();
        if (!analysed) return ffgl::kFailure;
        const ffgl::TextureStruct* input = ffglqs::FirstInputTexture(frame);
        if (input == nullptr) return ffgl::kFailure;
        ffglex::ScopedActiveTextureUnit unit(0);
        ffglex::Scoped2DTextureBinding texture(input->handle);
        ScreenQuad().Draw();
        return ffgl::kSuccess;
    }
    // A pass's query runs from its draw to the next pass's draw (or the end of the stage).
    void PassRuns(AnalysisPass pass) override {
        if (!timing) return;
        EndPassQuery();
        glBeginQuery(GL_TIME_ELAPSED, queries_[static_cast<int>(pass)]);
        open_ = static_cast<int>(pass);
    }
    void EndPassQuery() {
        if (open_ < 0) return;
        glEndQuery(GL_TIME_ELAPSED);
        issued[open_] = true;
        open_ = -1;
    }
    // Adds the finished queries' times (ms) to `sums`; waits for the GPU.
    void Collect(std::array<double, kPasses>& sums, std::array<int, kPasses>& counts) {
        for (int k = 0; k < kPasses; ++k) {
            if (!issued[k]) continue;
            GLuint64 ns = 0;
            glGetQueryObjectui64v(queries_[k], GL_QUERY_RESULT, &ns);
            sums[k] += static_cast<double>(ns) / 1e6;
            ++counts[k];
            issued[k] = false;
        }
    }
    void Set(const char* name, float value) {
        const auto& params = GetParams();
        for (size_t i = 0; i < params.size(); ++i) {
            if (params[i]->GetName() == name) SetFloatParameter(static_cast<uint32_t>(i), value);
        }
    }

    bool timing = false;
    std::array<bool, kPasses> issued{};

  private:
    bool analysis_;
    fx::gpu::FrameworkConfig features_;
    fx::gpu::FrameResources res_;
    fx::pipeline::AnalysisHandOver out_;
    std::array<GLuint, kPasses> queries_{};
    int open_ = -1;  // the pass whose query runs; -1: none
};

constexpr uint32_t kWidth = 1920;
constexpr uint32_t kHeight = 1080;

struct Summary {
    double msPerFrame = 0.0;
    std::array<double, kPasses> passMs{};
    std::array<int, kPasses> passCount{};
    double glObjectsPerFrame = 0.0;
    double allocationsPerFrame = 0.0;
};
std::map<std::string, Summary>& Summaries() {
    static std::map<std::string, Summary> s;
    return s;
}

struct Host {
    fxhost::GLContext gl;
    ffglex::FFGLFBO output;
    std::array<GLuint, 2> inputs{};
    std::optional<BenchEffect> effect;
    double time = 0.0;
    int frame = 0;

    bool Open(benchmark::State& state, bool analysis, bool faithful = false) {
        std::string error;
        if (!gl.Create(error)) {
            state.SkipWithError(error.c_str());
            return false;
        }
        fx::gl::ResetLoaderForTesting(&CountingResolver);
        if (!fx::gl::LoadEntryPoints()) {
            state.SkipWithError("GL entry points missing");
            return false;
        }
        ffglqs::OverrideClockModeForTesting(ffglqs::ClockMode::Host);
        output.Create(kWidth, kHeight, GL_RGBA8);
        for (int i = 0; i < 2; ++i) {
            const fxhost::Image figure = fxhost::RenderFigure(kWidth, kHeight, 1.0 + i * 0.1);
            glGenTextures(1, &inputs[i]);
            glBindTexture(GL_TEXTURE_2D, inputs[i]);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kWidth, kHeight, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                         figure.rgba.data());
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
            glBindTexture(GL_TEXTURE_2D, 0);
        }
        effect.emplace(analysis, faithful);
        if (effect->InitGL({0, 0, kWidth, kHeight}) != ffgl::kSuccess) {
            state.SkipWithError("GL setup of the effect failed");
            return false;
        }
        return true;
    }
    void Frame() {
        time += 1.0 / 60.0;
        effect->SetTime(time);
        glBindFramebuffer(GL_FRAMEBUFFER, output.GetGLID());
        glViewport(0, 0, kWidth, kHeight);
        ffgl::TextureStruct tex{kWidth, kHeight, kWidth, kHeight, inputs[frame++ & 1]};
        ffgl::TextureStruct* list[1] = {&tex};
        effect->ProcessOpenGL({1, list, output.GetGLID()});
        glFinish();
    }
    ~Host() {
        if (effect) effect->DeInitGL();
        output.Release();
        glDeleteTextures(2, inputs.data());
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        ffglqs::OverrideClockModeForTesting(std::nullopt);
    }
};

void Measure(benchmark::State& state, Host& host, Summary& summary) {
    for (int i = 0; i < 5; ++i) host.Frame();  // warm-ups and lazily made objects
    double seconds = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        host.Frame();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    summary.msPerFrame = 1000.0 * seconds / static_cast<double>(state.iterations());

    constexpr int kCounted = 20;
    gGlObjects = 0;
    gCountGlObjects = true;
    fxhost::StartCountingAllocations();
    for (int i = 0; i < kCounted; ++i) host.Frame();
    const uint64_t allocations = fxhost::StopCountingAllocations();
    gCountGlObjects = false;
    summary.glObjectsPerFrame = static_cast<double>(gGlObjects.load()) / kCounted;
    summary.allocationsPerFrame = static_cast<double>(allocations) / kCounted;
    state.counters["gl_objects_per_frame"] = summary.glObjectsPerFrame;
    state.counters["heap_allocs_per_frame"] = summary.allocationsPerFrame;
}

void BM_PassThroughFrame(benchmark::State& state) {
    Host host;
    if (!host.Open(state, false)) return;
    Measure(state, host, Summaries()["pass-through"]);
}

void BM_AnalysisFrame(benchmark::State& state) {
    Host host;
    const bool faithful = state.range(1) != 0;
    if (!host.Open(state, true, faithful)) return;
    const bool person = state.range(0) != 0;
    host.effect->Set("Scope", person ? 1.0f : 0.0f);
    host.effect->Set("Motion_Mode", person ? 1.0f : 0.0f);
    std::string name = person ? "analysis, person + reveal" : "analysis, full frame";
    if (faithful) name += ", faithful passes";
    Summary& summary = Summaries()[name];
    Measure(state, host, summary);

    constexpr int kTimed = 30;
    host.effect->timing = true;
    for (int i = 0; i < kTimed; ++i) {
        host.Frame();
        host.effect->Collect(summary.passMs, summary.passCount);
    }
    host.effect->timing = false;
}

BENCHMARK(BM_PassThroughFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_AnalysisFrame)
    ->ArgNames({"scope", "faithful"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);

void PrintSummary() {
    const auto& all = Summaries();
    const auto base = all.find("pass-through");
    if (base == all.end()) return;
    std::printf("\nAnalysis stage at %u x %u\n", kWidth, kHeight);
    std::printf(
        "  pass-through frame: %.3f ms  (GL objects %.1f, heap allocations %.1f per frame)\n",
        base->second.msPerFrame, base->second.glObjectsPerFrame, base->second.allocationsPerFrame);
    for (const auto& [name, s] : all) {
        if (name == "pass-through") continue;
        std::printf("  %s: %.3f ms per frame = %.2fx the pass-through frame (+%.3f ms)\n",
                    name.c_str(), s.msPerFrame, s.msPerFrame / base->second.msPerFrame,
                    s.msPerFrame - base->second.msPerFrame);
        std::printf("    GL objects created per steady-state frame: %.1f; heap allocations: %.1f\n",
                    s.glObjectsPerFrame, s.allocationsPerFrame);
        for (int k = 0; k < kPasses; ++k) {
            if (s.passCount[k] == 0) continue;
            std::printf("    %-20s %7.3f ms GPU\n", fx::gpu::PassName(static_cast<AnalysisPass>(k)),
                        s.passMs[k] / s.passCount[k]);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    PrintSummary();
    return 0;
}
