// Careful guests (every pointer checked, every id looked up, every binding restored) that differ
// in what a host must not hold against them. Built once per FX_VARIANT:
//   1 a source of API 2.1 drawing straight colour (rgb above alpha), as such sources do;
//   2 the same colours from an effect, which must draw premultiplied colour: wrong;
//   3 a mixer that needs both its inputs and fails a frame that has fewer;
//   4 an effect that stores its "Gain" in steps of 0.1 (0.578 reads back as 0.6);
//   5 an effect whose "Gain" drifts: each value it is sent is stored halfway to 0.5, so the
//     value read back, sent again, reads back another: wrong.
//   6 the colours of 1 from a source of API 2.3, which must draw premultiplied colour: wrong;
//   7 a source of API 2.2 (straight colour) drawing red above 1: wrong.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "abi/ffgl_abi.h"
#include "guest_gl.h"

#ifndef FX_VARIANT
#define FX_VARIANT 1
#endif

namespace {

using namespace ffgl;

constexpr bool kSource = FX_VARIANT == 1 || FX_VARIANT == 6 || FX_VARIANT == 7;
constexpr bool kStraightColour = kSource || FX_VARIANT == 2;
constexpr uint32_t kType = kSource ? kTypeSource : FX_VARIANT == 3 ? kTypeMixer : kTypeEffect;
constexpr uint32_t kApiMinor = FX_VARIANT == 6 ? 3 : FX_VARIANT == 7 ? 2 : 1;
constexpr uint32_t kInputs = kSource ? 0 : FX_VARIANT == 3 ? 2 : 1;
const char kIds[8][5] = {"", "TCS1", "TCE2", "TCM3", "TCG4", "TCD5", "TCS6", "TCS7"};
constexpr const char* kId = kIds[FX_VARIANT];
// The one parameter: the straight colour's alpha, the mixer's balance, or the effect's gain.
constexpr const char* kParamName = kStraightColour ? "Opacity" : FX_VARIANT == 3 ? "Mix" : "Gain";
constexpr float kDefault = kStraightColour ? 0.4f : FX_VARIANT == 3 ? 0.5f : 1.0f;

PluginInfo MakeInfo() {
    PluginInfo info{};
    info.apiMajorVersion = 2;
    info.apiMinorVersion = kApiMinor;
    std::memcpy(info.pluginUniqueId, kId, 4);
    std::strncpy(info.pluginName, "Convention", sizeof info.pluginName);
    info.pluginType = kType;
    return info;
}
const PluginInfo gInfo = MakeInfo();
const PluginExtendedInfo gExtended{1,  0, "validator test plugin: colour and value conventions",
                                   "", 0, nullptr};

// Straight (0.8, 0.6, 0.2) at the opacity: exact in 8 bits (204, 153, 51, 102 by default).
constexpr const char* kFragment = R"(#version 410 core
in vec2 uv;
out vec4 colour;
uniform sampler2D first;
uniform sampler2D second;
uniform vec4 maxUV;
uniform float value;
uniform int variant;
void main() {
    if (variant <= 2 || variant == 6) {
        colour = vec4(0.8, 0.6, 0.2, value);
    } else if (variant == 7) {
        colour = vec4(1.25, 0.6, 0.2, value);
    } else if (variant == 3) {
        colour = mix(texture(first, uv * maxUV.xy), texture(second, uv * maxUV.zw), value);
    } else {
        colour = texture(first, uv * maxUV.xy) * value;
    }
}
)";

struct Instance {
    float value = kDefault;
    GLuint program = 0, vao = 0;
    char display[32] = {};
};

std::mutex gMutex;
std::vector<Instance*> gLive;

Instance* Find(void* id) {
    std::lock_guard<std::mutex> lock(gMutex);
    auto it = std::find(gLive.begin(), gLive.end(), static_cast<Instance*>(id));
    return it == gLive.end() ? nullptr : *it;
}

FFMixed Ok() {
    return MixedUInt(kSuccess);
}

// The value as the plugin keeps it: in 0..1, and for the stepped gain on a step of 0.1.
float Stored(float v) {
    if (!(v >= 0.0f)) return 0.0f;
    v = std::min(v, 1.0f);
    if (FX_VARIANT == 4) v = std::round(v * 10.0f) / 10.0f;
    if (FX_VARIANT == 5) v = 0.25f + v * 0.5f;
    return v;
}

bool Usable(const TextureStruct* t) {
    if (t == nullptr || t->width == 0 || t->height == 0 || t->hardwareWidth < t->width ||
        t->hardwareHeight < t->height) {
        return false;
    }
    GLint maxSize = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    return t->hardwareWidth <= static_cast<uint32_t>(maxSize) &&
           t->hardwareHeight <= static_cast<uint32_t>(maxSize) && glIsTexture(t->handle) == GL_TRUE;
}

