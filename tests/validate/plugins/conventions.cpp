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

#include "abi/ffgl_abi.h"
#include "guest_gl.h"
#include "guest_plugin.h"

#ifndef FX_VARIANT
#define FX_VARIANT 1
#endif

namespace {

using namespace ffgl;

constexpr bool kSource = FX_VARIANT == 1 || FX_VARIANT == 6 || FX_VARIANT == 7;
constexpr bool kStraightColour = kSource || FX_VARIANT == 2;
constexpr uint32_t kInputs = kSource ? 0 : FX_VARIANT == 3 ? 2 : 1;
const char kIds[8][5] = {"", "TCS1", "TCE2", "TCM3", "TCG4", "TCD5", "TCS6", "TCS7"};
// The one parameter: the straight colour's alpha, the mixer's balance, or the effect's gain.
constexpr const char* kParamName = kStraightColour ? "Opacity" : FX_VARIANT == 3 ? "Mix" : "Gain";
constexpr float kDefault = kStraightColour ? 0.4f : FX_VARIANT == 3 ? 0.5f : 1.0f;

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

// The value as the plugin keeps it: in 0..1, and for the stepped gain on a step of 0.1.
float Stored(uint32_t, float v, float) {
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

class Convention : public guest::Instance {
  public:
    Convention(const Viewport& vp, GLuint program) : Instance(vp), program_(program) {
        glGenVertexArrays(1, &vao_);
    }
    ~Convention() override {
        glDeleteProgram(program_);
        glDeleteVertexArrays(1, &vao_);
    }

    FFMixed Process(const ProcessOpenGLStruct* frame) override {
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
        glUseProgram(program_);
        float maxUV[4] = {1, 1, 1, 1};
        for (uint32_t i = 0; i < kInputs; ++i) {
            maxUV[i * 2] = static_cast<float>(inputs[i]->width) / inputs[i]->hardwareWidth;
            maxUV[i * 2 + 1] = static_cast<float>(inputs[i]->height) / inputs[i]->hardwareHeight;
            glActiveTexture(GL_TEXTURE0 + i);
            glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound[i]);
            glBindTexture(GL_TEXTURE_2D, inputs[i]->handle);
        }
        glUniform4fv(glGetUniformLocation(program_, "maxUV"), 1, maxUV);
        glUniform1f(glGetUniformLocation(program_, "value"), values[0]);
        glUniform1i(glGetUniformLocation(program_, "variant"), FX_VARIANT);
        glUniform1i(glGetUniformLocation(program_, "first"), 0);
        glUniform1i(glGetUniformLocation(program_, "second"), 1);
        glBindVertexArray(vao_);
        glDrawArrays(GL_TRIANGLES, 0, 3);
        glBindVertexArray(static_cast<GLuint>(vao));
        for (uint32_t i = kInputs; i-- > 0;) {
            glActiveTexture(GL_TEXTURE0 + i);
            glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bound[i]));
        }
        glActiveTexture(static_cast<GLenum>(active));
        glUseProgram(static_cast<GLuint>(program));
        return guest::Ok();
    }

  private:
    GLuint program_ = 0, vao_ = 0;
};

guest::Instance* Create(const Viewport& vp) {
    const GLuint program = guest::BuildProgram(kFragment);
    return program != 0 ? new Convention(vp, program) : nullptr;
}

}  // namespace

const guest::Description guest::kPlugin{
    .id = kIds[FX_VARIANT],
    .name = "Convention",
    .type = kSource           ? kTypeSource
            : FX_VARIANT == 3 ? kTypeMixer
                              : kTypeEffect,
    .apiMinor = FX_VARIANT == 6   ? 3u
                : FX_VARIANT == 7 ? 2u
                                  : 1u,
    .about = "validator test plugin: colour and value conventions",
    .params = {{.name = kParamName, .value = kDefault}},
    .inputs = kInputs,
    .numberFormat = "%.2f",
    .create = &Create,
    .store = &Stored,
};
