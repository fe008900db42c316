// FXBase: the framework object every effect of the family derives from. An effect's
// constructor adds its own parameters, may ask for optional features (EnablePre, EnableState,
// EnableHistory, EnableBrand) and phases (AddPhase) and then calls Configure once, last; it
// overrides nothing.
//
// Configure adds the framework's parameters behind the effect's own, decides which framework
// features the effect needs and assembles the main program text, which becomes the SDK's
// fragment text: the SDK compiles it (header + parameter declarations + text) when the host's
// GL context is created. Every frame runs the analysis stage and then the output stage, whose
// main pass draws the effect through that program.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>

#include "framework/assembly.h"
#include "framework/diagnostics/frame_diagnostics.h"
#include "framework/gpu/debris_stage_interface.h"
#include "framework/gpu/frame_resources.h"
#include "framework/gpu/framework_config.h"
#include "framework/pipeline/analysis_stage.h"
#include "framework/pipeline/output_stage.h"
#include "sdk/ffglqs/plugin.h"

// What "Scope" and "Mask_Source" default to (the values are the configuration's integers; any
// other value behaves like kPersonAlpha).
enum class ScopeDefault : int {
    kPersonAlpha = 0,  // "Scope" "Person", "Mask_Source" "Alpha (QorAlpha)"
    kPersonLuma = 1,   // "Scope" "Person", "Mask_Source" "Luma Key"
    kFullFrame = 2,    // "Scope" "Full Frame", "Mask_Source" "Alpha (QorAlpha)"
};

class FXBase : public ffglqs::Effect {
  public:
    FXBase();
    ~FXBase() override = default;

    // SDK hooks; all need the host's GL context current. Init runs at the end of GL
    // initialisation, Render every frame, Clean at GL teardown (possibly more than once, or
    // without Init having run).
    uint32_t Init() override;
    uint32_t Render(const ffgl::ProcessOpenGLStruct& frame) override;
    void Clean() override;

    // Hooks for effects; the framework's versions do nothing.
    // Around the main pass's draw the program that draws is bound: the main program, or the
    // variant of it built for the frame's settings (its GL name also goes to BindBrand). They
    // set state for the draw and draw nothing themselves: under debris the frame takes what the
    // main program wrote as the effect's result, valid premultiplied colour.
    virtual void BeforeMainDraw() {}  // just before the main pass draws
    virtual void AfterMainDraw() {}   // just after the main pass draws
    virtual void AfterAnalysis() {}   // once per frame after analysis, host viewport restored
    virtual void BindBrand(GLuint mainProgram) { (void)mainProgram; }  // only with branding on
    virtual void UnbindBrand() {}

    // ---- Reading parameters on the CPU -----------------------------------------------------
    // Current value of the first parameter whose internal name is exactly `name`, or
    // `fallback` when there is none. No allocation and no reference counting: safe to call
    // many times per frame. Option parameters give their stored value (normally the index).
    float ParamOr(std::string_view name, float fallback) const noexcept;

    // ---- Configuration, fixed once Configure has run ----------------------------------------
    bool IsConfigured() const { return configured_; }
    // Everything Configure and the Enable* calls decided, as the stages read it.
    const fx::gpu::FrameworkConfig& Config() const { return config_; }
    int AutoMaterial() const { return config_.autoMaterial; }  // 0..9
    bool MotionPasses() const { return config_.motionPasses; }
    bool MotionReveal() const { return config_.motionReveal; }
    bool GenericInertia() const { return config_.genericInertia; }
    bool BrandEnabled() const { return config_.brandEnabled; }
    bool PreEnabled() const { return config_.preEnabled; }
    float PreScale() const { return config_.preScale; }
    double PrePixelBudget() const { return config_.prePixelBudget; }
    int PreFixedWidth() const { return config_.preFixedWidth; }
    int PreFixedHeight() const { return config_.preFixedHeight; }
    const std::string& PreProgramText() const { return preProgramText_; }
    bool MemoryEnabled() const { return config_.memoryEnabled; }
    float MemoryScale() const { return config_.memoryScale; }
    int MemoryPassesPerFrame() const { return config_.memoryPassesPerFrame; }
    const std::string& StateProgramText() const { return stateProgramText_; }
    int EchoCount() const { return config_.echoCount; }  // 0..4
    float EchoScale() const { return config_.echoScale; }
    float EchoInterval() const { return config_.echoInterval; }  // seconds
    // The assembled main program text (the SDK's fragment text, without header and
    // parameter declarations).
    const std::string& MainProgramText() const { return GetFragmentText(); }

