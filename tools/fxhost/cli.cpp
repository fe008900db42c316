/*
 * Turns the words of an fxhost command line into a filled CommandLine, or throws UsageError with a
 * message for the user. ParseCommandLine rewrites "help", builds a Parser whose option callbacks
 * check their text and write into Parser::line, then applies the rules that span several options.
 * Errors raised in callbacks travel through CLI11 and come back as one UsageError, with a spelling
 * suggestion when Mistyped finds an unknown name. Render arguments may leave that step with gaps,
 * which CompleteRenderArgs later fills from the facts of the input video. PassTimeTable stands
 * apart: it averages per-pass times read from text lines.
 */
#include "cli.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <tuple>

namespace fxhost {
namespace {

// Validation failures inside option callbacks: CLI11 reports them as "--name: message".
[[noreturn]] void Bad(const std::string& option, const std::string& message) {
    // ValidationError is a CLI::ParseError, so a throw from a callback lands in ParseCommandLine's
    // ParseError handler and reaches the caller as a UsageError.
    throw CLI::ValidationError(option, message);
}

// Strict decimal parse by strtoull. It returns false and leaves `out` untouched on empty,
// malformed, overflowing or out-of-range text, so callers choose how to report it.
bool ToCount(const std::string& text, uint32_t min, uint32_t max, uint32_t& out) {
    char* end = nullptr;
    errno = 0;
    const unsigned long long v = std::strtoull(text.c_str(), &end, 10);
    // strtoull alone would skip leading blanks and accept a sign, turning "-1" into a huge value;
    // requiring a digit first shuts that out. The end pointer catches trailing text such as "12a",
    // and errno catches overflow.
    if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0])) || end == nullptr ||
        *end != '\0' || errno != 0 || v < min || v > max) {
        return false;
    }
    // The cast loses nothing, because v is at most `max`, itself a uint32_t.
    out = static_cast<uint32_t>(v);
    return true;
}

// The throwing form of ToCount for option callbacks; `option` is only used to name the culprit in
// the message.
uint32_t Count(const std::string& option, const std::string& text, uint32_t min, uint32_t max) {
    uint32_t v = 0;
    if (!ToCount(text, min, max, v)) {
        Bad(option, "needs a whole number from " + std::to_string(min) + " to " +
                        std::to_string(max) + ", got '" + text + "'");
    }
    return v;
}

// Splits at the first lowercase 'x' and needs a full count on both sides. "1280x720" gives 1280
// and 720, while "1280x720x2" fails because the second half, "720x2", has trailing text. On
// failure `out` may already hold the width, so callers must not use it then.
bool ToSize(const std::string& text, Size& out) {
    const size_t x = text.find('x');
    return x != std::string::npos && ToCount(text.substr(0, x), 1, 16384, out.first) &&
           ToCount(text.substr(x + 1), 1, 16384, out.second);
}

// ToSize for option callbacks: the same rules, with failure reported under the option's name.
// ParseSize is the counterpart for text that does not come through CLI11.
Size SizeOption(const std::string& option, const std::string& text) {
    Size s;
    if (!ToSize(text, s)) {
        Bad(option,
            "needs WIDTHxHEIGHT with each side from 1 to 16384, e.g. 1280x720, got '" + text + "'");
    }
    return s;
}

// Parses a frame rate with strtod, so fractions such as 29.97 are accepted. Zero must stay out
// because host time advances by 1/F seconds per frame.
double Fps(const std::string& text) {
    char* end = nullptr;
    const double fps = std::strtod(text.c_str(), &end);
    // strtod also reads "nan" and "inf". A NaN compares false against both bounds, so only the
    // isfinite test rejects it.
    if (text.empty() || *end != '\0' || !std::isfinite(fps) || fps <= 0 || fps > 1000) {
        Bad("--fps", "needs a number above 0 and up to 1000, got '" + text + "'");
    }
    return fps;
}

// Splits at the first '=', so the value may itself contain '=' or be empty: "Label=a=b" gives the
// name "Label" and the value "a=b". Whether the parameter exists and what the value means is not
// checked here. `option` lets --versus share the code and still be named in its own errors.
ParamSetting Setting(const std::string& text, const std::string& option = "--set") {
    const size_t eq = text.find('=');
    if (eq == std::string::npos || eq == 0) {
        Bad(option, "needs Name=value (a number or an option label), got '" + text + "'");
    }
    return {text.substr(0, eq), text.substr(eq + 1)};
}

// Like Setting, but the name is limited to letters, digits and underscore. The value after the
// first '=' is taken as it is and may be empty.
ParamSetting EnvSetting(const std::string& text) {
    const size_t eq = text.find('=');
    // Without an '=', eq is npos and the name becomes the whole text. The check below must throw
    // before the return, where npos + 1 would wrap to 0 and pass the whole text off as the value.
    const std::string name = text.substr(0, eq);
    const bool plain = !name.empty() && name.find_first_not_of(
                                            "ABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                            "abcdefghijklmnopqrstuvwxyz"
                                            "0123456789_") == std::string::npos;
    if (eq == std::string::npos || !plain) {
        Bad("--versus-env",
            "needs NAME=value (letters, digits and _ in the name), got '" + text + "'");
    }
    return {name, text.substr(eq + 1)};
}

