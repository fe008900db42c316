// fxhost: a headless FFGL 2.1 host. Loads a plugin, lists it, renders frames through it.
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
#include "settings.h"
#include "stderr_capture.h"
#include "timing.h"
#include "validate/gl_watch.h"
#include "validate/validate.h"
#include "validate/validate_os.h"
#include "video_out.h"
#include "video_probe.h"

namespace {

using namespace fxhost;

GLContext MakeContext() {
    GLContext gl;
    std::string error;
    if (!gl.Create(error)) throw HostError("no OpenGL 4.1 context: " + error);
    return gl;
}

// The event parameters among `sets` given a value other than 0.
std::vector<uint32_t> FiredEvents(const std::vector<ParamInfo>& params,
                                  const std::vector<ParamSetting>& sets) {
    std::vector<uint32_t> fired;
    for (const auto& [name, value] : sets) {
        const ParamInfo* p = FindParam(params, name);
        if (p != nullptr && p->type == ffgl::kParamEvent && ResolveParamValue(*p, value) != 0.0f) {
            fired.push_back(p->index);
        }
    }
    return fired;
}

// A preset file's values (read before any work, so that a bad file stops the run at once)
// followed by the command line's --set values, for the instance the run makes.
class RunSettings {
  public:
    RunSettings(const std::string& presetPath, std::vector<ParamSetting> sets)
        : presetPath_(presetPath), sets_(std::move(sets)) {
        if (!presetPath_.empty()) preset_ = LoadPresetFile(presetPath_);
    }
    // The preset is checked against the plugin's parameters at the first instance.
    void Apply(const Plugin& plugin, Instance& instance, const std::vector<ParamInfo>& params) {
        if (!settings_) {
            std::vector<ParamSetting> all;
            if (preset_) all = PresetSettings(*preset_, plugin.Record(), params, presetPath_);
            all.insert(all.end(), sets_.begin(), sets_.end());
            for (const auto& [name, value] : all) {
                const std::string& canonical = LookupParameter(params, name).name;
                const auto same = std::find_if(applied_.begin(), applied_.end(),
                                               [&](const auto& a) { return a.first == canonical; });
                if (same != applied_.end()) {
                    same->second = value;
                } else {
                    applied_.emplace_back(canonical, value);
                }
            }
            settings_.emplace(std::move(all));
        }
        settings_->Apply(instance, params);
    }
    // Each parameter's last value from the preset and --set, by its name: what the run used.
    const std::vector<ParamSetting>& Applied() const { return applied_; }