    // ---- Frame state, for the output stage and tests ----------------------------------------
    // The instance's GPU objects and analysis state (valid between Init and Clean).
    const fx::gpu::FrameResources& Resources() const { return gpu_; }
    // What the analysis stage of the latest frame handed over.
    const fx::pipeline::AnalysisHandOver& LastAnalysis() const { return analysis_; }
    // The output stage's state.
    const fx::pipeline::OutputStage& Output() const { return output_; }

    // The text a host shows for an internal parameter name: every "_" becomes a blank.
    static std::string DisplayNameFor(std::string_view internalName);

    // Option labels of the framework's "Material" parameter: "None", "Auto", then the ten
    // debris materials (material indices 0..9 are options 2..11).
    static constexpr const auto& kMaterialLabels = fx::gpu::kMaterialLabels;

  protected:
    // Called once, last, by the effect's constructor, after the effect's own parameters.
    //   effectSource  the effect's GLSL fragment source with its own `void main()`.
    //   make3D        adds "Studio_3D" and compiles the studio relief (FX_MAKE_3D 1).
    //   autoMaterial  debris material of the "Auto" option; clamped to 0..9.
    //   scopeDefault  defaults of "Scope" / "Mask_Source" (ScopeDefault above).
    // In order: clamps autoMaterial; switches the motion passes and the motion reveal on
    // unless the effect has its own "Motion_Sens"; turns generic inertia on unless the source
    // contains "bodyVel" or "inertia" anywhere (plain, case-sensitive); adds the rows of the
    // framework's parameter table (fx::gpu::kFrameworkParameters) in table order: the motion
    // group ("Motion_Mode", "Motion", "Motion_Sens", "Motion_Decay") with the motion passes,
    // "Studio_3D" when asked, the ten others always; gives every parameter its display name
    // (silently); resolves the parameters the frame reads into the configuration value and
    // makes the debris stage from it; assembles the main text and, when enabled, the pre and
    // state texts.
    // It checks nothing: a source that cannot compile fails at GL initialisation. A second
    // call is ignored (the parameters and texts of an instance never change).
    void Configure(std::string_view effectSource, bool make3D, int autoMaterial,
                   ScopeDefault scopeDefault);

    // Optional, before Configure: the file the effect's source comes from, which compile logs
    // name for the effect's piece of its programs ("effect" unless set). Must outlive the
    // object: a literal or an embedded file name (kMeshglobusFSFile).
    void NameEffectSource(std::string_view file) { effectSourceFile_ = file; }

    // Optional features, asked for by the effect's constructor BEFORE Configure (which builds
    // their program texts). Called after Configure they change nothing and return false.
    // Sizes are relative; a scale, budget or interval that is not a positive finite number
    // keeps its default.
    //
    // Pre pass: the effect's fxPre() is rendered into a pre target each frame.
    //   scale        size relative to the render size (default 0.5).
    //   pixelBudget  most pixels the pre target may have (default 1036800).
    //   fixedWidth, fixedHeight  a fixed size in pixels instead of the scaled one; used only
    //                when both are positive (default none).
    bool EnablePre(float scale = 0.5f, double pixelBudget = 1036800.0, int fixedWidth = 0,
                   int fixedHeight = 0);
    // Effect memory: the effect's fxState() is rendered into ping-pong memory targets.
    //   scale           size relative to the host viewport (default 1.0).
    //   passesPerFrame  state passes per frame, at least 1 (default 1).
    bool EnableState(float scale = 1.0f, int passesPerFrame = 1);
    // Past frames for the echo textures.
    //   count            frames kept, clamped to 0..4 (0: none).
    //   scale            size relative to the host viewport (default 0.5).
    //   intervalSeconds  time between captures when the effect has no "Delay" parameter
    //                    (default 0.1).
    bool EnableHistory(int count, float scale = 0.5f, float intervalSeconds = 0.1f);
    // Branding: FX_BRAND 1 and the brand hooks are called around the main pass.
    bool EnableBrand();