// An option taking one value per use, handed to `take` as text (a repeated option calls it
// once per use, in order).
CLI::Option* AddValue(CLI::App* app, const std::string& name,
                      std::function<void(const std::string&)> take, const std::string& help) {
    // A vector option would by default swallow several words after one use. expected(1) limits
    // each use to one word, and TakeAll gathers the repeats, so "--set A=1 --set B=2" reaches the
    // loop as two values.
    return app
        ->add_option_function<std::vector<std::string>>(
            name,
            [take](const std::vector<std::string>& values) {
                for (const std::string& v : values) take(v);
            },
            help)
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
}

// An option that may appear once: the Throw policy makes a repeat an error instead of letting one
// of the values win silently. `take` gets the raw text and reports bad input through Bad.
CLI::Option* AddOnce(CLI::App* app, const std::string& name,
                     std::function<void(const std::string&)> take, const std::string& help) {
    return app->add_option_function<std::string>(name, std::move(take), help)
        ->multi_option_policy(CLI::MultiOptionPolicy::Throw);
}

// --timeout S: seconds a plugin call may take before it counts as hung.
void AddTimeout(CLI::App* app, int& seconds) {
    // The callback keeps a reference to `seconds` and runs during parsing, so the variable must
    // outlive the App's parse; the callers pass fields of Parser::line.
    AddOnce(
        app, "--timeout",
        [&seconds](const std::string& t) {
            seconds = static_cast<int>(Count("--timeout", t, 1, 86400));
        },
        "a plugin call that takes longer than S seconds is reported as hung (default 10)")
        ->type_name("S");
}

// Holds the CLI11 app together with the CommandLine it fills. The callbacks keep `this` and
// references into `line`, so a Parser has to stay at one address from construction until parsing
// is over. The subcommand pointers are owned by `app`; ParseCommandLine asks them which command
// was parsed.
struct Parser {
    CLI::App app{
        "fxhost: loads an FFGL 2.1 plugin, renders through it, measures it, and plays it "
        "live in a window.",
        "fxhost"};
    CommandLine line;
    CLI::App* info = nullptr;
    CLI::App* render = nullptr;
    CLI::App* bench = nullptr;
    CLI::App* play = nullptr;
    CLI::App* validate = nullptr;
    bool renderSize = false;

    // Set by the top-level --version flag. ParseCommandLine looks at it before the commands, so it
    // wins over one given on the same line.
    bool version = false;

