// Main-program variants: the main pass draws with a program built without the stages the
// frame's settings switch off, where the full program would skip them by a run-time test (on a
// software renderer both sides of such a branch still run). The full program, correct for every
// setting, always exists (the SDK compiles it) and draws every frame whose variant is not ready,
// so a setting that crosses a threshold never waits for a compile: it draws the same picture,
// only slower, until its variant is built.
//
// Building ahead of need: the variant of the current settings first, then its neighbours (one
// switch away: "Inertia" crossing 0, "Volume_3D", "Mix" leaving or reaching 1, "Studio_3D" and
// the motion reveal switched).
// At most one variant is in the works at a time, and a frame whose settings just changed does no
// building at all (the first frame after GL setup counts as settled). Where the driver compiles
// in the background
// (GL_KHR_parallel_shader_compile), a frame only asks whether it is done; elsewhere the compile
// runs inside one frame. A linked variant is then primed: drawn once into a 1 x 1 target with
// the frame's textures, so that a driver that makes its machine code at the first draw does it
// there. Only primed variants draw frames. When the settings stay put, the work ends after the
// current variant and its neighbours (at most 6 variants); no GL object is made after that.
//
// Also the inertia block marks, for variants that take the inertia taps: a small pass after
// the physics marks the 8 x 8 blocks of the field where the rest gate can pass, and the main
// pass takes the taps only there.
//
// Every member function that touches GL needs the host's GL context current.
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>

#include "framework/assembly.h"
#include "framework/gpu/frame_resources.h"
#include "framework/gpu/program_constants.h"

namespace ffglqs {
class Param;
class Plugin;
}  // namespace ffglqs

namespace fx::pipeline {

// What an instance's variants may leave out, decided once when it is configured.
struct MainVariantPlan {
    bool enabled = false;  // false: the full program draws every frame
    std::string effectSource;
    ProgramFlags flags;
    bool volumeSwitch = false;              // the effect calls vol3D only with "Volume_3D"
    const ffglqs::Param* volume = nullptr;  // "Volume_3D" (the plugin's), with volumeSwitch
    bool blendSwitch = false;               // the effect blends with its input only by "Mix"
    const ffglqs::Param* blend = nullptr;   // "Mix" (the plugin's), with blendSwitch
    // Inertia taps only in marked blocks. The marks save only where a GPU branches per block:
    // on a software renderer, which runs both sides of the branch, Init leaves them out unless
    // marksOnSoftware (the faithful "inertia-marks") keeps them.
    bool tapMarks = true;
    bool marksOnSoftware = false;
    // Piece files of the assembled text, for compile logs; must outlive the plan's use.
    std::span<const std::string_view> files;
};

// The frame's settings the full program tests at run time.
struct MainStageSettings {
    float inertia = 0.0f;       // "Inertia"
    bool inertiaField = false;  // fxInertiaPre: the low-passed field instead of the taps
    float volume = 0.0f;        // "Volume_3D" (only read with volumeSwitch)
    float studio3D = 0.0f;      // "Studio_3D"
    float motionMode = 0.0f;    // "Motion_Mode"
    float motion = 0.0f;        // "Motion"
    float blend = 0.0f;         // "Mix" (only read with blendSwitch)
};

// The settings as the plugin holds them now (the values the SDK sends the programs this frame).
MainStageSettings ReadStageSettings(const MainVariantPlan& plan, const gpu::FrameworkConfig& config,
                                    bool inertiaField);

// The stages a frame needs, each off exactly when the full program's test would skip it
// ("Inertia" > 0, "Volume_3D" <= 0.001 inside vol3D, "Mix" == 1 inside mixWithInput,
// "Studio_3D" > 0.001, "Motion_Mode" > 0.5 and "Motion" > 0.001), and stages the configuration
// leaves out in their one fixed state.
StageSwitches ChooseStageSwitches(const MainVariantPlan& plan, const MainStageSettings& settings);

// Whether the main pass with these stages writes the effect's own result alone, which effects
// close with their final guard (valid premultiplied colour): no brand in the configuration, and
// neither the studio relief nor the motion reveal (which mixes in the input as it came) on.
bool DrawsEffectResultOnly(const MainVariantPlan& plan, const StageSwitches& stages);

// Slot of a combination, 0 .. kMainVariantSlots - 1 (tapMarks is the plan's, not the slot's).
int VariantSlot(const StageSwitches& switches);
StageSwitches SlotSwitches(int slot, bool tapMarks);

// The neighbours of `switches` under `plan`: each switch the configuration allows flipped, one
// at a time ("Inertia" between off and the current inertia form). Returns how many were
// written (at most 5).
int NeighbourSlots(const MainVariantPlan& plan, const StageSwitches& switches,
                   std::array<int, 5>& out);

// Uniform locations of one variant, resolved when it links.
struct VariantUniforms {
    ffglqs::Plugin::StandardLocations standard;
    gpu::EffectUniforms effect;
    GLint inertiaMarks = -1;
};

class MainVariants {
  public:
    void SetPlan(MainVariantPlan plan) {
        plan_ = std::move(plan);
        configuredTapMarks_ = plan_.tapMarks;
    }
    const MainVariantPlan& Plan() const { return plan_; }