FFMixed Process(Instance& in, const ProcessOpenGLStruct* frame) {
    if (frame == nullptr) return MixedFailure();
    if (kInputs > 0 && (frame->numInputTextures < kInputs || frame->inputTextures == nullptr)) {
        return MixedFailure();
    }
    const TextureStruct* inputs[2] = {nullptr, nullptr};
    for (uint32_t i = 0; i < kInputs; ++i) {
        inputs[i] = frame->inputTextures[i];
        if (!Usable(inputs[i])) return MixedFailure();
    }
    GLint program = 0, vao = 0, active = 0, bound[2] = {0, 0};
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vao);
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    glUseProgram(in.program);
    float maxUV[4] = {1, 1, 1, 1};
    for (uint32_t i = 0; i < kInputs; ++i) {
        maxUV[i * 2] = static_cast<float>(inputs[i]->width) / inputs[i]->hardwareWidth;
        maxUV[i * 2 + 1] = static_cast<float>(inputs[i]->height) / inputs[i]->hardwareHeight;
        glActiveTexture(GL_TEXTURE0 + i);
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound[i]);
        glBindTexture(GL_TEXTURE_2D, inputs[i]->handle);
    }
    glUniform4fv(glGetUniformLocation(in.program, "maxUV"), 1, maxUV);
    glUniform1f(glGetUniformLocation(in.program, "value"), in.value);
    glUniform1i(glGetUniformLocation(in.program, "variant"), FX_VARIANT);
    glUniform1i(glGetUniformLocation(in.program, "first"), 0);
    glUniform1i(glGetUniformLocation(in.program, "second"), 1);
    glBindVertexArray(in.vao);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glBindVertexArray(static_cast<GLuint>(vao));
    for (uint32_t i = kInputs; i-- > 0;) {
        glActiveTexture(GL_TEXTURE0 + i);
        glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bound[i]));
    }
    glActiveTexture(static_cast<GLenum>(active));
    glUseProgram(static_cast<GLuint>(program));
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
            return index == 0 ? MixedPtr(kParamName) : MixedFailure();
        case kGetParameterDefault:
            return index == 0 ? MixedFloat(kDefault) : MixedFailure();
        case kGetParameterType:
            return index == 0 ? MixedUInt(kParamStandard) : MixedFailure();
        case kGetNumElements:
        case kGetParameterUsage:
            return index == 0 ? MixedUInt(0) : MixedFailure();
        case kGetParameterVisibility:
            return index == 0 ? MixedUInt(kTrue) : MixedFailure();
        case kGetRange: {
            auto* q = static_cast<RangeStruct*>(input.PointerValue);
            if (q == nullptr || q->parameterNumber != 0) return MixedFailure();
            q->min = 0.0f;
            q->max = 1.0f;
            return Ok();
        }
        case kGetParameterGroup:
        case kGetParameterDisplayName: {
            const auto* q = static_cast<const GetStringStruct*>(input.PointerValue);
            if (q == nullptr || q->parameterNumber != 0 || q->stringBuffer.address == nullptr ||
                q->stringBuffer.maxToWrite == 0) {
                return MixedFailure();
            }
            const char* text = code == kGetParameterGroup ? "" : kParamName;
            std::memcpy(q->stringBuffer.address, text,
                        std::min<size_t>(std::strlen(text), q->stringBuffer.maxToWrite));
            return Ok();
        }
        case kGetPluginCaps:
            switch (index) {
                case kCapSetTime:
                    return MixedUInt(1);
                case kCapMinInputFrames:
                case kCapMaxInputFrames:
                    return MixedUInt(kInputs);
                default:
                    return MixedUInt(0);
            }
        case kGetPluginShortName:
            return MixedPtr(nullptr);
        case kInstantiateGL: {
            if (input.PointerValue == nullptr) return MixedFailure();
            auto* in = new Instance;
            in->program = guest::BuildProgram(kFragment);
            if (in->program == 0) {
                delete in;
                return MixedFailure();
            }
            glGenVertexArrays(1, &in->vao);
            std::lock_guard<std::mutex> lock(gMutex);
            gLive.push_back(in);
            return MixedPtr(in);
        }
        default:
            return MixedFailure();
    }
}

FFMixed OnInstance(uint32_t code, FFMixed input, Instance& in) {
    const uint32_t index = input.UIntValue;
    switch (code) {
        case kSetParameter: {
            const auto* s = static_cast<const SetParameterStruct*>(input.PointerValue);
            if (s == nullptr || s->parameterNumber != 0) return MixedFailure();
            in.value = Stored(BitsFloat(s->newParameterValue.UIntValue));
            return Ok();
        }
        case kGetParameter:
            return index == 0 ? MixedFloat(in.value) : MixedFailure();
        case kGetParameterDisplay:
            if (index != 0) return MixedFailure();
            std::snprintf(in.display, sizeof in.display, "%.2f", static_cast<double>(in.value));
            return MixedPtr(in.display);
        case kGetInputStatus:
            return index < kInputs ? MixedUInt(1) : MixedFailure();
        case kProcessOpenGL:
            return Process(in, static_cast<const ProcessOpenGLStruct*>(input.PointerValue));
        case kDeinstantiateGL: {
            {
                std::lock_guard<std::mutex> lock(gMutex);
                gLive.erase(std::remove(gLive.begin(), gLive.end(), &in), gLive.end());
            }
            glDeleteProgram(in.program);
            glDeleteVertexArrays(1, &in.vao);
            delete &in;
            return Ok();
        }
        case kResize:
        case kSetTime:
        case kSetBeatInfo:
        case kSetHostInfo:
            return input.PointerValue != nullptr ? Ok() : MixedFailure();
        case kGetParameterEvents: {
            auto* e = static_cast<ParamEventsStruct*>(input.PointerValue);
            if (e == nullptr) return MixedFailure();
            e->numEvents = 0;
            return Ok();
        }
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
    if (in == nullptr) return MixedFailure();
    return OnInstance(code, input, *in);
}

FFGL_EXPORT void FFGL_CALL SetLogCallback(LogFn) {}
