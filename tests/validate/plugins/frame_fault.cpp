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

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "abi/ffgl_abi.h"

#ifndef FX_FAULT
#define FX_FAULT 0
#endif
#ifndef FX_RULE_ID
#define FX_RULE_ID "TFF0"
#endif

namespace {

using namespace ffgl;

PluginInfo MakeInfo() {
    PluginInfo info{};
    info.apiMajorVersion = 2;
    info.apiMinorVersion = 1;
    std::memcpy(info.pluginUniqueId, FX_RULE_ID, 4);
    std::strncpy(info.pluginName, "Frame Fault", sizeof info.pluginName);
    info.pluginType = kTypeEffect;
    return info;
}
const PluginInfo gInfo = MakeInfo();
const PluginExtendedInfo gExtended{1, 0, "validator test plugin", "", 0, nullptr};

struct Instance {
    float level = 0.5f;
    char display[32] = {};
};

std::mutex gMutex;
// Owned by the list: a group that ends on the plugin's exception leaves instances alive, and
// they go with the list when the library is unloaded or the process ends.
std::vector<std::unique_ptr<Instance>> gInstances;
std::atomic<uint64_t> gFrames{0};  // frames of this process, over every instance

Instance* Find(void* id) {
    std::lock_guard<std::mutex> lock(gMutex);
    for (const auto& in : gInstances) {
        if (in.get() == id) return in.get();
    }
    return nullptr;
}

FFMixed Fail() {
    return MixedFailure();
}
FFMixed Ok() {
    return MixedUInt(kSuccess);
}

FFMixed Process(const ProcessOpenGLStruct* frame) {
    if (frame == nullptr) return Fail();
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
    return Ok();
}

FFMixed Global(uint32_t code, FFMixed input) {
    const uint32_t index = input.UIntValue;
    switch (code) {
        case kGetInfo:
            return MixedPtr(&gInfo);
        case kGetExtendedInfo:
            return MixedPtr(&gExtended);
        case kInitialise:
        case kDeinitialise:
            return Ok();
        case kGetNumParameters:
            return MixedUInt(1);
        case kGetParameterName:
            return index == 0 ? MixedPtr("Level") : Fail();
        case kGetParameterDefault:
            return index == 0 ? MixedFloat(0.5f) : Fail();
        case kGetParameterType:
            return index == 0 ? MixedUInt(kParamStandard) : Fail();
        case kGetNumElements:
        case kGetParameterUsage:
            return index == 0 ? MixedUInt(0) : Fail();
        case kGetParameterVisibility:
            return index == 0 ? MixedUInt(kTrue) : Fail();
        case kGetRange: {
            auto* q = static_cast<RangeStruct*>(input.PointerValue);
            if (q == nullptr || q->parameterNumber != 0) return Fail();
            q->min = 0.0f;
            q->max = 1.0f;
            return Ok();
        }
        case kGetPluginCaps:
            switch (index) {
                case kCapSetTime:
                case kCapMinInputFrames:
                case kCapMaxInputFrames:
                    return MixedUInt(1);
                default:
                    return MixedUInt(0);
            }
        case kInstantiateGL: {
            if (input.PointerValue == nullptr) return Fail();
            std::lock_guard<std::mutex> lock(gMutex);
            gInstances.push_back(std::make_unique<Instance>());
            return MixedPtr(gInstances.back().get());
        }
        case 24:
            return FX_FAULT == 4 ? Ok() : Fail();
        default:
            return Fail();
    }
}

FFMixed OnInstance(uint32_t code, FFMixed input, Instance* in) {
    const uint32_t index = input.UIntValue;
    switch (code) {
        case kSetParameter: {
            const auto* s = static_cast<const SetParameterStruct*>(input.PointerValue);
#if FX_FAULT == 4
            const uint32_t which = *reinterpret_cast<volatile const uint32_t*>(&s->parameterNumber);
            if (which != 0) return Ok();
#else
            if (FX_FAULT == 6 && s == nullptr) {
                for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
            }
            if (FX_FAULT == 7 && s == nullptr) throw std::invalid_argument("no value to set");
            if (s == nullptr || s->parameterNumber != 0) return Fail();
#endif
            const float v = BitsFloat(s->newParameterValue.UIntValue);
            in->level = v >= 0.0f && v <= 1.0f ? v : in->level;
            return Ok();
        }
        case kGetParameter:
            return index == 0 ? MixedFloat(in->level) : Fail();
        case kGetParameterDisplay:
            if (index != 0) return Fail();
            std::snprintf(in->display, sizeof in->display, "%.3g", in->level);
            return MixedPtr(in->display);
        case kGetInputStatus:
            return index == 0 ? MixedUInt(1) : Fail();
        case kProcessOpenGL:
            return Process(static_cast<const ProcessOpenGLStruct*>(input.PointerValue));
        case kDeinstantiateGL: {
            std::lock_guard<std::mutex> lock(gMutex);
            gInstances.erase(std::remove_if(gInstances.begin(), gInstances.end(),
                                            [in](const auto& p) { return p.get() == in; }),
                             gInstances.end());
            return Ok();
        }
        case kResize:
        case kSetTime:
        case kSetBeatInfo:
        case kSetHostInfo:
            return input.PointerValue != nullptr ? Ok() : Fail();
        case kConnect:
        case kDisconnect:
        case kSetSampleRate:
            return Ok();
        default:
            return Global(code, input);
    }
}

}  // namespace

FFGL_EXPORT FFMixed FFGL_CALL plugMain(uint32_t code, FFMixed input, void* instanceID) {
    if (instanceID == nullptr) return Global(code, input);
    Instance* in = Find(instanceID);
    if (in == nullptr) return Fail();
    return OnInstance(code, input, in);
}

FFGL_EXPORT void FFGL_CALL SetLogCallback(LogFn) {}
