// The effect end to end through the binary interface, at the sizes VJs run it, in one run:
//
//   build/bench/fx_output_bench [FRAMES [REFERENCE_FRAMES [HEIGHTS [PLUGIN [OTHER_PLUGIN]]]]]
//       (defaults: 30 frames, 2 frames, "720,1080,2160", the built plugin, none; REFERENCE_FRAMES
//       0 leaves the faithful runs out; OTHER_PLUGIN: another build of the effect, such as
//       today's main built beside this one, drawn in turn with this one)
//
// Every size (1280x720, 1920x1080, 3840x2160) starts with its baselines, measured in the same
// run on the same moving input: the blit copy (the host copies its input, no plugin call), the
// shader pass-through (one shader pass through the same FFGL calls: what any plugin costs before
// its own work) and the bare grid globe (the effect's look as one shader without the framework:
// what a user could pick instead). Then each frame of the effect: defaults, "Inertia" 0,
// "Scope" "Person" (the debris frame's own frame without debris) and "Scope" "Person" with
// "Material" "Sparks" at "Debris" 1, each in the shipped form and in the faithful form of every
// pass that has a cheaper one (FX_REFERENCE_PASSES=all while the instance is made), with
//   - the mean frame time and its ratio to the shader pass-through and to the blit copy,
//   - GL objects created and heap allocations made per steady-state frame (both must be 0), and
//     the GL state queries (glGet* of state, glIs*) the plugin makes per frame,
//   - the GPU time of every pass slot (shipped form; the faithful form too when it runs 30
//     frames or more: the plugin reports every 30 frames),
//   - for the debris frame, its ratio to its own frame without debris;
// then, per size, the defaults frame once more drawn in turn with the shader pass-through and
// the debris frame drawn in turn with its frame without debris (two instances, frame by frame,
// shipped form): the ratios that hold when the machine's load moves between runs, as it does on
// a shared machine by ten per cent and more; each with the median of its per-frame ratios, which
// a few frames slowed by other work hardly move.
// The input is the built-in figure walking across the frame (two seconds a crossing), so the
// body moves, the springs swing and pieces break away; drawing it on the CPU is not timed.
//
// Then, per size: every row of the form table (framework/gpu/forms.h) drawn in turn with its
// faithful twin, on the frame the row names (shipped / faithful, median of the frame pairs),
// under the texel reads per pixel on a GPU the table states for both; GL calls
// per frame (all of them, state queries - every glGet* and glIs* - glGetIntegerv alone,
// framebuffer binds, draws) of the shader pass-through, the defaults frame and the debris frame,
// of this build and of OTHER_PLUGIN; and the defaults and debris frames of this build drawn in
// turn with OTHER_PLUGIN's.
// GL objects and calls are counted by interposing the entry points: this executable exports
// every one the SDK's loader resolves (which forward to the system's), and the plugin's loader
// finds those first in the process; calls are attributed to a library by their return address.
// Allocations are counted through fxhost's own operator new (allocation_watch_posix.cpp, built into
// this executable too). FX_BENCH_FORMS_ONLY=1 runs the form rows alone (a quicker run), and
// FX_BENCH_FORMS_ONLY=NAME,NAME only the rows of those faithful names. FX_BENCH_NO_PASS_TIMES=1
// leaves the plugin's pass timers off (no per-pass GPU times: the frames as a show draws them).
#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "allocation_watch.h"
#include "cli.h"
#include "frame_runner.h"
#include "framework/gpu/forms.h"
#include "gl_context.h"
#include "gl_query_counter.h"
#include "plugin.h"
#include "stderr_capture.h"

namespace {

long gPluginFrames = 0;  // Render calls made so far: the pass timers report every 30 of them

}  // namespace

