// A test plugin built from our SDK whose main program does not compile: hosts must get no
// instance and the compile log must reach the standard error stream.
#include "sdk/ffgl/registration.h"
#include "sdk/ffglqs/plugin.h"

namespace {

class BrokenProgram : public ffglqs::Effect {
  public:
    BrokenProgram() {
        SetFragmentShader("void main() { fragColor = vec4(undeclaredThing, 1.0); }\n");
    }
};

const ffgl::PluginRegistration gBroken(ffgl::CreatePlugin<BrokenProgram>, "TBRK", "Broken Program",
                                       2, 1, 1, 0, ffgl::kTypeEffect, "", "");

}  // namespace
