// The output stage of a frame: echo capture, the pre pass, the memory passes, the main pass
// (the effect wrapped by the framework's main) into one of three destinations, the blit of a
// scaled picture over the host viewport, and the hand-off to the debris step. It continues
// from what the analysis stage handed over and ends the frame.
//
// Destinations of the main pass:
//   direct  - the framebuffer the host had bound, with the host viewport, not cleared;
//   scaled  - a pooled render-size target (render scale below 0.999), cleared, then drawn over
//             the whole host viewport by the blit program (linear filtering does the upscale);
//   debris  - the target the debris stage set up, when a debris stage is plugged in, wants
//             debris this frame and is ready; the debris stage then draws the final frame.
//
// The stage first applies its size rules and makes this frame's decisions (targets, echo
// capture, memory timing, destination, main-program variant, block marks), then walks its pass
// table (output_stage.cpp): echo capture, pre, state, main-prime, main, blit, each drawn by the
// pass runner (framework/gpu/pass_runner.h), which sets the draw state every pass depends on and
// puts every binding back. Everything runs on the host's render thread with the instance's GL
// context current. A steady-state frame allocates nothing and creates no GL object: targets
// are made only when their size rule gives a new size, the blit program on the first scaled
// frame.
#pragma once

#include <cstdint>
#include <string_view>

#include "framework/gpu/debris_stage_interface.h"
#include "framework/gpu/frame_resources.h"
#include "framework/pipeline/analysis_stage.h"
#include "framework/pipeline/main_variants.h"
#include "sdk/gl/fx_gl.h"

namespace ffglqs {
class Plugin;
}

namespace fx::pipeline {

// Per-instance state of the output stage that GL teardown does not reset (the size records,
// ring index and clocks it does reset live in gpu::OutputRecords).
struct OutputState {
    double captureTimes[4] = {0.0, 0.0, 0.0, 0.0};  // host time each echo slot was written
    int memoryIndex = 0;                            // memory[memoryIndex] holds the newest
    float memoryStep = kDefaultFrameStep;           // seconds, stateDt
    float barCounter = 0.0f;                        // whole host bars seen by the main pass
    float lastBarPhase = 0.0f;                      // bar phase the previous main pass saw
};

// Where the main pass went this frame.
enum class MainDestination { kDirect, kScaled, kDebris };

// The effect's hooks around the main draw, and the end of the frame (diagnostics).
class OutputHooks {
  public:
    virtual void BindBrand(GLuint mainProgram) { (void)mainProgram; }
    virtual void BeforeMainDraw() {}
    virtual void AfterMainDraw() {}
    virtual void UnbindBrand() {}
    // Last thing of a successful frame: the pass-time report and the performance log step.
    virtual void EndFrame(int hostWidth, int hostHeight, float renderScale) {
        (void)hostWidth;
        (void)hostHeight;
        (void)renderScale;
    }

  protected:
    ~OutputHooks() = default;
};

class OutputStage {
  public:
    // Continues the frame after RunAnalysis succeeded; `plugin` is the effect (its main
    // program is bound with the SDK's uniforms set, its screen quad draws every pass, it
    // answers the parameters, the host time and the bar phase). `debris` may be null (no
    // debris). Always succeeds.
    uint32_t Run(gpu::FrameResources& resources, const gpu::FrameworkConfig& config,
                 ffglqs::Plugin& plugin, const AnalysisHandOver& in, FrameHooks& timers,
                 OutputHooks& hooks, gpu::DebrisStageInterface* debris);

    const OutputState& State() const { return state_; }
    // The main-program variants of the instance (their plan is set at configuration).
    MainVariants& Variants() { return variants_; }
    const MainVariants& Variants() const { return variants_; }
    // The variant slot the latest main pass drew with; -1: the full program.
    int LastVariant() const { return lastVariant_; }
    MainDestination LastDestination() const { return lastDestination_; }

    // Test seam: the blit program's fragment text (a text that cannot compile makes every
    // scaled frame fall back to direct). Must outlive the stage.
    void SetBlitSourceForTesting(std::string_view fragment) { blitSource_ = fragment; }

    // What the rows of the stage's pass table read this frame (output_stage.cpp).
    struct Frame;

  private:
    // Size rules, targets and this frame's decisions, before any pass draws.
    void PrepareEchoes(Frame& f);
    void PreparePre(Frame& f);
    void PrepareMemory(Frame& f);
    MainDestination ChooseDestination(gpu::FrameResources& res, const AnalysisHandOver& in,
                                      gpu::DebrisStageInterface* debris);
    // Moves the bar counter on, chooses this frame's variant (for `stages`), takes one step of
    // building ahead (a variant that just linked is primed by its row) and runs the block marks
    // when the taps need them.
    void PrepareMain(Frame& f, const StageSwitches& stages, FrameHooks& timers);

    OutputState state_;
    MainDestination lastDestination_ = MainDestination::kDirect;
    const ffglex::FFGLFBO* debrisTarget_ = nullptr;  // this frame's, when the destination is debris
    std::string_view blitSource_;
    MainVariants variants_;
    int lastVariant_ = -1;
};

}  // namespace fx::pipeline
