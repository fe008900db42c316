// A test plugin built from our SDK: its frame shows the instance's clock as floats
// (r = time, g = deltaTime, b = frame, a = 1), so that the ABI tests can read the clock from
// outside through a float framebuffer, exactly as a host drives it.
#include "sdk/ffgl/registration.h"
#include "sdk/ffglqs/plugin.h"

namespace {

class ClockProbe : public ffglqs::Effect {
  public:
    ClockProbe() {
        SetFragmentShader(
            "void main() { fragColor = vec4(time, deltaTime, float(frame), 1.0); }\n");
    }
    uint32_t Render(const ffgl::ProcessOpenGLStruct&) override {
        ScreenQuad().Draw();
        return ffgl::kSuccess;
    }
};

const ffgl::PluginRegistration gProbe(ffgl::CreatePlugin<ClockProbe>, "TCLK", "Clock Probe", 2, 1,
                                      1, 0, ffgl::kTypeEffect, "", "");

}  // namespace
