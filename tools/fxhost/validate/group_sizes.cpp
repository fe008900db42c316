// The `sizes` check group of `fxhost validate`.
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

// Every size here is one a host may render at (the context's own limit included), so every
// probe of the group is in contract: each size is one probe, and the size changing every frame
// one more.
void Sizes(Session& s) {
    if (!s.ReadPlugin()) return;
    s.CallU(ffgl::kInitialise, MixedUInt(0), nullptr, "");
    GLContext gl = s.MakeContext();
    const uint32_t maxSize = MaxTextureSize();
    const Budget budget = s.GetBudget();
    std::mt19937_64 rng(s.Rng()());
    const std::pair<uint32_t, uint32_t> sizes[] = {
        {1, 1},  {16, 4096}, {4096, 16}, {maxSize, 16}, {16, maxSize},
        {17, 9}, {33, 65},   {7, 3},     {16, 1024},    {1024, 16}};
    // The large sizes cost the most: a few frames each, the rest with the size changing.
    const uint64_t perSize = std::clamp<uint64_t>(budget.frames / 2 / std::size(sizes), 1, 6);
    const uint64_t changes =
        std::max<uint64_t>(6, budget.frames - std::min(budget.frames, perSize * std::size(sizes)));
    std::vector<void*> none;
    double t = 0, nextStart = 0;
    for (auto [w, h] : sizes) {
        const std::string size = std::to_string(w) + "x" + std::to_string(h);
        // Each probe's host time starts at a time of its own: a probe left out changes none
        // after it.
        ContractProbe(s, "size " + size, [&, w = w, h = h, from = nextStart += 10.0] {
            t = from;
            auto stage = s.MakeStage(w, h);
            void* inst = s.CreateInstance(w, h);
            if (inst == nullptr) return;
            for (uint64_t i = 0; i < perSize; ++i) {
                Session::FrameOptions o;
                o.seconds = t += 1.0 / 60;
                o.what = size;
                s.Frame(inst, *stage, o);
            }
            s.DestroyInstance(inst);
        });
    }
    // The size changes every frame.
    ContractProbe(s, "size changing every frame", [&, from = nextStart += 10.0] {
        t = from;
        auto stage = s.MakeStage(kStageWidth, kStageHeight);
        void* inst = s.CreateInstance(kStageWidth, kStageHeight);
        if (inst == nullptr) return;
        for (uint64_t i = 0; i < changes; ++i) {
            // Odd and even sizes, from square to wide (tall ones are above).
            const uint32_t h = 1 + static_cast<uint32_t>(rng() % 24);
            const uint32_t w = h + static_cast<uint32_t>(rng() % (h * 8 + 8));
            stage = s.MakeStage(w, h);
            const ffgl::Viewport vp{0, 0, w, h};
            s.Call(ffgl::kResize, MixedPtr(&vp), inst,
                   "to " + std::to_string(w) + "x" + std::to_string(h));
            Session::FrameOptions o;
            o.seconds = t += 1.0 / 60;
            o.what = "size changed to " + std::to_string(w) + "x" + std::to_string(h);
            s.Frame(inst, *stage, o);
        }
        s.DestroyInstance(inst);
    });
    Finish(s, none, "after the size changes");
}

}  // namespace fxhost::validate::groups
