// fxhost's pass-through plugin: draws its input unchanged with one shader pass through the same
// FFGL calls and SDK as any effect (program, screen quad, input texture). `fxhost bench` uses it
// as the baseline that costs what every plugin pays before its own work; the play tests use it
// to show the input without an effect. It has one parameter, "Gain" (default 1, the exact copy).
#include "sdk/ffgl/registration.h"
#include "sdk/ffglex/scoped_bindings.h"
#include "sdk/ffglqs/plugin.h"

namespace {

class PassThrough : public ffglqs::Effect {
  public:
    PassThrough() {
        AddParam(ffglqs::ParamRange::Create("Gain", 1.0f, {0.0f, 1.0f}));
        SetFragmentShader("void main() { fragColor = Gain * texture(inputTexture, i_uv); }\n");
    }
    uint32_t Render(const ffgl::ProcessOpenGLStruct& frame) override {
        const ffgl::TextureStruct* input = ffglqs::FirstInputTexture(frame);
        if (input == nullptr) return ffgl::kFailure;
        ffglex::ScopedActiveTextureUnit unit(0);
        ffglex::Scoped2DTextureBinding texture(input->handle);
        ScreenQuad().Draw();
        return ffgl::kSuccess;
    }
};

const ffgl::PluginRegistration gPassThrough(ffgl::CreatePlugin<PassThrough>, "FXPT", "Pass Through",
                                            2, 1, 1, 0, ffgl::kTypeEffect,
                                            "Draws its input unchanged (fxhost's baseline)", "");

}  // namespace