    // At GL setup, after FrameResources::Init: asks whether the driver compiles in the
    // background, decides the block marks for the context's renderer (the plan's tapMarks),
    // compiles the block-mark programs, makes the prime target and starts the
    // variant of `settings`. False when a block-mark program or the prime target failed (the
    // full program then draws every frame; GL setup goes on).
    bool Init(gpu::FrameResources& res, const ffglqs::Plugin& plugin,
              const MainStageSettings& settings);

    // One step of building ahead for a frame whose settings want `wanted`: polls the compile
    // in flight or starts the next missing variant (wanted first, then its neighbours). Returns
    // the slot that is linked and must be primed this frame, or -1. Does nothing in a frame
    // whose wanted slot differs from the previous frame's.
    int Advance(gpu::FrameResources& res, const ffglqs::Plugin& plugin, int wanted);
    // Marks a slot primed: it draws frames from now on.
    static void MarkPrimed(gpu::FrameResources& res, int slot) {
        res.mainPass.stages[static_cast<size_t>(slot)] = gpu::VariantStage::kReady;
    }
    // The slot to draw with, or -1 for the full program.
    static int Ready(const gpu::FrameResources& res, int wanted) {
        return wanted >= 0 &&
                       res.mainPass.stages[static_cast<size_t>(wanted)] == gpu::VariantStage::kReady
                   ? wanted
                   : -1;
    }
    const VariantUniforms& Uniforms(int slot) const { return uniforms_[static_cast<size_t>(slot)]; }

    // The inertia block marks for this frame's physics texture (`physics`, field size
    // fieldWidth x fieldHeight) and the main pass's resolution (taps reach 0.04 frame heights,
    // x scaled by resolution y / x). Makes the two targets when the field size changed. False
    // when they could not be made or the programs are missing (the caller then draws with the
    // full program).
    bool RunMarks(gpu::FrameResources& res, const ffglqs::Plugin& plugin, GLuint physics,
                  int fieldWidth, int fieldHeight, float resolutionX, float resolutionY);

  private:
    MainVariantPlan plan_;
    bool configuredTapMarks_ = true;  // the plan's tapMarks as configured, before Init's choice
    int lastWanted_ = -1;             // the slot the previous frame wanted
    std::array<VariantUniforms, gpu::kMainVariantSlots> uniforms_{};
};

// Length of displacement from which a block counts as hot: the rest gate's lower edge (0.0015,
// below which the shift is exactly zero) less a margin for rounding in the filtered reads.
inline constexpr float kInertiaMarkThreshold = gpu::kRestGate * 0.98f;

// How many blocks to each side a block's mark must look for hot blocks: the taps' reach in
// field texels (0.04 frame heights; in x scaled by resolution y / x), plus two texels for the
// bilinear footprint and the pixel's place inside its texel, in whole 8-texel blocks. A
// resolution that is not positive reaches over the whole field.
struct BlockReach {
    int x = 0;
    int y = 0;
};
BlockReach InertiaBlockReach(int fieldWidth, int fieldHeight, float resolutionX, float resolutionY);

// Whether a GL renderer string names a software renderer: gpu::NamesSoftwareRenderer.
using gpu::NamesSoftwareRenderer;
// The block marks for a configured plan on a renderer: the configured choice, except that a
// software renderer leaves them out unless `marksOnSoftware`.
bool TapMarksFor(bool configured, bool marksOnSoftware, bool softwareRenderer);

}  // namespace fx::pipeline
