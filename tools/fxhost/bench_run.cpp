// fxhost bench: the timed runs and their report.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <unistd.h>
#endif

#include "allocation_watch.h"
#include "bench_report.h"
#include "bench_run.h"
#include "cli.h"
#include "frame_runner.h"
#include "gl_context.h"
#include "host_os.h"
#include "image.h"
#include "info.h"
#include "output_files.h"
#include "play.h"
#include "plugin.h"
#include "plugin_clock.h"
#include "preset.h"
#include "progress.h"
#include "run_guard.h"
#include "run_settings.h"
#include "settings.h"
#include "stderr_capture.h"
#include "timing.h"
#include "validate/gl_watch.h"
#include "validate/validate.h"
#include "validate/validate_os.h"
#include "video_out.h"
#include "video_probe.h"

namespace fxhost {
namespace {

// Sorts captured text into pass-times lines (into `table`) and everything else (back to the
// standard error stream, so that no message of the plugin is lost).
void TakePassTimes(const std::string& text, PassTimeTable& table) {
    size_t begin = 0;
    while (begin < text.size()) {
        size_t end = text.find('\n', begin);
        end = end == std::string::npos ? text.size() : end + 1;
        const std::string line = text.substr(begin, end - begin);
        if (!table.Add(line)) std::fputs(line.c_str(), stderr);
        begin = end;
    }
}

// The pass-through plugin shipped beside the fxhost executable.
std::string PassThroughPath() {
    const std::filesystem::path exe = ExecutablePath();
    return ((exe.empty() ? std::filesystem::path(".") : exe.parent_path()) /
            (std::string("FxPassThrough") + PluginFileSuffix()))
        .string();
}

// What one timed run of a plugin gave.
struct TimedRun {
    double ms = 0;            // mean milliseconds per finished frame
    double glObjects = -1;    // GL objects the plugin created per timed frame (-1: not counted)
    double allocations = -1;  // heap allocations per timed frame (-1: not counted)
};

// Frames the bench runs before timing: histories fill, programs and targets a plugin makes on
// first need (or builds ahead of need) are made.
constexpr uint32_t kBenchWarmUp = 12;

// The input of frame `i`: the still figure, or with --walk the figure walking across.
struct BenchInput {
    const Image* still = nullptr;
    bool walk = false;
    uint32_t width = 0, height = 0;
};

// `frames` frames of `runner` after the warm-up, each finished (glFinish) so that the numbers
// are wall time of finished work. A walking input is drawn on the CPU untimed and uploaded
// timed, as a host uploads each new frame. `count`: GL objects (the plugin's library is
// watched) and allocations are counted over the timed frames.
TimedRun TimeFrames(FrameRunner& runner, const BenchInput& input, uint32_t frames, bool countGl,
                    Progress& progress, uint64_t progressBase) {
    using Clock = std::chrono::steady_clock;
    Clock::duration spent{};
    uint64_t objectsAtStart = 0;
    uint64_t allocations = 0;
    for (uint32_t i = 0; i < kBenchWarmUp + frames; ++i) {
        SetCurrentFrame(i + 1);  // named if the plugin crashes or hangs
        const double t = (i + 1) / 60.0;
        Image walking;
        if (input.walk) walking = RenderFigure(input.width, input.height, 0.2 + t, 2.0);
        const bool timed = i >= kBenchWarmUp;
        if (i == kBenchWarmUp) objectsAtStart = validate::PluginObjectsCreated();
        // Objects made inside the scope count as the plugin's; the host makes none while timing.
        std::optional<validate::PluginCallScope> scope;
        if (timed) {
            scope.emplace();
            StartCountingAllocations();
        }
        const auto t0 = Clock::now();
        if (input.walk) {
            runner.Render(walking, t);
        } else if (i == 0) {
            runner.UploadSecondInput(*input.still);  // a mixer mixes the figure with itself
            runner.Render(*input.still, t);
        } else {
            runner.RenderCurrentInput(t);
        }
        glFinish();
        if (timed) {
            spent += Clock::now() - t0;
            allocations += StopCountingAllocations();
            progress.Update(progressBase + (i - kBenchWarmUp) + 1);
        }
    }
    SetCurrentFrame(0);
    TimedRun r;
    r.ms = std::chrono::duration<double, std::milli>(spent).count() / frames;
    if (countGl) {
        r.glObjects =
            static_cast<double>(validate::PluginObjectsCreated() - objectsAtStart) / frames;
    }
    if (AllocationsCountable()) r.allocations = static_cast<double>(allocations) / frames;
    return r;
}

// An environment variable set for a while: the value it had comes back (or it is removed
// again) when this ends.
class ScopedEnvironment {
  public:
    ScopedEnvironment(const std::string& name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name.c_str())) old_ = old;
        Set(value.c_str());
    }
    ~ScopedEnvironment() { Set(old_ ? old_->c_str() : nullptr); }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