    // An accumulated phase, for anything that moves at a speed a parameter sets (a scroll, a
    // rotation): instead of `time * Speed * k` the effect's GLSL reads the uniform, declared in
    // its source as "uniform float <uniformName>;". The framework keeps it on the CPU in double
    // precision, in [0, 1): every frame it advances by the clock's deltaTime (in double
    // precision, FrameClock::DeltaSeconds) times the parameter's value of that frame times
    // `rate` (cycles per second and unit of the parameter), and every program of the effect
    // (the main program, its variants, pre and state) receives it with the standard uniforms.
    // So a change of the parameter changes only the speed, never the position; the motion
    // stays smooth after days of running; a host-clock wrap (deltaTime 0) makes no jump. While
    // the parameter holds and deltaTime sums to `time`, fract(`time` · value · rate) and the
    // phase agree within float rounding. The parameter must be one of the effect's own, added
    // before; false (nothing added) after Configure, for a parameter that does not exist, a
    // rate that is not finite, or a name that is not a GLSL identifier or is taken (a
    // parameter, a standard uniform, another phase).
    bool AddPhase(std::string_view uniformName, std::string_view parameterName, double rate);

    // Test seam for test effects: the blit program's fragment text (must outlive the object).
    // A text that cannot compile makes every frame rendered below full size draw directly.
    void SetBlitSourceForTesting(std::string_view fragment) {
        output_.SetBlitSourceForTesting(fragment);
    }

  private:
    // Where the frame calls out: the effect's hooks, and the diagnostics' pass timers,
    // performance sampling and end of frame (no-ops until diagnostics are switched on).
    class Callouts final : public fx::pipeline::FrameHooks, public fx::pipeline::OutputHooks {
      public:
        explicit Callouts(FXBase& owner) : owner_(owner) {}
        void PassRuns(fx::gpu::Pass pass) override {
            owner_.diagnostics_.StartPassTimer(static_cast<int>(fx::gpu::TimedAs(pass)));
        }
        void SamplePerformance() override { owner_.diagnostics_.SamplePerformance(); }
        void EndFrame(int hostWidth, int hostHeight, float renderScale) override {
            owner_.diagnostics_.EndFrame(hostWidth, hostHeight, renderScale);
        }
        void AfterAnalysis() override { owner_.AfterAnalysis(); }
        void BindBrand(GLuint mainProgram) override { owner_.BindBrand(mainProgram); }
        void BeforeMainDraw() override { owner_.BeforeMainDraw(); }
        void AfterMainDraw() override { owner_.AfterMainDraw(); }
        void UnbindBrand() override { owner_.UnbindBrand(); }

      private:
        FXBase& owner_;
    };
    fx::gpu::FrameResources gpu_;
    fx::pipeline::AnalysisHandOver analysis_;
    fx::pipeline::OutputStage output_;
    fx::diagnostics::FrameDiagnostics diagnostics_;
    Callouts hooks_{*this};
    // Made by Configure with the settings it decided (none before: no debris); owns its GL
    // objects, which Clean gives back.
    std::unique_ptr<fx::gpu::DebrisStageInterface> debris_;

    // The configuration (one value; Configure and the Enable* calls fill it) and the texts
    // Configure assembled from it.
    fx::gpu::FrameworkConfig config_;
    std::string preProgramText_;
    std::string stateProgramText_;
    bool configured_ = false;
    std::string_view effectSourceFile_ = "effect";
    // The file of every piece of the assembled programs, by the number of its #line marker.
    std::array<std::string_view, fx::kProgramPieceCount> programFiles_{};
};