  private:
    std::string presetPath_;
    std::vector<ParamSetting> sets_;
    std::optional<Preset> preset_;
    std::optional<ParameterSettings> settings_;
    std::vector<ParamSetting> applied_;
};

int Render(const RenderArgs& given) {
    // Frames, size and rate a video input gives when the command line does not.
    const RenderArgs r = CompleteRenderArgs(given, [&given](const std::string& path) {
        return ProbeVideo(path, given.frames == 0);  // counting decodes the whole video
    });
    RemoveOutputsOnInterrupt();
    WatchPluginCalls("render", r.timeoutSeconds);
    RunSettings settings(r.preset, r.sets);
    // Open the input before any GL work, so that a missing file is reported as such.
    std::unique_ptr<FrameSource> source =
        r.figure ? MakeFigureSource() : OpenInputSource(r.input, r.width, r.height, r.loop);
    // The audio is decoded before any output is made, so that an unreadable file is reported
    // as such.
    const Timing timing = PrepareTiming(r.timing, ClockMode::Frozen, r.frames / r.fps);
    if (!timing.note.empty()) std::fprintf(stderr, "fxhost: %s\n", timing.note.c_str());
    const VideoFormat video = OutputKind(r.out);
    // Every output checked and its folder made before the first frame.
    OutputRequest outputs;
    (video == VideoFormat::None ? outputs.frames : outputs.video) = r.out;
    if (!r.contactSheet.empty()) outputs.files.push_back(r.contactSheet);
    if (!r.figure) outputs.inputs.push_back(r.input);
    if (!r.timing.audio.empty()) outputs.inputs.push_back(r.timing.audio);
    outputs.overwrite = r.overwrite;
    PrepareOutputs(outputs);
    std::unique_ptr<VideoWriter> writer;
    if (video == VideoFormat::None) {
        NoteFramesFolder(r.out);
    } else {
        writer = std::make_unique<VideoWriter>(r.out, video, r.width, r.height, r.fps);
    }

    Plugin plugin = Plugin::Open(r.plugin);
    FrozenPluginClock frozenClock;
    ArmPluginClock(timing, plugin, frozenClock);
    plugin.Initialise();
    // A straight-colour source is written as it drew; premultiplied output un-premultiplied.
    const PluginRecord record = plugin.Record();
    const Alpha alpha = OutputAlpha(record);
    std::unique_ptr<FrameSource> second = OpenSecondInput(record, r.input2, r.width, r.height);
    GLContext gl = MakeContext();
    {
        RunnerOptions options;
        options.width = r.width;
        options.height = r.height;
        options.With(timing);
        FrameRunner runner(plugin, options);
        const std::vector<ParamInfo> params = plugin.Parameters(runner.PluginInstance().Id());
        settings.Apply(plugin, runner.PluginInstance(), params);
        // An event set on the command line fires once: 1 for the first frame, 0 after it.
        const std::vector<uint32_t> events = FiredEvents(params, r.sets);
        if (!r.quiet) {
            const std::string from = runner.InputCount() == 0 ? "no input (a source)"
                                     : second ? source->Describe() + " and " + second->Describe()
                                              : source->Describe();
            std::fprintf(stderr, "rendering %u frames of %ux%u from %s at %g fps into %s\n",
                         r.frames, r.width, r.height, from.c_str(), r.fps, r.out.c_str());
            std::fprintf(stderr, "%s\n", DescribeTiming(timing).c_str());
        }
        Image input(r.width, r.height);
        Image input2(r.width, r.height);
        Progress progress(stderr, Progress::ModeFor(stderr, r.quiet), "", r.frames);
        // Frames for the contact sheet: K evenly spread over the run, first and last included.
        const uint32_t sheetCount = std::min(r.sheetFrames, r.frames);
        std::vector<Image> sheet;
        uint32_t nextSheetFrame = 0;
        auto sheetIndex = [&](uint32_t k) {
            return sheetCount <= 1 ? 0u
                                   : static_cast<uint32_t>(std::llround(double(k) * (r.frames - 1) /
                                                                        (sheetCount - 1)));
        };
        for (uint32_t i = 0; i < r.frames; ++i) {
            const double seconds = i / r.fps;
            SetCurrentFrame(i + 1);
            if (runner.InputCount() > 0) source->Frame(i, seconds, input);
            if (second) second->Frame(i, seconds, input2);
            runner.Render(input, input2, seconds);
            if (i == 0) {
                for (uint32_t index : events) runner.PluginInstance().SetParameter(index, 0.0f);
            }
            const Image frame = runner.Read();
            if (writer) {
                writer->Write(frame, alpha);
            } else {
                SetFramesWritten(i + 1);
                WritePng((std::filesystem::path(r.out) / FrameFileName(i + 1)).string(), frame,
                         alpha);
            }
            if (!r.contactSheet.empty() && nextSheetFrame < sheetCount &&
                i == sheetIndex(nextSheetFrame)) {
                sheet.push_back(frame);
                ++nextSheetFrame;
            }
            progress.Update(i + 1);
        }
        SetCurrentFrame(0);
        progress.Finish();
        if (!r.contactSheet.empty()) {
            WriteThroughPart(r.contactSheet, [&](const std::string& part) {
                WritePng(part, ContactSheet(sheet, 4, 320, alpha));
            });
            std::printf("contact sheet of %zu frames: %s\n", sheet.size(), r.contactSheet.c_str());
        }
    }
    plugin.Deinitialise();
    if (writer) writer->Finish();
    KeepMadeOutputs();
    std::printf("wrote %u frames to %s\n", r.frames, r.out.c_str());
    return 0;
}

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

}  // namespace

int main(int argc, char** argv) {
#if !defined(_WIN32)
    validate::OnEntryPointLookup(&NoteGlLookup);
#endif
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) {
        std::fputs(UsageText().c_str(), stderr);
        return 2;
    }
    try {
        const CommandLine line = ParseCommandLine(args);
        switch (line.command) {
            case Command::Help:
            case Command::Version:
                std::fputs(line.helpText.c_str(), stdout);
                return 0;
            case Command::Info:
                WatchPluginCalls("info", line.info.timeoutSeconds);
                return RunInfo(line.info);
            case Command::Render:
                return Render(line.render);
            case Command::Bench:
                return Bench(line.bench);
            case Command::Play:
                return Play(line.play);
            case Command::Validate:
                return validate::RunValidate(line.validate);
        }
        return 1;
    } catch (const UsageError& e) {
        RemoveMadeOutputs();
        std::fprintf(stderr, "fxhost: %s\n", e.what());
        return 2;
    } catch (const HostError& e) {
        RemoveMadeOutputs();  // a failed run leaves nothing of its own
        std::fprintf(stderr, "fxhost: %s\n", e.what());
        return 1;
    } catch (const std::exception& e) {
        RemoveMadeOutputs();
        std::fprintf(stderr, "fxhost: %s\n", e.what());
        return 1;
    }
}
