// A tiny FFGL 2.1 effect written straight against the binary interface, built once per fault
// with FX_FAULT set, for the tests of how `fxhost validate` reports what ends a group and how it
// folds a fault that repeats:
//   1 throws a C++ exception out of every frame,
//   2 never returns from the 100th frame of its process,
//   3 makes a texture in every frame and never deletes it, and leaves another texture unit
//     active after every frame,
//   4 sloppy: answers unassigned code 24 with success, takes a parameter index out of range and
//     reads a NULL set-parameter struct without a look (a crash),
//   5 throws a C++ exception on a thread of its own in its 3rd frame (nothing can catch it),
//   6 never returns from set parameter with a NULL struct, 7 throws out of it.
// It draws nothing (the host's cleared output is its picture) and has one parameter, "Level".
// Linux only: it links the GL entry points it uses.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "guest_plugin.h"

#ifndef FX_FAULT
#define FX_FAULT 0
#endif
#ifndef FX_RULE_ID
#define FX_RULE_ID "TFF0"
#endif

namespace {

using namespace ffgl;

std::atomic<uint64_t> gFrames{0};  // frames of this process, over every instance

class FrameFault : public guest::Instance {
  public:
    using Instance::Instance;

    FFMixed Process(const ProcessOpenGLStruct* frame) override {
        if (frame == nullptr) return guest::Fail();
        const uint64_t n = ++gFrames;
        if (FX_FAULT == 1) throw std::runtime_error("frame fault: the input went away");
        if (FX_FAULT == 2 && n == 100) {
            for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
        }
        if (FX_FAULT == 5 && n == 3) {
            std::thread worker([] { throw std::logic_error("frame fault: a worker gave up"); });
            worker.join();
        }
        if (FX_FAULT == 3) {
            GLuint leak = 0;
            glGenTextures(1, &leak);
            glActiveTexture(static_cast<GLenum>(GL_TEXTURE1 + n % 7));
        }
        return guest::Ok();
    }
};

guest::Instance* Create(const Viewport& vp) {
    return new FrameFault(vp);
}

// A "Level" it is sent outside 0..1 leaves the one it has.
float Store(uint32_t, float sent, float kept) {
    return sent >= 0.0f && sent <= 1.0f ? sent : kept;
}

std::optional<FFMixed> Answer(uint32_t code, FFMixed input, guest::Instance* in) {
    if (code == 24) return FX_FAULT == 4 ? guest::Ok() : guest::Fail();
    if (code != kSetParameter || in == nullptr) return std::nullopt;
    const auto* s = static_cast<const SetParameterStruct*>(input.PointerValue);
#if FX_FAULT == 4
    const uint32_t which = *reinterpret_cast<volatile const uint32_t*>(&s->parameterNumber);
    if (which != 0) return guest::Ok();
#else
    if (FX_FAULT == 6 && s == nullptr) {
        for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    if (FX_FAULT == 7 && s == nullptr) throw std::invalid_argument("no value to set");
#endif
    return std::nullopt;
}

}  // namespace

const guest::Description guest::kPlugin{
    .id = FX_RULE_ID,
    .name = "Frame Fault",
    .params = {{.name = "Level", .value = 0.5f}},
    .unanswered = {kGetParameterGroup, kGetParameterDisplayName, kGetPluginShortName,
                   kGetParameterEvents},
    // Owned by the list: a group that ends on the plugin's exception leaves instances alive,
    // and they go with the list when the library is unloaded or the process ends.
    .deletesLeftovers = true,
    .create = &Create,
    .store = &Store,
    .answer = &Answer,
};
