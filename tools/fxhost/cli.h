// Command-line handling of fxhost (CLI11), kept apart from main() so that the tests can check it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "plugin.h"
#include "timing.h"
#include "video_out.h"
#include "video_probe.h"

namespace fxhost {

// A command line fxhost cannot run: main() exits with code 2. The message names the bad option.
class UsageError : public HostError {
  public:
    using HostError::HostError;
};

using Size = std::pair<uint32_t, uint32_t>;                // width, height
using ParamSetting = std::pair<std::string, std::string>;  // --set Name=value

// `fxhost validate`: see validate/validate.h.
inline constexpr int kDefaultCallTimeout = 10;  // seconds a plugin call may take

struct InfoArgs {
    std::string plugin;     // a plugin file, or a folder to list as a host's scan does
    bool json = false;      // --json: one JSON document on the standard output
    std::string thumbnail;  // --thumbnail FILE: the plugin's thumbnail (code 42) as PNG
    int timeoutSeconds = kDefaultCallTimeout;  // --timeout S: a plugin call longer than this hangs
};

struct RenderArgs {
    std::string plugin;
    std::string input;    // --input IMAGE|DIR|PATTERN|VIDEO; empty with --source figure
    bool figure = false;  // --source figure
    // --input2 PATH|figure: a mixer's second input (a mixer given none gets the figure);
    // unused by effects and sources.
    std::string input2;
    // --frames N (>= 1), --size WxH, --fps F (> 0). Left out with a video input, they are the
    // video's (CompleteRenderArgs): 0 frames or size and fpsGiven false until then.
    uint32_t frames = 0;
    uint32_t width = 0, height = 0;
    double fps = 60.0;
    bool fpsGiven = false;
    std::string preset;              // --preset FILE: parameter values saved by fxhost
    std::vector<ParamSetting> sets;  // --set Name=value, in order (after the preset's values)
    std::string out;                 // --out DIR (PNG frames) or FILE.mp4|.mov|.webm (a video)
    std::string contactSheet;        // --contact-sheet FILE: several frames in one PNG
    uint32_t sheetFrames = 8;        // --sheet-frames N: how many, evenly spread over the run
    bool quiet = false;              // --quiet: no progress line
    bool overwrite = false;          // -y/--overwrite: replace existing outputs (old frames go)
    bool loop = false;               // --loop: a video input shorter than the run starts over
    int timeoutSeconds = kDefaultCallTimeout;  // --timeout S: a plugin call longer than this hangs
    TimingArgs timing;  // --bpm, --audio, --time-unit, --clock (frozen by default)
};

struct BenchArgs {
    std::string plugin;
    uint32_t frames = 120;
    std::vector<Size> sizes{{1280, 720}};  // --size WxH, one or more (each its own run)
    std::string preset;                    // --preset FILE, as for render
    std::vector<ParamSetting> sets;
    // A second run of the plugin at every size, shown beside the first with the ratio of the two:
    // the same settings with --versus Name=value on top (e.g. "Debris=0": a frame against the
    // same frame without debris), and with --versus-env NAME=value in the environment while its
    // instance is made (e.g. a plugin's switch to the faithful form of its passes).
    std::vector<ParamSetting> versus;
    std::vector<ParamSetting> versusEnv;
    bool walk = false;   // --walk: the figure walks across (two seconds a crossing), re-uploaded
    bool json = false;   // --json: one JSON document on the standard output
    bool quiet = false;  // --quiet: no progress line
    int timeoutSeconds = kDefaultCallTimeout;  // --timeout S: a plugin call longer than this hangs
    TimingArgs timing;  // --bpm, --audio, --time-unit, --clock (wall by default)