    Parser() {
        // Zero commands must be allowed, or a bare "fxhost" and "fxhost --version" would fail in
        // CLI11 before ParseCommandLine could answer them.
        app.require_subcommand(0, 1);
        app.add_flag("--version", version, "print fxhost's version and exit");
        app.footer(
            "Run 'fxhost COMMAND --help' for the options of a command.\n"
            "Exit codes: 0 done, 1 failure (named on the standard error stream), 2 bad "
            "command line.");

        info = app.add_subcommand("info", "the plugin record, capabilities and parameter table");
        info->add_option("plugin", line.info.plugin,
                         "the plugin file, or a folder: one line per plugin file in it")
            ->required();
        info->add_flag("--json", line.info.json, "print the description as one JSON document");
        info->add_option("--thumbnail", line.info.thumbnail,
                         "write the plugin's thumbnail as a PNG file")
            ->type_name("FILE");
        AddTimeout(info, line.info.timeoutSeconds);

        // The lambdas below capture this alias by reference. That binds them to line.render
        // itself, not to the local name, so they stay valid after the constructor returns.
        RenderArgs& r = line.render;
        render = app.add_subcommand("render",
                                    "render N frames through the plugin into PNG files "
                                    "or a video");
        render->add_option("plugin", r.plugin, "the plugin file")->required();
        AddInput(render, r.input, r.figure);
        AddInput2(render, r.input2);
        // The minimum of 1 keeps 0 free to mean "not given", which ParseCommandLine and
        // CompleteRenderArgs test for before turning to the video's own frame count.
        AddOnce(
            render, "--frames",
            [&r](const std::string& v) { r.frames = Count("--frames", v, 1, 1000000); },
            "how many frames (default: every frame of a video input)")
            ->type_name("N");
        AddOnce(
            render, "--size",
            [this](const std::string& v) {
                // Width and height are set together, so later code can test the width alone to
                // learn whether a size was given.
                std::tie(line.render.width, line.render.height) = SizeOption("--size", v);
                renderSize = true;
            },
            "output size (default: a video input's size)")
            ->type_name("WxH");
        AddOnce(
            render, "--fps",
            [&r](const std::string& v) {
                r.fps = Fps(v);
                // A flag is needed because the rate has a usable default: its value alone cannot
                // tell a typed 60 from no --fps, and only a missing rate may be replaced by the
                // video's.
                r.fpsGiven = true;
            },
            "host time advances by 1/F seconds per frame (default: a video input's rate, "
            "else 60)")
            ->type_name("F");
        AddPreset(render, r.preset);
        // Settings are kept as text in the order typed. Matching names, units and labels needs the
        // plugin's parameter table, which does not exist at this point.
        AddValue(
            render, "--set", [&r](const std::string& v) { r.sets.push_back(Setting(v)); },
            "a parameter value: a number in the parameter's units, an option label, or the "
            "text of a text or file parameter; the parameter by its name or display name, any "
            "letter case; an event set to 1 fires for the first frame; repeat for several")
            ->type_name("Name=value");
        // Stored unchecked; ParseCommandLine passes it to OutputKind after parsing so that an
        // unknown video extension is refused there.
        render
            ->add_option("--out", r.out,
                         "a folder (frame_0001.png, ... with straight alpha) or a video file: "
                         ".mp4 (H.264), .mov (ProRes 4444 with alpha), .webm (VP9 with alpha)")
            ->required()
            ->type_name("DIR|FILE");
        CLI::Option* sheet =
            render
                ->add_option("--contact-sheet", r.contactSheet,
                             "also write K frames spread over the run side by side into one PNG")
                ->type_name("FILE");
        // needs(sheet) makes --sheet-frames without --contact-sheet a parse error rather than a
        // setting with no effect.
        AddOnce(
            render, "--sheet-frames",
            [&r](const std::string& v) { r.sheetFrames = Count("--sheet-frames", v, 1, 64); },
            "frames on the contact sheet (default 8)")
            ->type_name("K")
            ->needs(sheet);
        render->add_flag("--quiet,-q", r.quiet, "no progress line");
        render->add_flag("-y,--overwrite", r.overwrite,
                         "replace an existing video or contact sheet; old numbered frames in the "
                         "--out folder are removed first");
        render->add_flag("--loop", r.loop,
                         "a video input that ends before the last frame starts over (without "
                         "it, the run ends with an error naming the frame)");
        AddTimeout(render, r.timeoutSeconds);
        // The word "frozen" only goes into the help text; AddTiming does not set the clock from
        // it. A change of the default must therefore be made in the timing field's initial value
        // as well as here.
        AddTiming(render, r.timing, "frozen");

        BenchArgs& b = line.bench;
        bench = app.add_subcommand("bench",
                                   "frame time of the plugin against two baselines (a "
                                   "blit copy and a pass-through plugin), per size");
        bench->add_option("plugin", b.plugin, "the plugin file")->required();
        AddOnce(
            bench, "--frames",
            [&b](const std::string& v) { b.frames = Count("--frames", v, 1, 1000000); },
            "timed frames per run (default 120)")
            ->type_name("N");
        AddValue(
            bench, "--size",
            [this](const std::string& v) {
                // The first --size drops the default list and later ones append. "--size 640x360
                // --size 1920x1080" thus benches those two sizes and not the default as well.
                if (!benchSized) line.bench.sizes.clear();
                benchSized = true;
                line.bench.sizes.push_back(SizeOption("--size", v));
            },
            "a frame size; repeat for several (default 1280x720)")
            ->type_name("WxH");
        AddValue(
            bench, "--set", [&b](const std::string& v) { b.sets.push_back(Setting(v)); },
            "a parameter value, as for render")
            ->type_name("Name=value");
        AddPreset(bench, b.preset);
        // Passing "--versus" makes a malformed value complain under this option instead of
        // Setting's default, --set.
        AddValue(
            bench, "--versus",
            [&b](const std::string& v) { b.versus.push_back(Setting(v, "--versus")); },
            "a second run with this parameter value on top of --set, shown as a ratio; repeatable")
            ->type_name("Name=value");
        AddValue(
            bench, "--versus-env",
            [&b](const std::string& v) { b.versusEnv.push_back(EnvSetting(v)); },
            "a second run with this environment variable set while its instance is made; "
            "repeatable")
            ->type_name("NAME=value");
        bench->add_flag("--walk", b.walk,
                        "the figure walks across the frame (the input changes every frame)");
        bench->add_flag("--json", b.json, "print the results as one JSON document");
        bench->add_flag("--quiet,-q", b.quiet, "no progress line");
        AddTimeout(bench, b.timeoutSeconds);
        AddTiming(bench, b.timing, "wall");

        PlayArgs& p = line.play;
        play = app.add_subcommand("play", "play the plugin live in a window with a control panel");
        play->add_option("plugin", p.plugin, "the plugin file")->required();
        AddInput(play, p.input, p.figure);
        AddInput2(play, p.input2);
        AddPreset(play, p.preset);
        AddOnce(
            play, "--size",
            [&p](const std::string& v) {
                std::tie(p.width, p.height) = SizeOption("--size", v);
                p.sizeGiven = true;
            },
            "internal render size, letterboxed in the window (default: the clip's aspect "
            "within 640x360)")
            ->type_name("WxH");
        AddOnce(
            play, "--window",
            [&p](const std::string& v) {
                std::tie(p.windowWidth, p.windowHeight) = SizeOption("--window", v);
            },
            "window size (default 1280x720)")
            ->type_name("WxH");
        AddOnce(
            play, "--fps", [&p](const std::string& v) { p.fps = Fps(v); },
            "frame rate of the figure and of image sequences (default 60); a video plays at "
            "its own rate")
            ->type_name("F");
        play->add_flag("--fullscreen", p.fullscreen,
                       "start in the output-only full-screen view (the F key toggles it)");
        AddOnce(
            play, "--monitor",
            [&p](const std::string& v) { p.monitor = Count("--monitor", v, 1, 64); },
            "the monitor for full screen, counted from 1 (default: the one holding the window)")
            ->type_name("N");
        // Same range as AddTimeout, registered separately because play's help words it differently
        // and takes the default from kDefaultCallTimeout.
        AddOnce(
            play, "--timeout",
            [&p](const std::string& t) {
                p.timeoutSeconds = static_cast<int>(Count("--timeout", t, 1, 86400));
            },
            "seconds a plugin call may take before play stops it as hung (default " +
                std::to_string(kDefaultCallTimeout) + ")")
            ->type_name("S");
        AddValue(
            play, "--set", [&p](const std::string& v) { p.sets.push_back(Setting(v)); },
            "a starting parameter value, as for render")
            ->type_name("Name=value");
        // The option is kept in a variable so that --screenshot can require it: the picture is
        // taken at the last frame, and without a frame count there is no such frame to wait for.
        CLI::Option* frames =
            AddOnce(
                play, "--frames",
                [&p](const std::string& v) { p.frames = Count("--frames", v, 1, 1000000); },
                "quit on its own after N frames (scripted runs)")
                ->type_name("N");
        play->add_option("--screenshot", p.screenshot,
                         "save the whole window as PNG at the last frame (with --frames)")
            ->type_name("FILE")
            ->needs(frames);
        AddTiming(play, p.timing, "wall");

        ValidateArgs& v = line.validate;
        validate = app.add_subcommand(
            "validate",
            "use any FFGL 2.x plugin the way real hosts do and check that it is a safe guest; "
            "exit 0 only when no contract failure was found (with --strict: no finding at all)");
        validate->add_option("plugin", v.plugin, "the plugin file")->required();
        AddOnce(
            validate, "--level",
            [&v](const std::string& t) { v.level = static_cast<int>(Count("--level", t, 1, 10)); },
            "1..10: how many random calls and frames (default 5)")
            ->type_name("N");
        // Count stops at 32 bits, so the seed repeats ToCount's checks on the full strtoull range.
        // v.seed is written before they run, which does no harm: Bad throws and ParseCommandLine
        // then returns no CommandLine.
        AddOnce(
            validate, "--seed",
            [&v](const std::string& t) {
                char* end = nullptr;
                errno = 0;
                v.seed = std::strtoull(t.c_str(), &end, 10);
                if (t.empty() || !std::isdigit(static_cast<unsigned char>(t[0])) ||
                    end == nullptr || *end != '\0' || errno != 0) {
                    Bad("--seed", "needs a whole number, got '" + t + "'");
                }
                // Zero is a valid seed, so its presence needs a flag of its own; without it a
                // typed 0 could not be told from a seed still to be drawn.
                v.hasSeed = true;
            },
            "the seed of the random calls (default: drawn and printed)")
            ->type_name("N");
        validate->add_flag("--json", v.json, "print the outcome as one JSON document");
        // Names must match ValidateGroupNames exactly, letter case included. Groups are kept in
        // the order typed and duplicates are not dropped, so naming one group twice yields two
        // entries.
        AddValue(
            validate, "--group",
            [&v](const std::string& g) {
                const auto& names = ValidateGroupNames();
                if (std::find(names.begin(), names.end(), g) == names.end()) {
                    std::string known;
                    for (const std::string& n : names) known += " " + n;
                    Bad("--group", "unknown group '" + g + "'; the groups are:" + known);
                }
                v.groups.push_back(g);
            },
            "run only this check group; repeat for several")
            ->type_name("NAME");
        AddOnce(
            validate, "--timeout",
            [&v](const std::string& t) {
                v.timeoutSeconds = static_cast<int>(Count("--timeout", t, 1, 86400));
            },
            "seconds one plugin call may take before it counts as hung (default " +
                std::to_string(kDefaultCallTimeout) + ")")
            ->type_name("S");
        validate->add_flag("--strict", v.strict,
                           "robustness findings (out-of-contract use) fail the run too");
        // The child side of a group run: not for users, so not in the help.
        validate->add_flag("--child", v.child)->group("");
        // The empty group name hides an option from the help and also makes OptionNames leave it
        // out, so it is not offered as a spelling suggestion.
        validate->add_option("--journal", v.journal)->group("");
        validate->add_option("--report", v.report)->group("");
        // Takes one comma-separated list: "3,7" appends 3 and then 7. An empty item in the middle,
        // as in "3,,7", is an error because Count refuses empty text, while a trailing comma adds
        // nothing since getline finds no further item. The upper bound of 1 << 30 keeps the cast
        // to int lossless.
        AddOnce(
            validate, "--skip-probes",
            [&v](const std::string& t) {
                std::stringstream list(t);
                for (std::string k; std::getline(list, k, ',');) {
                    v.skipProbes.push_back(static_cast<int>(Count("--skip-probes", k, 0, 1 << 30)));
                }
            },
            "")
            ->group("");
    }

