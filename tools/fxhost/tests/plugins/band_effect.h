// The skeleton of fxhost's small time test plugins, written straight against the binary
// interface (no SDK): an FFGL 2.1 effect that draws its frame as vertical bands of flat
// colour (scissored clears), each band a value the plugin computed, so that a test reads what
// the plugin saw from the pixels. The including file defines the plugin record, the parameter
// table and BandColours(); this file answers every other call.
#pragma once

// Answers the calls a host makes to an effect plugin and paints its frame. The exported plugMain
// hands each call to Main, which picks the answer by code number. Questions about the plugin and
// its parameters are answered from kInfo and kParams and need no instance. Instantiation allocates
// an Instance, whose pointer must come back as the id of later calls until deinstantiation deletes
// it. In between, the setters store time, beat data and buffer elements in its State, and a
// process call passes that State to BandColours and clears one strip per colour.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>

#include <array>
#include <cstdint>
#include <cstring>

#include "abi/ffgl_abi.h"

namespace band {

using namespace ffgl;

// The defaults make opaque black, so a band that BandColours leaves untouched still gets a
// definite colour.
struct Colour {
    float r = 0, g = 0, b = 0, a = 1;
};

// What one instance received from the host.
struct State {
    double time = 0;  // code 20, as sent
    float bpm = 0, barPhase = 0;
    // Zero tells that no beat data has come, which barPhase cannot show because it also starts at
    // 0.
    uint32_t beats = 0;  // how many code 38 calls arrived
    std::array<float, 16> buffer{};
};

// Defined by the including file.
extern const PluginInfo kInfo;
struct Param {
    const char* name;
    uint32_t type;
    uint32_t elements;  // buffers: their size
};
// Declaring these extern gives them external linkage, which a const at namespace scope lacks by
// itself. The array's length is unknown here, so kParamCount must match it: the index checks in
// Main rely on that count.
extern const Param kParams[];
extern const uint32_t kParamCount;
// Fills `bands` (kBands of them) for a frame.
inline constexpr int kBands = 8;
void BandColours(const State& state, Colour (&bands)[kBands]);

inline void Draw(const State& state, uint32_t width, uint32_t height) {
    Colour bands[kBands];
    BandColours(state, bands);
    GLint box[4];
    glGetIntegerv(GL_SCISSOR_BOX, box);
    // glClear ignores the viewport but obeys the scissor box, so the box is what confines each
    // clear to its band.
    glEnable(GL_SCISSOR_TEST);
    for (int i = 0; i < kBands; ++i) {
        // A band's x1 is the next band's x0, so rounding leaves no gap. At width 100, band 0
        // covers 0 to 12, band 1 covers 12 to 25, and the last ends at 100.
        const auto x0 = static_cast<GLint>(width * i / kBands);
        const auto x1 = static_cast<GLint>(width * (i + 1) / kBands);
        glScissor(x0, 0, x1 - x0, static_cast<GLsizei>(height));
        glClearColor(bands[i].r, bands[i].g, bands[i].b, bands[i].a);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    // The box goes back to what was read above, while the scissor test and the clear colour are
    // set to GL's defaults whatever they were before.
    glDisable(GL_SCISSOR_TEST);
    glScissor(box[0], box[1], box[2], box[3]);
    glClearColor(0, 0, 0, 0);
}

struct Instance {
    State state;
    uint32_t width = 0, height = 0;
};

inline FFMixed Fail() {
    return MixedUInt(kFailure);
}

// Works in two passes. The first switch takes the codes that need no instance and leaves the rest
// to the second, which is reached only with a non-null id. An unknown code fails either way.
inline FFMixed Main(uint32_t code, FFMixed input, void* id) {
    auto* inst = static_cast<Instance*>(id);
    switch (code) {
        case kGetInfo:
            return MixedPtr(&kInfo);
        case kGetExtendedInfo: {
            // Static, because the host receives a pointer to it that must stay valid after the
            // return.
            static const PluginExtendedInfo extended{1, 0, "fxhost test plugin", "", 0, nullptr};
            return MixedPtr(&extended);
        }
        case kInitialise:
        case kDeinitialise:
            return MixedUInt(kSuccess);
        case kGetNumParameters:
            return MixedUInt(kParamCount);
        case kGetParameterName:
            return input.UIntValue < kParamCount ? MixedPtr(kParams[input.UIntValue].name) : Fail();
        case kGetParameterType:
            return input.UIntValue < kParamCount ? MixedUInt(kParams[input.UIntValue].type)
                                                 : Fail();
        case kGetParameterDefault:
            return input.UIntValue < kParamCount ? MixedFloat(0.0f) : Fail();
        case kGetNumElements:
            return input.UIntValue < kParamCount && kParams[input.UIntValue].elements > 0
                       ? MixedUInt(kParams[input.UIntValue].elements)
                       : Fail();
        case kGetParameterUsage:
            return input.UIntValue < kParamCount
                       ? MixedUInt(kParams[input.UIntValue].type == kParamBuffer ? 1u : 0u)
                       : Fail();
        case kGetRange: {
            auto* range = static_cast<RangeStruct*>(input.PointerValue);
            if (range == nullptr || range->parameterNumber >= kParamCount) return Fail();
            range->min = 0.0f;
            range->max = 1.0f;
            return MixedUInt(kSuccess);
        }
        case kGetParameterVisibility:
            return MixedUInt(input.UIntValue < kParamCount ? 1u : kFailure);
        case kGetPluginCaps:
            switch (input.UIntValue) {
                case kCapSetTime:
                    return MixedUInt(1);
                case kCapMinInputFrames:
                    return MixedUInt(0);
                case kCapMaxInputFrames:
                    return MixedUInt(1);
                default:
                    return MixedUInt(0);
            }
        case kInstantiateGL: {
            const auto* vp = static_cast<const Viewport*>(input.PointerValue);
            if (vp == nullptr) return Fail();
            // Allocated only once the viewport is known to be there. The host holds the sole
            // pointer, so it is freed only by kDeinstantiateGL.
            auto* made = new Instance;
            made->width = vp->width;
            made->height = vp->height;
            return MixedPtr(made);
        }
        default:
            break;
    }
    if (inst == nullptr) return Fail();
    switch (code) {
        case kDeinstantiateGL:
            delete inst;
            return MixedUInt(kSuccess);
        case kSetTime:
            if (input.PointerValue == nullptr) return Fail();
            // Copying bytes makes no demand on the alignment of the host's pointer.
            std::memcpy(&inst->state.time, input.PointerValue, sizeof(double));
            return MixedUInt(kSuccess);
        case kSetBeatInfo: {
            const auto* beat = static_cast<const BeatInfo*>(input.PointerValue);
            if (beat == nullptr) return Fail();
            inst->state.bpm = beat->bpm;
            inst->state.barPhase = beat->barPhase;
            ++inst->state.beats;
            return MixedUInt(kSuccess);
        }
        case kSetElementValue: {
            const auto* set = static_cast<const SetElementValueStruct*>(input.PointerValue);
            // The order matters: parameterNumber is checked before it indexes kParams. The element
            // must then fit both the declared size and the 16 floats of State, so a parameter with
            // 0 elements refuses every write.
            if (set == nullptr || set->parameterNumber >= kParamCount ||
                set->elementNumber >= kParams[set->parameterNumber].elements ||
                set->elementNumber >= inst->state.buffer.size()) {
                return Fail();
            }
            inst->state.buffer[set->elementNumber] = BitsFloat(set->newParameterValue.UIntValue);
            return MixedUInt(kSuccess);
        }
        case kSetParameter:
            return MixedUInt(kSuccess);
        case kGetParameter:
            return MixedFloat(0.0f);
        case kResize: {
            const auto* vp = static_cast<const Viewport*>(input.PointerValue);
            if (vp == nullptr) return Fail();
            inst->width = vp->width;
            inst->height = vp->height;
            return MixedUInt(kSuccess);
        }
        case kSetHostInfo:
        case kSetSampleRate:
        case kConnect:
        case kDisconnect:
            return MixedUInt(kSuccess);
        case kProcessOpenGL:
            // The pointer is only tested for null; drawing goes to whichever framebuffer is bound.
            if (input.PointerValue == nullptr) return Fail();
            Draw(inst->state, inst->width, inst->height);
            return MixedUInt(kSuccess);
        default:
            return Fail();
    }
}

}  // namespace band

// Use it once per plugin, at global scope after namespace band is closed. The default visibility
// keeps plugMain exported even in a build that hides symbols.
#define FX_BAND_EFFECT_EXPORTS                                                \
    extern "C" __attribute__((visibility("default"))) ffgl::FFMixed plugMain( \
        uint32_t code, ffgl::FFMixed input, void* instance) {                 \
        return band::Main(code, input, instance);                             \
    }
