// Command-line handling of fxhost, kept apart from main() so that the tests can check it.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace fxhost {

struct RenderArgs {
    std::string plugin;
    std::string input;               // --input IMAGE|DIR|PATTERN|VIDEO; empty with --source figure
    bool figure = false;             // --source figure
    uint32_t frames = 0;             // --frames N (>= 1)
    uint32_t width = 0, height = 0;  // --size WxH
    double fps = 60.0;               // --fps F (> 0)
    std::vector<std::pair<std::string, std::string>> sets;  // --set Name=value, in order
    std::string outDir;                                     // --out DIR
    std::string contactSheet;  // --contact-sheet FILE: several frames in one PNG
    uint32_t sheetFrames = 8;  // --sheet-frames N: how many, evenly spread over the run
};

struct BenchArgs {
    std::string plugin;
    uint32_t frames = 120;
    uint32_t width = 1280, height = 720;
};

// Parses "WxH" (1..16384 each). Throws HostError on anything else.
std::pair<uint32_t, uint32_t> ParseSize(const std::string& text);

// Parse the arguments after the subcommand. Throw HostError with a message fit for the user.
RenderArgs ParseRenderArgs(const std::vector<std::string>& args);
BenchArgs ParseBenchArgs(const std::vector<std::string>& args);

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

// The usage text printed by `fxhost help` and on usage errors.
const char* UsageText();

}  // namespace fxhost