namespace {

using Clock = std::chrono::steady_clock;

// Texel reads of the passes whose cost the changes of this benchmark's history are about,
// worked out from the programs (texture and texelFetch calls a pixel or texel executes, with
// every loop at the trip count stated). "Faithful" is the form FX_REFERENCE_PASSES selects.
constexpr const char* kTexelReads[] = {
    "physics, per field texel (480 x field height): faithful 2 passes x (3 + 25 x 6 + 16) = 338 "
    "bilinear; one pass 169; with the gradient prepass 3 + 25 + 16 = 44 bilinear + the "
    "prepass's 6 fetches per padded texel (about 6.3 per field texel) = about 50",
    "mask-field blurs, per field texel: 2 passes x (1 + 9 + 15) = 50 bilinear; where the mask is "
    "the whole frame (\"Scope\" \"Full Frame\", the defaults) 2 x 1 (its blurs are 1); "
    "faithful: 50 always",
    "mask field and motion, per field texel: faithful 2 passes, 4 input reads each (the same "
    "four texels) + 5 reads of the last motion field = 13 bilinear; one pass with two outputs 4 "
    "+ 5 = 9; where nothing reads the motion field (no debris and an effect that does not read "
    "it: the defaults) the motion pass does not run: the mask's 4",
    "inertia block marks, per 8 x 8 block of the field: 64 fetches of the physics field and "
    "(2 reach + 1)^2 of the hot blocks; they let a "
    "GPU skip the 9 taps outside marked blocks, while a software renderer runs both sides of "
    "the branch: there the shipped form leaves them out (faithful \"inertia-marks\" keeps them)",
    "history (motion reveal on), per pixel of the steadied input: faithful 9 x 2 + 5 = 23 "
    "bilinear; two passes 2 + 3 gathers + 6 fetches = 11",
    "input stabilisation (\"Person\", or the reveal), per pixel of the steadied input: 2 reads "
    "(the input, the last result), nearest where the steadied target meets the 8-bit input's "
    "texels one to one (the same reads without the filtering); faithful: both bilinear",
    "main pass, per output pixel up to 4 MP (defaults): faithful 20 on llvmpipe (9 taps + 1 "
    "field read + 3 effect + 5 relief + 2 reveal: every branch runs), 12 on a GPU; variant 13 "
    "on llvmpipe (1 mark, 9 taps, 3 effect), on a GPU 4 + the 9 taps "
    "only in the 8 x 8 field blocks where the spring can move the picture; above 4 MP 1 read "
    "of the low-passed displacement (two channels) + 3 effect; \"Inertia\" 0: 3 effect; mark "
    "passes about 1.5 per field texel. Of the effect's 3, the field read takes one channel (a "
    "copy of the small blur; faithful: the field in four channels), and at \"Mix\" 1 (the "
    "default) the variant leaves the input read at the pixel's own place out: the effect's 2 "
    "instead of 3 (the full program still makes it)",
    "debris render pass, per output pixel: faithful 6 + 96 x 14 = 1350 on llvmpipe (every "
    "shape's atlas read runs), 6 + 96 x 3 = 294 on a GPU; tiled, one shape: every pixel 1 "
    "(the copy; nearest at full render size; none where the copy is a blit: full render size, "
    "no reveal, an 8-bit host), the tiles with pieces 7 + 6 max(1, n) more "
    "(n = pieces whose reach, for streaks whose box or glow, touches the 16 x 16 tile; "
    "a group of pixels runs the piece loop as often as its busiest pixel's tile has pieces); "
    "tile masks: faithful 96 x 4 = 384 fetches per tile texel (1.5 per pixel); scattered 4 per "
    "tile texel for each piece whose reach box or shadow strip (grown by two tiles) holds it, "
    "+ 4 per vertex (96 x 12 vertices)",
};

struct Size {
    const char* name;
    uint32_t width, height;
};
constexpr Size kSizes[] = {
    {"1280x720", 1280, 720}, {"1920x1080", 1920, 1080}, {"3840x2160", 3840, 2160}};

struct Setting {
    const char* name;
    const char* value;
};

struct Frame {
    const char* name;
    std::vector<Setting> settings;
    int withoutDebris = -1;  // index of the same frame without debris
};

struct Result {
    double ms = 0;
    double glObjects = 0, allocations = 0;
    fxhost::PassTimeTable passes;
};

// FX_REFERENCE_PASSES as the plugin's instances see it while they are made.
void SelectForm(bool faithful) {
    if (faithful) {
        ::setenv("FX_REFERENCE_PASSES", "all", 1);
    } else {
        ::unsetenv("FX_REFERENCE_PASSES");
    }
}

// FX_REFERENCE_PASSES as the plugin's instances see it while they are made: `list`, or unset.
void SelectReference(const char* list) {
    if (list != nullptr) {
        ::setenv("FX_REFERENCE_PASSES", list, 1);
    } else {
        ::unsetenv("FX_REFERENCE_PASSES");
    }
}

// A new instance of `plugin` on a host framebuffer of `size`, with `settings` set.
fxhost::FrameRunner MakeRunner(const fxhost::Plugin& plugin, const Size& size,
                               const std::vector<Setting>& settings) {
    fxhost::RunnerOptions o;
    o.width = size.width;
    o.height = size.height;
    fxhost::FrameRunner runner(plugin, o);
    const auto params = plugin.Parameters(runner.PluginInstance().Id());
    for (const Setting& s : settings)
        fxhost::SetParameterByName(runner.PluginInstance(), params, s.name, s.value);
    return runner;
}

// The pass timers' reports ("passes ms: ...") among the captured standard error `text`, in
// order; every other line goes on to standard error.
std::vector<std::string> PassReports(const std::string& text) {
    std::vector<std::string> reports;
    for (size_t at = 0; at < text.size();) {
        const size_t end = std::min(text.find('\n', at), text.size());
        std::string line = text.substr(at, end - at);
        at = end + 1;
        if (line.rfind("passes ms:", 0) == 0) {
            reports.push_back(std::move(line));
        } else {
            std::fprintf(stderr, "%s\n", line.c_str());
        }
    }
    return reports;
}

// The walking figure's time at frame n counted from the first timed frame (negative: warm-up).
// Every run times the same stretch of the walk, however long its warm-up: the debris frame and
// its frame without debris are compared over the same frames, whether they run one after the
// other or in turn (pieces and their cost follow the figure's motion). The host's clock runs
// kClockAhead seconds ahead of the walk, so that no warm-up takes it below zero.
double WalkTime(int n) {
    return 0.4 + n / 60.0;
}
constexpr double kClockAhead = 1.0;

// `frames` frames of the walking figure through one new instance of `plugin` with `settings`,
// after a warm-up (histories, first pieces, programs built ahead of need). With the pass timers
// on the warm-up runs on to a report boundary, so that every report taken holds this run's
// frames only.
Result Play(const fxhost::Plugin& plugin, const Size& size, const std::vector<Setting>& settings,
            int frames) {
    fxhost::FrameRunner runner = MakeRunner(plugin, size, settings);
    Result r;
    fxhost::StderrCapture capture;
    // Runs shorter than a report get no pass times: they skip the alignment, which would add
    // up to 29 warm-up frames.
    int warmUp = 12;
    if (frames >= 30 && std::getenv("FX_PASS_TIMES") != nullptr)
        warmUp += static_cast<int>((30 - (gPluginFrames + warmUp) % 30) % 30);
    Clock::duration spent{};
    uint64_t allocations = 0;
    for (int i = 0; i < warmUp + frames; ++i) {
        const double t = WalkTime(i - warmUp);
        const fxhost::Image figure = fxhost::RenderFigure(size.width, size.height, t, 2.0);
        const bool counted = i >= warmUp;
        if (counted) {
            fxcount::CountCallsFromOutside();
            fxhost::StartCountingAllocations();
        }
        const auto t0 = Clock::now();
        runner.Render(figure, kClockAhead + t);
        glFinish();
        if (counted) {
            spent += Clock::now() - t0;
            allocations += fxhost::StopCountingAllocations();
        }
        fxcount::StopCountingCalls();
        ++gPluginFrames;
        if (i + 1 == warmUp) fxcount::ResetCalls();
    }
    r.ms = std::chrono::duration<double, std::milli>(spent).count() / frames;
    r.glObjects = static_cast<double>(fxcount::CountedCalls().objectsMade) / frames;
    r.allocations = static_cast<double>(allocations) / frames;
    // Reports made during the warm-up are dropped: they hold frames of earlier runs.
    const long warmReports = (gPluginFrames - frames) / 30;
    long reports = (gPluginFrames - warmUp - frames) / 30;
    for (const std::string& line : PassReports(capture.Finish())) {
        if (++reports > warmReports && frames >= 30) r.passes.Add(line);
    }
    return r;
}

// The mean frame time of an instance of `pluginA` (settings `a`) and one of `pluginB` (settings
// `b`) drawn in turn, frame by frame, after a warm-up of both: both see the machine in the same
// state, so their ratio holds where two runs one after the other move apart with the load of the
// moment. Which of the two draws first changes every frame, so that neither always finds the
// machine as the other left it (its caches, the figure just drawn on the processor). The pass
// timers' reports of these frames are dropped. Besides the two means, the median over the frames
// of B's frame time divided by A's in the same round: a round the machine's other work slowed
// moves the means, and hardly the median.
struct InTurn {
    double msA = 0.0, msB = 0.0;
    double medianRatio = 0.0;  // B / A
};
// `referenceA` and `referenceB`: FX_REFERENCE_PASSES while each instance is made (nullptr:
// unset, the shipped forms).
InTurn PlayInTurn(const fxhost::Plugin& pluginA, const std::vector<Setting>& a,
                  const fxhost::Plugin& pluginB, const std::vector<Setting>& b, const Size& size,
                  int frames, const char* referenceA = nullptr, const char* referenceB = nullptr) {
    SelectReference(referenceA);
    fxhost::FrameRunner runnerA = MakeRunner(pluginA, size, a);
    SelectReference(referenceB);
    fxhost::FrameRunner runnerB = MakeRunner(pluginB, size, b);
    SelectReference(nullptr);
    fxhost::FrameRunner runners[2] = {std::move(runnerA), std::move(runnerB)};
    fxhost::StderrCapture capture;
    const int warmUp = 12;
    Clock::duration spent[2]{};
    std::vector<double> ratios;
    ratios.reserve(static_cast<size_t>(frames));
    for (int i = 0; i < warmUp + frames; ++i) {
        const double t = WalkTime(i - warmUp);
        const fxhost::Image figure = fxhost::RenderFigure(size.width, size.height, t, 2.0);
        Clock::duration round[2]{};
        for (int turn = 0; turn < 2; ++turn) {
            const int k = (i + turn) % 2;
            const auto t0 = Clock::now();
            runners[k].Render(figure, kClockAhead + t);
            glFinish();
            round[k] = Clock::now() - t0;
            ++gPluginFrames;
        }
        if (i >= warmUp) {
            spent[0] += round[0];
            spent[1] += round[1];
            if (round[0].count() > 0) {
                ratios.push_back(std::chrono::duration<double>(round[1]).count() /
                                 std::chrono::duration<double>(round[0]).count());
            }
        }
    }
    PassReports(capture.Finish());  // other lines go on; these frames' reports are dropped
    auto ms = [frames](Clock::duration d) {
        return std::chrono::duration<double, std::milli>(d).count() / frames;
    };
    InTurn r{ms(spent[0]), ms(spent[1]), 0.0};
    if (!ratios.empty()) {
        std::sort(ratios.begin(), ratios.end());
        const size_t n = ratios.size();
        r.medianRatio = n % 2 == 1 ? ratios[n / 2] : 0.5 * (ratios[n / 2 - 1] + ratios[n / 2]);
    }
    return r;
}

// GL calls per frame of `plugin` (the library at `path`) with `settings`: `frames` frames after
// the warm-up, counted apart from the timed runs (the count walks the caller's address).
struct CallCounts {
    double calls = 0, queries = 0, getIntegerv = 0, framebufferBinds = 0, draws = 0;
};
CallCounts CountCalls(const fxhost::Plugin& plugin, const std::string& path, const Size& size,
                      const std::vector<Setting>& settings, const char* reference, int frames) {
    SelectReference(reference);
    fxhost::FrameRunner runner = MakeRunner(plugin, size, settings);
    SelectReference(nullptr);
    fxhost::StderrCapture capture;
    const void* base = nullptr;
    if (void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD)) {
        Dl_info info{};
        if (void* entry = dlsym(handle, "plugMain"); entry != nullptr && dladdr(entry, &info) != 0)
            base = info.dli_fbase;
        dlclose(handle);
    }
    const int warmUp = 12;
    for (int i = 0; i < warmUp + frames; ++i) {
        const double t = WalkTime(i - warmUp);
        const fxhost::Image figure = fxhost::RenderFigure(size.width, size.height, t, 2.0);
        if (i == warmUp) {
            fxcount::ResetCalls();
            fxcount::CountCallsFrom(base);
        }
        runner.Render(figure, kClockAhead + t);
        ++gPluginFrames;
    }
    fxcount::StopCountingCalls();
    PassReports(capture.Finish());
    const auto n = static_cast<double>(frames);
    const fxcount::GlCalls c = fxcount::CountedCalls();
    return {c.calls / n, c.queries / n, c.getIntegerv / n, c.framebufferBinds / n, c.draws / n};
}

