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
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <unistd.h>
#endif

#include "bench_report.h"
#include "cli.h"
#include "frame_runner.h"
#include "gl_context.h"
#include "host_os.h"
#include "image.h"
#include "play.h"
#include "plugin.h"
#include "progress.h"
#include "stderr_capture.h"
#include "validate/validate.h"
#include "video_out.h"

namespace {

using namespace fxhost;

GLContext MakeContext() {
    GLContext gl;
    std::string error;
    if (!gl.Create(error)) throw HostError("no OpenGL 4.1 context: " + error);
    return gl;
}

std::string FormatFloat(float v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", static_cast<double>(v));
    return buf;
}

int Info(const InfoArgs& args) {
    Plugin plugin = Plugin::Open(args.plugin);
    const PluginRecord rec = plugin.Record();
    const ExtendedInfo ext = plugin.Extended();
    std::printf("plugin      %s\n", plugin.Path().c_str());
    std::printf("id          \"%s\"\n", rec.id.c_str());
    std::printf("name        \"%s\"\n", rec.name.c_str());
    std::printf("type        %u (%s)\n", rec.type,
                rec.type == 0   ? "effect"
                : rec.type == 1 ? "source"
                : rec.type == 2 ? "mixer"
                                : "?");
    std::printf("API         %u.%u\n", rec.apiMajor, rec.apiMinor);
    std::printf("version     %u.%u\n", ext.versionMajor, ext.versionMinor);
    std::printf("description \"%s\"\n", ext.description.c_str());
    std::printf("about       \"%s\"\n", ext.about.c_str());
    std::printf("log callback %s\n", plugin.HasSetLogCallback() ? "exported" : "not exported");
    std::printf("capabilities: set time %u, min inputs %u, max inputs %u, top-left textures %u\n",
                plugin.Capability(ffgl::kCapSetTime), plugin.Capability(ffgl::kCapMinInputFrames),
                plugin.Capability(ffgl::kCapMaxInputFrames),
                plugin.Capability(ffgl::kCapTopLeftTextureOrientation));
    const std::vector<ParamInfo> params = plugin.Parameters();
    std::printf("parameters: %zu\n", params.size());
    std::printf("%5s  %-16s %-18s %-9s %10s  %s\n", "index", "name", "display name", "type",
                "default", "range / options");
    for (const ParamInfo& p : params) {
        std::string range;
        if (p.IsOption()) {
            for (size_t i = 0; i < p.options.size(); ++i) {
                range += (i ? ", " : "") + FormatFloat(p.options[i].value) + " \"" +
                         p.options[i].label + "\"";
            }
        } else {
            range = FormatFloat(p.min) + " .. " + FormatFloat(p.max);
        }
        std::printf("%5u  %-16s %-18s %-9s %10s  %s%s\n", p.index, p.name.c_str(),
                    p.displayName.c_str(), ParamTypeName(p.type),
                    FormatFloat(p.defaultValue).c_str(), range.c_str(),
                    p.visible ? "" : "  (hidden)");
    }
    plugin.Deinitialise();
    return 0;
}

int Render(const RenderArgs& r) {
    // Open the input before any GL work, so that a missing file is reported as such.
    std::unique_ptr<FrameSource> source =
        r.figure ? MakeFigureSource() : OpenInputSource(r.input, r.width, r.height);
    const VideoFormat video = OutputKind(r.out);
    std::unique_ptr<VideoWriter> writer;
    std::error_code ec;
    if (video == VideoFormat::None) {
        std::filesystem::create_directories(r.out, ec);
        if (!std::filesystem::is_directory(r.out, ec)) {
            throw HostError("cannot create the output folder '" + r.out + "'");
        }
    } else {
        const std::filesystem::path parent = std::filesystem::path(r.out).parent_path();
        if (!parent.empty()) std::filesystem::create_directories(parent, ec);
        writer = std::make_unique<VideoWriter>(r.out, video, r.width, r.height, r.fps);
    }

    Plugin plugin = Plugin::Open(r.plugin);
    plugin.Initialise();
    GLContext gl = MakeContext();
    {
        RunnerOptions options;
        options.width = r.width;
        options.height = r.height;
        FrameRunner runner(plugin, options);
        const std::vector<ParamInfo> params = plugin.Parameters(runner.PluginInstance().Id());
        for (const auto& [name, value] : r.sets) {
            SetParameterByName(runner.PluginInstance(), params, name, value);
        }
        if (!r.quiet) {
            std::fprintf(stderr, "rendering %u frames of %ux%u from %s at %g fps into %s\n",
                         r.frames, r.width, r.height, source->Describe().c_str(), r.fps,
                         r.out.c_str());
        }
        Image input(r.width, r.height);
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
            source->Frame(i, seconds, input);
            runner.Render(input, seconds);
            const Image frame = runner.Read();
            if (writer) {
                writer->Write(frame);
            } else {
                char name[32];
                std::snprintf(name, sizeof name, "frame_%04u.png", i + 1);
                WritePng((std::filesystem::path(r.out) / name).string(), frame);
            }
            if (!r.contactSheet.empty() && nextSheetFrame < sheetCount &&
                i == sheetIndex(nextSheetFrame)) {
                sheet.push_back(frame);
                ++nextSheetFrame;
            }
            progress.Update(i + 1);
        }
        progress.Finish();
        if (!r.contactSheet.empty()) {
            WritePng(r.contactSheet, ContactSheet(sheet, 4, 320));
            std::printf("contact sheet of %zu frames: %s\n", sheet.size(), r.contactSheet.c_str());
        }
    }
    plugin.Deinitialise();
    if (writer) writer->Finish();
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

// Mean milliseconds per finished frame of `frames` frames of `runner` on its current input,
// after one warm-up frame with `input`. glFinish after each frame makes the numbers wall time
// of finished work.
double TimeFrames(FrameRunner& runner, const Image& input, uint32_t frames, Progress& progress,
                  uint64_t progressBase) {
    using Clock = std::chrono::steady_clock;
    runner.Render(input, 0.0);
    glFinish();
    const auto t0 = Clock::now();
    for (uint32_t i = 0; i < frames; ++i) {
        runner.RenderCurrentInput((i + 1) / 60.0);
        glFinish();
        progress.Update(progressBase + i + 1);
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count() / frames;
}

// The plugin against two baselines measured in the same run at every size: the pass-through
// plugin (one shader pass through the same FFGL calls: what any plugin costs before its own
// work) and a blit copy of the input by the host (no plugin call at all). The plugin is loaded
// with "FX_PASS_TIMES" set, so that it also reports its GPU time per pass (read at library
// load; its waiting reads cost little next to the glFinish every frame has anyway).
int Bench(const BenchArgs& b) {
#if defined(_WIN32)
    _putenv_s("FX_PASS_TIMES", "");
#else
    ::setenv("FX_PASS_TIMES", "", 0);  // a value the user set stays
#endif
    const std::string passThroughPath = PassThroughPath();
    std::error_code ec;
    if (!std::filesystem::is_regular_file(passThroughPath, ec)) {
        throw HostError("the pass-through plugin is not beside fxhost (" + passThroughPath +
                        "): build the fxhost_passthrough target, which ships with fxhost");
    }
    Plugin plugin = Plugin::Open(b.plugin);
    plugin.Initialise();
    Plugin passThrough = Plugin::Open(passThroughPath);
    passThrough.Initialise();
    GLContext gl = MakeContext();

    BenchReport report;
    report.plugin = b.plugin;
    report.name = plugin.Record().name;
    report.renderer = GLContext::Describe();
    report.frames = b.frames;
    report.sets = b.sets;
    // Progress goes to the real standard error stream while the plugin's is being captured.
    std::FILE* progressOut = stderr;
#if !defined(_WIN32)
    std::fflush(stderr);
    const int progressFd = ::dup(2);
    if (progressFd >= 0) progressOut = ::fdopen(progressFd, "w");
    if (progressOut == nullptr) progressOut = stderr;
#endif
    for (const auto& [width, height] : b.sizes) {
        BenchSizeResult result;
        result.width = width;
        result.height = height;
        Progress progress(progressOut, Progress::ModeFor(progressOut, b.quiet),
                          "bench " + std::to_string(width) + "x" + std::to_string(height),
                          uint64_t{b.frames} * 3);
        RunnerOptions options;
        options.width = width;
        options.height = height;
        const Image input = RenderFigure(width, height, 1.0);
        {
            FrameRunner runner(plugin, options);
            const std::vector<ParamInfo> params = plugin.Parameters(runner.PluginInstance().Id());
            for (const auto& [name, value] : b.sets) {
                SetParameterByName(runner.PluginInstance(), params, name, value);
            }
            StderrCapture capture;
            result.pluginMs = TimeFrames(runner, input, b.frames, progress, 0);
            TakePassTimes(capture.Finish(), result.passes);

            GLuint readFbo = 0;
            glGenFramebuffers(1, &readFbo);
            glBindFramebuffer(GL_READ_FRAMEBUFFER, readFbo);
            glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                                   runner.Input().Name(), 0);
            const auto t0 = std::chrono::steady_clock::now();
            for (uint32_t i = 0; i < b.frames; ++i) {
                runner.Output().BindAndClear(runner.HostViewport());
                glBindFramebuffer(GL_READ_FRAMEBUFFER, readFbo);
                glBlitFramebuffer(0, 0, width, height, 0, 0, width, height, GL_COLOR_BUFFER_BIT,
                                  GL_NEAREST);
                glFinish();
                progress.Update(b.frames + i + 1);
            }
            result.blitMs =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                    .count() /
                b.frames;
            glBindFramebuffer(GL_FRAMEBUFFER, 0);
            glDeleteFramebuffers(1, &readFbo);
        }
        {
            FrameRunner runner(passThrough, options);
            result.passThroughMs =
                TimeFrames(runner, input, b.frames, progress, uint64_t{b.frames} * 2);
        }
        progress.Finish();
        report.sizes.push_back(std::move(result));
    }
    if (progressOut != stderr) std::fclose(progressOut);
    passThrough.Deinitialise();
    plugin.Deinitialise();
    std::fputs((b.json ? FormatBenchJson(report) : FormatBenchText(report)).c_str(), stdout);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) {
        std::fputs(UsageText().c_str(), stderr);
        return 2;
    }
    try {
        const CommandLine line = ParseCommandLine(args);
        switch (line.command) {
            case Command::Help:
                std::fputs(line.helpText.c_str(), stdout);
                return 0;
            case Command::Info:
                return Info(line.info);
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
        std::fprintf(stderr, "fxhost: %s\n", e.what());
        return 2;
    } catch (const HostError& e) {
        std::fprintf(stderr, "fxhost: %s\n", e.what());
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "fxhost: %s\n", e.what());
        return 1;
    }
}
