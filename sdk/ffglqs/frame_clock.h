// The effect's notion of time: `time`, `deltaTime` and `frame` of every processed frame.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace ffglqs {

// Wall: seconds since the instance was constructed, from the system clock.
// Host: the host's set-time value, wrapped at 4096 s (keeps float precision for long shows).
enum class ClockMode { Wall, Host };

// The mode an FX_DEMO_CLOCK value selects: set (any value, "" included) means Host.
ClockMode ClockModeFromEnvironment(const std::optional<std::string>& demoClockValue);

// The process's mode: FX_DEMO_CLOCK is read once, at the first call, under a one-time guard,
// and the answer holds until the process ends. Thread-safe.
ClockMode ProcessClockMode();

// Test seam: answer `mode` from ProcessClockMode() instead (std::nullopt: back to the
// environment). Not for plugin code.
void OverrideClockModeForTesting(std::optional<ClockMode> mode);

class FrameClock {
  public:
    // `startNanoseconds`: system clock reading at construction of the instance.
    explicit FrameClock(int64_t startNanoseconds) : start_(startNanoseconds) {}

    // One update at the start of a processed frame. `nowNanoseconds` is the system clock now
    // (used in Wall mode), `hostTime` the last set-time value in seconds (used in Host mode).
    void Advance(ClockMode mode, int64_t nowNanoseconds, double hostTime);

    float Time() const { return time_; }            // seconds
    float DeltaTime() const { return deltaTime_; }  // seconds
    int Frame() const { return frame_; }            // 1 on the first processed frame

    // The frame's deltaTime by the same rules, from the same readings kept in double
    // precision: in wall mode the nanoseconds between this frame and the last (the instance's
    // construction before the first), in host mode the difference of the wrapped host times
    // with the same clamp to 0.25 and to 0. It does not coarsen as `time` grows: DeltaTime()
    // moves in steps of about 8 ms after a day of wall time, this does not.
    double DeltaSeconds() const { return deltaSeconds_; }

  private:
    int64_t start_;
    int64_t previousNow_ = start_;
    double previousHost_ = 0.0;
    double deltaSeconds_ = 0.0;
    float previous_ = 0.0f;
    float time_ = 0.0f;
    float deltaTime_ = 0.0f;
    int frame_ = 0;
};

}  // namespace ffglqs
