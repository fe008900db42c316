// A small FFGL 2.1 effect (Linux) that keeps GL state the way plugins built on the public SDK do:
// it trusts every frame record, binds the framebuffer the record names (0 included: the host's
// window) and, once drawn, resets the bindings it touched to the defaults (unit 0 active,
// texture 0, program 0, vertex array 0) instead of restoring what the host had. Handed default
// state, it hands default state back: a host may rely on it.
// With FX_GUEST_FAULT=1 it writes colour above alpha (not premultiplied) whenever it draws into
// framebuffer 0, so that a test can show that what a plugin draws into the host's window is
// judged (an 8-bit window keeps that fault, where it would turn NaN or negative colour to 0).
// With FX_GUEST_FAULT=2 it starts a helper thread when the library is loaded and never stops it:
// once a host unloads the library (a folder scan does), the thread runs code that is gone.
// With FX_GUEST_FAULT=3 it pulses its picture by the host's time, sent to GL as a 32-bit float:
// the uninitialised time the most widely used host sends on the first frames (about -6.3e66)
// becomes an infinity there, and the picture NaN.
// With FX_GUEST_FAULT=4 its parameter events (46) name a parameter it does not have.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "abi/ffgl_abi.h"

#ifndef FX_GUEST_FAULT
#define FX_GUEST_FAULT 0
#endif

namespace {

using namespace ffgl;

PluginInfo MakeInfo() {
    PluginInfo info{};
    info.apiMajorVersion = 2;
    info.apiMinorVersion = 1;
    const char id[] = {'T', 'R', 'G', static_cast<char>('0' + FX_GUEST_FAULT)};
    std::memcpy(info.pluginUniqueId, id, 4);
    std::strncpy(info.pluginName, "Resetting Guest", sizeof info.pluginName);
    info.pluginType = kTypeEffect;
    return info;
}
const PluginInfo gInfo = MakeInfo();
const PluginExtendedInfo gExtended{1, 0, "validator test plugin", "", 0, nullptr};

constexpr const char* kVertex = R"(#version 410 core
out vec2 uv;
void main() {
    vec2 p = vec2((gl_VertexID << 1) & 2, gl_VertexID & 2);
    uv = p;
    gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
}
)";

constexpr const char* kFragment = R"(#version 410 core
in vec2 uv;
out vec4 colour;
uniform sampler2D inputTexture;
uniform vec2 maxUV;
uniform float gain;
uniform int poison;
uniform int pulse;
uniform float time;
void main() {
    colour = texture(inputTexture, uv * maxUV) * clamp(gain, 0.0, 1.0);
    if (pulse != 0) colour *= 0.75 + 0.25 * sin(time);
    if (poison != 0) colour = vec4(1.0, 1.0, 1.0, 0.25);
}
)";

#if FX_GUEST_FAULT == 2
// The fault under test: a thread of the library's own that outlives the library.
struct Helper {
    Helper() {
        std::thread([] {
            for (;;) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }).detach();
    }
} gHelper;
#endif

struct Instance {
    float gain = 1.0f;
    float time = 0.0f;
    GLuint program = 0, vao = 0;
    GLint locMaxUV = -1, locGain = -1, locPoison = -1, locInput = -1, locPulse = -1, locTime = -1;
    char display[32] = {};
};

std::mutex gMutex;
std::vector<Instance*> gInstances;

Instance* Find(void* id) {
    std::lock_guard<std::mutex> lock(gMutex);
    auto it = std::find(gInstances.begin(), gInstances.end(), static_cast<Instance*>(id));
    return it == gInstances.end() ? nullptr : *it;
}

FFMixed Ok() {
    return MixedUInt(kSuccess);
}

GLuint Compile(GLenum stage, const char* text) {
    GLuint s = glCreateShader(stage);
    glShaderSource(s, 1, &text, nullptr);
    glCompileShader(s);
    GLint ok = GL_FALSE;
    glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
    if (ok != GL_TRUE) {
        glDeleteShader(s);
        return 0;
    }
    return s;
}

FFMixed Instantiate(const Viewport* vp) {
    if (vp == nullptr) return MixedFailure();
    const GLuint vs = Compile(GL_VERTEX_SHADER, kVertex);
    const GLuint fs = Compile(GL_FRAGMENT_SHADER, kFragment);
    GLuint program = 0;
    if (vs != 0 && fs != 0) {
        program = glCreateProgram();
        glAttachShader(program, vs);
        glAttachShader(program, fs);
        glLinkProgram(program);
        GLint ok = GL_FALSE;
        glGetProgramiv(program, GL_LINK_STATUS, &ok);
        if (ok != GL_TRUE) {
            glDeleteProgram(program);
            program = 0;
        }
    }
    if (vs != 0) glDeleteShader(vs);
    if (fs != 0) glDeleteShader(fs);
    if (program == 0) return MixedFailure();
    auto* in = new Instance;
    in->program = program;
    in->locMaxUV = glGetUniformLocation(program, "maxUV");
    in->locGain = glGetUniformLocation(program, "gain");
    in->locPoison = glGetUniformLocation(program, "poison");
    in->locInput = glGetUniformLocation(program, "inputTexture");
    in->locPulse = glGetUniformLocation(program, "pulse");
    in->locTime = glGetUniformLocation(program, "time");
    glGenVertexArrays(1, &in->vao);
    std::lock_guard<std::mutex> lock(gMutex);
    gInstances.push_back(in);
    return MixedPtr(in);
}

