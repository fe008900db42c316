// A tiny FFGL 2.1 effect written straight against the binary interface that misbehaves in one
// way, chosen when it is built (FX_MISBEHAVE), for the tests of what fxhost says about it:
//   1 crashes in its 3rd processed frame (a write through a NULL pointer),
//   2 never returns from its 2nd processed frame,
//   3 gets its GL entry points from a loader it never initialises, as a plugin that skips
//     glewInit: its first GL call, in instantiate GL, calls a NULL function pointer,
//   4 crashes when asked for its parameter's name,
//   5 looks an entry point up through glXGetProcAddressARB (as GLEW does), then calls a pointer
//     it never filled in: a call to address 0 in a plugin whose loader did run (Linux only),
//   6 never returns when asked for its parameter's name,
//   7 overflows its stack when asked for its parameter's name (endless recursion),
//   8 throws a C++ exception when asked for its parameter's name and catches it itself: no
//     fault at all, which the host must not take for one.
// Otherwise it draws nothing (the host's cleared output is its picture). It links no GL and
// builds for Linux and Windows.
#if !defined(_WIN32)
#include <dlfcn.h>
#endif

#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "abi/ffgl_abi.h"

#ifndef FX_MISBEHAVE
#define FX_MISBEHAVE 1
#endif
#ifndef FX_MISBEHAVE_ID
#define FX_MISBEHAVE_ID "TMB0"
#endif

namespace {

using namespace ffgl;

PluginInfo MakeInfo() {
    PluginInfo info{};
    info.apiMajorVersion = 2;
    info.apiMinorVersion = 1;
    std::memcpy(info.pluginUniqueId, FX_MISBEHAVE_ID, 4);
    std::strncpy(info.pluginName, "Misbehaving", sizeof info.pluginName);
    info.pluginType = kTypeEffect;
    return info;
}
const PluginInfo gInfo = MakeInfo();
const PluginExtendedInfo gExtended{1, 0, "fxhost test plugin that misbehaves", "", 0, nullptr};

// What a GL loader fills in once it runs: glGenFramebuffers's pointer. Never filled in here.
using GenFramebuffersFn = void (*)(int, unsigned*);
GenFramebuffersFn volatile gGenFramebuffers = nullptr;
int* volatile gNowhere = nullptr;

struct Instance {
    unsigned frames = 0;
    unsigned fbo = 0;
};

// Never true: the compiler cannot prove the recursion endless, nor fold it into a loop.
volatile bool gBottom = false;
int Recurse(int depth) {
    volatile char frame[4096];
    frame[0] = static_cast<char>(depth);
    if (gBottom) return frame[0];
    return Recurse(depth + 1) + frame[0];
}

int ThrowAndCatch() {
    try {
        throw std::runtime_error("handled inside the plugin");
    } catch (const std::runtime_error&) {
        return 1;
    }
}

[[noreturn]] void Hang() {
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

FFMixed Ok() {
    return MixedUInt(kSuccess);
}

FFMixed Process(Instance* in) {
    ++in->frames;
    if (FX_MISBEHAVE == 1 && in->frames == 3) *gNowhere = 1;
    if (FX_MISBEHAVE == 2 && in->frames == 2) Hang();
    return Ok();
}

FFMixed Instantiate(const Viewport* vp) {
    if (vp == nullptr) return MixedFailure();
    auto* in = new Instance;
#if !defined(_WIN32)
    if (FX_MISBEHAVE == 5) {
        using GetProc = void* (*)(const unsigned char*);
        if (auto get = reinterpret_cast<GetProc>(dlsym(RTLD_DEFAULT, "glXGetProcAddressARB"))) {
            get(reinterpret_cast<const unsigned char*>("glNoSuchEntryPoint"));
        }
    }
#endif
    if (FX_MISBEHAVE == 3 || FX_MISBEHAVE == 5) gGenFramebuffers(1, &in->fbo);
    return MixedPtr(in);
}

FFMixed Global(uint32_t code, FFMixed input) {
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
            if (FX_MISBEHAVE == 4) *gNowhere = 4;
            if (FX_MISBEHAVE == 6) Hang();
            if (FX_MISBEHAVE == 7) Recurse(0);
            if (FX_MISBEHAVE == 8 && ThrowAndCatch() != 1) return MixedFailure();
            return input.UIntValue == 0 ? MixedPtr("Level") : MixedFailure();
        case kGetParameterType:
            return input.UIntValue == 0 ? MixedUInt(kParamStandard) : MixedFailure();
        case kGetParameterDefault:
            return input.UIntValue == 0 ? MixedFloat(0.0f) : MixedFailure();
        case kGetPluginCaps:
            switch (input.UIntValue) {
                case kCapMinInputFrames:
                case kCapMaxInputFrames:
                    return MixedUInt(1);
                default:
                    return MixedUInt(0);
            }
        case kInstantiateGL:
            return Instantiate(static_cast<const Viewport*>(input.PointerValue));
        default:
            return MixedFailure();
    }
}

FFMixed OnInstance(uint32_t code, FFMixed input, Instance* in) {
    switch (code) {
        case kProcessOpenGL:
            return input.PointerValue != nullptr ? Process(in) : MixedFailure();
        case kDeinstantiateGL:
            delete in;
            return Ok();
        case kGetInputStatus:
            return input.UIntValue == 0 ? MixedUInt(1) : MixedFailure();
        case kSetTime:
        case kSetBeatInfo:
        case kSetHostInfo:
        case kResize:
            return input.PointerValue != nullptr ? Ok() : MixedFailure();
        case kConnect:
        case kDisconnect:
        case kSetSampleRate:
        case kSetParameter:
            return Ok();
        case kGetParameter:
            return MixedFloat(0.0f);
        default:
            return Global(code, input);
    }
}

}  // namespace

FFGL_EXPORT FFMixed FFGL_CALL plugMain(uint32_t code, FFMixed input, void* instance) {
    if (instance == nullptr || code == kInstantiateGL) return Global(code, input);
    return OnInstance(code, input, static_cast<Instance*>(instance));
}
