// The `threads` check group of `fxhost validate`.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>
#if defined(__GLIBC__) || defined(_WIN32)
#include <malloc.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <thread>

#include "gl_watch.h"
#include "groups_internal.h"
#include "image.h"
#include "session.h"

namespace fxhost::validate::groups {

// Drives one instance from two threads at once: a second thread sends beat information and
// parameter values while this one renders frames. They share the instance, a stop flag and atomic
// tallies of calls and failures. The second thread is joined before the tallies are reported and
// before Finish destroys the instance.
void Threads(Session& s) {
    if (!s.ReadPlugin()) return;
    s.CallU(ffgl::kInitialise, MixedUInt(0), nullptr, "");
    GLContext gl = s.MakeContext();
    auto stage = s.MakeStage(kStageWidth, kStageHeight);
    void* inst = s.CreateInstance(kStageWidth, kStageHeight);
    if (inst == nullptr) return;
    std::vector<void*> instances{inst};
    const Budget budget = s.GetBudget();
    // In-range values only: the other thread is rude about timing, not about values.
    std::vector<std::pair<uint32_t, std::vector<float>>> values;
    for (const ParamInfo& p : s.Params()) {
        if (p.type == ffgl::kParamText || p.type == ffgl::kParamFile) continue;
        std::vector<float> v;
        if (p.IsOption()) {
            for (const OptionEntry& o : p.options) v.push_back(o.value);
        } else {
            v = {p.defaultValue, p.min, p.max, (p.min + p.max) / 2};
        }
        values.push_back({p.index, v});
    }
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> otherCalls{0}, otherFailures{0};
    const Plugin& plugin = s.P();
    std::thread clock([&] {
        uint64_t n = 0;
        float phase = 0;
        while (!stop.load()) {
            // Once the call budget is spent the thread idles until told to stop. The check comes
            // once a round, and a round makes up to two calls, so the total can pass the budget by
            // one.
            if (otherCalls.load() >= budget.calls) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            ffgl::BeatInfo beat{90.0f + phase * 60.0f, phase};
            // Goes to the plugin directly, not through the session, so results are tallied here in
            // atomics.
            if (plugin.Call(ffgl::kSetBeatInfo, MixedPtr(&beat), inst).UIntValue !=
                ffgl::kSuccess) {
                ++otherFailures;
            }
            if (!values.empty() && n % 2 == 0) {
                // Parameters advance every second round and values every seventh, so the pairings
                // shift: with three parameters of four values, round 6 sends the first parameter
                // its first value and round 12 its second.
                const auto& [index, vs] = values[(n / 2) % values.size()];
                ffgl::SetParameterStruct set{};
                set.parameterNumber = index;
                set.newParameterValue = MixedFloat(vs[(n / 7) % vs.size()]);
                if (plugin.Call(ffgl::kSetParameter, MixedPtr(&set), inst).UIntValue !=
                    ffgl::kSuccess) {
                    ++otherFailures;
                }
                ++otherCalls;
            }
            ++otherCalls;
            ++n;
            phase = phase > 0.99f ? 0.0f : phase + 0.01f;
            if (n % 16 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    // A frame that throws ends the group: the other thread stops and is joined first.
    struct Joiner {
        std::atomic<bool>& stop;
        std::thread& thread;
        // Declared after the thread, so destroyed before it: a std::thread destroyed while still
        // joinable terminates the process. On the normal path the join has already happened and
        // this does nothing more.
        ~Joiner() {
            stop = true;
            if (thread.joinable()) thread.join();
        }
    } joiner{stop, clock};
    const auto start = std::chrono::steady_clock::now();
    // The frame budget is always rendered in full; the 60 seconds only limit the extra frames
    // added while the other thread is short of its calls.
    for (uint64_t f = 0;
         f < budget.frames || (otherCalls.load() < budget.calls &&
                               std::chrono::steady_clock::now() - start < std::chrono::seconds(60));
         ++f) {
        Session::FrameOptions o;
        o.seconds = static_cast<double>(f) / 60.0;
        o.what = "beat information and parameters from another thread";
        s.Frame(inst, *stage, o);
    }
    // Must come before Finish, as the other thread uses the instance until it is joined; the
    // tallies are final from here too.
    stop = true;
    clock.join();
    s.Result().calls += otherCalls.load();
    if (otherFailures.load() > 0) {
        s.Fail("threads",
               std::to_string(otherFailures.load()) +
                   " beat-information or set-parameter calls from another thread failed");
    }
    Finish(s, instances, "after the threaded calls");
}

}  // namespace fxhost::validate::groups
