#include "framework/pipeline/output_stage.h"

#include <algorithm>
#include <optional>

#include "framework/gpu/render_target.h"
#include "framework/pipeline/output_rules.h"
#include "fx_analysis_glsl.h"
#include "fx_gpu_glsl.h"
#include "sdk/ffglex/scoped_bindings.h"
#include "sdk/ffglqs/plugin.h"

namespace fx::pipeline {
namespace {

using ffglex::FFGLFBO;
using Locations = OutputStage::Locations;

// Texture units of the main, pre and state programs.
constexpr int kUnitInput = 0;
constexpr int kUnitMask = 1;
constexpr int kUnitMotion = 3;
constexpr int kUnitPre = 4;
constexpr int kUnitPhysics = 5;
constexpr int kUnitReveal = 6;
constexpr int kUnitState = 8;
constexpr int kUnitEcho0 = 9;
constexpr int kUnitInertia = 15;

// Binds textures to units for one pass and gives every touched unit its previous texture back
// (hosts expect their bindings on every unit), then the previously active unit. Fixed storage:
// no allocation per frame.
class UnitBindings {
  public:
    UnitBindings() : previousActive_(ffglex::detail::GetInt(GL_ACTIVE_TEXTURE)) {}
    ~UnitBindings() {
        for (int i = count_ - 1; i >= 0; --i) {
            glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(units_[i]));
            glBindTexture(GL_TEXTURE_2D, previous_[i]);
        }
        glActiveTexture(static_cast<GLenum>(previousActive_));
    }
    UnitBindings(const UnitBindings&) = delete;
    UnitBindings& operator=(const UnitBindings&) = delete;

    // Binds `texture` on `unit` and points the sampler at `location` to it.
    void Bind(int unit, GLuint texture, GLint location) {
        glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
        if (!Touched(unit) && count_ < kMax) {
            units_[count_] = unit;
            previous_[count_] = static_cast<GLuint>(ffglex::detail::GetInt(GL_TEXTURE_BINDING_2D));
            ++count_;
        }
        glBindTexture(GL_TEXTURE_2D, texture);
        glUniform1i(location, unit);
    }

  private:
    static constexpr int kMax = 16;
    bool Touched(int unit) const {
        for (int i = 0; i < count_; ++i)
            if (units_[i] == unit) return true;
        return false;
    }
    GLint previousActive_;
    int units_[kMax] = {};
    GLuint previous_[kMax] = {};
    int count_ = 0;
};

void RestoreViewport(const AnalysisHandOver& in) {
    glViewport(in.hostViewport[0], in.hostViewport[1], in.hostViewport[2], in.hostViewport[3]);
}

// Looks the locations up again only when `program` is a different linked program.
void Resolve(Locations& loc, GLuint program, const ffglqs::Plugin& plugin) {
    if (loc.program == program) return;
    auto at = [program](const char* name) { return glGetUniformLocation(program, name); };
    loc.program = program;
    loc.inputTexture = at("inputTexture");
    loc.maxUV = at("maxUV");
    loc.fieldTexel = at("fieldTexel");
    loc.resolution = at("resolution");
    loc.maskField = at("maskField");
    loc.beatClock = at("beatClock");
    loc.motionField = at("motionField");
    loc.physField = at("physField");
    loc.inertiaField = at("inertiaField");
    loc.fxInertiaPre = at("fxInertiaPre");
    loc.revealField = at("revealField");
    loc.echoTex[0] = at("echoTex0");
    loc.echoTex[1] = at("echoTex1");
    loc.echoTex[2] = at("echoTex2");
    loc.echoTex[3] = at("echoTex3");
    loc.echoAge = at("echoAge");
    loc.echoCount = at("echoCount");
    loc.stateTex = at("stateTex");
    loc.stateTexel = at("stateTexel");
    loc.stateDt = at("stateDt");
    loc.stateIter = at("stateIter");
    loc.preTex = at("preTex");
    loc.preTexel = at("preTexel");
    loc.time = at("time");
    loc.deltaTime = at("deltaTime");
    loc.frame = at("frame");
    loc.bpm = at("bpm");
    loc.phase = at("phase");
    loc.params.clear();
    for (const auto& p : plugin.GetParams()) loc.params.push_back(at(p->GetName().c_str()));
}

// What the SDK sends the main program before Render, sent to a pre or state program: the
// standard uniforms and every parameter's value.
void UploadSdkUniforms(const Locations& loc, const ffglqs::Plugin& plugin) {
    const ffgl::Viewport vp = plugin.GetViewport().value_or(ffgl::Viewport{0, 0, 0, 0});
    glUniform2f(loc.resolution, static_cast<float>(vp.width), static_cast<float>(vp.height));
    glUniform1f(loc.time, plugin.Clock().Time());
    glUniform1f(loc.deltaTime, plugin.Clock().DeltaTime());
    glUniform1i(loc.frame, plugin.Clock().Frame());
    const ffgl::BeatInfo beat = plugin.GetBeat();
    glUniform1f(loc.bpm, beat.bpm);
    glUniform1f(loc.phase, beat.barPhase);
    const auto& params = plugin.GetParams();
    for (size_t i = 0; i < params.size() && i < loc.params.size(); ++i) {
        glUniform1f(loc.params[i], params[i]->GetValue());
    }
}

// The bindings the pre and state passes share: input, field, beat clock, motion and physics.
void BindAnalysisInputs(UnitBindings& units, const Locations& loc, const AnalysisHandOver& in,
                        bool motionPasses, float beatClock) {
    units.Bind(kUnitInput, in.frameInput, loc.inputTexture);
    glUniform2f(loc.maxUV, in.maxU, in.maxV);
    units.Bind(kUnitMask, in.stabilisedField, loc.maskField);
    glUniform2f(loc.fieldTexel, in.fieldTexelX, in.fieldTexelY);
    glUniform1f(loc.beatClock, beatClock);
    if (motionPasses) units.Bind(kUnitMotion, in.motionField, loc.motionField);
    units.Bind(kUnitPhysics, in.physics, loc.physField);
}

float Reciprocal(int side) {
    return 1.0f / static_cast<float>(side);
}

}  // namespace

