// A test plugin built from our SDK and the diagnostics alone: every frame runs through the
// eight pass-timer slots (the "main" slot draws the input) and ends like a framework frame, so
// that `fxhost bench` can be checked end to end without the cost of the whole effect.
#include "framework/diagnostics/frame_diagnostics.h"
#include "sdk/ffgl/registration.h"
#include "sdk/ffglqs/plugin.h"

namespace {

class TimedProbe : public ffglqs::Effect {
  public:
    TimedProbe() {
        SetFragmentShader("void main() { fragColor = texture(inputTexture, i_uv); }\n");
    }
    uint32_t Render(const ffgl::ProcessOpenGLStruct&) override {
        diagnostics_.SamplePerformance();
        for (int slot = 0; slot < fx::diagnostics::kPassSlotCount; ++slot) {
            diagnostics_.StartPassTimer(slot);
            if (slot == 5) ScreenQuad().Draw();
        }
        diagnostics_.EndFrame(16, 16, 1.0);
        return ffgl::kSuccess;
    }
    void Clean() override { diagnostics_.Release(); }

  private:
    fx::diagnostics::FrameDiagnostics diagnostics_;
};

const ffgl::PluginRegistration gProbe(ffgl::CreatePlugin<TimedProbe>, "TDGN", "Timed Probe", 2, 1,
                                      1, 0, ffgl::kTypeEffect, "", "");

}  // namespace
