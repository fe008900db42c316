// The debris drive as the output stage's debris step: the framework object owns one and hands
// it to the output stage, which calls SetupDebris with the render size when debris is wanted
// and RenderDebris after the main pass drew into the debris source target.
//
// Both need the host's GL context current; neither allocates in a steady-state frame.
#pragma once

#include "debris/debris_drive.h"
#include "framework/pipeline/output_stage.h"

namespace ffglqs {
class Plugin;
}

namespace fx::debris {

class FrameworkDebrisStep final : public fx::pipeline::DebrisStep {
  public:
    // `resources` and `plugin` (parameters, screen quad) must outlive the step. The "Auto"
    // material and the effect's motion flag are read at each frame through the two pointers,
    // because an effect configures them after its members are built (both must outlive the
    // step too; null reads as row 0 and no motion).
    FrameworkDebrisStep(gpu::FrameResources& resources, const ffglqs::Plugin& plugin,
                        const int* autoMaterial, const bool* motionPasses)
        : resources_(resources),
          plugin_(plugin),
          autoMaterial_(autoMaterial),
          motionPasses_(motionPasses) {}

    bool SetupDebris(int renderWidth, int renderHeight) override;
    void RenderDebris(const fx::pipeline::AnalysisHandOver& handOver) override;

    const DebrisDrive& Drive() const { return drive_; }

  private:
    gpu::FrameResources& resources_;
    const ffglqs::Plugin& plugin_;
    const int* autoMaterial_;
    const bool* motionPasses_;
    DebrisDrive drive_;
};

}  // namespace fx::debris