    // True once a bench --size has been seen; it tells the first use, which clears the default
    // sizes, from the later ones.
    bool benchSized = false;

    // Only the path is stored. The file is not opened here, so a missing or malformed preset is
    // not a command-line error.
    static void AddPreset(CLI::App* sub, std::string& preset) {
        AddOnce(
            sub, "--preset", [&preset](const std::string& v) { preset = v; },
            "parameter values from a preset file (JSON, as play saves them); --set goes on top")
            ->type_name("FILE");
    }

    // --bpm, --audio, --time-unit and --clock, the same for every command that renders.
    static void AddTiming(CLI::App* sub, TimingArgs& t, const std::string& defaultClock) {
        // Fractions such as 127.5 are accepted. As with Fps, the isfinite test is what stops
        // "nan", which would slip past both range comparisons.
        AddOnce(
            sub, "--bpm",
            [&t](const std::string& v) {
                char* end = nullptr;
                const double bpm = std::strtod(v.c_str(), &end);
                if (v.empty() || *end != '\0' || !std::isfinite(bpm) || bpm < 1 || bpm > 999) {
                    Bad("--bpm", "needs beats a minute from 1 to 999, got '" + v + "'");
                }
                t.bpm = bpm;
            },
            "send beat information every frame: this tempo, the bar phase from host time")
            ->type_name("N");
        sub->add_option("--audio", t.audio,
                        "an audio file (anything ffmpeg reads): its spectrum fills buffer (FFT) "
                        "parameters every frame, its onsets give the beat unless --bpm does "
                        "(without it the spectrum is synthetic)")
            ->type_name("FILE");
        // The word must match exactly, so "S" or "sec" is refused instead of being read as one of
        // the two units.
        AddOnce(
            sub, "--time-unit",
            [&t](const std::string& v) {
                if (v == "s") {
                    t.timeUnit = TimeUnit::Seconds;
                } else if (v == "ms") {
                    t.timeUnit = TimeUnit::Milliseconds;
                } else {
                    Bad("--time-unit", "needs s or ms, got '" + v + "'");
                }
            },
            "the unit of the time sent each frame: s (default, as the interface states) or ms "
            "(as the most widely used host sends)")
            ->type_name("s|ms");
        AddOnce(
            sub, "--clock",
            [&t](const std::string& v) {
                if (v == "wall") {
                    t.clock = ClockMode::Wall;
                } else if (v == "frozen") {
                    t.clock = ClockMode::Frozen;
                } else {
                    Bad("--clock", "needs wall or frozen, got '" + v + "'");
                }
            },
            "the plugin's own clock reads: frozen follows host time (the same frames every "
            "run), wall is the real clock (default " +
                defaultClock + ")")
            ->type_name("wall|frozen");
    }

