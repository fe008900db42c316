#include "framework/pipeline/output_stage.h"

#include <algorithm>
#include <optional>

#include "framework/gpu/pass_scope.h"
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
constexpr int kUnitInertia = 15;

void SetHostViewport(const AnalysisHandOver& in) {
    ffglex::SetViewport(in.hostViewport[0], in.hostViewport[1], in.hostViewport[2],
                        in.hostViewport[3]);
}

// The bindings the pre and state passes share: input, field, beat clock, motion and physics.
void BindAnalysisInputs(gpu::PassScope& units, const EffectUniforms& loc,
                        const AnalysisHandOver& in, bool motionPasses, float beatClock) {
    units.Bind(kUnitInput, in.frameInput, loc.inputTexture);
    glUniform2f(loc.maxUV, in.maxU, in.maxV);
    units.Bind(kUnitMask, in.stabilisedField, loc.maskField);
    if (loc.maskSmallBlur != -1) units.Bind(kUnitSmallBlur, in.smallBlur, loc.maskSmallBlur);
    glUniform2f(loc.fieldTexel, in.fieldTexelX, in.fieldTexelY);
    glUniform1f(loc.beatClock, beatClock);
    if (motionPasses) units.Bind(kUnitMotion, in.motionField, loc.motionField);
    units.Bind(kUnitPhysics, in.physics, loc.physField);
}

float Reciprocal(int side) {
    return 1.0f / static_cast<float>(side);
}

// The input once more, on its own unit, for the effect's read at each pixel's own place,
// through the texture's own sampling state. The texture is left bound on the active unit.
void BindInputAtPixel(gpu::PassScope& units, GLint location, const AnalysisHandOver& in) {
    units.Bind(kUnitInputAtPixel, in.frameInput, location);
    units.BindSampler(kUnitInputAtPixel, 0);
}

}  // namespace

uint32_t OutputStage::Run(gpu::FrameResources& res, const gpu::FrameworkConfig& config,
                          ffglqs::Plugin& plugin, const AnalysisHandOver& in, FrameHooks& timers,
                          OutputHooks& hooks, gpu::DebrisStageInterface* debris) {
    if (config.echoCount > 0) CaptureEchoes(res, config, plugin, in, timers);
    if (config.preEnabled) RunPre(res, config, plugin, in, timers);
    if (config.memoryEnabled) RunMemory(res, config, plugin, in, timers);

    timers.StartPassTimer(PassTimerSlot::kMain);
    const MainDestination destination = ChooseDestination(res, in, debris);
    lastDestination_ = destination;
    // The stages this frame's settings switch on: the same tests the full program makes, so
    // they hold whichever program draws.
    const MainVariantPlan& plan = variants_.Plan();
    const StageSwitches stages =
        ChooseStageSwitches(plan, ReadStageSettings(plan, config, in.inertiaPreFilter));
    DrawMain(res, config, plugin, in, destination, stages, hooks);

    if (destination == MainDestination::kScaled) {
        timers.StartPassTimer(PassTimerSlot::kBlit);
        Blit(res, plugin, in);
    }

    if (destination == MainDestination::kDebris) {
        timers.StartPassTimer(PassTimerSlot::kDebris);
        gpu::DebrisFrameInputs inputs;
        inputs.frameStep = in.frameStep;
        inputs.physics = in.physics;
        inputs.maskField = in.stabilisedField;
        inputs.motionField = in.motionField;
        for (int k = 0; k < 4; ++k) inputs.hostViewport[k] = in.hostViewport[k];
        inputs.targetIsPremultiplied = DrawsEffectResultOnly(plan, stages);
        inputs.quad = &plugin.ScreenQuad();
        debris->Render(inputs);
    }

    hooks.EndFrame(in.hostViewport[2], in.hostViewport[3], in.renderScale);
    return ffgl::kSuccess;
}

