// A guest that behaves the way plugins built on the public FFGL SDK behave (written here from
// what hosts meet of them, nothing copied): it takes every pointer a host passes as valid and
// every value as in range, and at the end of a call it resets the bindings it touched to the
// defaults (unit 0 active, texture 0, program 0, vertex array 0) instead of restoring what the
// host had. A host that keeps to the contract never notices; the validator's out-of-contract
// probes crash it or get wrong answers, and must report those as robustness findings only.
//
// Where such a plugin's behaviour would be undefined (an index past the end of a list), this one
// answers in a defined but wrong way a host can see: a label that runs on for 300 characters,
// the tint of a style past the end of its table (negative), success for an index it does not
// have. Where such a plugin would follow a NULL or dangling pointer, this one writes through NULL.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "abi/ffgl_abi.h"
#include "guest_gl.h"

namespace {

using namespace ffgl;

// What following a NULL or dangling pointer does.
[[noreturn]] void Crash() {
    volatile int* nowhere = nullptr;
    *nowhere = 1;
    __builtin_trap();
}

template <typename T>
T& Deref(T* p) {
    if (p == nullptr) Crash();
    return *p;
}

// What lies past the end of a list: characters, and a terminator only after 300 of them.
const std::string kPastTheEnd(300, '?');

constexpr uint32_t kParams = 3;
const char* const kNames[kParams] = {"Brightness", "Style", "Caption"};
const uint32_t kTypes[kParams] = {kParamStandard, kParamOption, kParamText};
const char* const kStyles[3] = {"Warm", "Cool", "Grey"};
// The tints of the three styles, then what the memory after them holds.
const float kTints[8][3] = {{1.0f, 0.85f, 0.7f},   {0.7f, 0.85f, 1.0f},   {0.8f, 0.8f, 0.8f},
                            {-1.0f, -2.0f, -3.0f}, {-1.0f, -2.0f, -3.0f}, {-1.0f, -2.0f, -3.0f},
                            {-1.0f, -2.0f, -3.0f}, {-1.0f, -2.0f, -3.0f}};

PluginInfo MakeInfo() {
    PluginInfo info{};
    info.apiMajorVersion = 2;
    info.apiMinorVersion = 1;
    std::memcpy(info.pluginUniqueId, "TSDK", 4);
    std::strncpy(info.pluginName, "SDK Like", sizeof info.pluginName);
    info.pluginType = kTypeEffect;
    return info;
}
const PluginInfo gInfo = MakeInfo();
const PluginExtendedInfo gExtended{1, 0, "validator test plugin: SDK-like habits", "", 0, nullptr};

constexpr const char* kFragment = R"(#version 410 core
in vec2 uv;
out vec4 colour;
uniform sampler2D inputTexture;
uniform vec2 maxUV;
uniform vec3 tint;
void main() {
    vec4 c = texture(inputTexture, uv * maxUV);
    colour = vec4(c.rgb * tint, c.a);
}
)";

struct Instance {
    std::atomic<float> brightness{0.5f};
    std::atomic<float> style{0.0f};
    std::atomic<float> bpm{120.0f};
    std::string caption;
    double time = 0;
    Viewport viewport{};
    GLuint program = 0, vao = 0;
    GLint locMaxUV = -1, locTint = -1, locInput = -1;
    char display[64] = {};
};

std::mutex gMutex;
std::vector<Instance*> gLive;

// The id is taken for the plugin's own object: one that is not (stale, foreign) is followed
// into memory that is no instance.
Instance& Resolve(void* id) {
    std::lock_guard<std::mutex> lock(gMutex);
    auto it = std::find(gLive.begin(), gLive.end(), static_cast<Instance*>(id));
    if (it == gLive.end()) Crash();
    return **it;
}

FFMixed Ok() {
    return MixedUInt(kSuccess);
}

FFMixed Instantiate(const Viewport* vp) {
    auto* in = new Instance;
    in->viewport = Deref(vp);
    in->program = guest::BuildProgram(kFragment);
    if (in->program == 0) {
        delete in;
        return MixedFailure();
    }
    in->locMaxUV = glGetUniformLocation(in->program, "maxUV");
    in->locTint = glGetUniformLocation(in->program, "tint");
    in->locInput = glGetUniformLocation(in->program, "inputTexture");
    glGenVertexArrays(1, &in->vao);
    std::lock_guard<std::mutex> lock(gMutex);
    gLive.push_back(in);
    return MixedPtr(in);
}

FFMixed Deinstantiate(Instance& in) {
    {
        std::lock_guard<std::mutex> lock(gMutex);
        gLive.erase(std::remove(gLive.begin(), gLive.end(), &in), gLive.end());
    }
    glDeleteProgram(in.program);
    glDeleteVertexArrays(1, &in.vao);
    delete &in;
    return Ok();
}

// The style's row of the tint table; a value that is no style reads past the three rows.
int StyleRow(float style) {
    if (!(style >= 0.0f) || style >= 8.0f) return 7;
    return static_cast<int>(style);
}

FFMixed Process(Instance& in, const ProcessOpenGLStruct* record) {
    const ProcessOpenGLStruct& frame = Deref(record);
    if (frame.numInputTextures < 1) return MixedFailure();
    const TextureStruct& input = Deref(Deref(frame.inputTextures));
    glBindFramebuffer(GL_FRAMEBUFFER, frame.hostFbo);
    glUseProgram(in.program);
    const float* tint = kTints[StyleRow(in.style)];
    const float b = in.brightness;
    glUniform3f(in.locTint, tint[0] * b, tint[1] * b, tint[2] * b);
    glUniform2f(
        in.locMaxUV,
        static_cast<float>(input.width) / static_cast<float>(std::max(1u, input.hardwareWidth)),
        static_cast<float>(input.height) / static_cast<float>(std::max(1u, input.hardwareHeight)));
    glUniform1i(in.locInput, 0);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, input.handle);
    glBindVertexArray(in.vao);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    // Back to the defaults, whatever the host had.
    glBindVertexArray(0);
    glBindTexture(GL_TEXTURE_2D, 0);
    glActiveTexture(GL_TEXTURE0);
    glUseProgram(0);
    return Ok();
}

