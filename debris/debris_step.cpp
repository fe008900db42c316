/*
 * Passes the output stage's two debris calls on to the drive, packing the analysis results, the
 * plugin's parameters and the host viewport into one DebrisFrame before rendering.
 */
#include "debris/debris_step.h"

#include "sdk/ffglqs/plugin.h"

namespace fx::debris {

bool FrameworkDebrisStep::SetupDebris(int renderWidth, int renderHeight) {
    drive_.SetAutoMaterial(autoMaterial_ != nullptr ? *autoMaterial_ : 0);
    return drive_.SetupDebris(resources_, renderWidth, renderHeight);
}

void FrameworkDebrisStep::RenderDebris(const fx::pipeline::AnalysisHandOver& in) {
    DebrisFrame frame;
    // The parameters are looked up by name at each render; a lookup that yields no value takes the
    // fallback.
    frame.params = ReadDebrisParameters([this](const char* name, float fallback) {
        return plugin_.GetParamValue(name).value_or(fallback);
    });
    frame.frameStep = in.frameStep;
    frame.physics = in.physics;
    frame.maskField = in.stabilisedField;
    frame.motionField = in.motionField;
    frame.effectHasMotion = motionPasses_ != nullptr && *motionPasses_;
    for (int k = 0; k < 4; ++k) frame.hostViewport[k] = in.hostViewport[k];
    drive_.RenderDebris(resources_, frame, plugin_.ScreenQuad());
}

}  // namespace fx::debris
