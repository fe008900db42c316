// A test plugin built from our SDK and the diagnostics alone: every frame runs through four
// passes' timers (the "main" pass draws the input) and ends like a framework frame, so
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
        using fx::gpu::Pass;
        for (const Pass pass : {Pass::kMask, Pass::kBlurHorizontal, Pass::kMain, Pass::kBlit}) {
            diagnostics_.StartPassTimer(static_cast<int>(pass));
            if (pass == Pass::kMain) ScreenQuad().Draw();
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
