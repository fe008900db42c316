// The `resources` check group of `fxhost validate`.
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

// Renders one instance through a long run and compares heap use and the count of created GL
// objects between points late in that run, so that what a plugin allocates while warming up is not
// held against it. The readings are taken after whole frames and judged once the loop is over. A
// plugin that cannot be read or gives no instance ends the group early, without Finish.
void Resources(Session& s) {
    if (!s.ReadPlugin()) return;
    s.CallU(ffgl::kInitialise, MixedUInt(0), nullptr, "");
    GLContext gl = s.MakeContext();
    for (const std::string& problem : WatchProblems()) s.Note(problem);
    auto stage = s.MakeStage(kStageWidth, kStageHeight);
    void* inst = s.CreateInstance(kStageWidth, kStageHeight);
    if (inst == nullptr) return;
    std::vector<void*> instances{inst};
    const Budget budget = s.GetBudget();
    // A steady run with a few parameter values cycling, as a show would run.
    std::vector<std::pair<uint32_t, float>> cycle;
    for (const ParamInfo& p : s.Params()) {
        if (p.IsOption() || p.type == ffgl::kParamText || p.type == ffgl::kParamFile) continue;
        // Two entries per parameter and a stop at six, so at most three parameters take part.
        cycle.push_back({p.index, p.defaultValue});
        cycle.push_back({p.index, (p.min + p.max) / 2});
        if (cycle.size() >= 6) break;
    }
    // Pools and caches fill while a plugin warms up; growth is judged over the second half of
    // the steady run after that, where a plugin that is done warming up makes and keeps nothing.
    constexpr uint64_t kWarmUpFrames = 60;
    const uint64_t steady = std::max<uint64_t>(budget.frames, 120);
    const uint64_t frames = kWarmUpFrames + steady;
    // With the minimum of 120 steady frames the run is 180 frames long: the marks fall after 120
    // and 150 frames, and the last 60 are judged.
    const uint64_t half = kWarmUpFrames + steady / 2;
    const uint64_t threeQuarters = kWarmUpFrames + steady * 3 / 4;
    size_t atHalf = 0, atThreeQuarters = 0;
    uint64_t createdAtHalf = 0;
    for (uint64_t f = 0; f < frames; ++f) {
        if (!cycle.empty() && f % 5 == 0) {
            // Six entries at one every fifth frame repeat after 30 frames, so even the shortest
            // judged stretch plays them all twice.
            const auto& [index, value] = cycle[(f / 5) % cycle.size()];
            ffgl::SetParameterStruct set{};
            set.parameterNumber = index;
            set.newParameterValue = MixedFloat(value);
            s.Call(ffgl::kSetParameter, MixedPtr(&set), inst, "cycling values");
        }
        Session::FrameOptions o;
        o.seconds = static_cast<double>(f) / 60.0;
        s.Frame(inst, *stage, o);
        if (f + 1 == half) {
            atHalf = MemoryInUse();
            createdAtHalf = PluginObjectsCreated();
        }
        if (f + 1 == threeQuarters) atThreeQuarters = MemoryInUse();
    }
    const size_t atEnd = MemoryInUse();
    const uint64_t late = frames - half;
    const uint64_t createdLate = PluginObjectsCreated() - createdAtHalf;
    if (createdLate > 0) {
        s.Fail("gl-objects", std::to_string(createdLate) + " GL objects created over the last " +
                                 std::to_string(late) + " steady-state frames");
    }
    // The flat 96 KiB applies until more than 1536 frames are judged; beyond that, 64 bytes a
    // frame is larger.
    const size_t allowance = std::max<size_t>(96 * 1024, late * 64);
    // Both later readings must rise, so a single jump that levels off passes. That order also
    // keeps the unsigned subtraction from wrapping.
    if (atHalf == 0) {
        s.Note("memory growth not measured: the allocator does not count heap use here");
    } else if (atThreeQuarters > atHalf && atEnd > atThreeQuarters && atEnd - atHalf > allowance) {
        s.Fail("memory", "memory grew by " + std::to_string((atEnd - atHalf) / 1024) +
                             " KiB over the last " + std::to_string(late) + " steady-state frames");
    }
    Finish(s, instances, "at the end of a steady run");
}

}  // namespace fxhost::validate::groups
