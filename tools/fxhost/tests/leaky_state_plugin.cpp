// A test plugin that draws its input but leaves blending switched on and its program bound: a
// guest that does not hand the GL state back. fxhost play must notice and say what changed.
#include "sdk/ffgl/registration.h"
#include "sdk/ffglex/scoped_bindings.h"
#include "sdk/ffglqs/plugin.h"

namespace {

class LeakyState : public ffglqs::Effect {
  public:
    LeakyState() {
        SetFragmentShader("void main() { fragColor = texture(inputTexture, i_uv); }\n");
    }
    bool HoldsHostState() const override { return false; }
    uint32_t Render(const ffgl::ProcessOpenGLStruct& frame) override {
        const ffgl::TextureStruct* input = ffglqs::FirstInputTexture(frame);
        if (input == nullptr) return ffgl::kFailure;
        {
            ffglex::ScopedActiveTextureUnit unit(0);
            ffglex::Scoped2DTextureBinding texture(input->handle);
            ScreenQuad().Draw();
        }
        glEnable(GL_BLEND);
        return ffgl::kSuccess;
    }
};

const ffgl::PluginRegistration gLeaky(ffgl::CreatePlugin<LeakyState>, "FXLK", "Leaky State", 2, 1,
                                      1, 0, ffgl::kTypeEffect, "", "");

}  // namespace
