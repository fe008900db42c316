// The benchmark's bare grid globe: the look of the effect's grid and globe written as a single
// shader over the input, without the framework (no body field, no physics, no spring, no
// premultiplied guards). It is what a user could pick instead of the effect: the benchmark
// shows what the framework costs on top of it.
#include "sdk/ffgl/registration.h"
#include "sdk/ffglex/scoped_bindings.h"
#include "sdk/ffglqs/plugin.h"

namespace {

constexpr const char* kGridGlobe = R"(
uniform vec2 maxUV;
void main() {
    vec2 uv = i_uv / maxUV;
    vec4 s4 = texture(inputTexture, i_uv);
    vec3 s = s4.a > 1e-4 ? s4.rgb / s4.a : vec3(0.0);
    float L = dot(s, vec3(0.299, 0.587, 0.114));
    vec2 c = (uv - vec2(0.5)) * vec2(resolution.x / max(resolution.y, 1.0), 1.0);
    float rr = length(c) / 0.48;
    vec2 g = c * Grid;
    bool globe = rr < 1.0;
    if (globe) {
        float z = sqrt(1.0 - rr * rr);
        g = c / (mix(1.0, z, Bulge) + 1e-3) * Grid + vec2(time * Spin * 2.0, 0.0);
    }
    vec2 f = abs(fract(g) - vec2(0.5));
    float ln = smoothstep(0.5 - 0.02 - Line * 0.06, 0.5, max(f.x, f.y)) * (globe ? 1.0 : 0.35);
    vec3 col = clamp(vec3(ln * (0.35 + L * 0.9)) + s * 0.6, 0.0, 1.0);
    float alpha = max(s4.a, ln);
    fragColor = vec4(col * alpha, alpha);
}
)";

class GridGlobe : public ffglqs::Effect {
  public:
    GridGlobe() {
        AddParam(ffglqs::ParamRange::Create("Grid", 24.0f, {4.0f, 80.0f}));
        AddParam(ffglqs::ParamRange::Create("Bulge", 0.7f, {0.0f, 1.0f}));
        AddParam(ffglqs::ParamRange::Create("Line", 0.4f, {0.0f, 1.0f}));
        AddParam(ffglqs::ParamRange::Create("Spin", 0.2f, {0.0f, 2.0f}));
        SetFragmentShader(kGridGlobe);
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