uint32_t OutputStage::Run(gpu::FrameResources& res, const OutputConfig& config,
                          ffglqs::Plugin& plugin, const AnalysisHandOver& in, FrameHooks& timers,
                          OutputHooks& hooks, gpu::DebrisStageInterface* debris) {
    timers.StartPassTimer(PassTimerSlot::kHist);
    if (config.echoCount > 0) CaptureEchoes(res, config, plugin, in);

    timers.StartPassTimer(PassTimerSlot::kPre);
    if (config.preEnabled) RunPre(res, config, plugin, in);

    timers.StartPassTimer(PassTimerSlot::kState);
    if (config.memoryEnabled) RunMemory(res, config, plugin, in);

    timers.StartPassTimer(PassTimerSlot::kMain);
    const MainDestination destination = ChooseDestination(res, in, debris);
    lastDestination_ = destination;
    DrawMain(res, config, plugin, in, destination, hooks);

    timers.StartPassTimer(PassTimerSlot::kBlit);
    if (destination == MainDestination::kScaled) Blit(res, plugin, in);

    timers.StartPassTimer(PassTimerSlot::kDebris);
    if (destination == MainDestination::kDebris) {
        gpu::DebrisFrameInputs inputs;
        inputs.frameStep = in.frameStep;
        inputs.physics = in.physics;
        inputs.maskField = in.stabilisedField;
        inputs.motionField = in.motionField;
        for (int k = 0; k < 4; ++k) inputs.hostViewport[k] = in.hostViewport[k];
        inputs.quad = &plugin.ScreenQuad();
        debris->Render(inputs);
    }

    hooks.EndFrame(in.hostViewport[2], in.hostViewport[3], in.renderScale);
    return ffgl::kSuccess;
}

void OutputStage::Clean() {
    mainLocations_ = Locations{};
    preLocations_ = Locations{};
    stateLocations_ = Locations{};
    blitSrcLocation_ = -1;
    blitLocationsFor_ = 0;
}