    // Path and the word "figure" share one string, stored without a check; telling them apart is
    // left to the code that reads input2.
    static void AddInput2(CLI::App* sub, std::string& input2) {
        sub->add_option("--input2", input2,
                        "a mixer's second input: a path as for --input, or 'figure' (the "
                        "default for mixers); effects and sources take none")
            ->type_name("PATH|figure");
    }

    // Registers the two ways to name a first input and makes them exclude each other. Giving
    // neither is no error at this level, since the commands differ: ParseCommandLine rejects it
    // for render and falls back to the figure for play.
    static void AddInput(CLI::App* sub, std::string& input, bool& figure) {
        CLI::Option* in = sub->add_option("--input", input,
                                          "a PNG, a folder of PNGs, a pattern such as "
                                          "shots/img_%04d.png, or a video ffmpeg reads")
                              ->type_name("PATH");
        CLI::Option* source = AddOnce(
            sub, "--source",
            [&figure](const std::string& v) {
                if (v != "figure") Bad("--source", "knows only 'figure', got '" + v + "'");
                figure = true;
            },
            "a built-in source: 'figure', a walking figure");
        source->type_name("figure");
        in->excludes(source);
        source->excludes(in);
    }
};

// Words accepted as a command by the "help" rewrite and by Mistyped. "help" is listed although
// Parser has no such subcommand, because ParseCommandLine handles it. A new command has to be
// added here, in Parser and in the lists ParseCommandLine walks.
const char* const kCommands[] = {"info", "render", "bench", "play", "validate", "help"};

// Every option of `app` a user may type ("--frames", "-q"), hidden ones left out.
std::vector<std::string> OptionNames(const CLI::App* app) {
    // CLI11 stores names without their dashes, so they are put back to compare with what was
    // typed. The positional plugin argument has neither a long nor a short name and adds nothing.
    std::vector<std::string> names;
    for (const CLI::Option* o : app->get_options()) {
        if (o->get_group().empty()) continue;
        for (const std::string& l : o->get_lnames()) names.push_back("--" + l);
        for (const std::string& n : o->get_snames()) names.push_back("-" + n);
    }
    return names;
}

// What the user most likely mistyped, said plainly with the nearest known name: an unknown
// command, or the first unknown option of the command that was parsed. "" when nothing is.
std::string Mistyped(const std::vector<std::string>& args, const CLI::App* app,
                     const CLI::App* where) {
    // Builds the tail of the message, or nothing when no known name is close enough.
    auto suggest = [](const std::string& typed, const std::vector<std::string>& known) {
        const std::string n = NearestName(typed, known);
        return n.empty() ? std::string() : "; did you mean '" + n + "'?";
    };
    size_t first = 0;
    // No command was recognised, so the first word without a dash should be one. If it is a known
    // command the search stops, because later words may be file names or values.
    if (where == app) {
        const std::vector<std::string> commands(std::begin(kCommands), std::end(kCommands));
        for (const std::string& a : args) {
            if (a.empty() || a[0] == '-') continue;
            if (std::find(commands.begin(), commands.end(), a) == commands.end()) {
                return "unknown command '" + a + "'" + suggest(a, commands);
            }
            break;
        }
    } else {
        // Only words after the command are compared with its options; the ones before it belong to
        // the top-level app. If the command's name is not found, `first` is the end and the scan
        // below is skipped.
        const auto at = std::find(args.begin(), args.end(), where->get_name());
        first = at == args.end() ? args.size() : static_cast<size_t>(at - args.begin()) + 1;
    }
    const std::vector<std::string> options = OptionNames(where);
    for (size_t i = first; i < args.size(); ++i) {
        const std::string& a = args[i];
        // A dash must be followed by another dash or a letter to count as an option, so a value
        // such as "-5" or a lone "-" is not reported as unknown.
        const bool option = a.size() > 1 && a[0] == '-' &&
                            (a[1] == '-' || std::isalpha(static_cast<unsigned char>(a[1])));
        if (!option || a == "--") continue;
        // Drops an attached value, so "--size=640x360" is looked up as "--size".
        const std::string name = a.substr(0, a.find('='));
        if (std::find(options.begin(), options.end(), name) == options.end()) {
            return "unknown option '" + name + "'" + suggest(name, options);
        }
    }
    return "";
}

