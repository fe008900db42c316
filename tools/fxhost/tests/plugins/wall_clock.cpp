// A test effect that animates by the system clock, as many plugins do: each band shows one
// clock the plugin reads itself, in every way a plugin reaches one (std::chrono's steady and
// system clocks, clock_gettime on both clocks, gettimeofday, time, and clock_gettime through a
// function pointer kept in a table), and the last band the host time of code 20. A clock of
// S seconds is drawn as (frac(S / 4), frac(S), frac(S * 64)); host time T as (frac(T / 8), 0, 0).
#include <sys/time.h>

#include <chrono>
#include <cmath>
#include <ctime>

#include "band_effect.h"

namespace band {
namespace {

using ClockFn = int (*)(clockid_t, timespec*);
// A data word holding a clock function: reached through a data relocation, not the PLT.
ClockFn volatile g_clockTable[1] = {&clock_gettime};

double Seconds(const timespec& ts) {
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

Colour Clock(double s) {
    auto frac = [](double x) { return static_cast<float>(x - std::floor(x)); };
    return {frac(s / 4), frac(s), frac(s * 64), 1};
}

}  // namespace

const PluginInfo kInfo{2, 1, {'T', 'W', 'C', 'K'}, "Wall Clock", kTypeEffect};
const Param kParams[] = {{"Unused", kParamStandard, 0}};
const uint32_t kParamCount = 1;

void BandColours(const State& state, Colour (&bands)[kBands]) {
    using namespace std::chrono;
    bands[0] = Clock(duration<double>(steady_clock::now().time_since_epoch()).count());
    bands[1] = Clock(duration<double>(system_clock::now().time_since_epoch()).count());
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    bands[2] = Clock(Seconds(ts));
    clock_gettime(CLOCK_REALTIME, &ts);
    bands[3] = Clock(Seconds(ts));
    timeval tv{};
    gettimeofday(&tv, nullptr);
    bands[4] = Clock(double(tv.tv_sec) + double(tv.tv_usec) * 1e-6);
    bands[5] = Clock(static_cast<double>(time(nullptr)));
    g_clockTable[0](CLOCK_MONOTONIC, &ts);
    bands[6] = Clock(Seconds(ts));
    const double t = state.time / 8;
    bands[7] = {static_cast<float>(t - std::floor(t)), 0, 0, 1};
}

}  // namespace band

FX_BAND_EFFECT_EXPORTS
