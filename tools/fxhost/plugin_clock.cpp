#include "plugin_clock.h"

#include <atomic>
#include <cmath>

namespace fxhost {
namespace {

std::atomic<int64_t> g_hostNanoseconds{0};

}  // namespace

const char* ClockModeName(ClockMode mode) {
    return mode == ClockMode::Frozen ? "frozen" : "wall";
}

void SetFrozenHostTime(double seconds) {
    // Out-of-range times (hosts send NaN or huge values at times) read as 0.
    const double ns = seconds * 1e9;
    g_hostNanoseconds.store(std::isfinite(ns) && std::fabs(ns) < 9e18 ? std::llround(ns) : 0,
                            std::memory_order_relaxed);
}

double FrozenHostTime() {
    return static_cast<double>(g_hostNanoseconds.load(std::memory_order_relaxed)) * 1e-9;
}

namespace detail {
int64_t FrozenHostNanoseconds() {
    return g_hostNanoseconds.load(std::memory_order_relaxed);
}
}  // namespace detail

}  // namespace fxhost