// Lowercases byte by byte. The lambda takes unsigned char because tolower has undefined behaviour
// for negative values, which a plain char may hold for non-ASCII bytes.
std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// Edits (insert, delete, replace, swap two neighbours) from `a` to `b`.
size_t EditDistance(const std::string& a, const std::string& b) {
    // d[i][j] is the cost of turning the first i letters of `a` into the first j of `b`. The first
    // row and column are pure inserts and deletes, and the answer ends up in the last cell.
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        for (size_t j = 1; j <= b.size(); ++j) {
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1,
                                d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0u : 1u)});
            // Two swapped neighbours cost one edit instead of two. For "bnech" and "bench", at i =
            // j = 3 the letters cross over, so the cell becomes d[1][1] + 1 = 1. The i > 1 and j >
            // 1 tests keep the lookback inside the table.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            }
        }
    }
    return d[a.size()][b.size()];
}

}  // namespace

// Returns the closest name in its original spelling, or "" when none is within the allowed
// distance. Letter case is ignored, so "RENDER" finds "render" at distance 0.
std::string NearestName(const std::string& typed, const std::vector<std::string>& known) {
    const std::string t = Lower(typed);
    // Close enough to be a slip of the fingers: one edit in four letters, at most three; a name
    // of one or two letters ("-V") only in another letter case.
    const size_t allowed =
        t.size() <= 2 ? 0 : std::min<size_t>(3, std::max<size_t>(1, t.size() / 4));
    std::string best;
    // Starting one above the limit means only names within it can win. The strict comparison below
    // keeps the earlier name on a tie. For "rendr", 5 / 4 allows one edit, and "render" is exactly
    // one away.
    size_t bestDistance = allowed + 1;
    for (const std::string& k : known) {
        const size_t d = EditDistance(t, Lower(k));
        if (d < bestDistance) {
            best = k;
            bestDistance = d;
        }
    }
    return best;
}

std::string VersionText() {
    return std::string("fxhost ") + FXHOST_VERSION + " (an FFGL 2.1 host)\n";
}

// Decides from the name, plus a look at whether it is a folder; the file is not opened. An empty
// name, a '%' pattern, a folder and .png in any letter case are not videos. Everything else is,
// even a path that does not exist, so a wrong path only shows up when it is probed.
bool IsVideoInput(const std::string& input) {
    namespace fs = std::filesystem;
    if (input.empty() || input.find('%') != std::string::npos) return false;
    std::error_code ec;
    // The error_code overload keeps a missing or unreadable path from throwing; it then counts as
    // not being a folder.
    if (fs::is_directory(input, ec)) return false;
    return Lower(fs::path(input).extension().string()) != ".png";
}

// Fills frames, size and rate from the video where the user left them out; typed values win. It
// works on its own copy of the arguments. `probe` is called once at most, and only for a video
// input with something missing. On return, frames and width are not zero.
RenderArgs CompleteRenderArgs(RenderArgs r,
                              const std::function<VideoFacts(const std::string&)>& probe) {
    const bool complete = r.frames != 0 && r.width != 0 && r.fpsGiven;
    // Nothing to ask a video for. With a figure or PNG input the rate may still be missing, which
    // is fine as it keeps its default, but frames and size have no other source and must have been
    // given.
    if (complete || r.figure || !IsVideoInput(r.input)) {
        if (r.frames == 0 || r.width == 0) {
            throw UsageError(
                "render: --frames and --size are needed unless the input is a video, which "
                "gives its own");
        }
        return r;
    }
    const VideoFacts v = probe(r.input);
    // Builds the error without throwing it, so each caller reads as a plain throw. `what` also
    // picks the option to suggest: "size" gives --size, "rate" gives --fps and anything else
    // --frames.
    auto missing = [&](const std::string& what) {
        return UsageError("render: the video '" + r.input + "' does not say its " + what +
                          "; give " +
                          (what == "size"   ? "--size"
                           : what == "rate" ? "--fps"
                                            : "--frames"));
    };
    if (r.frames == 0) {
        if (v.frames == 0) throw missing("frame count");
        // A longer video is cut to 1000000 frames, the same ceiling --frames has.
        r.frames = std::min<uint32_t>(v.frames, 1000000);
    }
    if (r.width == 0) {
        // Probed sizes skip ToSize, so its limits of 1 to 16384 are applied here by hand. A size
        // outside them is reported like one that is absent.
        if (v.width == 0 || v.height == 0 || v.width > 16384 || v.height > 16384) {
            throw missing("size");
        }
        r.width = v.width;
        r.height = v.height;
    }
    if (!r.fpsGiven) {
        // The same bounds as Fps, for the same reason: a rate from the file gets no check from the
        // option parser.
        if (!std::isfinite(v.fps) || v.fps <= 0 || v.fps > 1000) throw missing("rate");
        r.fps = v.fps;
        r.fpsGiven = true;
    }
    return r;
}

