// A plugin built from our SDK that fills its output and then commits one fault after every frame,
// chosen by FX_FUZZ_FAULT, so that the fuzzer's own tests can show each check stops the run:
//   unit     leaves texture unit 1 active
//   texture  leaves the input texture bound on the active unit
//   error    leaves a GL error pending
//   heap     reads one element past a heap array
// Unset (or anything else): no fault.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "sdk/ffgl/registration.h"
#include "sdk/ffglqs/plugin.h"

namespace {

class FaultyPlugin : public ffglqs::Effect {
  public:
    FaultyPlugin() {
        SetFragmentShader("void main() { fragColor = vec4(0.25, 0.5, 0.25, 1.0); }\n");
        const char* fault = std::getenv("FX_FUZZ_FAULT");
        fault_ = fault != nullptr ? fault : "";
    }
    // It stands for a plugin built elsewhere: its faults must reach the host as they are, not be
    // put right by the SDK's host-state guard.
    bool HoldsHostState() const override { return false; }
    uint32_t Render(const ffgl::ProcessOpenGLStruct& frame) override {
        ScreenQuad().Draw();
        const ffgl::TextureStruct* input = ffglqs::FirstInputTexture(frame);
        if (fault_ == "unit") glActiveTexture(GL_TEXTURE1);
        if (fault_ == "texture" && input != nullptr) glBindTexture(GL_TEXTURE_2D, input->handle);
        if (fault_ == "error") glEnable(0x1234);
        if (fault_ == "heap") {
            auto values = std::make_unique<volatile int[]>(4);
            sum_ += values[4];
        }
        return ffgl::kSuccess;
    }

  private:
    std::string fault_;
    int sum_ = 0;
};

const ffgl::PluginRegistration gFaulty(ffgl::CreatePlugin<FaultyPlugin>, "TFLT", "Faulty Plugin", 2,
                                       1, 1, 0, ffgl::kTypeEffect, "", "");

}  // namespace