    bool HasVersus() const { return !versus.empty() || !versusEnv.empty(); }
};

struct PlayArgs {
    std::string plugin;
    std::string input;  // as render; the figure when neither is given
    bool figure = false;
    std::string input2;                  // as render
    std::string preset;                  // --preset FILE: starting values (--set goes on top)
    uint32_t width = 640, height = 360;  // --size: the internal render size
    bool sizeGiven = false;              // without --size a clip's aspect sets the render size
    double fps = 60.0;                   // --fps: the rate of the figure and of image sequences
    std::vector<ParamSetting> sets;
    uint32_t frames = 0;     // --frames N: quit on its own after N frames (0: run until closed)
    std::string screenshot;  // --screenshot FILE: the whole window as PNG, at the last frame
    uint32_t windowWidth = 1280, windowHeight = 720;  // --window WxH
    bool fullscreen = false;  // --fullscreen: start in the output-only full-screen view
    uint32_t monitor = 0;     // --monitor N: full screen on monitor N (1-based; 0: the window's)
    int timeoutSeconds = 0;   // --timeout S: when a plugin call counts as hung (0: the default)
    TimingArgs timing;        // --bpm, --audio, --time-unit, --clock (wall by default)
};

// `fxhost validate`: see validate/validate.h.
struct ValidateArgs {
    std::string plugin;
    int level = 5;      // --level 1..10: the number of random calls and frames
    uint64_t seed = 0;  // --seed N; with hasSeed false a seed is drawn and printed
    bool hasSeed = false;
    bool json = false;                // --json: one JSON document on the standard output
    std::vector<std::string> groups;  // --group NAME (repeatable): only these groups
    int timeoutSeconds = 0;  // --timeout S: when a plugin call counts as hung (0: the default)
    bool strict = false;     // --strict: robustness findings fail the run too
    // Hidden, for the validator's own child processes: run one group in this process, with
    // the call journal and report files the parent named.
    bool child = false;
    std::string journal;
    std::string report;
    std::vector<int> skipProbes;  // --skip-probes K,...: the probes that ended earlier children
};

// The check groups of `fxhost validate`, in the order they run.
const std::vector<std::string>& ValidateGroupNames();

enum class Command { Help, Version, Info, Render, Bench, Play, Validate };

struct CommandLine {
    Command command = Command::Help;
    std::string helpText;  // Command::Help: the help of the command asked about;
                           // Command::Version: the version line
    InfoArgs info;
    RenderArgs render;
    BenchArgs bench;
    PlayArgs play;
    ValidateArgs validate;
};

// Parses everything after the program name: a subcommand and its options. `--help` (or
// `help [COMMAND]`) anywhere gives Command::Help with that command's help text. Throws
// UsageError naming the bad option or argument.
CommandLine ParseCommandLine(const std::vector<std::string>& args);

// The parts the tests look at: the arguments after "render" / "bench".
RenderArgs ParseRenderArgs(const std::vector<std::string>& args);
BenchArgs ParseBenchArgs(const std::vector<std::string>& args);

// True when `input` is read as a video: not a pattern, not a folder, not a PNG file.
bool IsVideoInput(const std::string& input);

// Fills what `render` was not given from the video input (`probe` reads it): frames, size and
// rate. Anything given stays. Throws UsageError when something is missing and the input cannot
// give it (the figure, images), or the video does not say (e.g. a stream without a frame count).
RenderArgs CompleteRenderArgs(RenderArgs args,
                              const std::function<VideoFacts(const std::string&)>& probe);

// The known name nearest to `typed` (letter case ignored), or "" when none is close enough to
// be what was meant.
std::string NearestName(const std::string& typed, const std::vector<std::string>& known);

// "fxhost 1.0 (FFGL 2.1 host)": what `fxhost --version` prints.
std::string VersionText();

// Parses "WxH" (1..16384 each). Throws UsageError on anything else.
Size ParseSize(const std::string& text);

// What --out names: VideoFormat::None for a folder of PNG frames (no extension, a trailing
// slash, or an existing folder); the format for .mp4, .mov or .webm (any letter case). Throws
// UsageError for any other extension.
VideoFormat OutputKind(const std::string& out);

// Per-pass GPU times a plugin prints on the standard error stream when "FX_PASS_TIMES" is set,
// one line per 30 frames: "passes ms: <name> <ms> <name> <ms> ...\n". `fxhost bench` collects
// these lines and shows the mean of every pass.
class PassTimeTable {
  public:
    // Takes one line of the plugin's output; false (and nothing kept) when it is not a
    // pass-times line. The passes are kept in the order of the first line.
    bool Add(const std::string& line);
    size_t Lines() const { return lines_; }
    // Mean milliseconds of each pass over the lines taken.
    std::vector<std::pair<std::string, double>> Means() const;
    // "pass      ms\n" and one row per pass; an explanation when no line was taken.
    std::string Format() const;

  private:
    std::vector<std::string> names_;
    std::vector<double> sums_;
    size_t lines_ = 0;
};

// The top-level help: every command in one line each (`fxhost --help`).
std::string UsageText();

}  // namespace fxhost