// The list behind both the --group check and its error message; a group missing here cannot be
// chosen with --group. The function-local static lives to the end of the program, so callers may
// hold the reference.
const std::vector<std::string>& ValidateGroupNames() {
    static const std::vector<std::string> names = {"protocol", "habits",  "parameters", "sizes",
                                                   "contexts", "threads", "resources"};
    return names;
}

// Parses the words after the program name. Help and version requests come back as ordinary results
// with their text in helpText; bad input throws UsageError. Files are not opened or probed, so a
// render of a video may return with frames or width still 0 for CompleteRenderArgs to fill.
CommandLine ParseCommandLine(const std::vector<std::string>& argsIn) {
    std::vector<std::string> args = argsIn;
    // "fxhost help [COMMAND]" is "fxhost [COMMAND] --help".
    if (!args.empty() && args[0] == "help") {
        // "help rendr" is refused here with a suggestion, before the words are rearranged. "help
        // bench" goes on as "bench --help" and a plain "help" as "--help".
        const std::vector<std::string> commands(std::begin(kCommands), std::end(kCommands));
        if (args.size() > 1 &&
            std::find(commands.begin(), commands.end(), args[1]) == commands.end()) {
            const std::string nearest = NearestName(args[1], commands);
            throw UsageError("help: unknown command '" + args[1] + "'" +
                             (nearest.empty() ? "" : "; did you mean '" + nearest + "'?") +
                             "\n(see 'fxhost --help')");
        }
        args.erase(args.begin());
        args.push_back("--help");
    }
    Parser parser;
    // CLI11 expects argv[0] to be the program name and skips it. The other pointers refer into
    // `args`, which must not change until the parse is done.
    std::vector<const char*> argv{"fxhost"};
    for (const std::string& a : args) argv.push_back(a.c_str());
    CLI::App* where = &parser.app;
    try {
        parser.app.parse(static_cast<int>(argv.size()), argv.data());
    } catch (const CLI::CallForHelp&) {
        // The help exceptions derive from ParseError, so they must be caught before it or a
        // request for help would be reported as an error. App::help hands over to the subcommand
        // that was parsed, which is why one call serves both "--help" and "bench --help".
        parser.line.command = Command::Help;
        parser.line.helpText = parser.app.help();
        return parser.line;
    } catch (const CLI::CallForAllHelp&) {
        parser.line.command = Command::Help;
        parser.line.helpText = parser.app.help("", CLI::AppFormatMode::All);
        return parser.line;
    } catch (const CLI::ParseError& e) {
        for (CLI::App* sub :
             {parser.info, parser.render, parser.bench, parser.play, parser.validate}) {
            // A subcommand counts as parsed once its name has been seen, even if its options then
            // failed. That puts the right command into the message and into the "see" hint.
            if (sub->parsed()) where = sub;
        }
        const std::string name = where == &parser.app ? "" : where->get_name() + ": ";
        // A misspelt name is preferred to CLI11's own text, since an unknown word often causes a
        // less direct complaint, such as a missing required option. When nothing looks misspelt,
        // e.what() carries the message, including those from Bad.
        const std::string mistyped = Mistyped(args, &parser.app, where);
        throw UsageError(name + (mistyped.empty() ? std::string(e.what()) : mistyped) +
                         "\n(see 'fxhost " + (where == &parser.app ? "" : where->get_name() + " ") +
                         "--help')");
    }
    CommandLine& line = parser.line;
    if (parser.version) {
        line.command = Command::Version;
        line.helpText = VersionText();
    } else if (parser.info->parsed()) {
        line.command = Command::Info;
    } else if (parser.render->parsed()) {
        line.command = Command::Render;
        // True when both or neither were given: with no input and no figure it compares false with
        // false. The parser's exclusion already stops both, so in practice this catches neither.
        if (line.render.figure == !line.render.input.empty()) {
            throw UsageError("render: give exactly one of --input PATH and --source figure");
        }
        // Catches early what CompleteRenderArgs would refuse later. With the figure the input is
        // empty, hence not a video, so frames and size are required there too.
        if ((line.render.frames == 0 || line.render.width == 0) &&
            !IsVideoInput(line.render.input)) {
            throw UsageError(
                "render: --frames and --size are needed unless the input is a video, which "
                "gives its own");
        }
        try {
            // Called for its throw alone and the result is dropped; a bad extension then fails
            // before any frame is rendered.
            OutputKind(line.render.out);
        } catch (const UsageError& e) {
            throw UsageError(std::string("render: ") + e.what());
        }
    } else if (parser.bench->parsed()) {
        line.command = Command::Bench;
    } else if (parser.play->parsed()) {
        line.command = Command::Play;
        // Play can start without an input option; it then shows the built-in figure.
        if (line.play.input.empty()) line.play.figure = true;
    } else if (parser.validate->parsed()) {
        line.command = Command::Validate;
        const ValidateArgs& v = line.validate;
        // A child run handles exactly one group and needs both file paths, so an incomplete call
        // is refused instead of running with an empty path.
        if (v.child && (v.groups.size() != 1 || v.journal.empty() || v.report.empty())) {
            throw UsageError("validate: --child needs one --group, --journal and --report");
        }
    } else {
        line.command = Command::Help;
        line.helpText = parser.app.help();
    }
    return line;
}

