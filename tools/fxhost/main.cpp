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

namespace {

using namespace fxhost;

// The event parameters among `sets` given a value other than 0.
std::vector<uint32_t> FiredEvents(const std::vector<ParamInfo>& params,
                                  const std::vector<ParamSetting>& sets) {
    std::vector<uint32_t> fired;
    // A name the plugin does not have is passed over here without an error. The value is resolved
    // against the parameter first, so the comparison is with the number and not with the text from
    // the command line.
    for (const auto& [name, value] : sets) {
        const ParamInfo* p = FindParam(params, name);
        if (p != nullptr && p->type == ffgl::kParamEvent && ResolveParamValue(*p, value) != 0.0f) {
            fired.push_back(p->index);
        }
    }
    return fired;
}

int Render(const RenderArgs& given) {
    // Frames, size and rate a video input gives when the command line does not.
    const RenderArgs r = CompleteRenderArgs(given, [&given](const std::string& path) {
        return ProbeVideo(path, given.frames == 0);  // counting decodes the whole video
    });
    RemoveOutputsOnInterrupt();
    WatchPluginCalls("render", r.timeoutSeconds);
    // Made from the command line alone; it can be applied only further down, when the instance and
    // its parameter table exist.
    RunSettings settings(r.preset, r.sets);
    // Open the input before any GL work, so that a missing file is reported as such.
    std::unique_ptr<FrameSource> source =
        r.figure ? MakeFigureSource() : OpenInputSource(r.input, r.width, r.height, r.loop);
    // The audio is decoded before any output is made, so that an unreadable file is reported
    // as such.
    const Timing timing = PrepareTiming(r.timing, ClockMode::Frozen, r.frames / r.fps);
    if (!timing.note.empty()) std::fprintf(stderr, "fxhost: %s\n", timing.note.c_str());
    // None means that `out` is a folder of PNG frames. The conditional below picks the member of
    // `outputs` that receives the path.
    const VideoFormat video = OutputKind(r.out);
    // Every output checked and its folder made before the first frame.
    OutputRequest outputs;
    (video == VideoFormat::None ? outputs.frames : outputs.video) = r.out;
    if (!r.contactSheet.empty()) outputs.files.push_back(r.contactSheet);
    if (!r.figure) outputs.inputs.push_back(r.input);
    if (!r.timing.audio.empty()) outputs.inputs.push_back(r.timing.audio);
    outputs.overwrite = r.overwrite;
    PrepareOutputs(outputs);
    // Stays null for PNG frames; the loop and the end of the run tell the two kinds of output
    // apart by it.
    std::unique_ptr<VideoWriter> writer;
    if (video == VideoFormat::None) {
        NoteFramesFolder(r.out);
    } else {
        writer = std::make_unique<VideoWriter>(r.out, video, r.width, r.height, r.fps);
    }

    // The order matters: the clock can be armed only once the library is open, and it is armed
    // before Initialise so that the plugin's start-up already runs with it. `frozenClock` is
    // declared after `plugin` and so is destroyed before it.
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
        // The runner lives in a block of its own so that it and its instance are gone before
        // Deinitialise is called and before `gl` is destroyed.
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
        // Both images are reused for every frame. For a plugin without inputs the first is never
        // filled, but Render still takes it.
        Image input(r.width, r.height);
        Image input2(r.width, r.height);
        Progress progress(stderr, Progress::ModeFor(stderr, r.quiet), "", r.frames);
        // Frames for the contact sheet: K evenly spread over the run, first and last included.
        const uint32_t sheetCount = std::min(r.sheetFrames, r.frames);
        std::vector<Image> sheet;
        uint32_t nextSheetFrame = 0;
        // Maps the k-th sheet picture to a frame number. Six pictures out of 100 frames give k *
        // 99 / 5, rounded: 0, 20, 40, 59, 79 and 99. A sheet of one picture takes frame 0, which
        // avoids dividing by zero.
        auto sheetIndex = [&](uint32_t k) {
            return sheetCount <= 1 ? 0u
                                   : static_cast<uint32_t>(std::llround(double(k) * (r.frames - 1) /
                                                                        (sheetCount - 1)));
        };
        for (uint32_t i = 0; i < r.frames; ++i) {
            // Worked out from the frame number and not summed up, so rounding errors do not grow
            // over a long run.
            const double seconds = i / r.fps;
            // Frames are counted from 1 here, which leaves 0 free for the time after the loop.
            SetCurrentFrame(i + 1);
            if (runner.InputCount() > 0) source->Frame(i, seconds, input);
            if (second) second->Frame(i, seconds, input2);
            runner.Render(input, input2, seconds);
            if (i == 0) {
                // Only after the first Render, so that this frame still sees the value that was
                // set.
                for (uint32_t index : events) runner.PluginInstance().SetParameter(index, 0.0f);
            }
            const Image frame = runner.Read();
            if (writer) {
                writer->Write(frame, alpha);
            } else {
                // Raised before the file is written, so a frame whose writing fails part-way is
                // already included in the count.
                SetFramesWritten(i + 1);
                WritePng((std::filesystem::path(r.out) / FrameFileName(i + 1)).string(), frame,
                         alpha);
            }
            // There are never more pictures than frames, so the chosen numbers lie at least one
            // apart and rise strictly. Comparing with the next one alone therefore misses none.
            if (!r.contactSheet.empty() && nextSheetFrame < sheetCount &&
                i == sheetIndex(nextSheetFrame)) {
                // Whole frames are kept until the run ends, so memory use grows with the number of
                // pictures in the sheet.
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
    // Follows the block above because the instance has to be destroyed before the plugin is shut
    // down.
    plugin.Deinitialise();
    if (writer) writer->Finish();
    // Comes after Finish on purpose: an error thrown before this point reaches main, which calls
    // RemoveMadeOutputs.
    KeepMadeOutputs();
    std::printf("wrote %u frames to %s\n", r.frames, r.out.c_str());
    return 0;
}

}  // namespace

// The exit code is 0 for success, 2 for a wrong command line and 1 for other failures; a command
// may also return a code of its own, as RunInfo does with 1 for a folder with broken files.
int main(int argc, char** argv) {
#if !defined(_WIN32)
    // Registered before any command runs, so that it is in place for the first look-up.
    validate::OnEntryPointLookup(&NoteGlLookup);
#endif
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) {
        // Without arguments the usage text is an error message, so it goes to stderr with code 2;
        // asked for as help, it goes to stdout with 0.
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
                // Set here because RunInfo does not do it; Render makes the same call itself, with
                // its own time limit.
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
        // Each case returns, so this is reached only with a command value that is not listed
        // above.
        return 1;
    } catch (const UsageError& e) {
        // A usage error can also come from inside a command, RunInfo for one, so this path clears
        // up like the others. The handlers are tried in order, which is why the general one stands
        // last.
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