void PrintCalls(const char* label, const CallCounts& c) {
    std::printf(
        "  %-26s GL calls per frame %.0f: state queries %.0f (glGetIntegerv %.0f), framebuffer "
        "binds %.0f, draws %.0f\n",
        label, c.calls, c.queries, c.getIntegerv, c.framebufferBinds, c.draws);
}

// The host copies its input into its output (uploading the walking figure as for the plugin).
double BlitCopy(const Size& size, int frames) {
    fxhost::HostTexture input;
    input.Allocate(size.width, size.height, size.width, size.height);
    fxhost::HostFramebuffer output;
    output.Allocate(size.width, size.height);
    GLuint read = 0;
    glGenFramebuffers(1, &read);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, read);
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, input.Name(),
                           0);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    const auto w = static_cast<GLint>(size.width), h = static_cast<GLint>(size.height);
    Clock::duration spent{};
    for (int i = 0; i < frames; ++i) {
        const fxhost::Image figure =
            fxhost::RenderFigure(size.width, size.height, 0.2 + i / 60.0, 2.0);
        const auto t0 = Clock::now();
        input.Upload(figure);
        output.BindAndClear({0, 0, size.width, size.height});
        glBindFramebuffer(GL_READ_FRAMEBUFFER, read);
        glBlitFramebuffer(0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        glFinish();
        spent += Clock::now() - t0;
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &read);
    return std::chrono::duration<double, std::milli>(spent).count() / frames;
}

