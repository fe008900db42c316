// What `fxhost bench` measured, and how it is shown: a table for people, JSON for scripts.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "cli.h"

namespace fxhost {

struct BenchSizeResult {
    uint32_t width = 0, height = 0;
    double pluginMs = 0;       // mean wall time of a finished frame through the plugin
    double passThroughMs = 0;  // the same through the pass-through plugin (one shader pass)
    double blitMs = 0;         // a host-side blit copy of the input, no plugin call
    PassTimeTable passes;      // the plugin's own per-pass GPU times, when it reports them
    // Per timed frame of the plugin: GL objects it created and heap allocations it made
    // (negative: not counted on this system).
    double glObjectsPerFrame = -1;
    double allocationsPerFrame = -1;
    // The second run (--versus, --versus-env), when asked for.
    bool hasVersus = false;
    double versusMs = 0;
    PassTimeTable versusPasses;
};

struct BenchReport {
    std::string plugin;    // the file
    std::string name;      // its record's name
    std::string renderer;  // GL renderer / version
    uint32_t frames = 0;
    std::vector<ParamSetting> sets;
    std::vector<ParamSetting> versus;     // parameter values of the second run, on top of sets
    std::vector<ParamSetting> versusEnv;  // its environment
    bool walk = false;                    // the input was the walking figure
    std::vector<BenchSizeResult> sizes;
};

// The table: one row per size with both ratios and the objects and allocations per frame (and
// the second run with its ratio), then the per-pass times of each size.
std::string FormatBenchText(const BenchReport& report);
// One JSON document (docs/fxhost.md lists its fields).
std::string FormatBenchJson(const BenchReport& report);
// A JSON string literal, quotes included.
std::string JsonString(const std::string& text);

}  // namespace fxhost