FFMixed CopyName(uint32_t param, GetStringStruct& q) {
    if (q.stringBuffer.maxToWrite == 0) return MixedFailure();
    const char* text = param < kParams ? kNames[param] : kPastTheEnd.c_str();
    const size_t n = std::min<size_t>(std::strlen(text), q.stringBuffer.maxToWrite);
    std::memcpy(&Deref(q.stringBuffer.address), text, n);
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
            return MixedUInt(kParams);
        case kGetParameterName:
            return MixedPtr(index < kParams ? kNames[index] : kPastTheEnd.c_str());
        case kGetParameterDefault:
            if (index == 2) return MixedPtr("");
            return MixedFloat(index == 0 ? 0.5f : 0.0f);
        case kGetParameterType:
            return MixedUInt(index < kParams ? kTypes[index] : kParamBoolean);
        case kGetNumElements:
            return MixedUInt(index == 1 ? 3 : 0);
        case kGetParameterUsage:
            return MixedUInt(0);
        case kGetParameterVisibility:
            return MixedUInt(kTrue);
        case kGetElementName: {
            const GetElementStruct& q =
                Deref(static_cast<const GetElementStruct*>(input.PointerValue));
            return MixedPtr(q.parameterNumber == 1 && q.elementNumber < 3 ? kStyles[q.elementNumber]
                                                                          : kPastTheEnd.c_str());
        }
        case kGetElementValue: {
            const GetElementStruct& q =
                Deref(static_cast<const GetElementStruct*>(input.PointerValue));
            return MixedFloat(static_cast<float>(q.elementNumber));
        }
        case kGetRange: {
            RangeStruct& q = Deref(static_cast<RangeStruct*>(input.PointerValue));
            q.min = 0.0f;
            q.max = q.parameterNumber == 1 ? 2.0f : 1.0f;
            return Ok();
        }
        case kGetParameterGroup: {
            GetStringStruct& q = Deref(static_cast<GetStringStruct*>(input.PointerValue));
            return q.stringBuffer.maxToWrite == 0 ? MixedFailure() : Ok();
        }
        case kGetParameterDisplayName: {
            GetStringStruct& q = Deref(static_cast<GetStringStruct*>(input.PointerValue));
            return CopyName(q.parameterNumber, q);
        }
        case kGetPluginCaps:
            return MixedUInt(index == kCapSetTime || index == kCapMinInputFrames ||
                                     index == kCapMaxInputFrames
                                 ? 1
                                 : 0);
        case kGetPluginShortName:
            return MixedPtr(nullptr);
        case kInstantiateGL:
            return Instantiate(static_cast<const Viewport*>(input.PointerValue));
        default:
            return MixedFailure();
    }
}

FFMixed OnInstance(uint32_t code, FFMixed input, Instance& in) {
    const uint32_t index = input.UIntValue;
    switch (code) {
        case kSetParameter: {
            const SetParameterStruct& s =
                Deref(static_cast<const SetParameterStruct*>(input.PointerValue));
            const float v = BitsFloat(s.newParameterValue.UIntValue);
            if (s.parameterNumber == 0) in.brightness = v;
            if (s.parameterNumber == 1) in.style = v;
            if (s.parameterNumber == 2) {
                in.caption = &Deref(static_cast<const char*>(s.newParameterValue.PointerValue));
            }
            return Ok();
        }
        case kGetParameter:
            if (index == 2) return MixedPtr(in.caption.c_str());
            return MixedFloat(index == 0 ? in.brightness.load() : index == 1 ? in.style.load() : 0);
        case kGetParameterDisplay:
            if (index >= kParams) return MixedPtr(kPastTheEnd.c_str());
            if (index == 2) {
                std::snprintf(in.display, sizeof in.display, "%s", in.caption.c_str());
            } else if (index == 1) {
                std::snprintf(in.display, sizeof in.display, "%s",
                              StyleRow(in.style) < 3 ? kStyles[StyleRow(in.style)] : "?");
            } else {
                std::snprintf(in.display, sizeof in.display, "%.2f",
                              static_cast<double>(in.brightness.load()));
            }
            return MixedPtr(in.display);
        case kGetInputStatus:
            return MixedUInt(index == 0 ? 1 : 0);
        case kProcessOpenGL:
            return Process(in, static_cast<const ProcessOpenGLStruct*>(input.PointerValue));
        case kDeinstantiateGL:
            return Deinstantiate(in);
        case kResize:
            in.viewport = Deref(static_cast<const Viewport*>(input.PointerValue));
            return Ok();
        case kSetTime:
            in.time = Deref(static_cast<const double*>(input.PointerValue));
            return Ok();
        case kSetBeatInfo:
            in.bpm = Deref(static_cast<const BeatInfo*>(input.PointerValue)).bpm;
            return Ok();
        case kSetHostInfo:
            Deref(static_cast<const HostInfo*>(input.PointerValue));
            return Ok();
        case kGetParameterEvents:
            Deref(static_cast<ParamEventsStruct*>(input.PointerValue)).numEvents = 0;
            return Ok();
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
    return OnInstance(code, input, Resolve(instanceID));
}

FFGL_EXPORT void FFGL_CALL SetLogCallback(LogFn) {}
