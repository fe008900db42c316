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
#include <algorithm>
#include <chrono>
#include <thread>

#include "guest_gl.h"
#include "guest_plugin.h"

#ifndef FX_GUEST_FAULT
#define FX_GUEST_FAULT 0
#endif

namespace {

using namespace ffgl;

const char kId[] = {'T', 'R', 'G', static_cast<char>('0' + FX_GUEST_FAULT), '\0'};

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

class ResettingGuest : public guest::Instance {
  public:
    ResettingGuest(const Viewport& vp, GLuint program) : Instance(vp), program_(program) {
        locMaxUV_ = glGetUniformLocation(program, "maxUV");
        locGain_ = glGetUniformLocation(program, "gain");
        locPoison_ = glGetUniformLocation(program, "poison");
        locInput_ = glGetUniformLocation(program, "inputTexture");
        locPulse_ = glGetUniformLocation(program, "pulse");
        locTime_ = glGetUniformLocation(program, "time");
        glGenVertexArrays(1, &vao_);
    }
    ~ResettingGuest() override {
        glDeleteProgram(program_);
        glDeleteVertexArrays(1, &vao_);
    }

    FFMixed Process(const ProcessOpenGLStruct* frame) override {
        if (frame == nullptr || frame->numInputTextures < 1 || frame->inputTextures == nullptr ||
            frame->inputTextures[0] == nullptr) {
            return MixedFailure();
        }
        // The record is trusted, as SDK plugins trust it: a name that is no texture here makes GL
        // report an error, which the host may see.
        const TextureStruct& input = *frame->inputTextures[0];
        glBindFramebuffer(GL_FRAMEBUFFER, frame->hostFbo);
        glUseProgram(program_);
        glUniform2f(
            locMaxUV_,
            static_cast<float>(input.width) / static_cast<float>(std::max(input.hardwareWidth, 1u)),
            static_cast<float>(input.height) /
                static_cast<float>(std::max(input.hardwareHeight, 1u)));
        glUniform1f(locGain_, values[0]);
        glUniform1i(locPoison_, FX_GUEST_FAULT == 1 && frame->hostFbo == 0 ? 1 : 0);
        glUniform1i(locInput_, 0);
        glUniform1i(locPulse_, FX_GUEST_FAULT == 3 ? 1 : 0);
        glUniform1f(locTime_, static_cast<float>(time));
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, input.handle);
        glBindVertexArray(vao_);
        glDrawArrays(GL_TRIANGLES, 0, 3);
        // Back to the defaults, whatever the host had.
        glBindVertexArray(0);
        glBindTexture(GL_TEXTURE_2D, 0);
        glUseProgram(0);
        return guest::Ok();
    }

  private:
    GLuint program_ = 0, vao_ = 0;
    GLint locMaxUV_ = -1, locGain_ = -1, locPoison_ = -1, locInput_ = -1, locPulse_ = -1,
          locTime_ = -1;
};

guest::Instance* Create(const Viewport& vp) {
    const GLuint program = guest::BuildProgram(kFragment);
    return program != 0 ? new ResettingGuest(vp, program) : nullptr;
}

std::optional<FFMixed> Answer(uint32_t code, FFMixed input, guest::Instance* in) {
    if (FX_GUEST_FAULT != 4 || code != kGetParameterEvents || in == nullptr) return std::nullopt;
    auto* e = static_cast<ParamEventsStruct*>(input.PointerValue);
    if (e == nullptr) return guest::Fail();
    if (e->events != nullptr && e->numEvents >= 1) {
        e->events[0] = ParamEvent{5, 1u};  // the fault: there is no parameter 5
    }
    e->numEvents = 1;
    return guest::Ok();
}

}  // namespace

const guest::Description guest::kPlugin{
    .id = kId,
    .name = "Resetting Guest",
    .params = {{.name = "Gain", .value = 1.0f}},
    .unanswered = {kGetParameterGroup, kGetParameterDisplayName, kGetPluginShortName},
    .zeroForUnknownIndex = true,
    .create = &Create,
    .answer = &Answer,
};