// Puts "render" in front and uses the full parser, so all render checks apply. Words that lead to
// another result, such as "--help", throw instead of returning half-filled arguments.
RenderArgs ParseRenderArgs(const std::vector<std::string>& args) {
    std::vector<std::string> all{"render"};
    all.insert(all.end(), args.begin(), args.end());
    const CommandLine line = ParseCommandLine(all);
    if (line.command != Command::Render) throw UsageError("not a render command line");
    return line.render;
}

// The bench counterpart of ParseRenderArgs, with the same treatment of "--help".
BenchArgs ParseBenchArgs(const std::vector<std::string>& args) {
    std::vector<std::string> all{"bench"};
    all.insert(all.end(), args.begin(), args.end());
    const CommandLine line = ParseCommandLine(all);
    if (line.command != Command::Bench) throw UsageError("not a bench command line");
    return line.bench;
}

// ToSize with a UsageError on failure, for callers outside CLI11's parse, where nothing would
// translate a ValidationError.
Size ParseSize(const std::string& text) {
    Size s;
    if (!ToSize(text, s)) {
        throw UsageError("--size needs WIDTHxHEIGHT with each side from 1 to 16384, got '" + text +
                         "'");
    }
    return s;
}

// Picks the output kind from the path; None means a folder of PNG frames. The folder tests come
// first, so an existing folder named "take.mp4" is still a folder. Otherwise "out/take.MOV" gives
// Mov, a name without an extension gives None, and one with an unknown extension throws.
VideoFormat OutputKind(const std::string& out) {
    namespace fs = std::filesystem;
    if (out.empty() || out.back() == '/') return VideoFormat::None;
    std::error_code ec;
    if (fs::is_directory(out, ec)) return VideoFormat::None;
    std::string ext = fs::path(out).extension().string();
    if (ext.empty()) return VideoFormat::None;
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (ext == ".mp4") return VideoFormat::Mp4;
    if (ext == ".mov") return VideoFormat::Mov;
    if (ext == ".webm") return VideoFormat::Webm;
    throw UsageError("--out: unknown video extension '" + fs::path(out).extension().string() +
                     "' in '" + out +
                     "': videos are .mp4 (H.264), .mov (ProRes 4444 with alpha) or .webm (VP9 "
                     "with alpha); a folder name (no extension, or ending in '/') gets PNG frames");
}

// Reads a line such as "passes ms: blur 1.5 mix 0.5" into the running sums. It returns false,
// leaving the sums and the line count alone, for a line that lacks the prefix, is malformed or
// does not match the first accepted line. The whole row is parsed before any member changes.
bool PassTimeTable::Add(const std::string& line) {
    static constexpr const char kPrefix[] = "passes ms:";
    // rfind with position 0 tests only the start of the line. Below, sizeof counts the terminating
    // zero, hence the minus one.
    if (line.rfind(kPrefix, 0) != 0) return false;
    std::istringstream in(line.substr(sizeof kPrefix - 1));
    std::vector<std::pair<std::string, double>> row;
    std::string name;
    std::string value;
    while (in >> name) {
        // Names and values come in pairs; a name with no value after it rejects the whole line.
        if (!(in >> value)) return false;
        char* end = nullptr;
        const double ms = std::strtod(value.c_str(), &end);
        if (end == value.c_str() || *end != '\0' || !std::isfinite(ms)) return false;
        row.emplace_back(name, ms);
    }
    if (row.empty()) return false;
    // The first good line fixes the pass names and their order. Its sums start at zero, so it is
    // then added by the same loop as later lines.
    if (lines_ == 0) {
        for (const auto& [n, ms] : row) {
            names_.push_back(n);
            sums_.push_back(0.0);
        }
    }
    // A line with other passes than the first belongs to something else: keep the table whole.
    if (row.size() != names_.size()) return false;
    // Order counts as well as names, because sums are kept by position. All names are compared
    // before anything is added, so a mismatch at the end cannot leave part of a row in the sums.
    for (size_t i = 0; i < row.size(); ++i) {
        if (row[i].first != names_[i]) return false;
    }
    for (size_t i = 0; i < row.size(); ++i) sums_[i] += row[i].second;
    ++lines_;
    return true;
}

// Averages over the accepted lines, in the order of the first: 1.0 and 3.0 for a pass give 2.0.
// With no lines the result is empty and nothing is divided by zero.
std::vector<std::pair<std::string, double>> PassTimeTable::Means() const {
    std::vector<std::pair<std::string, double>> out;
    for (size_t i = 0; i < names_.size() && lines_ > 0; ++i) {
        out.emplace_back(names_[i], sums_[i] / static_cast<double>(lines_));
    }
    return out;
}

// Renders the means as a small text table. The total is the sum of the unrounded means, so it can
// differ in the last digit from adding up the printed rows.
std::string PassTimeTable::Format() const {
    if (lines_ == 0) {
        return "per-pass GPU times: none reported (the plugin prints them every 30 frames)\n";
    }
    std::string out = "pass          ms\n";
    double total = 0.0;
    char row[96];
    for (const auto& [name, ms] : Means()) {
        std::snprintf(row, sizeof row, "%-8s %7.3f\n", name.c_str(), ms);
        out += row;
        total += ms;
    }
    std::snprintf(row, sizeof row, "%-8s %7.3f\n", "total", total);
    out += row;
    return out;
}

// Goes through the real parser with "--help", so the text cannot drift from what the command line
// prints.
std::string UsageText() {
    CommandLine line = ParseCommandLine({"--help"});
    return line.helpText;
}

}  // namespace fxhost