std::string PassColumns(const fxhost::PassTimeTable& table) {
    if (table.Lines() == 0) return "-";
    std::string out;
    char buf[64];
    for (const auto& [pass, ms] : table.Means()) {
        if (ms < 0.0005) continue;
        std::snprintf(buf, sizeof buf, "%s%s %.1f", out.empty() ? "" : " ", pass.c_str(), ms);
        out += buf;
    }
    return out.empty() ? "-" : out;
}

// The frame a row of the form table is measured on: its settings, the faithful names both sides
// take (so that the form runs at all on the renderer measured) and those with the row's own.
struct FormFrame {
    std::vector<std::string> storage;
    std::vector<Setting> settings;
    const char* base = nullptr;  // nullptr: none
    std::string faithful;
};
FormFrame FormFrameOf(const fx::gpu::FormRow& row) {
    FormFrame f;
    std::string_view text = row.benchSettings;
    while (!text.empty()) {
        const size_t end = std::min(text.find(';'), text.size());
        f.storage.emplace_back(text.substr(0, end));
        text = end < text.size() ? text.substr(end + 1) : std::string_view();
    }
    for (std::string& pair : f.storage) {
        const size_t eq = pair.find('=');
        if (eq == std::string::npos) continue;
        pair[eq] = '\0';
        f.settings.push_back({pair.c_str(), pair.c_str() + eq + 1});
    }
    f.base = row.benchBase[0] != '\0' ? row.benchBase : nullptr;
    f.faithful = f.base != nullptr ? std::string(f.base) + "," + row.faithful : row.faithful;
    return f;
}

