// The debris stage: the debris drive behind the framework's debris-stage interface. The
// framework object makes one at configuration time with the settings it decided, and the
// output stage asks it each frame whether debris is wanted, lets it set up the target the main
// pass draws into, and has it render the final frame.
//
// Every member that touches GL needs the host's GL context current; none allocates in a
// steady-state frame.
#pragma once

#include <memory>

#include "debris/debris_drive.h"
#include "framework/gpu/debris_stage_interface.h"
#include "framework/gpu/framework_config.h"

namespace ffglqs {
class Param;
}

namespace fx::debris {

// What the configuration decided for debris, taken from the configuration value once, when the
// stage is made. The parameters are the plugin's objects (they outlive the stage); a missing
// one reads as the fallback of DebrisParameters.
struct DebrisSettings {
    int autoMaterial = 0;          // the row "Auto" stands for, 0..9
    bool effectHasMotion = false;  // the effect runs the motion passes: use the motion field
    const ffglqs::Param* material = nullptr;  // "Material"
    const ffglqs::Param* amount = nullptr;    // "Debris"
    const ffglqs::Param* inertia = nullptr;   // "Inertia"
    const ffglqs::Param* collide = nullptr;   // "Collide"
    const ffglqs::Param* ground = nullptr;    // "Ground"
    // The debris rows of the form table whose faithful twins are selected.
    gpu::ReferencePasses reference = {};
};
DebrisSettings SettingsFrom(const gpu::FrameworkConfig& config);

class DebrisStage final : public gpu::DebrisStageInterface {
  public:
    explicit DebrisStage(const DebrisSettings& settings, DebrisSources sources = {});

    bool WantedThisFrame() const override;
    const ffglex::FFGLFBO* Setup(int renderWidth, int renderHeight) override;
    void Render(const gpu::DebrisFrameInputs& inputs) override;
    void Clean() override { drive_.Clean(); }

    // The parameters as they stand now.
    DebrisParameters Parameters() const;
    const DebrisDrive& Drive() const { return drive_; }

  private:
    DebrisSettings settings_;
    DebrisDrive drive_;
};

// The stage for an effect's configuration, as the framework object holds it.
std::unique_ptr<gpu::DebrisStageInterface> MakeDebrisStage(const gpu::FrameworkConfig& config);

}  // namespace fx::debris
