/*
 * Turns clock readings into a frame's time, delta and count, and settles which clock the process
 * runs on. ProcessClockMode answers from an atomic override when one is set, otherwise from an
 * environment value read once. FrameClock::Advance takes that mode from its caller and keeps the
 * last reading, from which the next call forms its difference.
 */
#include "sdk/ffglqs/frame_clock.h"

#include <atomic>
#include <cmath>
#include <mutex>

#include "platform/platform.h"

namespace ffglqs {
namespace {

constexpr double kHostWrapSeconds = 4096.0;
constexpr float kMaxHostDelta = 0.25f;

// -1: no override; otherwise the ClockMode value.
std::atomic<int> gOverride{-1};

}  // namespace

ClockMode ClockModeFromEnvironment(const std::optional<std::string>& demoClockValue) {
    return demoClockValue.has_value() ? ClockMode::Host : ClockMode::Wall;
}

ClockMode ProcessClockMode() {
    const int forced = gOverride.load(std::memory_order_acquire);
    if (forced >= 0) return static_cast<ClockMode>(forced);
    static std::once_flag once;
    static ClockMode mode = ClockMode::Wall;
    std::call_once(once,
                   [] { mode = ClockModeFromEnvironment(fx::platform::GetEnv("FX_DEMO_CLOCK")); });
    return mode;
}

void OverrideClockModeForTesting(std::optional<ClockMode> mode) {
    gOverride.store(mode ? static_cast<int>(*mode) : -1, std::memory_order_release);
}

void FrameClock::Advance(ClockMode mode, int64_t nowNanoseconds, double hostTime) {
    ++frame_;
    float t = 0.0f;
    float d = 0.0f;
    if (mode == ClockMode::Wall) {
        // Subtracted as 64-bit integers first: a float has 24 bits of precision, so converting
        // each reading on its own would swallow the difference.
        t = static_cast<float>(nowNanoseconds - start_);
        t /= 1000000.0f;
        t /= 1000.0f;
        d = t - previous_;
        deltaSeconds_ = static_cast<double>(nowNanoseconds - previousNow_) * 1e-9;
        previousNow_ = nowNanoseconds;
    } else {
        // A host time of 4097.5 becomes 1.5. On the frame that wraps, say from 4095.9 to 0.1, the
        // difference is negative and the delta becomes 0, while the time itself does jump back.
        const double wrapped = std::fmod(hostTime, kHostWrapSeconds);
        t = static_cast<float>(wrapped);
        d = t - previous_;
        if (d > kMaxHostDelta) d = kMaxHostDelta;
        if (!(d > 0.0f)) d = 0.0f;  // backwards, unchanged or not a number
        double dd = wrapped - previousHost_;
        if (dd > static_cast<double>(kMaxHostDelta)) dd = kMaxHostDelta;
        if (!(dd > 0.0)) dd = 0.0;
        deltaSeconds_ = dd;
        previousHost_ = wrapped;
    }
    time_ = t;
    deltaTime_ = d;
    previous_ = t;
}

}  // namespace ffglqs
