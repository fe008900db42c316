#include "framework/pipeline/output_stage.h"

#include <algorithm>
#include <optional>

#include "framework/gpu/pass_runner.h"
#include "framework/gpu/render_target.h"
#include "framework/pipeline/output_rules.h"
#include "fx_analysis_glsl.h"
#include "fx_gpu_glsl.h"
#include "sdk/ffglex/scoped_bindings.h"
#include "sdk/ffglqs/plugin.h"

namespace fx::pipeline {
namespace {

using ffglex::FFGLFBO;
using gpu::EffectUniforms;
using gpu::Pass;

// Texture units of the main, pre and state programs.
constexpr int kUnitInput = 0;
constexpr int kUnitMask = 1;
constexpr int kUnitInputAtPixel = 2;
constexpr int kUnitMotion = 3;
constexpr int kUnitPre = 4;
constexpr int kUnitPhysics = 5;
constexpr int kUnitReveal = 6;
constexpr int kUnitMarks = 7;
constexpr int kUnitState = 8;
constexpr int kUnitEcho0 = 9;  // to 12
constexpr int kUnitSmallBlur = 13;
// With this one, units 0 to 15 are all taken, which is the number OpenGL 3 and later guarantee to
// a fragment shader. A further texture would have to share a unit.
constexpr int kUnitInertia = 15;

// The side must not be 0. Callers test the recorded width first, which is enough because width and
// height are zeroed together when a target fails.
float Reciprocal(int side) {
    return 1.0f / static_cast<float>(side);
}

}  // namespace

// What the rows of the output table read: the frame's resources, what the analysis handed
// over, and the decisions made once before the first pass.
struct OutputStage::Frame {
    gpu::FrameResources& res;
    const gpu::FrameworkConfig& config;
    ffglqs::Plugin& plugin;
    const AnalysisHandOver& in;
    OutputHooks& hooks;
    OutputState& state;
    MainVariants& variants;
    float beatClock = 0.0f;          // the main pass's
    float analysisBeatClock = 0.0f;  // the pre and memory passes' (the bar counter before)
    // Echo capture: the slots this frame's draws go to (first, then on), how many.
    int echoFirst = 0;
    int echoDraws = 0;
    double now = 0.0;
    // The memory passes: how many, and which one runs.
    int memoryDraws = 0;
    int memoryIteration = 0;
    bool bindPre = false;
    // The main pass.
    MainDestination destination = MainDestination::kDirect;
    const FFGLFBO* offscreen = nullptr;
    float renderResolution[2] = {0.0f, 0.0f};
    const float* offscreenResolution = nullptr;  // renderResolution when drawing offscreen
    int variant = -1;                            // the variant slot drawing; -1: the full program
    int prime = -1;                              // the variant slot primed this frame; -1: none
};

namespace {

using Frame = OutputStage::Frame;

// The inputs the pre and state passes share: input, field, motion and physics.
void AddAnalysisInputs(gpu::PassInputs& inputs, const EffectUniforms& loc, const Frame& f) {
    inputs.Add(kUnitInput, loc.inputTexture, f.in.frameInput);
    inputs.Add(kUnitMask, loc.maskField, f.in.stabilisedField);
    if (loc.maskSmallBlur != -1) inputs.Add(kUnitSmallBlur, loc.maskSmallBlur, f.in.smallBlur);
    if (f.config.motionPasses) inputs.Add(kUnitMotion, loc.motionField, f.in.motionField);
    inputs.Add(kUnitPhysics, loc.physField, f.in.physics);
}
void SetAnalysisUniforms(const EffectUniforms& loc, const Frame& f) {
    glUniform2f(loc.maxUV, f.in.maxU, f.in.maxV);
    glUniform2f(loc.fieldTexel, f.in.fieldTexelX, f.in.fieldTexelY);
    glUniform1f(loc.beatClock, f.analysisBeatClock);
}

// The framework's own inputs of the main program or a variant, by unit.
void AddMainInputs(gpu::PassInputs& inputs, const EffectUniforms& loc, const Frame& f) {
    const gpu::OutputRecords& rec = f.res.output;
    // The input once more, on its own unit, for the effect's read at each pixel's own place.
    if (loc.inputAtPixel != -1) inputs.Add(kUnitInputAtPixel, loc.inputAtPixel, f.in.frameInput);
    inputs.Add(kUnitMask, loc.maskField, f.in.stabilisedField);
    if (loc.maskSmallBlur != -1) inputs.Add(kUnitSmallBlur, loc.maskSmallBlur, f.in.smallBlur);
    if (f.config.motionPasses) inputs.Add(kUnitMotion, loc.motionField, f.in.motionField);
    inputs.Add(kUnitPhysics, loc.physField, f.in.physics);
    if (f.config.genericInertia && f.in.inertiaPreFilter)
        inputs.Add(kUnitInertia, loc.inertiaField, f.in.inertiaTarget);
    if (f.config.motionReveal && f.in.historyField != 0)
        inputs.Add(kUnitReveal, loc.revealField, f.in.historyField);
    const int count = std::clamp(f.config.echoCount, 0, kMaxEchoes);
    if (count > 0 && rec.echoWidth > 0) {
        for (int j = 0; j < kMaxEchoes; ++j) {
            const int slot = EchoSlot(rec.echoRingIndex, count, j);
            inputs.Add(kUnitEcho0 + j, loc.echoTex[j], f.res.echo[slot].GetTextureID());
        }
    }
    if (f.config.memoryEnabled && rec.memoryWidth > 0)
        inputs.Add(kUnitState, loc.stateTex, f.res.memory[f.state.memoryIndex].GetTextureID());
    if (f.config.preEnabled && rec.preWidth > 0)
        inputs.Add(kUnitPre, loc.preTex, f.res.preTarget.GetTextureID());
}
void SetMainUniforms(const EffectUniforms& loc, const Frame& f) {
    const gpu::OutputRecords& rec = f.res.output;
    glUniform2f(loc.fieldTexel, f.in.fieldTexelX, f.in.fieldTexelY);
    glUniform1f(loc.beatClock, f.beatClock);
    if (f.config.genericInertia) glUniform1f(loc.fxInertiaPre, f.in.inertiaPreFilter ? 1.0f : 0.0f);
    const int count = std::clamp(f.config.echoCount, 0, kMaxEchoes);
    if (count > 0 && rec.echoWidth > 0) {
        float age[4] = {0, 0, 0, 0};
        for (int j = 0; j < kMaxEchoes; ++j) {
            const int slot = EchoSlot(rec.echoRingIndex, count, j);
            const double a = f.now - f.state.captureTimes[slot];
            age[j] = a > 0.0 ? static_cast<float>(a) : 0.0f;
        }
        glUniform4f(loc.echoAge, age[0], age[1], age[2], age[3]);
        glUniform1i(loc.echoCount, count);
    }
    if (f.config.memoryEnabled && rec.memoryWidth > 0) {
        glUniform2f(loc.stateTexel, Reciprocal(rec.memoryWidth), Reciprocal(rec.memoryHeight));
        glUniform1f(loc.stateDt, f.state.memoryStep);
    }
    if (f.config.preEnabled && rec.preWidth > 0)
        glUniform2f(loc.preTexel, Reciprocal(rec.preWidth), Reciprocal(rec.preHeight));
}

// A variant's inputs: everything the SDK gave the full program (the input's unit) and the
// framework's own, with the block marks where it reads them.
gpu::PassInputs VariantInputs(const Frame& f, int slot) {
    const VariantUniforms& u = f.variants.Uniforms(slot);
    gpu::PassInputs inputs;
    inputs.Add(kUnitInput, u.effect.inputTexture, f.in.frameInput);
    AddMainInputs(inputs, u.effect, f);
    if (u.inertiaMarks >= 0)
        inputs.Add(kUnitMarks, u.inertiaMarks, f.res.mainPass.marks.GetTextureID());
    return inputs;
}
// A variant takes everything the SDK sent the full program (standard uniforms, parameters,
// maxUV) through its own locations, then the framework's own.
void SetVariantUniforms(const Frame& f, int slot) {
    const VariantUniforms& u = f.variants.Uniforms(slot);
    f.plugin.UploadStandardUniforms(u.standard);
    if (f.offscreenResolution != nullptr)
        glUniform2f(u.effect.resolution, f.offscreenResolution[0], f.offscreenResolution[1]);
    glUniform2f(u.effect.maxUV, f.in.maxU, f.in.maxV);
    SetMainUniforms(u.effect, f);
}
GLuint VariantProgram(const Frame& f, int slot) {
    return f.variants.Program(f.res, slot);
}

// One row of the output table: the pass, the rule that switches it on, how many draws it makes
// this frame, its program (0: not ready), target, inputs and uniforms, its draw (the screen
// quad's when null), and what follows each draw.
struct OutputRow {
    Pass pass;
    int (*draws)(const Frame&);
    GLuint (*program)(const Frame&);
    gpu::PassTarget (*target)(const Frame&);
    gpu::PassInputs (*inputs)(const Frame&);
    void (*uniforms)(const Frame&);
    void (*draw)(Frame&);
    void (*after)(Frame&);
};

int Once(const Frame&) {
    return 1;
}
void Nothing(Frame&) {}

// The output stage's passes in the order they run.
constexpr OutputRow kOutputPasses[] = {
    {Pass::kEchoCapture, [](const Frame& f) { return f.echoDraws; },
     [](const Frame& f) { return f.res.copyProgram.IsReady() ? f.res.copyProgram.GetGLID() : 0u; },
     [](const Frame& f) { return gpu::TargetOf(f.res.echo[f.echoFirst]); },
     [](const Frame& f) -> gpu::PassInputs {
         return {{f.res.copyUniforms.inputTexture, f.in.frameInput}};
     },
     [](const Frame& f) { glUniform2f(f.res.copyUniforms.maxUV, f.in.maxU, f.in.maxV); }, nullptr,
     [](Frame& f) {
         f.state.captureTimes[f.echoFirst] = f.now;
         ++f.echoFirst;
     }},
    {Pass::kPre,
     [](const Frame& f) { return f.config.preEnabled && f.res.output.preWidth > 0 ? 1 : 0; },
     [](const Frame& f) { return f.res.preProgram.IsReady() ? f.res.preProgram.GetGLID() : 0u; },
     [](const Frame& f) { return gpu::TargetOf(f.res.preTarget); },
     [](const Frame& f) {
         gpu::PassInputs inputs;
         AddAnalysisInputs(inputs, f.res.preUniforms.effect, f);
         return inputs;
     },
     [](const Frame& f) {
         const EffectUniforms& loc = f.res.preUniforms.effect;
         const gpu::OutputRecords& rec = f.res.output;
         f.plugin.UploadStandardUniforms(f.res.preUniforms.standard);
         glUniform2f(loc.resolution, static_cast<float>(f.in.renderSize.width),
                     static_cast<float>(f.in.renderSize.height));
         SetAnalysisUniforms(loc, f);
         glUniform2f(loc.preTexel, Reciprocal(rec.preWidth), Reciprocal(rec.preHeight));
     },
     nullptr, Nothing},
    {Pass::kState, [](const Frame& f) { return f.memoryDraws; },
     [](const Frame& f) {
         return f.res.stateProgram.IsReady() ? f.res.stateProgram.GetGLID() : 0u;
     },
     [](const Frame& f) { return gpu::TargetOf(f.res.memory[f.state.memoryIndex ^ 1]); },
     [](const Frame& f) {
         const EffectUniforms& loc = f.res.stateUniforms.effect;
         gpu::PassInputs inputs;
         AddAnalysisInputs(inputs, loc, f);
         inputs.Add(kUnitState, loc.stateTex, f.res.memory[f.state.memoryIndex].GetTextureID());
         if (f.bindPre) inputs.Add(kUnitPre, loc.preTex, f.res.preTarget.GetTextureID());
         return inputs;
     },
     [](const Frame& f) {
         const EffectUniforms& loc = f.res.stateUniforms.effect;
         const gpu::OutputRecords& rec = f.res.output;
         f.plugin.UploadStandardUniforms(f.res.stateUniforms.standard);
         glUniform1i(loc.stateIter, f.memoryIteration);
         glUniform2f(loc.resolution, static_cast<float>(f.in.hostViewport[2]),
                     static_cast<float>(f.in.hostViewport[3]));
         SetAnalysisUniforms(loc, f);
         glUniform2f(loc.stateTexel, Reciprocal(rec.memoryWidth), Reciprocal(rec.memoryHeight));
         glUniform1f(loc.stateDt, f.state.memoryStep);
         if (f.bindPre)
             glUniform2f(loc.preTexel, Reciprocal(rec.preWidth), Reciprocal(rec.preHeight));
     },
     nullptr,
     [](Frame& f) {
         f.state.memoryIndex ^= 1;
         ++f.memoryIteration;
     }},
    // A variant that just linked draws once into a 1 x 1 target, so that a driver that builds
    // its machine code at the first draw does so before the variant draws a frame.
    {Pass::kMainPrime, [](const Frame& f) { return f.prime >= 0 ? 1 : 0; },
     [](const Frame& f) { return VariantProgram(f, f.prime); },
     [](const Frame& f) { return gpu::TargetOf(*f.variants.PrimeTarget(f.res, f.prime)); },
     [](const Frame& f) { return VariantInputs(f, f.prime); },
     [](const Frame& f) { SetVariantUniforms(f, f.prime); }, nullptr,
     [](Frame& f) { f.variants.MarkPrimed(f.res, f.prime); }},
    // The variant for this frame's settings when it is ready, the full program otherwise, into
    // the frame's destination. The SDK bound the full program for the frame and sent it the
    // standard uniforms, every parameter, maxUV and the input's unit; only the framework's own
    // uniforms are set for it.
    {Pass::kMain, Once,
     [](const Frame& f) {
         if (f.variant >= 0) return VariantProgram(f, f.variant);
         const ffglex::FFGLShader& main = f.plugin.MainShader();
         return main.IsReady() ? main.GetGLID() : 0u;
     },
     [](const Frame& f) {
         return f.offscreen != nullptr ? gpu::TargetOf(*f.offscreen, true)
                                       : gpu::BoundTarget(f.in.hostViewport);
     },
     [](const Frame& f) {
         if (f.variant >= 0) return VariantInputs(f, f.variant);
         gpu::PassInputs inputs;
         inputs.Add(kUnitInput, -1, f.in.frameInput);  // the SDK pointed inputTexture at unit 0
         AddMainInputs(inputs, f.res.mainUniforms, f);
         return inputs;
     },
     [](const Frame& f) {
         if (f.variant >= 0) {
             SetVariantUniforms(f, f.variant);
             return;
         }
         if (f.offscreenResolution != nullptr) {
             glUniform2f(f.plugin.MainLocations().resolution, f.offscreenResolution[0],
                         f.offscreenResolution[1]);
         }
         SetMainUniforms(f.res.mainUniforms, f);
     },
     [](Frame& f) {
         const GLuint program =
             f.variant >= 0 ? VariantProgram(f, f.variant) : f.plugin.MainShader().GetGLID();
         if (f.config.brandEnabled) f.hooks.BindBrand(program);
         f.hooks.BeforeMainDraw();
         f.plugin.ScreenQuad().Draw();
         f.hooks.AfterMainDraw();
         if (f.config.brandEnabled) f.hooks.UnbindBrand();
     },
     Nothing},
    // The scaled picture over the host viewport (linear filtering does the upscale).
    {Pass::kBlit, [](const Frame& f) { return f.destination == MainDestination::kScaled ? 1 : 0; },
     [](const Frame& f) { return f.res.blitProgram.IsReady() ? f.res.blitProgram.GetGLID() : 0u; },
     [](const Frame& f) {
         return f.res.scaledOutput.Target() != nullptr ? gpu::BoundTarget(f.in.hostViewport)
                                                       : gpu::PassTarget{};
     },
     [](const Frame& f) -> gpu::PassInputs {
         const FFGLFBO* scaled = f.res.scaledOutput.Target();
         return {{f.res.blitUniforms.src, scaled != nullptr ? scaled->GetTextureID() : 0u}};
     },
     [](const Frame&) {}, nullptr, Nothing},
};

}  // namespace

uint32_t OutputStage::Run(gpu::FrameResources& res, const gpu::FrameworkConfig& config,
                          ffglqs::Plugin& plugin, const AnalysisHandOver& in, FrameHooks& timers,
                          OutputHooks& hooks, gpu::DebrisStageInterface* debris) {
    Frame f{.res = res,
            .config = config,
            .plugin = plugin,
            .in = in,
            .hooks = hooks,
            .state = state_,
            .variants = variants_};
    f.now = plugin.GetHostTime();
    // The pre and memory passes see the bar counter before the main pass moves it on.
    f.analysisBeatClock = state_.barCounter + plugin.GetBarPhase();
    if (config.echoCount > 0) PrepareEchoes(f);
    if (config.preEnabled) PreparePre(f);
    if (config.memoryEnabled) PrepareMemory(f);

    const MainDestination destination = ChooseDestination(res, in, debris);
    lastDestination_ = destination;
    f.destination = destination;
    // The stages this frame's settings switch on: the same tests the full program makes, so
    // they hold whichever program draws.
    const MainVariantPlan& plan = variants_.Plan();
    const StageSwitches stages =
        ChooseStageSwitches(plan, ReadStageSettings(plan, config, in.inertiaPreFilter));
    PrepareMain(f, stages, timers);

    const gpu::PassRunner runner(plugin.ScreenQuad(), timers,
                                 {res.linear.GetGLID(), res.inputNearest.GetGLID()});
    for (const OutputRow& row : kOutputPasses) {
        for (int k = row.draws(f); k > 0; --k) {
            auto uniforms = [&] { row.uniforms(f); };
            if (row.draw != nullptr) {
                runner.Run(row.pass, row.program(f), row.target(f), row.inputs(f), uniforms,
                           [&](gpu::PassScope&) { row.draw(f); });
            } else {
                runner.Run(row.pass, row.program(f), row.target(f), row.inputs(f), uniforms);
            }
            row.after(f);
        }
    }

    if (destination == MainDestination::kDebris) {
        gpu::DebrisFrameInputs inputs;
        inputs.frameStep = in.frameStep;
        inputs.physics = in.physics;
        inputs.maskField = in.stabilisedField;
        inputs.motionField = in.motionField;
        for (int k = 0; k < 4; ++k) inputs.hostViewport[k] = in.hostViewport[k];
        inputs.targetIsPremultiplied = DrawsEffectResultOnly(plan, stages);
        inputs.quad = &plugin.ScreenQuad();
        inputs.programs = &res.programs;
        inputs.observer = &timers;
        debris->Render(inputs);
    }

    hooks.EndFrame(in.hostViewport[2], in.hostViewport[3], in.renderScale);
    return ffgl::kSuccess;
}

void OutputStage::PrepareEchoes(Frame& f) {
    gpu::FrameResources& res = f.res;
    gpu::OutputRecords& rec = res.output;
    const int count = std::clamp(f.config.echoCount, 0, kMaxEchoes);
    const TargetSize size =
        EchoSize(f.in.hostViewport[2], f.in.hostViewport[3], f.config.echoScale);

    bool recreated = false;
    if (size.width != rec.echoWidth || size.height != rec.echoHeight || !res.echo[0].Exists()) {
        bool ok = true;
        for (int k = 0; k < kMaxEchoes; ++k) {
            res.echo[k].Release();
            if (k < count && ok)
                ok = gpu::RecreateTarget(res.echo[k], size.width, size.height, GL_RGBA8);
        }
        rec.echoWidth = ok ? size.width : 0;
        rec.echoHeight = ok ? size.height : 0;
        recreated = true;
    }

    const ffglqs::Param* delay = f.config.parameters.delay;
    const std::optional<float> delayValue =
        delay != nullptr ? std::optional<float>(delay->GetValue()) : std::nullopt;
    const double interval = EchoInterval(delayValue, f.config.echoInterval);
    const EchoCapture capture =
        DecideEchoCapture(recreated, rec.echoWidth, rec.lastCaptureTime, f.now, interval);
    if (capture == EchoCapture::kNone || !res.copyProgram.IsReady()) return;
    if (capture == EchoCapture::kFill) {
        f.echoFirst = 0;
        f.echoDraws = count;
        rec.echoRingIndex = 0;
    } else {
        const int slot = std::clamp(rec.echoRingIndex, 0, count - 1);
        f.echoFirst = slot;
        f.echoDraws = 1;
        rec.echoRingIndex = (slot + 1) % count;
    }
    rec.lastCaptureTime = f.now;
}

void OutputStage::PreparePre(Frame& f) {
    gpu::OutputRecords& rec = f.res.output;
    const gpu::FrameworkConfig& config = f.config;
    const TargetSize size = PreSize(f.in.renderSize, config.preScale, config.prePixelBudget,
                                    config.preFixedWidth, config.preFixedHeight);
    if (size.width != rec.preWidth || size.height != rec.preHeight || !f.res.preTarget.Exists()) {
        const GLenum format = config.preFixedWidth > 0 ? GL_RGBA32F : GL_RGBA16F;
        const bool ok = gpu::RecreateTarget(f.res.preTarget, size.width, size.height, format);
        rec.preWidth = ok ? size.width : 0;
        rec.preHeight = ok ? size.height : 0;
    }
}

void OutputStage::PrepareMemory(Frame& f) {
    gpu::FrameResources& res = f.res;
    gpu::OutputRecords& rec = res.output;
    const TargetSize size =
        MemorySize(f.in.hostViewport[2], f.in.hostViewport[3], f.config.memoryScale);

    bool reset = false;
    if (size.width != rec.memoryWidth || size.height != rec.memoryHeight ||
        !res.memory[0].Exists()) {
        const bool first = gpu::RecreateTarget(res.memory[0], size.width, size.height, GL_RGBA16F);
        res.memory[1].Release();
        const bool second =
            first && gpu::RecreateTarget(res.memory[1], size.width, size.height, GL_RGBA16F);
        rec.memoryWidth = second ? size.width : 0;
        rec.memoryHeight = second ? size.height : 0;
        reset = second;
    }

    const MemoryTiming timing = DecideMemoryTiming(rec.memoryTime, f.now, reset);
    state_.memoryStep = timing.step;
    rec.memoryTime = f.now;
    if (rec.memoryWidth <= 0) return;
    if (timing.clear) {
        gpu::ClearTarget(res.memory[0]);
        gpu::ClearTarget(res.memory[1]);
    }
    if (!res.stateProgram.IsReady()) return;
    f.memoryDraws = std::max(f.config.memoryPassesPerFrame, 0);
    f.bindPre = f.config.preEnabled && rec.preWidth > 0;
}

MainDestination OutputStage::ChooseDestination(gpu::FrameResources& res, const AnalysisHandOver& in,
                                               gpu::DebrisStageInterface* debris) {
    gpu::OutputRecords& rec = res.output;
    const int w = in.renderSize.width;
    const int h = in.renderSize.height;
    // Cleared first so that a pointer from an earlier frame cannot be taken for this frame's
    // target.
    debrisTarget_ = nullptr;
    // The debris stage comes before scaling and takes the picture at render size. If its Setup
    // yields no target, the choice falls through to the scaled and direct cases as if it had not
    // been wanted.
    if (debris != nullptr && debris->WantedThisFrame()) {
        debrisTarget_ = debris->Setup(w, h);
        if (debrisTarget_ != nullptr) return MainDestination::kDebris;
    }
    // The margin lets a scale that is 1 apart from rounding draw directly and saves the extra
    // pass.
    if (in.renderScale < 0.999f) {
        // Compiled at the first scaled frame. A failure is recorded, so a broken source costs one
        // compile and not one in every frame; from then on such frames draw directly.
        if (!res.blitProgram.IsReady() && !rec.blitProgramFailed) {
            const std::string_view fragment =
                blitSource_.empty() ? std::string_view(fx::glsl::kBlitFS) : blitSource_;
            if (res.blitProgram.Compile(fx::glsl::kHelperVS, fragment)) {
                res.blitUniforms = gpu::ResolveBlitUniforms(res.blitProgram);
            } else {
                rec.blitProgramFailed = true;
            }
        }
        if (res.blitProgram.IsReady() && gpu::PoolAcquire(res.scaledOutput, w, h)) {
            rec.scaledOutputWidth = w;
            rec.scaledOutputHeight = h;
            return MainDestination::kScaled;
        }
        rec.scaledOutputWidth = 0;
        rec.scaledOutputHeight = 0;
    }
    return MainDestination::kDirect;
}

void OutputStage::PrepareMain(Frame& f, const StageSwitches& stages, FrameHooks& timers) {
    gpu::FrameResources& res = f.res;
    if (f.destination == MainDestination::kDebris) f.offscreen = debrisTarget_;
    if (f.destination == MainDestination::kScaled) f.offscreen = res.scaledOutput.Target();
    f.renderResolution[0] = static_cast<float>(f.in.renderSize.width);
    f.renderResolution[1] = static_cast<float>(f.in.renderSize.height);
    f.offscreenResolution = f.offscreen != nullptr ? f.renderResolution : nullptr;

    const float phase = f.plugin.GetBarPhase();
    state_.barCounter = NextBarCounter(state_.barCounter, state_.lastBarPhase, phase);
    state_.lastBarPhase = phase;
    f.beatClock = state_.barCounter + phase;
    // Without the main program nothing draws into an offscreen destination: it is cleared all
    // the same, so that what reads it next finds no older frame.
    if (f.offscreen != nullptr && !f.plugin.MainShader().IsReady()) gpu::ClearTarget(*f.offscreen);

    // The variant for this frame's settings when it is ready; the full program otherwise. One
    // step of building ahead (a variant that just linked is primed), and the block marks where
    // the taps read them.
    f.variant = -1;
    f.prime = -1;
    const MainVariantPlan& plan = variants_.Plan();
    if (plan.enabled && f.plugin.MainShader().IsReady()) {
        const int wanted = VariantSlot(stages);
        const int prime = variants_.Advance(res, f.plugin, wanted);
        int slot = variants_.Ready(res, wanted);
        // The taps read the block marks of this frame's physics.
        auto needsMarks = [&](int s) {
            return s >= 0 && plan.tapMarks &&
                   SlotSwitches(s, plan.tapMarks).inertia == StageSwitches::Inertia::kTaps;
        };
        bool primes = prime >= 0;
        if (needsMarks(slot) || needsMarks(prime)) {
            float rx = 0.0f;
            float ry = 0.0f;
            if (f.offscreenResolution != nullptr) {
                rx = f.offscreenResolution[0];
                ry = f.offscreenResolution[1];
            } else if (const auto vp = f.plugin.GetViewport()) {
                rx = static_cast<float>(vp->width);
                ry = static_cast<float>(vp->height);
            }
            // The main pass's timer covers the marks.
            timers.PassRuns(Pass::kMain);
            if (!variants_.RunMarks(res, f.plugin, f.in.physics, res.fieldWidth, res.fieldHeight,
                                    rx, ry)) {
                if (needsMarks(slot)) slot = -1;
                if (needsMarks(prime)) primes = false;
            }
        }
        // The prime draws over the cache's 1 x 1 target; a variant that cannot have it fails.
        if (primes && variants_.PrimeTarget(res, prime) == nullptr) primes = false;
        f.variant = slot;
        f.prime = primes ? prime : -1;
    }
    lastVariant_ = f.variant;
}

}  // namespace fx::pipeline
