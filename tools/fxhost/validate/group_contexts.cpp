// The `contexts` check group of `fxhost validate`.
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

void Contexts(Session& s) {
    if (!s.ReadPlugin()) return;
    s.CallU(ffgl::kInitialise, MixedUInt(0), nullptr, "");
    const Budget budget = s.GetBudget();
    GLContext first = s.MakeContext();
    auto stageA = s.MakeStage(kStageWidth, kStageHeight);
    void* a = s.CreateInstance(kStageWidth, kStageHeight);
    auto second = std::make_unique<GLContext>(s.MakeContext());
    auto stageB = s.MakeStage(kStageWidth, kStageHeight);
    void* b = s.CreateInstance(kStageWidth, kStageHeight);
    if (a == nullptr || b == nullptr) return;
    uint64_t frames = 0;
    double t = 0;
    const uint64_t half = budget.frames / 2;
    // Two contexts used alternately.
    while (frames < half) {
        first.MakeCurrent();
        Session::FrameOptions o;
        o.seconds = t;
        o.what = "first context";
        s.Frame(a, *stageA, o);
        second->MakeCurrent();
        o.what = "second context";
        s.Frame(b, *stageB, o);
        frames += 2;
        t += 1.0 / 60;
    }
    // One destroyed and recreated.
    int rounds = 0;
    void* disguised = nullptr;  // the real handle of a context shown under an old one
    void* oldShown = nullptr;
    std::vector<void*> leaked;  // instances whose context the host destroyed under them
    while (frames < budget.frames || rounds < 3) {
        ++rounds;
        second->MakeCurrent();
        // The first time the host tears down properly; later it destroys the context under a
        // live instance (a closed output window) and only lets the instance go afterwards.
        const bool rude = rounds % 2 == 0;
        if (rude) {
            leaked.push_back(b);
        } else {
            s.DestroyInstance(b);
        }
        stageB.reset();
        void* oldHandle = disguised != nullptr ? oldShown : second->Handle();
        GLContext::ReleaseCurrent();
        if (disguised != nullptr) ShowContextAs(disguised, nullptr);
        disguised = nullptr;
        second.reset();
        ForgetContext(oldHandle);
        oldShown = oldHandle;
        // Drivers may give a new context its destroyed predecessor's handle (Windows does it
        // often): the new context is shown to the plugin under the old handle.
        second = std::make_unique<GLContext>(s.MakeContext());
        if (second->Handle() != oldHandle) {
            ShowContextAs(second->Handle(), oldHandle);
            disguised = second->Handle();
        }
        stageB = s.MakeStage(kStageWidth, kStageHeight);
        b = s.CreateInstance(kStageWidth, kStageHeight);
        if (b == nullptr) return;
        for (int i = 0; i < 4; ++i) {
            Session::FrameOptions o;
            o.seconds = t;
            o.what = "recreated context";
            s.Frame(b, *stageB, o);
            first.MakeCurrent();
            o.what = "first context";
            s.Frame(a, *stageA, o);
            second->MakeCurrent();
            frames += 2;
            t += 1.0 / 60;
        }
    }
    second->MakeCurrent();
    s.DestroyInstance(b);
    stageB.reset();
    first.MakeCurrent();
    // Instances whose context is gone are let go with no context current: their GL objects
    // died with the context.
    GLContext::ReleaseCurrent();
    for (void* id : leaked) s.DestroyInstance(id);
    first.MakeCurrent();
    std::vector<void*> rest{a};
    Finish(s, rest, "after two contexts");
    if (disguised != nullptr) ShowContextAs(disguised, nullptr);
    second.reset();
}

}  // namespace fxhost::validate::groups