// Every row of the form table drawn in turn with its faithful twin: A the faithful form, B the
// shipped one, so that the median of the frame pairs is shipped / faithful.
// `only`: a comma-separated list of faithful names to measure alone (empty: every row).
void PlayForms(const fxhost::Plugin& plugin, const Size& size, int frames,
               const std::string& only) {
    for (const fx::gpu::FormRow& row : fx::gpu::kForms) {
        if (!only.empty() &&
            ("," + only + ",").find("," + std::string(row.faithful) + ",") == std::string::npos)
            continue;
        const FormFrame f = FormFrameOf(row);
        const InTurn r = PlayInTurn(plugin, f.settings, plugin, f.settings, size, frames,
                                    f.faithful.c_str(), f.base);
        std::printf(
            "  form %-20s %-20s shipped %.2f ms / faithful %.2f ms = %.3f, median of the frame "
            "pairs %.3f\n",
            fx::gpu::PassName(row.pass), row.faithful, r.msB, r.msA,
            r.msA > 0 ? r.msB / r.msA : 0.0, r.medianRatio);
        std::fflush(stdout);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
    // 0 reference frames: the faithful rows are left out (a quicker run of the shipped form).
    const int referenceFrames = argc > 2 ? std::max(0, std::atoi(argv[2])) : 2;
    const std::string heights = argc > 3 ? argv[3] : "720,1080,2160";
#ifdef FX_PLUGIN_PATH
    const std::string path = argc > 4 ? argv[4] : FX_PLUGIN_PATH;
#else
    if (argc < 5) {
        std::fprintf(stderr, "usage: fx_output_bench FRAMES REFERENCE_FRAMES HEIGHTS PLUGIN\n");
        return 2;
    }
    const std::string path = argv[4];
#endif
    // Another build of the effect (today's main, built beside this one): drawn in turn with this
    // one, and its GL calls counted beside this one's.
    const std::string beforePath = argc > 5 ? argv[5] : "";
    const char* formsOnlyValue = std::getenv("FX_BENCH_FORMS_ONLY");
    const bool formsOnly = formsOnlyValue != nullptr && formsOnlyValue[0] != '\0';
    const std::string onlyForms =
        formsOnly && std::string(formsOnlyValue) != "1" ? formsOnlyValue : "";
    // The plugin reports its GPU time per pass (read when the library loads), unless
    // FX_BENCH_NO_PASS_TIMES is set: then both builds draw as in a show, without timer queries.
    if (std::getenv("FX_BENCH_NO_PASS_TIMES") == nullptr) ::setenv("FX_PASS_TIMES", "", 0);
    try {
        fxhost::GLContext gl;
        std::string error;
        if (!gl.Create(error)) {
            std::fprintf(stderr, "no OpenGL 4.1 context: %s\n", error.c_str());
            return 1;
        }
        SelectForm(false);
        fxhost::Plugin plugin = fxhost::Plugin::Open(path);
        plugin.Initialise();
        fxhost::Plugin passThrough = fxhost::Plugin::Open(FX_PASSTHROUGH_PATH);
        passThrough.Initialise();
        fxhost::Plugin gridGlobe = fxhost::Plugin::Open(FX_GRID_GLOBE_PATH);
        gridGlobe.Initialise();
        std::optional<fxhost::Plugin> before;
        if (!beforePath.empty()) {
            before.emplace(fxhost::Plugin::Open(beforePath));
            before->Initialise();
        }

        std::printf(
            "%s\n%d frames per shipped run, %d per faithful run, after a warm-up; "
            "ms per finished frame\n",
            fxhost::GLContext::Describe().c_str(), frames, referenceFrames);
        std::printf("Texel reads (from the programs):\n");
        for (const char* line : kTexelReads) std::printf("  %s\n", line);
        std::printf("Forms (shipped; faithful), texel reads per pixel on a GPU:\n");
        for (const fx::gpu::FormRow& row : fx::gpu::kForms)
            std::printf("  %s, %s (faithful \"%s\"): %s\n", fx::gpu::PassName(row.pass), row.name,
                        row.faithful, row.reads);

        const std::vector<Frame> effectFrames = {
            {"defaults", {}},
            {"Inertia 0", {{"Inertia", "0"}}},
            {"Person", {{"Scope", "Person"}}},
            {"Person Sparks", {{"Scope", "Person"}, {"Material", "Sparks"}, {"Debris", "1"}}, 2},
        };
        for (const Size& size : kSizes) {
            const std::string height = std::to_string(size.height);
            if (("," + heights + ",").find("," + height + ",") == std::string::npos) continue;
            std::printf("\n%s\n", size.name);
            if (formsOnly) {
                PlayForms(plugin, size, frames, onlyForms);
                continue;
            }
            const double blit = BlitCopy(size, frames);
            const Result through = Play(passThrough, size, {}, frames);
            const Result globe = Play(gridGlobe, size, {}, frames);
            std::printf("  %-22s %9.2f ms\n", "blit copy", blit);
            std::printf("  %-22s %9.2f ms %7.1fx blit\n", "shader pass-through", through.ms,
                        blit > 0 ? through.ms / blit : 0.0);
            std::printf("  %-22s %9.2f ms %7.2fx pass-through\n", "bare grid globe", globe.ms,
                        through.ms > 0 ? globe.ms / through.ms : 0.0);
            std::printf("  %-22s %-9s %9s %8s %8s %8s %8s %9s  %s\n", "frame", "form", "ms",
                        "x p-thru", "x blit", "GL/frm", "new/frm", "x no-deb", "GPU ms per pass");
            std::fflush(stdout);
            std::vector<double> shippedMs(effectFrames.size(), 0.0);
            std::vector<double> faithfulMs(effectFrames.size(), 0.0);
            for (size_t k = 0; k < effectFrames.size(); ++k) {
                const Frame& f = effectFrames[k];
                for (const bool faithful : {false, true}) {
                    if (faithful && referenceFrames == 0) continue;
                    SelectForm(faithful);
                    const Result r =
                        Play(plugin, size, f.settings, faithful ? referenceFrames : frames);
                    SelectForm(false);
                    (faithful ? faithfulMs : shippedMs)[k] = r.ms;
                    char versus[32] = "";
                    if (f.withoutDebris >= 0) {
                        const double plain =
                            (faithful ? faithfulMs
                                      : shippedMs)[static_cast<size_t>(f.withoutDebris)];
                        std::snprintf(versus, sizeof versus, "%.2f",
                                      plain > 0 ? r.ms / plain : 0.0);
                    }
                    std::printf("  %-22s %-9s %9.2f %8.2f %8.1f %8.2f %8.2f %9s  %s\n",
                                faithful ? "" : f.name, faithful ? "faithful" : "shipped", r.ms,
                                through.ms > 0 ? r.ms / through.ms : 0.0,
                                blit > 0 ? r.ms / blit : 0.0, r.glObjects, r.allocations, versus,
                                PassColumns(r.passes).c_str());
                    std::fflush(stdout);
                }
            }
            // The defaults once more in turn with the shader pass-through, and the debris frames
            // each in turn with its frame without debris.
            const InTurn defaults =
                PlayInTurn(passThrough, {}, plugin, effectFrames[0].settings, size, frames);
            std::printf(
                "  %-22s drawn in turn with the shader pass-through: %.2f ms / %.2f ms "
                "= %.2f, median of the frame pairs %.2f\n",
                effectFrames[0].name, defaults.msB, defaults.msA,
                defaults.msA > 0 ? defaults.msB / defaults.msA : 0.0, defaults.medianRatio);
            for (const Frame& f : effectFrames) {
                if (f.withoutDebris < 0) continue;
                const InTurn debris =
                    PlayInTurn(plugin, effectFrames[static_cast<size_t>(f.withoutDebris)].settings,
                               plugin, f.settings, size, frames);
                std::printf(
                    "  %-22s drawn in turn with %s: %.2f ms / %.2f ms = %.2f, median of the "
                    "frame pairs %.2f\n",
                    f.name, effectFrames[static_cast<size_t>(f.withoutDebris)].name, debris.msB,
                    debris.msA, debris.msA > 0 ? debris.msB / debris.msA : 0.0, debris.medianRatio);
                std::fflush(stdout);
            }
            // Every cheaper form, each drawn in turn with its faithful twin (shipped / faithful).
            PlayForms(plugin, size, frames, onlyForms);
            // GL calls per frame, counted in runs of their own (not timed).
            PrintCalls("shader pass-through",
                       CountCalls(passThrough, FX_PASSTHROUGH_PATH, size, {}, nullptr, 10));
            for (const size_t k : {size_t{0}, size_t{3}}) {
                const Frame& f = effectFrames[k];
                const std::string label = std::string(f.name) + ", this build";
                PrintCalls(label.c_str(), CountCalls(plugin, path, size, f.settings, nullptr, 10));
                if (before) {
                    const std::string other = std::string(f.name) + ", other build";
                    PrintCalls(other.c_str(),
                               CountCalls(*before, beforePath, size, f.settings, nullptr, 10));
                }
            }
            // This build drawn in turn with the other (this / other).
            if (before) {
                for (const size_t k : {size_t{0}, size_t{3}}) {
                    const Frame& f = effectFrames[k];
                    const InTurn r =
                        PlayInTurn(*before, f.settings, plugin, f.settings, size, frames);
                    std::printf(
                        "  %-22s this build in turn with the other: %.2f ms / %.2f ms = %.3f, "
                        "median of the frame pairs %.3f\n",
                        f.name, r.msB, r.msA, r.msA > 0 ? r.msB / r.msA : 0.0, r.medianRatio);
                    std::fflush(stdout);
                }
            }
        }
        if (before) before->Deinitialise();
        gridGlobe.Deinitialise();
        passThrough.Deinitialise();
        plugin.Deinitialise();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "fx_output_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
