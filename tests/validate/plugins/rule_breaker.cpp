// A small FFGL 2.1 effect written straight against the binary interface (no SDK), built once
// well-behaved and once per fault with FX_FAULT set, so that the tests can show that
// `fxhost validate` passes a good guest and names the rule each faulty one breaks:
//   0 none, 1 leaves its input texture bound, 2 leaks a framebuffer per frame (and keeps its name
//   in a heap allocation of its own, so that benchmarks see a plugin allocate), 3 leaves a GL
//   error, 4 dereferences a NULL set-parameter struct, 5 leaves blending on at 1x1, 6 writes NaN.
// It draws its input scaled by "Gain" (premultiplied in, premultiplied out); "Mode" is an
// option parameter that changes nothing.
#if defined(_WIN32)
#include <windows.h>
#endif
#if !defined(_WIN32)
#define GL_GLEXT_PROTOTYPES 1
#endif
#include <GL/glcorearb.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "abi/ffgl_abi.h"

#ifndef FX_FAULT
#define FX_FAULT 0
#endif
#ifndef FX_RULE_ID
#define FX_RULE_ID "TRB0"
#endif

namespace {

using namespace ffgl;

#if defined(_WIN32)
// Windows: opengl32.dll exports OpenGL 1.1 only. The entry points are looked up the way Windows
// plugins do, once a context is current: wglGetProcAddress, and opengl32's own exports for 1.1.
PFNGLACTIVETEXTUREPROC glActiveTexture = nullptr;
PFNGLATTACHSHADERPROC glAttachShader = nullptr;
PFNGLBINDTEXTUREPROC glBindTexture = nullptr;
PFNGLBINDVERTEXARRAYPROC glBindVertexArray = nullptr;
PFNGLCOMPILESHADERPROC glCompileShader = nullptr;
PFNGLCREATEPROGRAMPROC glCreateProgram = nullptr;
PFNGLCREATESHADERPROC glCreateShader = nullptr;
PFNGLDELETEPROGRAMPROC glDeleteProgram = nullptr;
PFNGLDELETESHADERPROC glDeleteShader = nullptr;
PFNGLDELETEVERTEXARRAYSPROC glDeleteVertexArrays = nullptr;
PFNGLDRAWARRAYSPROC glDrawArrays = nullptr;
PFNGLENABLEPROC glEnable = nullptr;
PFNGLGENFRAMEBUFFERSPROC glGenFramebuffers = nullptr;
PFNGLGENVERTEXARRAYSPROC glGenVertexArrays = nullptr;
PFNGLGETINTEGERVPROC glGetIntegerv = nullptr;
PFNGLGETPROGRAMIVPROC glGetProgramiv = nullptr;
PFNGLGETSHADERIVPROC glGetShaderiv = nullptr;
PFNGLGETUNIFORMLOCATIONPROC glGetUniformLocation = nullptr;
PFNGLISTEXTUREPROC glIsTexture = nullptr;
PFNGLLINKPROGRAMPROC glLinkProgram = nullptr;
PFNGLSHADERSOURCEPROC glShaderSource = nullptr;
PFNGLUNIFORM1FPROC glUniform1f = nullptr;
PFNGLUNIFORM1IPROC glUniform1i = nullptr;
PFNGLUNIFORM2FPROC glUniform2f = nullptr;
PFNGLUSEPROGRAMPROC glUseProgram = nullptr;

void* LookUp(const char* name) {
    PROC p = wglGetProcAddress(name);
    const auto v = reinterpret_cast<intptr_t>(p);
    if (v == 0 || v == 1 || v == 2 || v == 3 || v == -1) {
        HMODULE gl = GetModuleHandleW(L"opengl32.dll");
        p = gl != nullptr ? GetProcAddress(gl, name) : nullptr;
    }
    return reinterpret_cast<void*>(p);
}

template <typename Fn>
bool Load(Fn& fn, const char* name) {
    if (fn == nullptr) fn = reinterpret_cast<Fn>(LookUp(name));
    return fn != nullptr;
}

bool LoadGL() {
    return Load(glActiveTexture, "glActiveTexture") && Load(glAttachShader, "glAttachShader") &&
           Load(glBindTexture, "glBindTexture") && Load(glBindVertexArray, "glBindVertexArray") &&
           Load(glCompileShader, "glCompileShader") && Load(glCreateProgram, "glCreateProgram") &&
           Load(glCreateShader, "glCreateShader") && Load(glDeleteProgram, "glDeleteProgram") &&
           Load(glDeleteShader, "glDeleteShader") &&
           Load(glDeleteVertexArrays, "glDeleteVertexArrays") &&
           Load(glDrawArrays, "glDrawArrays") && Load(glEnable, "glEnable") &&
           Load(glGenFramebuffers, "glGenFramebuffers") &&
           Load(glGenVertexArrays, "glGenVertexArrays") && Load(glGetIntegerv, "glGetIntegerv") &&
           Load(glGetProgramiv, "glGetProgramiv") && Load(glGetShaderiv, "glGetShaderiv") &&
           Load(glGetUniformLocation, "glGetUniformLocation") && Load(glIsTexture, "glIsTexture") &&
           Load(glLinkProgram, "glLinkProgram") && Load(glShaderSource, "glShaderSource") &&
           Load(glUniform1f, "glUniform1f") && Load(glUniform1i, "glUniform1i") &&
           Load(glUniform2f, "glUniform2f") && Load(glUseProgram, "glUseProgram");
}
#else
bool LoadGL() {
    return true;  // linked
}
#endif

constexpr uint32_t kParams = 2;
const char* const kNames[kParams] = {"Gain", "Mode"};
const char* const kModes[2] = {"Plain", "Other"};

PluginInfo MakeInfo() {
    PluginInfo info{};
    info.apiMajorVersion = 2;
    info.apiMinorVersion = 1;
    std::memcpy(info.pluginUniqueId, FX_RULE_ID, 4);
    std::strncpy(info.pluginName, "Rule Breaker", sizeof info.pluginName);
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
void main() {
    colour = texture(inputTexture, uv * maxUV) * clamp(gain, 0.0, 1.0);
    if (poison != 0 && gl_FragCoord.x < 1.0) colour = vec4(uintBitsToFloat(0x7fc00000u));
}
)";

struct Instance {
    float gain = 1.0f;
    float mode = 0.0f;
    GLuint program = 0, vao = 0;
    GLint locMaxUV = -1, locGain = -1, locPoison = -1, locInput = -1;
    Viewport viewport{};
    char display[32] = {};
};

std::mutex gMutex;
std::vector<Instance*> gInstances;

Instance* Find(void* id) {
    std::lock_guard<std::mutex> lock(gMutex);
    auto it = std::find(gInstances.begin(), gInstances.end(), static_cast<Instance*>(id));
    return it == gInstances.end() ? nullptr : *it;
}

FFMixed Fail() {
    return MixedFailure();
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

void Release(Instance& in) {
    if (in.program != 0) glDeleteProgram(in.program);
    if (in.vao != 0) glDeleteVertexArrays(1, &in.vao);
    in.program = in.vao = 0;
}

FFMixed Instantiate(const Viewport* vp) {
    if (vp == nullptr || !LoadGL()) return Fail();
    auto* in = new Instance;
    in->viewport = *vp;
    const GLuint vs = Compile(GL_VERTEX_SHADER, kVertex);
    const GLuint fs = Compile(GL_FRAGMENT_SHADER, kFragment);
    if (vs != 0 && fs != 0) {
        in->program = glCreateProgram();
        glAttachShader(in->program, vs);
        glAttachShader(in->program, fs);
        glLinkProgram(in->program);
        GLint ok = GL_FALSE;
        glGetProgramiv(in->program, GL_LINK_STATUS, &ok);
        if (ok != GL_TRUE) {
            glDeleteProgram(in->program);
            in->program = 0;
        }
    }
    if (vs != 0) glDeleteShader(vs);
    if (fs != 0) glDeleteShader(fs);
    if (in->program == 0) {
        delete in;
        return Fail();
    }
    in->locMaxUV = glGetUniformLocation(in->program, "maxUV");
    in->locGain = glGetUniformLocation(in->program, "gain");
    in->locPoison = glGetUniformLocation(in->program, "poison");
    in->locInput = glGetUniformLocation(in->program, "inputTexture");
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
    Release(*in);
    delete in;
    return Ok();
}

bool Usable(const TextureStruct* t) {
    if (t == nullptr || t->width == 0 || t->height == 0 || t->hardwareWidth < t->width ||
        t->hardwareHeight < t->height) {
        return false;
    }
    GLint maxSize = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    if (t->hardwareWidth > static_cast<uint32_t>(maxSize) ||
        t->hardwareHeight > static_cast<uint32_t>(maxSize)) {
        return false;
    }
    return glIsTexture(t->handle) == GL_TRUE;
}

FFMixed Process(Instance* in, const ProcessOpenGLStruct* frame) {
    if (frame == nullptr || frame->numInputTextures < 1 || frame->inputTextures == nullptr) {
        return Fail();
    }
    const TextureStruct* input = frame->inputTextures[0];
    if (!Usable(input)) return Fail();
    GLint program = 0, vao = 0, active = 0, texture = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vao);
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    glActiveTexture(GL_TEXTURE0);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &texture);

