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
// The variants are forms of the main program in the instance's program-variant cache
// (framework/gpu/program_cache.h), keyed by their defines: at most one is in the works at a time,
// a linked one is primed with the frame's textures, only primed ones draw frames, and one that
// failed is not tried again until GL teardown. A frame whose settings just changed does no
// building at all (the first frame after GL setup counts as settled). When the settings stay
// put, the work ends after the current variant and its neighbours (at most 6 variants); no GL
// object is made after that.
//
// Also the inertia block marks, for variants that take the inertia taps: a small pass after
// the physics marks the 8 x 8 blocks of the field where the rest gate can pass, and the main
// pass takes the taps only there.
//
// Every member function that touches GL needs the host's GL context current.
#pragma once

#include <array>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "framework/gpu/frame_resources.h"
#include "framework/gpu/main_program_switches.h"
#include "framework/gpu/program_constants.h"

namespace ffglqs {
class Param;
class Plugin;
}  // namespace ffglqs

namespace fx::pipeline {

// What an instance's variants may leave out, decided once when it is configured.
struct MainVariantPlan {
    bool enabled = false;  // false: the full program draws every frame
    // The main program's text for a variant's switches, as it is compiled behind the SDK's
    // header and parameters (the framework object assembles it from the effect's source).
    std::function<std::string(const StageSwitches&)> variantText;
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

    // At GL setup, after FrameResources::Init: decides the block marks for the context's
    // renderer (the plan's tapMarks), compiles the block-mark programs and starts the variant
    // of `settings` in the resources' program-variant cache. False when a block-mark program
    // failed (the full program then draws every frame; GL setup goes on).
    bool Init(gpu::FrameResources& res, const ffglqs::Plugin& plugin,
              const MainStageSettings& settings);

    // One step of building ahead for a frame whose settings want `wanted`: polls the compile
    // in flight or starts the next missing variant (wanted first, then its neighbours). Returns
    // the slot that is linked and must be primed this frame (PrimeTarget, MarkPrimed), or -1. Does
    // nothing in a frame whose wanted slot differs from the previous frame's.
    int Advance(gpu::FrameResources& res, const ffglqs::Plugin& plugin, int wanted);
    // Priming a linked slot (the main-prime pass draws it): the cache's 1 x 1 target to draw
    // over (nullptr when it cannot be made: the slot then fails), and marking the slot primed
    // after the draw; it draws frames from then on.
    const ffglex::FFGLFBO* PrimeTarget(gpu::FrameResources& res, int slot) const {
        return slot >= 0 ? res.programs.PrimeTargetFor(handles_[static_cast<size_t>(slot)])
                         : nullptr;
    }
    void MarkPrimed(gpu::FrameResources& res, int slot) const {
        if (slot >= 0) res.programs.MarkPrimed(handles_[static_cast<size_t>(slot)]);
    }
    // The slot to draw with, or -1 for the full program.
    int Ready(const gpu::FrameResources& res, int wanted) const {
        return usable_ && res.programs.Ready(Handle(wanted)) ? wanted : -1;
    }
    // How far a slot's variant got (kNone for one never asked for).
    gpu::ProgramCache::Stage StageOf(const gpu::FrameResources& res, int slot) const {
        return res.programs.StageOf(Handle(slot));
    }
    // The program of a linked or ready slot, else 0.
    GLuint Program(const gpu::FrameResources& res, int slot) const {
        return res.programs.Program(Handle(slot));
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
    // The cache handle of a slot's variant, or -1 (no slot, or not asked for since Init).
    int Handle(int slot) const {
        return slot >= 0 && slot < gpu::kMainVariantSlots ? handles_[static_cast<size_t>(slot)]
                                                          : -1;
    }
    // The same, adding the slot's variant to the cache on its first need.
    int HandleFor(gpu::FrameResources& res, int slot);

    MainVariantPlan plan_;
    bool configuredTapMarks_ = true;  // the plan's tapMarks as configured, before Init's choice
    bool usable_ = false;             // Init made what every variant needs
    int lastWanted_ = -1;             // the slot the previous frame wanted
    std::array<int, gpu::kMainVariantSlots> handles_ = MissingHandles();
    std::array<VariantUniforms, gpu::kMainVariantSlots> uniforms_{};

    static constexpr std::array<int, gpu::kMainVariantSlots> MissingHandles() {
        std::array<int, gpu::kMainVariantSlots> handles{};
        for (int& h : handles) h = -1;
        return handles;
    }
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