void OutputStage::CaptureEchoes(gpu::FrameResources& res, const gpu::FrameworkConfig& config,
                                ffglqs::Plugin& plugin, const AnalysisHandOver& in,
                                FrameHooks& timers) {
    gpu::OutputRecords& rec = res.output;
    const int count = std::clamp(config.echoCount, 0, kMaxEchoes);
    const TargetSize size = EchoSize(in.hostViewport[2], in.hostViewport[3], config.echoScale);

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

    const double now = plugin.GetHostTime();
    const ffglqs::Param* delay = config.parameters.delay;
    const std::optional<float> delayValue =
        delay != nullptr ? std::optional<float>(delay->GetValue()) : std::nullopt;
    const double interval = EchoInterval(delayValue, config.echoInterval);
    const EchoCapture capture =
        DecideEchoCapture(recreated, rec.echoWidth, rec.lastCaptureTime, now, interval);
    if (capture == EchoCapture::kNone || !res.copyProgram.IsReady()) return;
    timers.StartPassTimer(PassTimerSlot::kHist);

    const gpu::CopyUniforms& copy = res.copyUniforms;
    ffglex::ScopedShaderBinding program(res.copyProgram.GetGLID());
    gpu::PassScope units("echo capture");
    units.Bind(kUnitInput, in.frameInput, copy.inputTexture);
    glUniform2f(copy.maxUV, in.maxU, in.maxV);
    auto drawInto = [&](int slot) {
        ffglex::ScopedFBOBinding framebuffer(res.echo[slot].GetGLID());
        ffglex::ScopedViewport viewport(0, 0, rec.echoWidth, rec.echoHeight);
        plugin.ScreenQuad().Draw();
        state_.captureTimes[slot] = now;
    };
    if (capture == EchoCapture::kFill) {
        for (int k = 0; k < count; ++k) drawInto(k);
        rec.echoRingIndex = 0;
    } else {
        const int slot = std::clamp(rec.echoRingIndex, 0, count - 1);
        drawInto(slot);
        rec.echoRingIndex = (slot + 1) % count;
    }
    rec.lastCaptureTime = now;
}

void OutputStage::RunPre(gpu::FrameResources& res, const gpu::FrameworkConfig& config,
                         ffglqs::Plugin& plugin, const AnalysisHandOver& in, FrameHooks& timers) {
    gpu::OutputRecords& rec = res.output;
    const TargetSize size = PreSize(in.renderSize, config.preScale, config.prePixelBudget,
                                    config.preFixedWidth, config.preFixedHeight);
    if (size.width != rec.preWidth || size.height != rec.preHeight || !res.preTarget.Exists()) {
        const GLenum format = config.preFixedWidth > 0 ? GL_RGBA32F : GL_RGBA16F;
        const bool ok = gpu::RecreateTarget(res.preTarget, size.width, size.height, format);
        rec.preWidth = ok ? size.width : 0;
        rec.preHeight = ok ? size.height : 0;
    }
    if (rec.preWidth <= 0 || !res.preProgram.IsReady()) return;
    timers.StartPassTimer(PassTimerSlot::kPre);

    const EffectUniforms& loc = res.preUniforms.effect;
    {
        ffglex::ScopedFBOBinding framebuffer(res.preTarget.GetGLID());
        ffglex::ScopedViewport viewport(0, 0, rec.preWidth, rec.preHeight);
        ffglex::ScopedShaderBinding program(res.preProgram.GetGLID());
        plugin.UploadStandardUniforms(res.preUniforms.standard);
        glUniform2f(loc.resolution, static_cast<float>(in.renderSize.width),
                    static_cast<float>(in.renderSize.height));
        gpu::PassScope units("pre");
        BindAnalysisInputs(units, loc, in, config.motionPasses,
                           state_.barCounter + plugin.GetBarPhase());
        glUniform2f(loc.preTexel, Reciprocal(rec.preWidth), Reciprocal(rec.preHeight));
        plugin.ScreenQuad().Draw();
    }
}