  private:
    void Set(const char* value) {
#if defined(_WIN32)
        _putenv_s(name_.c_str(), value != nullptr ? value : "");
#else
        if (value != nullptr) {
            ::setenv(name_.c_str(), value, 1);
        } else {
            ::unsetenv(name_.c_str());
        }
#endif
    }
    std::string name_;
    std::optional<std::string> old_;
};

}  // namespace

// The plugin against two baselines measured in the same run at every size: the pass-through
// plugin (one shader pass through the same FFGL calls: what any plugin costs before its own
// work) and a blit copy of the input by the host (no plugin call at all); optionally a second
// run of the plugin with other settings or environment (--versus, --versus-env). The plugin is
// loaded with "FX_PASS_TIMES" set, so that it also reports its GPU time per pass (read at
// library load; its waiting reads cost little next to the glFinish every frame has anyway).
// GL objects the plugin creates and its heap allocations are counted over the timed frames.
int Bench(const BenchArgs& b) {
    WatchPluginCalls("bench", b.timeoutSeconds);
#if defined(_WIN32)
    _putenv_s("FX_PASS_TIMES", "");
#else
    ::setenv("FX_PASS_TIMES", "", 0);  // a value the user set stays
#endif
    RunSettings settings(b.preset, b.sets);
    ParameterSettings versus(b.versus);
    const Timing timing =
        PrepareTiming(b.timing, ClockMode::Wall, (kBenchWarmUp + b.frames) / 60.0);
    if (!timing.note.empty()) std::fprintf(stderr, "fxhost: %s\n", timing.note.c_str());
    const std::string passThroughPath = PassThroughPath();
    std::error_code ec;
    if (!std::filesystem::is_regular_file(passThroughPath, ec)) {
        throw HostError("the pass-through plugin is not beside fxhost (" + passThroughPath +
                        "): build the fxhost_passthrough target, which ships with fxhost");
    }
    Plugin plugin = Plugin::Open(b.plugin);
    FrozenPluginClock frozenClock;
    ArmPluginClock(timing, plugin, frozenClock);
    plugin.Initialise();
    Plugin passThrough = Plugin::Open(passThroughPath);
    passThrough.Initialise();
    GLContext gl = MakeContext();
    // The plugin's GL creation calls go through fxhost's counting entry points.
    std::string why;
    bool countGl = validate::WatchLibrary(validate::KeepLibraryLoaded(b.plugin), why);
    if (!countGl) {
        std::fprintf(stderr, "fxhost bench: GL objects not counted: %s\n", why.c_str());
    } else {
        const std::vector<std::string> problems = validate::WatchProblems();
        for (const std::string& p : problems) {
            std::fprintf(stderr, "fxhost bench: GL objects not counted: %s\n", p.c_str());
        }
        countGl = problems.empty();
    }

    BenchReport report;
    report.plugin = b.plugin;
    report.name = plugin.Record().name;
    report.renderer = GLContext::Describe();
    report.frames = b.frames;
    report.sets = b.sets;
    report.versus = b.versus;
    report.versusEnv = b.versusEnv;
    report.walk = b.walk;
    // Progress goes to the real standard error stream while the plugin's is being captured.
    std::FILE* progressOut = stderr;
#if !defined(_WIN32)
    std::fflush(stderr);
    const int progressFd = ::dup(2);
    if (progressFd >= 0) progressOut = ::fdopen(progressFd, "w");
    if (progressOut == nullptr) progressOut = stderr;
#endif
    const uint64_t runs = b.HasVersus() ? 4 : 3;
    for (const auto& [width, height] : b.sizes) {
        BenchSizeResult result;
        result.width = width;
        result.height = height;
        Progress progress(progressOut, Progress::ModeFor(progressOut, b.quiet),
                          "bench " + std::to_string(width) + "x" + std::to_string(height),
                          uint64_t{b.frames} * runs);
        RunnerOptions options;
        options.width = width;
        options.height = height;
        options.With(timing);
        const Image still = RenderFigure(width, height, 1.0);
        const BenchInput input{&still, b.walk, width, height};
        auto runPlugin = [&](ParameterSettings* extra, PassTimeTable& passes,
                             uint64_t progressBase) {
            FrameRunner runner(plugin, options);
            const std::vector<ParamInfo> params = plugin.Parameters(runner.PluginInstance().Id());
            settings.Apply(plugin, runner.PluginInstance(), params);
            if (extra != nullptr) extra->Apply(runner.PluginInstance(), params);
            StderrCapture capture;
            const TimedRun run =
                TimeFrames(runner, input, b.frames, countGl, progress, progressBase);
            TakePassTimes(capture.Finish(), passes);
            return run;
        };
        {
            const TimedRun run = runPlugin(nullptr, result.passes, 0);
            result.pluginMs = run.ms;
            result.glObjectsPerFrame = run.glObjects;
            result.allocationsPerFrame = run.allocations;
        }
        uint64_t done = b.frames;
        if (b.HasVersus()) {
            std::vector<std::unique_ptr<ScopedEnvironment>> environment;
            for (const auto& [name, value] : b.versusEnv) {
                environment.push_back(std::make_unique<ScopedEnvironment>(name, value));
            }
            result.versusMs = runPlugin(&versus, result.versusPasses, done).ms;
            result.hasVersus = true;
            done += b.frames;
        }
        {
            FrameRunner runner(plugin, options);
            runner.Render(still, 0.0);
            GLuint readFbo = 0;
            glGenFramebuffers(1, &readFbo);
            glBindFramebuffer(GL_READ_FRAMEBUFFER, readFbo);
            glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                                   runner.Input().Name(), 0);
            glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
            using Clock = std::chrono::steady_clock;
            Clock::duration spent{};
            for (uint32_t i = 0; i < b.frames; ++i) {
                Image walking;
                if (b.walk) walking = RenderFigure(width, height, 0.2 + (i + 1) / 60.0, 2.0);
                const auto t0 = Clock::now();
                if (b.walk) runner.UploadInput(walking);
                runner.Output().BindAndClear(runner.HostViewport());
                glBindFramebuffer(GL_READ_FRAMEBUFFER, readFbo);
                glBlitFramebuffer(0, 0, width, height, 0, 0, width, height, GL_COLOR_BUFFER_BIT,
                                  GL_NEAREST);
                glFinish();
                spent += Clock::now() - t0;
                progress.Update(done + i + 1);
            }
            result.blitMs = std::chrono::duration<double, std::milli>(spent).count() / b.frames;
            glBindFramebuffer(GL_FRAMEBUFFER, 0);
            glDeleteFramebuffers(1, &readFbo);
            done += b.frames;
        }
        {
            FrameRunner runner(passThrough, options);
            result.passThroughMs = TimeFrames(runner, input, b.frames, false, progress, done).ms;
        }
        progress.Finish();
        report.sizes.push_back(std::move(result));
    }
    report.sets = settings.Applied();
    if (progressOut != stderr) std::fclose(progressOut);
    passThrough.Deinitialise();
    plugin.Deinitialise();
    std::fputs((b.json ? FormatBenchJson(report) : FormatBenchText(report)).c_str(), stdout);
    return 0;
}

}  // namespace fxhost
