// Pass timers: GPU time per pass of the frame, measured with GL time-elapsed queries, averaged
// over 30 frames and printed as one line on the standard error stream, one timer per row of the
// frame's pass table (framework/gpu/passes.h), named as the table names the pass:
//
//   passes ms: mask 0.120 blur-horizontal 0.045 ... main 2.310 blit 0.270
//
// A pass's timer is started as the pass draws and runs until the next pass's starts (so the
// work between two passes counts for the first). A timer is started only for a pass that ran,
// so the line names only the passes that ran on at least one of the 30 frames, in table order; a
// pass that did no work is not in the line (and so adds nothing to a total of the line). A pass
// started again later in the same frame adds its time up. The frame starts the timer of the
// pass a pass is timed as (gpu::TimedAs: the main pass's preparations count for it).
//
// Switched on for the whole process by the environment variable "FX_PASS_TIMES" (any value,
// the empty string included), read once while the library loads. Off, every call returns at
// once and no GL object is made.
//
// The sums and the 30-frame count are process-wide: 30 Render calls of any instances make one
// line. Query objects belong to the GL context that made them, so every context gets its own
// set of queries, one per pass (made on first use in that context, never deleted: they die with it;
// a new context that comes back with the handle of a destroyed one gets a new set).
//
// Reading the results waits for the GPU: while the timers are on, every frame is finished
// before Render returns. That is the price of exact per-pass numbers; keep it off for shows.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <string_view>
#include <vector>

#include "framework/gpu/passes.h"
#include "sdk/gl/fx_gl.h"

namespace fx::diagnostics {

// One slot per pass of the table, by the pass's index; named as the table names them.
inline constexpr int kPassSlotCount = gpu::kPassCount;
inline constexpr const std::array<std::string_view, kPassSlotCount>& kPassSlotNames =
    gpu::kPassNames;
// Frames per printed line; also the divisor of every average, whether or not a slot ran on all
// of those frames.
inline constexpr int kPassReportFrames = 30;

// True when "FX_PASS_TIMES" is present in the environment now (empty value included).
bool PassTimesRequested();

// The report line for the given per-slot averages (milliseconds) of the slots that ran, ending
// in a line break; slots that did not run are left out. Returns the number of characters
// written (truncated to `capacity` - 1 like snprintf).
int FormatPassTimesLine(char* out, size_t capacity,
                        const std::array<double, kPassSlotCount>& averagesMs,
                        const std::array<bool, kPassSlotCount>& ran);

// The CPU side of the timers: per-slot sums over the current 30 frames and the frame count.
// No GL, no allocation.
class PassTimeSums {
  public:
    // Adds one measured query result (nanoseconds) to `slot` (0..kPassSlotCount - 1; others
    // are ignored) and
    // counts the slot as run in the current 30 frames.
    void Add(int slot, uint64_t nanoseconds);
    // Counts one finished frame. On every 30th call writes the line of averages (sums / 30) of
    // the slots that ran to `out` (skipped when `out` is null or no slot ran), clears the sums
    // and returns true.
    bool FinishFrame(std::FILE* out);

    double SumMs(int slot) const { return sums_[static_cast<size_t>(slot)]; }
    bool Ran(int slot) const { return ran_[static_cast<size_t>(slot)]; }
    int FrameCount() const { return frameCount_; }

  private:
    std::array<double, kPassSlotCount> sums_{};
    std::array<bool, kPassSlotCount> ran_{};
    int frameCount_ = 0;
};

class PassTimers {
  public:
    // `out` receives the lines (the standard error stream by default; not owned).
    explicit PassTimers(bool enabled, std::FILE* out = stderr);
    PassTimers(const PassTimers&) = delete;
    PassTimers& operator=(const PassTimers&) = delete;

    // The process-wide timers, enabled when "FX_PASS_TIMES" was set at library load.
    static PassTimers& Process();

    bool Enabled() const { return enabled_; }

    // Ends the query of the slot running in the current context and starts `slot`
    // (0..kPassSlotCount - 1; others are ignored; the running slot itself goes on running). The
    // frame calls it as each pass draws: a slot that was not started this frame is not measured
    // or reported. A slot started earlier in this frame has its time read (waiting for the GPU)
    // and added before its query starts again. The first call in a context creates that
    // context's queries. Needs the GL context current.
    void Start(int slot);

    // End of a successful Render: ends the running query, reads every query issued in the
    // current context this frame (waiting for the GPU), adds them to the sums and counts the
    // frame; every 30th frame prints the line and clears the sums. Needs the GL context current.
    void Report();

    const PassTimeSums& Sums() const { return sums_; }
    // Contexts that have queries (each made them on its first Start).
    size_t ContextCount() const { return contexts_.size(); }

  private:
    struct ContextQueries {
        void* context = nullptr;
        std::array<GLuint, kPassSlotCount> names{};
        std::array<bool, kPassSlotCount> issued{};  // begun this frame, result not read yet
        std::array<bool, kPassSlotCount> begun{};   // begun at least once in this context
        int openSlot = -1;
        bool frameOpen = false;  // a pass started since the last Report
    };
    ContextQueries* Find(void* context);

    bool enabled_;
    std::FILE* out_;
    // A handful of host contexts at most: a linear search, no allocation after the first
    // frame of each context.
    std::vector<ContextQueries> contexts_;
    PassTimeSums sums_;
};

}  // namespace fx::diagnostics