void OutputStage::RunMemory(gpu::FrameResources& res, const gpu::FrameworkConfig& config,
                            ffglqs::Plugin& plugin, const AnalysisHandOver& in,
                            FrameHooks& timers) {
    gpu::OutputRecords& rec = res.output;
    const int hostW = in.hostViewport[2];
    const int hostH = in.hostViewport[3];
    const TargetSize size = MemorySize(hostW, hostH, config.memoryScale);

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

    const double now = plugin.GetHostTime();
    const MemoryTiming timing = DecideMemoryTiming(rec.memoryTime, now, reset);
    state_.memoryStep = timing.step;
    rec.memoryTime = now;
    if (rec.memoryWidth <= 0) return;
    const bool draws = res.stateProgram.IsReady() && config.memoryPassesPerFrame > 0;
    if (timing.clear || draws) timers.StartPassTimer(PassTimerSlot::kState);
    if (timing.clear) {
        gpu::ClearTarget(res.memory[0]);
        gpu::ClearTarget(res.memory[1]);
    }
    if (!draws) return;

    const EffectUniforms& loc = res.stateUniforms.effect;
    const bool bindPre = config.preEnabled && rec.preWidth > 0;
    const float beatClock = state_.barCounter + plugin.GetBarPhase();
    for (int i = 0; i < config.memoryPassesPerFrame; ++i) {
        int& m = state_.memoryIndex;
        {
            ffglex::ScopedFBOBinding framebuffer(res.memory[m ^ 1].GetGLID());
            ffglex::ScopedViewport viewport(0, 0, rec.memoryWidth, rec.memoryHeight);
            ffglex::ScopedShaderBinding program(res.stateProgram.GetGLID());
            plugin.UploadStandardUniforms(res.stateUniforms.standard);
            glUniform1i(loc.stateIter, i);
            glUniform2f(loc.resolution, static_cast<float>(hostW), static_cast<float>(hostH));
            gpu::PassScope units("state");
            BindAnalysisInputs(units, loc, in, config.motionPasses, beatClock);
            units.Bind(kUnitState, res.memory[m].GetTextureID(), loc.stateTex);
            glUniform2f(loc.stateTexel, Reciprocal(rec.memoryWidth), Reciprocal(rec.memoryHeight));
            glUniform1f(loc.stateDt, state_.memoryStep);
            if (bindPre) {
                units.Bind(kUnitPre, res.preTarget.GetTextureID(), loc.preTex);
                glUniform2f(loc.preTexel, Reciprocal(rec.preWidth), Reciprocal(rec.preHeight));
            }
            plugin.ScreenQuad().Draw();
        }
        m ^= 1;
    }
}

