/*
 * Turns a frame count and an elapsed time into one status line and decides when that line is worth
 * printing. Update stores the count before it looks at the mode or the interval, so Finish reports
 * the latest count even if that update printed nothing. Both get their text from ProgressLine,
 * which takes the average rate over the whole run so far and derives the remaining time from it.
 * Once Finish has printed, later calls of either print nothing.
 */
#include "progress.h"

#include <algorithm>
#include <cmath>
#include <utility>

#if defined(_WIN32)
#include <io.h>
#define FX_ISATTY _isatty
#define FX_FILENO _fileno
#else
#include <unistd.h>
#define FX_ISATTY isatty
#define FX_FILENO fileno
#endif

namespace fxhost {
namespace {

// Rounds to whole seconds before splitting, so 59.6 becomes 60 and reads 1:00 rather than 0:60.
// Negative times read 0:00.
std::string Clock(double seconds) {
    const long long s = std::llround(std::max(0.0, seconds));
    char buf[32];
    if (s >= 3600) {
        std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
    } else {
        std::snprintf(buf, sizeof buf, "%lld:%02lld", s / 60, s % 60);
    }
    return buf;
}

}  // namespace

std::string ProgressLine(const std::string& label, uint64_t done, uint64_t total,
                         double elapsedSeconds) {
    const double fps = elapsedSeconds > 0 ? static_cast<double>(done) / elapsedSeconds : 0.0;
    std::string remaining = "--";
    // Catches a total of zero and a count past the total, which also keeps the unsigned
    // subtraction below from wrapping.
    if (done >= total) {
        remaining = "0:00";
    } else if (done > 0 && fps > 0) {
        remaining = Clock(static_cast<double>(total - done) / fps);
    }
    // A line that does not fit, through a long label, is cut at 159 characters.
    char buf[160];
    std::snprintf(buf, sizeof buf, "%s%sframe %llu/%llu  %.1f fps  elapsed %s  remaining %s",
                  label.c_str(), label.empty() ? "" : " ", static_cast<unsigned long long>(done),
                  static_cast<unsigned long long>(total), fps, Clock(elapsedSeconds).c_str(),
                  remaining.c_str());
    return buf;
}

Progress::Mode Progress::ModeFor(std::FILE* out, bool quiet) {
    if (quiet) return Mode::Quiet;
    return FX_ISATTY(FX_FILENO(out)) == 1 ? Mode::Terminal : Mode::Log;
}

Progress::Progress(std::FILE* out, Mode mode, std::string label, uint64_t total,
                   double logIntervalSeconds)
    : out_(out),
      mode_(mode),
      label_(std::move(label)),
      total_(total),
      interval_(logIntervalSeconds) {}

void Progress::Update(uint64_t done) {
    Update(done, std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count());
}

void Progress::Update(uint64_t done, double elapsed) {
    done_ = done;
    if (mode_ == Mode::Quiet || finished_) return;
    // A terminal line is redrawn at most ten times a second; a log gets a line per interval.
    const double every = mode_ == Mode::Terminal ? 0.1 : interval_;
    // A negative lastShown_ means nothing was shown yet. A terminal then draws at once, while a
    // log waits one interval: at 5 s, updates at 2, 5, 8 and 10 s print at 5 and 10.
    if (lastShown_ >= 0 && elapsed - lastShown_ < every) return;
    if (lastShown_ < 0 && mode_ == Mode::Log && elapsed < every) return;
    lastShown_ = elapsed;
    const std::string line = ProgressLine(label_, done, total_, elapsed);
    if (mode_ == Mode::Terminal) {
        // The carriage return goes back to the line start; the escape sequence erases what a
        // longer previous line left behind.
        std::fprintf(out_, "\r%s\033[K", line.c_str());
    } else {
        std::fprintf(out_, "%s\n", line.c_str());
    }
    std::fflush(out_);
}

void Progress::Finish() {
    Finish(std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count());
}

void Progress::Finish(double elapsed) {
    if (mode_ == Mode::Quiet || finished_) return;
    finished_ = true;
    const std::string line = ProgressLine(label_, done_, total_, elapsed);
    if (mode_ == Mode::Terminal) {
        std::fprintf(out_, "\r%s\033[K\n", line.c_str());
    } else {
        std::fprintf(out_, "%s\n", line.c_str());
    }
    std::fflush(out_);
}

}  // namespace fxhost
