// The benchmark's bare grid globe: the look of the effect's grid and globe written as a single
// shader over the input, without the framework (no body field, no physics, no spring, no
// premultiplied guards). It is what a user could pick instead of the effect: the benchmark
// shows what the framework costs on top of it. The shader is grid_globe.glsl, embedded.
#include "fx_bench_grid_globe_glsl.h"
#include "sdk/ffgl/registration.h"
#include "sdk/ffglex/scoped_bindings.h"
#include "sdk/ffglqs/plugin.h"

namespace {

class GridGlobe : public ffglqs::Effect {
  public:
    GridGlobe() {
        AddParam(ffglqs::ParamRange::Create("Grid", 24.0f, {4.0f, 80.0f}));
        AddParam(ffglqs::ParamRange::Create("Bulge", 0.7f, {0.0f, 1.0f}));
        AddParam(ffglqs::ParamRange::Create("Line", 0.4f, {0.0f, 1.0f}));
        AddParam(ffglqs::ParamRange::Create("Spin", 0.2f, {0.0f, 2.0f}));
        SetFragmentShader(fx::bench::kGridGlobeFS);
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

const ffgl::PluginRegistration gGridGlobe(ffgl::CreatePlugin<GridGlobe>, "FXGG", "Grid Globe", 2, 1,
                                          1, 0, ffgl::kTypeEffect,
                                          "A bare grid globe shader (benchmark baseline)", "");

}  // namespace