    glUseProgram(in->program);
    glUniform2f(in->locMaxUV, static_cast<float>(input->width) / input->hardwareWidth,
                static_cast<float>(input->height) / input->hardwareHeight);
    glUniform1f(in->locGain, in->gain);
    glUniform1i(in->locPoison, FX_FAULT == 6 ? 1 : 0);
    glUniform1i(in->locInput, 0);
    glBindTexture(GL_TEXTURE_2D, input->handle);
    glBindVertexArray(in->vao);
    glDrawArrays(GL_TRIANGLES, 0, 3);

    glBindVertexArray(static_cast<GLuint>(vao));
    if (FX_FAULT != 1) glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(texture));
    glActiveTexture(static_cast<GLenum>(active));
    glUseProgram(static_cast<GLuint>(program));
    if (FX_FAULT == 2) {
        static std::vector<std::unique_ptr<GLuint>> leaked;
        GLuint leak = 0;
        glGenFramebuffers(1, &leak);
        leaked.push_back(std::make_unique<GLuint>(leak));
    }
    if (FX_FAULT == 3) glEnable(0xFFFF);
    if (FX_FAULT == 5 && in->viewport.width == 1 && in->viewport.height == 1) glEnable(GL_BLEND);
    return Ok();
}

uint32_t CopyString(const char* text, const GetStringStruct* q) {
    if (q == nullptr || q->stringBuffer.address == nullptr || q->stringBuffer.maxToWrite == 0) {
        return kFailure;
    }
    const size_t n = std::min<size_t>(std::strlen(text), q->stringBuffer.maxToWrite);
    std::memcpy(q->stringBuffer.address, text, n);
    return kSuccess;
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
            return index < kParams ? MixedPtr(kNames[index]) : Fail();
        case kGetParameterDefault:
            return index < kParams ? MixedFloat(index == 0 ? 1.0f : 0.0f) : Fail();
        case kGetParameterType:
            return index < kParams ? MixedUInt(index == 0 ? kParamStandard : kParamOption) : Fail();
        case kGetNumElements:
            return index == 1 ? MixedUInt(2) : index < kParams ? MixedUInt(0) : Fail();
        case kGetParameterUsage:
            return index < kParams ? MixedUInt(0) : Fail();
        case kGetParameterVisibility:
            return index < kParams ? MixedUInt(kTrue) : Fail();
        case kGetElementName:
        case kGetElementValue: {
            const auto* q = static_cast<const GetElementStruct*>(input.PointerValue);
            if (q == nullptr || q->parameterNumber != 1 || q->elementNumber >= 2) return Fail();
            return code == kGetElementName ? MixedPtr(kModes[q->elementNumber])
                                           : MixedFloat(static_cast<float>(q->elementNumber));
        }
        case kGetRange: {
            auto* q = static_cast<RangeStruct*>(input.PointerValue);
            if (q == nullptr || q->parameterNumber >= kParams) return Fail();
            q->min = 0.0f;
            q->max = 1.0f;
            return Ok();
        }
        case kGetParameterGroup:
        case kGetParameterDisplayName: {
            const auto* q = static_cast<const GetStringStruct*>(input.PointerValue);
            if (q == nullptr || q->parameterNumber >= kParams) return Fail();
            return MixedUInt(
                CopyString(code == kGetParameterGroup ? "" : kNames[q->parameterNumber], q));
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
        case kGetPluginShortName:
            return MixedPtr(nullptr);
        case kInstantiateGL:
            return Instantiate(static_cast<const Viewport*>(input.PointerValue));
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
            // The fault under test: a host's NULL struct is read without a look.
            const uint32_t which = *reinterpret_cast<volatile const uint32_t*>(&s->parameterNumber);
#else
            if (s == nullptr) return Fail();
            const uint32_t which = s->parameterNumber;
#endif
            if (which >= kParams) return Fail();
            const float v = BitsFloat(s->newParameterValue.UIntValue);
            if (which == 0) {
                in->gain = v;
            } else {
                in->mode = v >= 0.0f && v < 2.0f ? static_cast<float>(static_cast<int>(v)) : 0.0f;
            }
            return Ok();
        }
        case kGetParameter:
            return MixedFloat(index == 0 ? in->gain : index == 1 ? in->mode : 0.0f);
        case kGetParameterDisplay:
            if (index >= kParams) return Fail();
            std::snprintf(in->display, sizeof in->display, "%.3g",
                          index == 0 ? in->gain : in->mode);
            return MixedPtr(in->display);
        case kGetInputStatus:
            return index == 0 ? MixedUInt(1) : Fail();
        case kProcessOpenGL:
            return Process(in, static_cast<const ProcessOpenGLStruct*>(input.PointerValue));
        case kDeinstantiateGL:
            return Deinstantiate(in);
        case kResize: {
            const auto* vp = static_cast<const Viewport*>(input.PointerValue);
            if (vp == nullptr) return Fail();
            in->viewport = *vp;
            return Ok();
        }
        case kSetTime:
        case kSetBeatInfo:
        case kSetHostInfo:
            return input.PointerValue != nullptr ? Ok() : Fail();
        case kConnect:
        case kDisconnect:
        case kSetSampleRate:
            return Ok();
        case kGetParameterEvents: {
            auto* e = static_cast<ParamEventsStruct*>(input.PointerValue);
            if (e == nullptr) return Fail();
            e->numEvents = 0;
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
    if (in == nullptr) return Fail();
    return OnInstance(code, input, in);
}

FFGL_EXPORT void FFGL_CALL SetLogCallback(LogFn) {}
