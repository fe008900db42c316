// Performance log: per effect instance, frames per second, GPU time and CPU time of whole
// frames, appended every 5 seconds as one line to "perf.log":
//
//   2026-03-14 21:05:09  Qori Meshglobus    1920x1080  scale 100%   60.0 fps  gpu   3.21 ms ...
//
// Switched on by the environment variable "FX_PERF" or by a marker file "perf_on" in one of the
// per-user candidate folders. The switch is probed again every 3 seconds, so a VJ can turn the
// log on and off during a show by creating or deleting the marker file. The log goes to the
// folder where the marker was found (the first candidate when only "FX_PERF" is set). No folder
// is ever created; a log that cannot be opened drops its line silently.
//
// It never waits for the GPU: the time of a frame is taken with a pair of timestamp queries, up
// to 4 frames in flight, each read only once its result is available.
//
// All of it runs on the host's render thread; nothing here takes a lock.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sdk/gl/fx_gl.h"

namespace fx::diagnostics {

inline constexpr double kPerfProbeSeconds = 3.0;   // how often the switch is looked at
inline constexpr double kPerfWindowSeconds = 5.0;  // one log line per window
inline constexpr int kPerfQueryPairs = 4;          // timestamp pairs in flight
inline constexpr std::string_view kPerfMarkerName = "perf_on";
inline constexpr std::string_view kPerfLogName = "perf.log";

using EnvReader = std::function<std::optional<std::string>(const char* name)>;

// The folders probed for the marker, in order, each ending with the platform's separator:
//   `documents` + "QorFX"                      (when `documents` is not empty)
//   $OneDrive / $USERPROFILE / $PUBLIC + "Documents" + "QorFX"   (each when set and not empty)
// Duplicates stay in the list.
std::vector<std::string> BuildCandidateFolders(std::string_view documents, const EnvReader& env);

// What the log needs from the system; tests replace it to control time and folders.
class PerfSystem {
  public:
    virtual ~PerfSystem() = default;
    // Monotonic time in seconds.
    virtual double NowSeconds() const;
    // True when the environment variable "FX_PERF" exists (any value).
    virtual bool PerfVariableSet() const;
    // The candidate folders (BuildCandidateFolders over the user's Documents folder, looked up
    // once per process, and the environment).
    virtual std::vector<std::string> CandidateFolders() const;
};

// The process-wide switch: probed at most every 3 seconds, and at once when the next probe
// lies more than 10 seconds ahead (a clock that jumped back).
class PerfSwitch {
  public:
    explicit PerfSwitch(const PerfSystem& system);
    PerfSwitch(const PerfSwitch&) = delete;
    PerfSwitch& operator=(const PerfSwitch&) = delete;

    // The switch every instance of the process shares (real clock, environment and folders).
    static PerfSwitch& Process();

    // Looks at "FX_PERF" and the marker files when a probe is due at `now` (seconds).
    void ProbeIfDue(double now);

    bool On() const { return on_; }
    // Where "perf.log" goes: the marker's folder, else the first candidate; empty when there
    // is no candidate (then the host's current folder).
    const std::string& Folder() const { return folder_; }
    const std::vector<std::string>& Candidates() const { return candidates_; }
    const PerfSystem& System() const { return system_; }

  private:
    const PerfSystem& system_;
    bool on_ = false;
    std::string folder_;
    double nextProbe_ = 0.0;
    // Computed on first use and kept; computed again while it is empty.
    std::vector<std::string> candidates_;
    std::string scratchPath_;  // reused so that a probe does not allocate once warmed up
};

// One 5-second window of measurements. No GL, no allocation.
struct PerfWindow {
    double start = 0.0;     // seconds
    double reportAt = 0.0;  // seconds
    int frames = 0;
    double cpuSumMs = 0.0, cpuMaxMs = 0.0;
    int gpuSamples = 0;
    double gpuSumMs = 0.0, gpuMaxMs = 0.0;

    void Restart(double now);
    void AddCpu(double ms);
    void AddGpu(double ms);
    double Fps(double now) const;
    double GpuMeanMs() const;  // -1 without a GPU sample
    double CpuMeanMs() const;
};

// The log line (with its line break): local time `stamp`, the plugin name (at most 16
// characters), the host viewport, render scale and the window's figures at `now`.
// Returns the number of characters written (truncated to `capacity` - 1 like snprintf).
int FormatPerfLine(char* out, size_t capacity, const std::tm& stamp, std::string_view pluginName,
                   int width, int height, double renderScale, const PerfWindow& window, double now);

// The log of one effect instance.
class PerfLog {
  public:
    explicit PerfLog(PerfSwitch& perfSwitch = PerfSwitch::Process());
    PerfLog(const PerfLog&) = delete;
    PerfLog& operator=(const PerfLog&) = delete;

    // Once per frame, after the field targets exist: looks at the switch every 3 seconds,
    // reads finished timestamp pairs and stamps the frame's start. Needs the GL context
    // current when the log is on.
    void Sample();

    // Last thing of a successful frame: stamps the frame's end, counts it and, when the
    // window is over, appends the line to "perf.log" and starts a new window. `width` and
    // `height` are the host viewport; `renderScale` 0..1. Needs the GL context current.
    void LogStep(int width, int height, double renderScale, std::string_view pluginName);

    // GL teardown: deletes the timestamp queries (the window and the switch stay). Needs the
    // GL context current; safe to call more than once.
    void Release();

    bool On() const { return on_; }
    const std::string& Folder() const { return folder_; }
    const PerfWindow& Window() const { return window_; }
    bool QueriesCreated() const { return queriesCreated_; }

  private:
    void ReadFinishedPairs();
    void WriteLine(int width, int height, double renderScale, std::string_view pluginName,
                   double now);

    PerfSwitch& switch_;
    bool on_ = false;
    bool queriesCreated_ = false;
    // Pair i uses names 2i (start) and 2i + 1 (end).
    std::array<GLuint, 2 * kPerfQueryPairs> queries_{};
    std::array<bool, kPerfQueryPairs> pending_{};
    int pairIndex_ = 0;
    double nextProbe_ = 0.0;
    double frameStart_ = 0.0;
    PerfWindow window_;
    std::string folder_;
    std::string scratchPath_;
};

}  // namespace fx::diagnostics
