// Progress of long runs (render, bench) on the standard error stream. On a terminal: one line
// rewritten in place, "frame k/N  fps  elapsed  remaining". Elsewhere (logs, CI): the same line
// every few seconds and once at the end. Quiet: nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace fxhost {

// "<label> frame 12/120  8.4 fps  elapsed 0:01  remaining 0:13"; times as m:ss or h:mm:ss.
std::string ProgressLine(const std::string& label, uint64_t done, uint64_t total,
                         double elapsedSeconds);

class Progress {
  public:
    enum class Mode { Quiet, Terminal, Log };
    // Terminal when `out` is one and not quiet.
    static Mode ModeFor(std::FILE* out, bool quiet);

    Progress(std::FILE* out, Mode mode, std::string label, uint64_t total,
             double logIntervalSeconds = 5.0);

    // `done` frames finished; the clock starts at construction.
    void Update(uint64_t done);
    // Same with the elapsed time given (for tests).
    void Update(uint64_t done, double elapsedSeconds);
    // The final line (a newline ends the terminal line). Idempotent.
    void Finish();
    void Finish(double elapsedSeconds);

  private:
    std::FILE* out_;
    Mode mode_;
    std::string label_;
    uint64_t total_;
    double interval_;
    double lastShown_ = -1.0;
    uint64_t done_ = 0;
    bool finished_ = false;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

}  // namespace fxhost