void OutputStage::CaptureEchoes(gpu::FrameResources& res, const OutputConfig& config,
                                ffglqs::Plugin& plugin, const AnalysisHandOver& in) {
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
    const double interval = EchoInterval(plugin.GetParamValue("Delay"), config.echoInterval);
    const EchoCapture capture =
        DecideEchoCapture(recreated, rec.echoWidth, rec.lastCaptureTime, now, interval);
    if (capture == EchoCapture::kNone || !res.copyProgram.IsReady()) return;

    ffglex::FFGLShader& copy = res.copyProgram;
    ffglex::ScopedShaderBinding program(copy.GetGLID());
    UnitBindings units;
    units.Bind(kUnitInput, in.frameInput, copy.FindUniform("inputTexture"));
    glUniform2f(copy.FindUniform("maxUV"), in.maxU, in.maxV);
    auto drawInto = [&](int slot) {
        ffglex::ScopedFBOBinding framebuffer(res.echo[slot].GetGLID());
        glViewport(0, 0, rec.echoWidth, rec.echoHeight);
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
    RestoreViewport(in);
}

void OutputStage::RunPre(gpu::FrameResources& res, const OutputConfig& config,
                         ffglqs::Plugin& plugin, const AnalysisHandOver& in) {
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

    Resolve(preLocations_, res.preProgram.GetGLID(), plugin);
    const Locations& loc = preLocations_;
    {
        ffglex::ScopedFBOBinding framebuffer(res.preTarget.GetGLID());
        glViewport(0, 0, rec.preWidth, rec.preHeight);
        ffglex::ScopedShaderBinding program(loc.program);
        UploadSdkUniforms(loc, plugin);
        glUniform2f(loc.resolution, static_cast<float>(in.renderSize.width),
                    static_cast<float>(in.renderSize.height));
        UnitBindings units;
        BindAnalysisInputs(units, loc, in, config.motionPasses,
                           state_.barCounter + plugin.GetBarPhase());
        glUniform2f(loc.preTexel, Reciprocal(rec.preWidth), Reciprocal(rec.preHeight));
        plugin.ScreenQuad().Draw();
    }
    RestoreViewport(in);
}

void OutputStage::RunMemory(gpu::FrameResources& res, const OutputConfig& config,
                            ffglqs::Plugin& plugin, const AnalysisHandOver& in) {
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
    if (timing.clear) {
        gpu::ClearTarget(res.memory[0]);
        gpu::ClearTarget(res.memory[1]);
    }
    if (!res.stateProgram.IsReady() || config.memoryPassesPerFrame <= 0) return;

    Resolve(stateLocations_, res.stateProgram.GetGLID(), plugin);
    const Locations& loc = stateLocations_;
    const bool bindPre = config.preEnabled && rec.preWidth > 0;
    const float beatClock = state_.barCounter + plugin.GetBarPhase();
    for (int i = 0; i < config.memoryPassesPerFrame; ++i) {
        int& m = state_.memoryIndex;
        {
            ffglex::ScopedFBOBinding framebuffer(res.memory[m ^ 1].GetGLID());
            glViewport(0, 0, rec.memoryWidth, rec.memoryHeight);
            ffglex::ScopedShaderBinding program(loc.program);
            UploadSdkUniforms(loc, plugin);
            glUniform1i(loc.stateIter, i);
            glUniform2f(loc.resolution, static_cast<float>(hostW), static_cast<float>(hostH));
            UnitBindings units;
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
    RestoreViewport(in);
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
            if (!res.blitProgram.Compile(fx::glsl::kHelperVS, fragment))
                rec.blitProgramFailed = true;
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

void OutputStage::DrawMain(gpu::FrameResources& res, const OutputConfig& config,
                           ffglqs::Plugin& plugin, const AnalysisHandOver& in,
                           MainDestination destination, OutputHooks& hooks) {
    const gpu::OutputRecords& rec = res.output;
    const FFGLFBO* offscreen = nullptr;
    if (destination == MainDestination::kDebris) offscreen = debrisTarget_;
    if (destination == MainDestination::kScaled) offscreen = res.scaledOutput.Target();

    // Offscreen: the target stays bound until the draw is done; the host's framebuffers come
    // back when this binding ends. Direct: the host's framebuffer and viewport as they are.
    std::optional<ffglex::ScopedFBOBinding> framebuffer;
    if (offscreen != nullptr) {
        framebuffer.emplace(offscreen->GetGLID());
        glViewport(0, 0, in.renderSize.width, in.renderSize.height);
        gpu::ClearBoundToTransparent();
    }

    ffglex::FFGLShader& main = plugin.MainShader();
    if (main.IsReady()) {
        Resolve(mainLocations_, main.GetGLID(), plugin);
        const Locations& loc = mainLocations_;
        ffglex::ScopedShaderBinding program(loc.program);
        UnitBindings units;
        units.Bind(kUnitInput, in.frameInput, loc.inputTexture);
        glUniform2f(loc.maxUV, in.maxU, in.maxV);
        glUniform2f(loc.fieldTexel, in.fieldTexelX, in.fieldTexelY);
        if (offscreen != nullptr) {
            glUniform2f(loc.resolution, static_cast<float>(in.renderSize.width),
                        static_cast<float>(in.renderSize.height));
        }
        units.Bind(kUnitMask, in.stabilisedField, loc.maskField);

        const float phase = plugin.GetBarPhase();
        state_.barCounter = NextBarCounter(state_.barCounter, state_.lastBarPhase, phase);
        state_.lastBarPhase = phase;
        glUniform1f(loc.beatClock, state_.barCounter + phase);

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

        if (config.brandEnabled) hooks.BindBrand(loc.program);
        hooks.BeforeMainDraw();
        plugin.ScreenQuad().Draw();
        hooks.AfterMainDraw();
        if (config.brandEnabled) hooks.UnbindBrand();
    }
    if (offscreen != nullptr) RestoreViewport(in);
}

void OutputStage::Blit(gpu::FrameResources& res, ffglqs::Plugin& plugin,
                       const AnalysisHandOver& in) {
    const FFGLFBO* scaled = res.scaledOutput.Target();
    if (scaled == nullptr || !res.blitProgram.IsReady()) return;
    if (blitLocationsFor_ != res.blitProgram.GetGLID()) {
        blitLocationsFor_ = res.blitProgram.GetGLID();
        blitSrcLocation_ = glGetUniformLocation(blitLocationsFor_, "src");
    }
    RestoreViewport(in);
    ffglex::ScopedShaderBinding program(res.blitProgram.GetGLID());
    UnitBindings units;
    units.Bind(kUnitInput, scaled->GetTextureID(), blitSrcLocation_);
    plugin.ScreenQuad().Draw();
}

}  // namespace fx::pipeline