MainDestination OutputStage::ChooseDestination(gpu::FrameResources& res, const AnalysisHandOver& in,
                                               gpu::DebrisStageInterface* debris) {
    gpu::OutputRecords& rec = res.output;
    const int w = in.renderSize.width;
    const int h = in.renderSize.height;
    debrisTarget_ = nullptr;
    if (debris != nullptr && debris->WantedThisFrame()) {
        debrisTarget_ = debris->Setup(w, h);
        if (debrisTarget_ != nullptr) return MainDestination::kDebris;
    }
    if (in.renderScale < 0.999f) {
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

void OutputStage::BindMainInputs(gpu::PassScope& units, const EffectUniforms& loc,
                                 gpu::FrameResources& res, const gpu::FrameworkConfig& config,
                                 ffglqs::Plugin& plugin, const AnalysisHandOver& in,
                                 float beatClock) {
    const gpu::OutputRecords& rec = res.output;
    if (loc.inputAtPixel != -1) BindInputAtPixel(units, loc.inputAtPixel, in);
    glUniform2f(loc.fieldTexel, in.fieldTexelX, in.fieldTexelY);
    units.Bind(kUnitMask, in.stabilisedField, loc.maskField);
    if (loc.maskSmallBlur != -1) units.Bind(kUnitSmallBlur, in.smallBlur, loc.maskSmallBlur);
    glUniform1f(loc.beatClock, beatClock);

    if (config.motionPasses) units.Bind(kUnitMotion, in.motionField, loc.motionField);
    units.Bind(kUnitPhysics, in.physics, loc.physField);
    if (config.genericInertia) {
        if (in.inertiaPreFilter) {
            units.Bind(kUnitInertia, in.inertiaTarget, loc.inertiaField);
            glUniform1f(loc.fxInertiaPre, 1.0f);
        } else {
            glUniform1f(loc.fxInertiaPre, 0.0f);
        }
    }
    if (config.motionReveal && in.historyField != 0) {
        units.Bind(kUnitReveal, in.historyField, loc.revealField);
    }
    const int count = std::clamp(config.echoCount, 0, kMaxEchoes);
    if (count > 0 && rec.echoWidth > 0) {
        const double now = plugin.GetHostTime();
        float age[4] = {0, 0, 0, 0};
        for (int j = 0; j < kMaxEchoes; ++j) {
            const int slot = EchoSlot(rec.echoRingIndex, count, j);
            units.Bind(kUnitEcho0 + j, res.echo[slot].GetTextureID(), loc.echoTex[j]);
            const double a = now - state_.captureTimes[slot];
            age[j] = a > 0.0 ? static_cast<float>(a) : 0.0f;
        }
        glUniform4f(loc.echoAge, age[0], age[1], age[2], age[3]);
        glUniform1i(loc.echoCount, count);
    }
    if (config.memoryEnabled && rec.memoryWidth > 0) {
        units.Bind(kUnitState, res.memory[state_.memoryIndex].GetTextureID(), loc.stateTex);
        glUniform2f(loc.stateTexel, Reciprocal(rec.memoryWidth), Reciprocal(rec.memoryHeight));
        glUniform1f(loc.stateDt, state_.memoryStep);
    }
    if (config.preEnabled && rec.preWidth > 0) {
        units.Bind(kUnitPre, res.preTarget.GetTextureID(), loc.preTex);
        glUniform2f(loc.preTexel, Reciprocal(rec.preWidth), Reciprocal(rec.preHeight));
    }
}

// A variant takes everything the SDK sent the full program (standard uniforms, parameters,
// maxUV, the input's unit) through its own locations, then the framework's own.
void OutputStage::BindVariant(gpu::PassScope& units, int slot, gpu::FrameResources& res,
                              const gpu::FrameworkConfig& config, ffglqs::Plugin& plugin,
                              const AnalysisHandOver& in, float beatClock,
                              const float* resolution) {
    const VariantUniforms& u = variants_.Uniforms(slot);
    plugin.UploadStandardUniforms(u.standard);
    if (resolution != nullptr) glUniform2f(u.effect.resolution, resolution[0], resolution[1]);
    glUniform2f(u.effect.maxUV, in.maxU, in.maxV);
    units.Bind(kUnitInput, in.frameInput, u.effect.inputTexture);
    BindMainInputs(units, u.effect, res, config, plugin, in, beatClock);
    if (u.inertiaMarks >= 0)
        units.Bind(kUnitMarks, res.mainPass.marks.GetTextureID(), u.inertiaMarks);
}

int OutputStage::PrepareVariant(gpu::FrameResources& res, const gpu::FrameworkConfig& config,
                                ffglqs::Plugin& plugin, const AnalysisHandOver& in,
                                const StageSwitches& stages, const float* offscreenResolution,
                                float beatClock) {
    const MainVariantPlan& plan = variants_.Plan();
    if (!plan.enabled || !plugin.MainShader().IsReady()) return -1;
    const int wanted = VariantSlot(stages);

    const int prime = variants_.Advance(res, plugin, wanted);
    int slot = MainVariants::Ready(res, wanted);

    // The taps read the block marks of this frame's physics.
    auto needsMarks = [&](int s) {
        return s >= 0 && plan.tapMarks &&
               SlotSwitches(s, plan.tapMarks).inertia == StageSwitches::Inertia::kTaps;
    };
    if (needsMarks(slot) || needsMarks(prime)) {
        float rx = 0.0f;
        float ry = 0.0f;
        if (offscreenResolution != nullptr) {
            rx = offscreenResolution[0];
            ry = offscreenResolution[1];
        } else if (const auto vp = plugin.GetViewport()) {
            rx = static_cast<float>(vp->width);
            ry = static_cast<float>(vp->height);
        }
        if (!variants_.RunMarks(res, plugin, in.physics, res.fieldWidth, res.fieldHeight, rx, ry)) {
            if (needsMarks(slot)) slot = -1;
            if (needsMarks(prime)) return slot;
        }
    }

    if (prime >= 0) {
        const GLuint id = res.mainPass.variants[static_cast<size_t>(prime)].GetGLID();
        ffglex::ScopedFBOBinding framebuffer(res.mainPass.primeTarget.GetGLID());
        ffglex::ScopedViewport viewport(0, 0, 1, 1);
        ffglex::ScopedShaderBinding program(id);
        gpu::PassScope units("main variant prime");
        BindVariant(units, prime, res, config, plugin, in, beatClock, offscreenResolution);
        plugin.ScreenQuad().Draw();
        MainVariants::MarkPrimed(res, prime);
    }
    return slot;
}

void OutputStage::DrawMain(gpu::FrameResources& res, const gpu::FrameworkConfig& config,
                           ffglqs::Plugin& plugin, const AnalysisHandOver& in,
                           MainDestination destination, const StageSwitches& stages,
                           OutputHooks& hooks) {
    const FFGLFBO* offscreen = nullptr;
    if (destination == MainDestination::kDebris) offscreen = debrisTarget_;
    if (destination == MainDestination::kScaled) offscreen = res.scaledOutput.Target();
    const float renderResolution[2] = {static_cast<float>(in.renderSize.width),
                                       static_cast<float>(in.renderSize.height)};
    const float* offscreenResolution = offscreen != nullptr ? renderResolution : nullptr;

    const float phase = plugin.GetBarPhase();
    state_.barCounter = NextBarCounter(state_.barCounter, state_.lastBarPhase, phase);
    state_.lastBarPhase = phase;
    const float beatClock = state_.barCounter + phase;

    // The variant for this frame's settings when it is ready; the full program otherwise.
    const int slot =
        PrepareVariant(res, config, plugin, in, stages, offscreenResolution, beatClock);
    lastVariant_ = slot;

    // Offscreen: the target stays bound until the draw is done; the host's framebuffers come
    // back when this binding ends. Direct: the host's framebuffer and viewport as they are.
    std::optional<ffglex::ScopedFBOBinding> framebuffer;
    std::optional<ffglex::ScopedViewport> viewport;
    if (offscreen != nullptr) {
        framebuffer.emplace(offscreen->GetGLID());
        viewport.emplace(0, 0, in.renderSize.width, in.renderSize.height);
        gpu::ClearBoundToTransparent();
    }

    const ffglex::FFGLShader& main = plugin.MainShader();
    if (!main.IsReady()) return;
    GLuint program = main.GetGLID();
    if (slot >= 0) {
        program = res.mainPass.variants[static_cast<size_t>(slot)].GetGLID();
        ffglex::ScopedShaderBinding binding(program);
        gpu::PassScope units("main");
        BindVariant(units, slot, res, config, plugin, in, beatClock, offscreenResolution);
        DrawWithHooks(config, plugin, program, hooks);
        return;
    }

    // The SDK bound the main program for the frame and sent it the standard uniforms, every
    // parameter, maxUV and the input's unit; the passes before put it back as they found it.
    // Bound here once more only so that an effect hook that changed the program cannot
    // redirect the draw. Only the framework's own uniforms are set, through the locations
    // resolved at Init.
    const EffectUniforms& loc = res.mainUniforms;
    ffglex::ScopedShaderBinding binding(program);
    gpu::PassScope units("main");
    units.Bind(kUnitInput, in.frameInput, -1);  // the SDK pointed inputTexture at unit 0
    if (offscreenResolution != nullptr) {
        glUniform2f(plugin.MainLocations().resolution, offscreenResolution[0],
                    offscreenResolution[1]);
    }
    BindMainInputs(units, loc, res, config, plugin, in, beatClock);
    DrawWithHooks(config, plugin, program, hooks);
}

void OutputStage::DrawWithHooks(const gpu::FrameworkConfig& config, ffglqs::Plugin& plugin,
                                GLuint program, OutputHooks& hooks) {
    if (config.brandEnabled) hooks.BindBrand(program);
    hooks.BeforeMainDraw();
    plugin.ScreenQuad().Draw();
    hooks.AfterMainDraw();
    if (config.brandEnabled) hooks.UnbindBrand();
}

void OutputStage::Blit(gpu::FrameResources& res, ffglqs::Plugin& plugin,
                       const AnalysisHandOver& in) {
    const FFGLFBO* scaled = res.scaledOutput.Target();
    if (scaled == nullptr || !res.blitProgram.IsReady()) return;
    SetHostViewport(in);
    ffglex::ScopedShaderBinding program(res.blitProgram.GetGLID());
    gpu::PassScope units("blit");
    units.Bind(kUnitInput, scaled->GetTextureID(), res.blitUniforms.src);
    plugin.ScreenQuad().Draw();
}

}  // namespace fx::pipeline
