// A test plugin for fxhost play's timing: it draws its input, or with "Show" above 0.5 the host
// time it was sent, in tenths of a second (red: tenths % 256, green: tenths / 256), flat over
// the whole frame; "Delay" makes every frame take that many milliseconds longer, as a slow
// plugin does. A screenshot of the window then says which time the plugin saw. "CrashAt" N
// makes the instance's Nth frame write through a null pointer, "HangAt" N makes it never
// return (0: never), for play's plugin process.
#include <chrono>
#include <cmath>
#include <thread>

#include "sdk/ffgl/registration.h"
#include "sdk/ffglex/scoped_bindings.h"
#include "sdk/ffglqs/plugin.h"

namespace {

class PlayProbe : public ffglqs::Effect {
  public:
    PlayProbe() {
        AddParam(ffglqs::ParamRange::Create("Delay", 0.0f, {0.0f, 200.0f}));
        AddParam(ffglqs::ParamRange::Create("Show", 0.0f, {0.0f, 1.0f}));
        AddParam(ffglqs::ParamRange::Create("CrashAt", 0.0f, {0.0f, 1000.0f}));
        AddParam(ffglqs::ParamRange::Create("HangAt", 0.0f, {0.0f, 1000.0f}));
        SetFragmentShader(
            "uniform float hostTenths;\n"
            "void main() {\n"
            "    if (Show > 0.5) {\n"
            "        fragColor = vec4(mod(hostTenths, 256.0) / 255.0,\n"
            "                         floor(hostTenths / 256.0) / 255.0, 0.0, 1.0);\n"
            "    } else {\n"
            "        fragColor = texture(inputTexture, i_uv);\n"
            "    }\n"
            "}\n");
    }

  protected:
    void UploadExtraUniforms(const ffgl::ProcessOpenGLStruct& frame) override {
        Effect::UploadExtraUniforms(frame);
        GLint program = 0;
        glGetIntegerv(GL_CURRENT_PROGRAM, &program);
        const GLint at = glGetUniformLocation(static_cast<GLuint>(program), "hostTenths");
        glUniform1f(at, static_cast<float>(std::lround(GetHostTime() * 10.0)));
    }

  public:
    uint32_t Render(const ffgl::ProcessOpenGLStruct& frame) override {
        const ffgl::TextureStruct* input = ffglqs::FirstInputTexture(frame);
        if (input == nullptr) return ffgl::kFailure;
        ++frames_;
        const auto at = [this](const char* name) {
            const float n = GetParamValue(name).value_or(0.0f);
            return n >= 1.0f && frames_ == static_cast<long>(std::lround(n));
        };
        if (at("CrashAt")) {
            volatile int* nowhere = nullptr;
            *nowhere = 1;
        }
        while (at("HangAt")) std::this_thread::sleep_for(std::chrono::seconds(1));
        const float delay = GetParamValue("Delay").value_or(0.0f);
        if (delay > 0) std::this_thread::sleep_for(std::chrono::duration<float, std::milli>(delay));
        ffglex::ScopedActiveTextureUnit unit(0);
        ffglex::Scoped2DTextureBinding texture(input->handle);
        ScreenQuad().Draw();
        return ffgl::kSuccess;
    }

  private:
    long frames_ = 0;  // frames of this instance so far
};

const ffgl::PluginRegistration gProbe(ffgl::CreatePlugin<PlayProbe>, "FXPP", "Play Probe", 2, 1, 1,
                                      0, ffgl::kTypeEffect, "", "");

}  // namespace
