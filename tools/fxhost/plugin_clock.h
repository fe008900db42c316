// The plugin's own clock. With ClockMode::Frozen, the clock functions a plugin's module
// imports (clock_gettime, gettimeofday, time, timespec_get, clock, and std::chrono's
// steady_clock and system_clock; on Windows kernel32's, winmm's and the C runtime's clocks) are
// answered by fxhost from host time, so that a plugin that
// animates by the system clock draws the same frames on every run. Only the plugin module's
// own imports are redirected (its relocation slots are pointed at fxhost's answers): fxhost's
// own timing, the GL driver and every other library keep reading the real clocks.
#pragma once

#include <cstdint>
#include <string>

namespace fxhost {

enum class ClockMode { Wall, Frozen };

// "wall" / "frozen".
const char* ClockModeName(ClockMode mode);

// The host time the frozen clocks answer with, in seconds (FrameRunner sets it before every
// frame). The monotonic clocks read kFrozenMonotonicBase + t, the real-time clocks
// kFrozenEpoch + t (seconds since 1970), the CPU-time clocks t.
void SetFrozenHostTime(double seconds);
double FrozenHostTime();
inline constexpr int64_t kFrozenMonotonicBase = 1000;  // seconds
inline constexpr int64_t kFrozenEpoch = 1767225600;    // 2026-01-01 00:00:00 UTC

// While one lives, the plugin module that `handle` (the loader's handle of the library)
// belongs to reads the frozen clocks; its slots are put back when it ends (before the library
// is unloaded). Install fails (false, `why` says what) where fxhost cannot redirect a
// module's imports; the plugin then reads the real clocks. A slot that someone else pointed
// elsewhere meanwhile is left as they set it.
class FrozenPluginClock {
  public:
    FrozenPluginClock() = default;
    FrozenPluginClock(const FrozenPluginClock&) = delete;
    FrozenPluginClock& operator=(const FrozenPluginClock&) = delete;
    ~FrozenPluginClock() { Release(); }

    bool Install(void* handle, std::string& why);
    void Release() noexcept;
    // How many import slots of the plugin now answer from host time (0: it reads no clock
    // fxhost knows of).
    size_t Redirected() const { return count_; }

  private:
    static constexpr size_t kMaxSlots = 64;
    void* slots_[kMaxSlots] = {};
    void* originals_[kMaxSlots] = {};
    void* written_[kMaxSlots] = {};  // what fxhost put there
    bool readOnly_[kMaxSlots] = {};
    size_t count_ = 0;
};

}  // namespace fxhost
