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
#include <cstdio>
#include <cstring>
#include <string>

#include "abi/ffgl_abi.h"
#include "guest_gl.h"
#include "guest_plugin.h"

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
const char* const kStyles[3] = {"Warm", "Cool", "Grey"};
// The tints of the three styles, then what the memory after them holds.
const float kTints[8][3] = {{1.0f, 0.85f, 0.7f},   {0.7f, 0.85f, 1.0f},   {0.8f, 0.8f, 0.8f},
                            {-1.0f, -2.0f, -3.0f}, {-1.0f, -2.0f, -3.0f}, {-1.0f, -2.0f, -3.0f},
                            {-1.0f, -2.0f, -3.0f}, {-1.0f, -2.0f, -3.0f}};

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

// The style's row of the tint table; a value that is no style reads past the three rows.
int StyleRow(float style) {
    if (!(style >= 0.0f) || style >= 8.0f) return 7;
    return static_cast<int>(style);
}

class SdkLike : public guest::Instance {
  public:
    SdkLike(const Viewport& vp, GLuint program) : Instance(vp), program_(program) {
        locMaxUV_ = glGetUniformLocation(program, "maxUV");
        locTint_ = glGetUniformLocation(program, "tint");
        locInput_ = glGetUniformLocation(program, "inputTexture");
        glGenVertexArrays(1, &vao_);
    }
    ~SdkLike() override {
        glDeleteProgram(program_);
        glDeleteVertexArrays(1, &vao_);
    }

    FFMixed Process(const ProcessOpenGLStruct* record) override {
        const ProcessOpenGLStruct& frame = Deref(record);
        if (frame.numInputTextures < 1) return MixedFailure();
        const TextureStruct& input = Deref(Deref(frame.inputTextures));
        glBindFramebuffer(GL_FRAMEBUFFER, frame.hostFbo);
        glUseProgram(program_);
        const float* tint = kTints[StyleRow(values[1])];
        const float b = values[0];
        glUniform3f(locTint_, tint[0] * b, tint[1] * b, tint[2] * b);
        glUniform2f(
            locMaxUV_,
            static_cast<float>(input.width) / static_cast<float>(std::max(1u, input.hardwareWidth)),
            static_cast<float>(input.height) /
                static_cast<float>(std::max(1u, input.hardwareHeight)));
        glUniform1i(locInput_, 0);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, input.handle);
        glBindVertexArray(vao_);
        glDrawArrays(GL_TRIANGLES, 0, 3);
        // Back to the defaults, whatever the host had.
        glBindVertexArray(0);
        glBindTexture(GL_TEXTURE_2D, 0);
        glActiveTexture(GL_TEXTURE0);
        glUseProgram(0);
        return guest::Ok();
    }

  private:
    GLuint program_ = 0, vao_ = 0;
    GLint locMaxUV_ = -1, locTint_ = -1, locInput_ = -1;
};

guest::Instance* Create(const Viewport& vp) {
    const GLuint program = guest::BuildProgram(kFragment);
    return program != 0 ? new SdkLike(vp, program) : nullptr;
}

FFMixed CopyName(GetStringStruct& q) {
    if (q.stringBuffer.maxToWrite == 0) return MixedFailure();
    const char* text = q.parameterNumber < kParams ? guest::kPlugin.params[q.parameterNumber].name
                                                   : kPastTheEnd.c_str();
    const size_t n = std::min<size_t>(std::strlen(text), q.stringBuffer.maxToWrite);
    std::memcpy(&Deref(q.stringBuffer.address), text, n);
    return guest::Ok();
}

// Where it parts from a careful plugin: every pointer followed (NULL crashes), and an index past
// the end of a list answered with what lies there. In range, with valid pointers, the glue's
// answers are its answers.
std::optional<FFMixed> Answer(uint32_t code, FFMixed input, guest::Instance* in) {
    const uint32_t index = input.UIntValue;
    const bool known = index < kParams;
    void* const p = input.PointerValue;
    switch (code) {
        case kGetParameterName:
            if (!known) return MixedPtr(kPastTheEnd.c_str());
            break;
        case kGetParameterDefault:
            if (!known) return MixedFloat(0.0f);
            break;
        case kGetParameterType:
            if (!known) return MixedUInt(kParamBoolean);
            break;
        case kGetNumElements:
        case kGetParameterUsage:
            if (!known) return MixedUInt(0);
            break;
        case kGetParameterVisibility:
            if (!known) return MixedUInt(kTrue);
            break;
        case kGetElementName: {
            const GetElementStruct& q = Deref(static_cast<const GetElementStruct*>(p));
            if (q.parameterNumber != 1 || q.elementNumber >= 3)
                return MixedPtr(kPastTheEnd.c_str());
            break;
        }
        case kGetElementValue:
            return MixedFloat(
                static_cast<float>(Deref(static_cast<const GetElementStruct*>(p)).elementNumber));
        case kGetRange: {
            RangeStruct& q = Deref(static_cast<RangeStruct*>(p));
            if (q.parameterNumber >= kParams) {
                q.min = 0.0f;
                q.max = 1.0f;
                return guest::Ok();
            }
            break;
        }
        case kGetParameterGroup:
            return Deref(static_cast<GetStringStruct*>(p)).stringBuffer.maxToWrite == 0
                       ? MixedFailure()
                       : guest::Ok();
        case kGetParameterDisplayName:
            return CopyName(Deref(static_cast<GetStringStruct*>(p)));
        case kInstantiateGL:
            Deref(static_cast<const Viewport*>(p));
            break;
        default:
            break;
    }
    if (in == nullptr) return std::nullopt;
    switch (code) {
        case kSetParameter: {
            const SetParameterStruct& s = Deref(static_cast<const SetParameterStruct*>(p));
            if (s.parameterNumber == 2) {
                Deref(static_cast<const char*>(s.newParameterValue.PointerValue));
            }
            if (s.parameterNumber >= kParams) return guest::Ok();
            break;
        }
        case kGetParameterDisplay:
            if (!known) return MixedPtr(kPastTheEnd.c_str());
            if (index == 1) {
                const int row = StyleRow(in->values[1]);
                std::snprintf(in->display, sizeof in->display, "%s", row < 3 ? kStyles[row] : "?");
                return MixedPtr(in->display);
            }
            break;
        case kGetInputStatus:
            return MixedUInt(index == 0 ? 1 : 0);
        case kResize:
        case kSetTime:
        case kSetBeatInfo:
        case kSetHostInfo:
        case kGetParameterEvents:
            Deref(static_cast<const char*>(p));
            break;
        default:
            break;
    }
    return std::nullopt;
}

}  // namespace

const guest::Description guest::kPlugin{
    .id = "TSDK",
    .name = "SDK Like",
    .about = "validator test plugin: SDK-like habits",
    .params = {{.name = "Brightness", .value = 0.5f},
               {.name = "Style",
                .type = kParamOption,
                .max = 2.0f,
                .options = {kStyles[0], kStyles[1], kStyles[2]}},
               {.name = "Caption", .type = kParamText}},
    .numberFormat = "%.2f",
    .zeroForUnknownIndex = true,
    .create = &Create,
    .answer = &Answer,
    // The id is taken for the plugin's own object: one that is not (stale, foreign) is followed
    // into memory that is no instance.
    .unknownId = [](void*) { Crash(); },
};
