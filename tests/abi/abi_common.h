// The plugin under test is the built QoriMeshglobus library (FX_PLUGIN_PATH from CMake).
#pragma once

#include "plugin_fixture.h"

namespace fxtest {

class MeshglobusTest : public PluginTest {
  protected:
    MeshglobusTest() : PluginTest(FX_PLUGIN_PATH) {}

    // A small instance with the host's habits (host info, sample rate, connect).
    fxhost::FrameRunner Runner(uint32_t w = 32, uint32_t h = 24) {
        fxhost::RunnerOptions o;
        o.width = w;
        o.height = h;
        return fxhost::FrameRunner(P(), o);
    }
};

inline constexpr uint32_t kFail = ffgl::kFailure;

// Asks the effect for its untouched input where it offers that ("Mix" 0, no spring lag), so
// that frames can be compared with what went in. Returns false when it offers no "Mix".
inline bool ShowInputOnly(const fxhost::Plugin& plugin, fxhost::Instance& inst) {
    const std::vector<fxhost::ParamInfo> params = plugin.Parameters(inst.Id());
    const fxhost::ParamInfo* mix = fxhost::FindParam(params, "Mix");
    if (mix == nullptr) return false;
    inst.SetParameter(mix->index, 0.0f);
    if (const fxhost::ParamInfo* inertia = fxhost::FindParam(params, "Inertia")) {
        inst.SetParameter(inertia->index, 0.0f);
    }
    return true;
}

}  // namespace fxtest