FFMixed Deinstantiate(Instance* in) {
    {
        std::lock_guard<std::mutex> lock(gMutex);
        gInstances.erase(std::remove(gInstances.begin(), gInstances.end(), in), gInstances.end());
    }
    glDeleteProgram(in->program);
    glDeleteVertexArrays(1, &in->vao);
    delete in;
    return Ok();
}

FFMixed Process(Instance* in, const ProcessOpenGLStruct* frame) {
    if (frame == nullptr || frame->numInputTextures < 1 || frame->inputTextures == nullptr ||
        frame->inputTextures[0] == nullptr) {
        return MixedFailure();
    }
    // The record is trusted, as SDK plugins trust it: a name that is no texture here makes GL
    // report an error, which the host may see.
    const TextureStruct& input = *frame->inputTextures[0];
    glBindFramebuffer(GL_FRAMEBUFFER, frame->hostFbo);
    glUseProgram(in->program);
    glUniform2f(
        in->locMaxUV,
        static_cast<float>(input.width) / static_cast<float>(std::max(input.hardwareWidth, 1u)),
        static_cast<float>(input.height) / static_cast<float>(std::max(input.hardwareHeight, 1u)));
    glUniform1f(in->locGain, in->gain);
    glUniform1i(in->locPoison, FX_GUEST_FAULT == 1 && frame->hostFbo == 0 ? 1 : 0);
    glUniform1i(in->locInput, 0);
    glUniform1i(in->locPulse, FX_GUEST_FAULT == 3 ? 1 : 0);
    glUniform1f(in->locTime, in->time);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, input.handle);
    glBindVertexArray(in->vao);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    // Back to the defaults, whatever the host had.
    glBindVertexArray(0);
    glBindTexture(GL_TEXTURE_2D, 0);
    glUseProgram(0);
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
            return index == 0 ? MixedPtr("Gain") : MixedFailure();
        case kGetParameterDefault:
            return index == 0 ? MixedFloat(1.0f) : MixedFailure();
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
        case kGetPluginCaps:
            return MixedUInt(index == kCapSetTime || index == kCapMinInputFrames ||
                                     index == kCapMaxInputFrames
                                 ? 1
                                 : 0);
        case kInstantiateGL:
            return Instantiate(static_cast<const Viewport*>(input.PointerValue));
        default:
            return MixedFailure();
    }
}

FFMixed OnInstance(uint32_t code, FFMixed input, Instance* in) {
    const uint32_t index = input.UIntValue;
    switch (code) {
        case kSetParameter: {
            const auto* s = static_cast<const SetParameterStruct*>(input.PointerValue);
            if (s == nullptr || s->parameterNumber != 0) return MixedFailure();
            in->gain = BitsFloat(s->newParameterValue.UIntValue);
            return Ok();
        }
        case kGetParameter:
            return MixedFloat(index == 0 ? in->gain : 0.0f);
        case kGetParameterDisplay:
            if (index != 0) return MixedFailure();
            std::snprintf(in->display, sizeof in->display, "%.3g", in->gain);
            return MixedPtr(in->display);
        case kGetInputStatus:
            return index == 0 ? MixedUInt(1) : MixedFailure();
        case kProcessOpenGL:
            return Process(in, static_cast<const ProcessOpenGLStruct*>(input.PointerValue));
        case kDeinstantiateGL:
            return Deinstantiate(in);
        case kSetTime:
            if (input.PointerValue == nullptr) return MixedFailure();
            in->time = static_cast<float>(*static_cast<const double*>(input.PointerValue));
            return Ok();
        case kResize:
        case kSetBeatInfo:
        case kSetHostInfo:
            return input.PointerValue != nullptr ? Ok() : MixedFailure();
        case kConnect:
        case kDisconnect:
        case kSetSampleRate:
            return Ok();
        case kGetParameterEvents: {
            auto* e = static_cast<ParamEventsStruct*>(input.PointerValue);
            if (e == nullptr) return MixedFailure();
            const uint32_t pending = FX_GUEST_FAULT == 4 ? 1 : 0;
            if (e->events != nullptr && e->numEvents >= pending && pending > 0) {
                e->events[0] = ParamEvent{5, 1u};  // the fault: there is no parameter 5
            }
            e->numEvents = pending;
            return Ok();
        }
        default:
            return Global(code, input);
    }
}

}  // namespace

FFGL_EXPORT FFMixed FFGL_CALL plugMain(uint32_t code, FFMixed input, void* instanceID) {
    if (instanceID == nullptr) return Global(code, input);
    Instance* in = Find(instanceID);
    if (in == nullptr) return MixedFailure();
    return OnInstance(code, input, in);
}

FFGL_EXPORT void FFGL_CALL SetLogCallback(LogFn) {}
