#include "framework/pipeline/analysis_stage.h"

#include <atomic>
#include <initializer_list>

#include "framework/gpu/pass_scope.h"
#include "framework/gpu/render_target.h"
#include "framework/pipeline/output_rules.h"
#include "platform/platform.h"
#include "sdk/ffglex/scoped_bindings.h"
#include "sdk/ffglqs/plugin.h"

namespace fx::pipeline {
namespace {

using ffglex::FFGLFBO;
using ffglex::FFGLShader;

struct Sampler {
    GLint location;  // the sampler uniform, resolved when the program linked
    GLuint texture;
    GLuint samplerObject = 0;  // sampling state for the unit; 0 leaves the unit's as it is
};

// One pass: the target bound (draw and read, restored afterwards), viewport = target size
// (restored afterwards), the program bound (restored afterwards), sampler i on texture unit i
// (with its sampler object, where it names one), the uniforms set by `setUniforms` through the
// program's resolved locations, one screen-quad draw; then every unit gets its previous texture
// and sampler object back, the previously active unit is active again, and (where GL error
// checks are on) an error left by the pass is reported with the pass's name.
struct PassContext {
    const ffglex::FFGLScreenQuad& quad;
    FrameHooks& hooks;
};

// `Target` is a render target or a framebuffer with several outputs.
template <class Target, class SetUniforms>
void RunPass(const PassContext& ctx, AnalysisPass pass, const FFGLShader& program,
             const Target& target, std::initializer_list<Sampler> samplers,
             SetUniforms&& setUniforms) {
    if (!program.IsReady() || !target.Exists()) return;
    ffglex::ScopedFBOBinding framebuffer(target.GetGLID());
    ffglex::ScopedViewport viewport(0, 0, target.GetWidth(), target.GetHeight());
    ffglex::ScopedShaderBinding binding(program.GetGLID());
    gpu::PassScope scope(AnalysisPassName(pass));
    int unit = 0;
    for (const Sampler& s : samplers) {
        if (s.samplerObject != 0) scope.BindSampler(unit, s.samplerObject);
        scope.Bind(unit++, s.texture, s.location);
    }
    setUniforms();
    ctx.hooks.PassBegin(pass);
    ctx.quad.Draw();
    ctx.hooks.PassEnd(pass);
}

std::atomic<MonotonicClock> gFrameClock{nullptr};

// The instance's own clock for the frame step: the platform's monotonic clock unless a test
// put its own in.
double FrameClockSeconds() {
    if (const MonotonicClock clock = gFrameClock.load(std::memory_order_relaxed)) return clock();
    return static_cast<double>(fx::platform::MonotonicNanoseconds()) / 1e9;
}

float Warm(int counter) {
    return counter > 0 ? 0.0f : 1.0f;
}

void CountDown(int& counter) {
    if (counter > 0) --counter;
}

GLuint TextureOf(const FFGLFBO& target) {
    return target.Exists() ? target.GetTextureID() : 0;
}

}  // namespace

void SetFrameClockForTesting(MonotonicClock clock) noexcept {
    gFrameClock.store(clock, std::memory_order_relaxed);
}

const char* AnalysisPassName(AnalysisPass pass) {
    switch (pass) {
        case AnalysisPass::kInputStabilisation:
            return "input stabilisation";
        case AnalysisPass::kHistoryChanges:
            return "history changes";
        case AnalysisPass::kHistory:
            return "history";
        case AnalysisPass::kMask:
            return "mask";
        case AnalysisPass::kBlurHorizontal:
            return "blur horizontal";
        case AnalysisPass::kBlurVertical:
            return "blur vertical";
        case AnalysisPass::kFieldStabilisation:
            return "field stabilisation";
        case AnalysisPass::kMotion:
            return "motion";
        case AnalysisPass::kMaskMotion:
            return "mask and motion";
        case AnalysisPass::kGradients:
            return "gradients";
        case AnalysisPass::kPhysics:
            return "physics";
        case AnalysisPass::kPhysicsStage0:
            return "physics stage 0";
        case AnalysisPass::kPhysicsStage1:
            return "physics stage 1";
        case AnalysisPass::kLowPass:
            return "low-pass";
        case AnalysisPass::kCount:
            break;
    }
    return "?";
}

void LearnInputTexture(gpu::FrameFacts& facts, GLuint texture) {
    const gpu::TextureLevel level = gpu::QueryTextureLevel(texture);
    facts.inputWidth = level.width;
    facts.inputHeight = level.height;
    facts.inputEightBit = level.format == GL_RGBA8;
    facts.inputKnown = true;
}

bool MotionFieldRead(const gpu::FrameworkConfig& config, bool debrisWanted) {
    return config.motionPasses && (config.effectReadsMotion || debrisWanted);
}

uint32_t RunAnalysis(gpu::FrameResources& res, const gpu::FrameworkConfig& features,
                     const ffglqs::Plugin& plugin, const ffgl::ProcessOpenGLStruct& frame,
                     FrameHooks& hooks, AnalysisHandOver& out, bool debrisWanted) {
    gpu::AnalysisState& st = res.analysis;
    const PassContext ctx{plugin.ScreenQuad(), hooks};
    using gpu::FrameworkParam;
    const gpu::ResolvedParameters& params = features.parameters;

    // ---- Frame setup ----------------------------------------------------------------------
    const ffgl::TextureStruct* input = ffglqs::FirstInputTexture(frame);
    if (input == nullptr) return ffgl::kFailure;
    // A texture this context does not know (never made, deleted, or another context's), or a
    // record claiming an allocation GL cannot have, fails the frame before any GL call that
    // could leave an error behind for the host.
    const GLint maxTextureSize = ffglex::MaxTextureSize();
    if (!InputRecordUsable(input->hardwareWidth, input->hardwareHeight, maxTextureSize) ||
        glIsTexture(input->handle) == GL_FALSE) {
        return ffgl::kFailure;
    }
    ffglqs::MaxUV(*input, out.maxU, out.maxV);
    const ffgl::Viewport setup = plugin.GetViewport().value_or(ffgl::Viewport{0, 0, 0, 0});
    const int fieldHeight = FieldHeight(setup.width, setup.height, maxTextureSize);
    if (!res.PrepareFieldTargets(features, kFieldWidth, fieldHeight)) return ffgl::kFailure;
    out.fieldHeight = fieldHeight;
    out.fieldTexelX = kFieldTexelX;
    out.fieldTexelY = 1.0f / static_cast<float>(fieldHeight);

    const std::optional<float> scope = params.Value(FrameworkParam::kScope);
    out.maskMode = MaskMode(params.Value(FrameworkParam::kMaskSource), scope);
    out.lumaKey = params.ValueOr(FrameworkParam::kLumaKey, 0.12f);

    ffglex::CurrentViewport(out.hostViewport);
    const GLint* host = out.hostViewport;
    hooks.SamplePerformance();
    out.renderScale = RenderScale(params.Value(FrameworkParam::kRenderScale), host[2], host[3]);
    out.renderSize = ComputeRenderSize(host[2], host[3], out.renderScale);
    out.inertiaPreFilter =
        InertiaPreFilter(features.genericInertia, out.renderSize.width, out.renderSize.height);

    out.edgeSmooth = params.ValueOr(FrameworkParam::kEdgeSmooth, 0.8f);
    out.blendFloor = BlendFloor(out.edgeSmooth, st.frameStep);
    out.revealActive =
        features.motionReveal && RevealActive(true, params.Value(FrameworkParam::kMotionMode),
                                              params.Value(FrameworkParam::kMotion));
    out.scopeOn = ScopeOn(scope);
    out.frameInput = input->handle;
    out.inputStabilised = false;
    out.historyUpdated = false;

    // ---- The frame's facts, which decide its forms ------------------------------------------
    gpu::FrameFacts& facts = out.facts;
    facts = gpu::FrameFacts{};
    const TargetSize steadied = StabilisedInputSize(input->hardwareWidth, input->hardwareHeight,
                                                    out.renderScale, out.renderSize);
    const bool stabilises = InputStabilisationRuns(out.scopeOn, out.edgeSmooth, out.revealActive);
    // The input texture's level is asked for only where a form depends on it: the stabiliser's
    // reads.
    if (stabilises && features.reference.Allows(gpu::Form::kStabiliserNearest)) {
        LearnInputTexture(facts, input->handle);
        // The input stabilisation samples the whole texture at each target texel's centre, so
        // every read of the input (and of the last steadied frame, an 8-bit texture of the
        // target's size) lands on one texel's centre where the two meet one to one.
        facts.stabiliserMeetsInput =
            PixelsMeetInputTexels(facts.inputWidth, facts.inputHeight, 1.0f, 1.0f, steadied.width,
                                  steadied.height, facts.inputEightBit);
    }
    facts.wholeFrameMask = MaskIsWholeFrame(out.maskMode);
    facts.motionFieldRead = MotionFieldRead(features, debrisWanted);
    facts.softwareRenderer = res.softwareRenderer;

    // ---- Input stabilisation and history ----------------------------------------------------
    if (!stabilises) {
        st.stabiliserPrimed = false;
        st.revealWasActive = false;
    } else {
        if (!st.stabiliserPrimed) {
            st.inputWarmUp = gpu::kWarmUpFrames;
            st.historyWarmUp = gpu::kWarmUpFrames;
        }
        if (out.revealActive && !st.revealWasActive) st.historyWarmUp = gpu::kWarmUpFrames;
        st.stabiliserPrimed = true;
        st.revealWasActive = out.revealActive;

        const TargetSize size = steadied;
        FFGLFBO* si = res.stabilisedInput;
        FFGLFBO* hf = res.historyField;
        // Both halves are checked: a pair whose second half failed is made again, not used.
        if (size.width != st.stabilisedInputWidth || size.height != st.stabilisedInputHeight ||
            !si[0].Exists() || !si[1].Exists()) {
            const bool first = gpu::RecreateTarget(si[0], size.width, size.height, GL_RGBA8);
            si[1].Release();
            if (first) gpu::RecreateTarget(si[1], size.width, size.height, GL_RGBA8);
            hf[0].Release();
            hf[1].Release();
            res.historyChanges.Release();
            st.stabilisedInputWidth = size.width;
            st.stabilisedInputHeight = size.height;
            st.inputWarmUp = gpu::kWarmUpFrames;
            st.historyWarmUp = gpu::kWarmUpFrames;
        }
        const bool usable = si[0].Exists() && si[1].Exists();

        bool historyEnabled = false;
        const bool twoPassHistory = features.reference.Allows(gpu::Form::kHistoryTwoPasses);
        FFGLFBO& changes = res.historyChanges;
        if (out.revealActive) {
            if (!res.historyProgram.IsReady() && !st.historyProgramFailed) {
                const bool compiled =
                    res.historyProgram.Compile(res.historyVertexSource, res.historyFragmentText) &&
                    (!twoPassHistory ||
                     res.historyChangesProgram.Compile(res.historyVertexSource,
                                                       res.historyChangesFragmentSource));
                if (compiled) {
                    res.historyUniforms = gpu::ResolveHistoryUniforms(res.historyProgram);
                    res.historyChangesUniforms =
                        gpu::ResolveHistoryChangesUniforms(res.historyChangesProgram);
                } else {
                    res.historyProgram.FreeGLResources();
                    st.historyProgramFailed = true;
                }
            }
            if (res.historyProgram.IsReady() && usable) {
                if (!hf[0].Exists() || !hf[1].Exists() || (twoPassHistory && !changes.Exists())) {
                    st.historyWarmUp = gpu::kWarmUpFrames;
                    const bool made =
                        gpu::RecreateTarget(hf[0], size.width, size.height, GL_RGBA8) &&
                        gpu::RecreateTarget(hf[1], size.width, size.height, GL_RGBA8) &&
                        (!twoPassHistory ||
                         gpu::RecreateTarget(changes, size.width, size.height, GL_R8));
                    if (!made) {
                        hf[0].Release();
                        hf[1].Release();
                        changes.Release();
                    }
                    historyEnabled = made;
                } else {
                    historyEnabled = true;
                }
            }
        }

        if (usable) {
            hooks.StartPassTimer(PassTimerSlot::kStab);
            int& i = st.stabilisedInputIndex;
            const gpu::StabiliseUniforms& u = res.inputStabiliseUniforms;
            const GLuint nearest =
                res.inputNearest.Exists() &&
                        gpu::FormRuns(gpu::Form::kStabiliserNearest, features.reference, facts)
                    ? res.inputNearest.GetGLID()
                    : 0;
            RunPass(
                ctx, AnalysisPass::kInputStabilisation, res.inputStabiliseProgram, si[i ^ 1],
                {{u.current, input->handle, nearest}, {u.prevTex, si[i].GetTextureID(), nearest}},
                [&] {
                    glUniform1f(u.amin, out.blendFloor);
                    glUniform1f(u.warm, Warm(st.inputWarmUp));
                });
            i ^= 1;
            CountDown(st.inputWarmUp);
            out.frameInput = si[i].GetTextureID();
            out.inputStabilised = true;

            if (historyEnabled) {
                int& h = st.historyIndex;
                const float thr =
                    HistoryThreshold(params.ValueOr(FrameworkParam::kMotionSens, 0.6f));
                const float decay =
                    TrailDecay(params.ValueOr(FrameworkParam::kMotionDecay, 0.92f), st.frameStep);
                const float warm = st.historyWarmUp == 0 && st.inputWarmUp == 0 ? 1.0f : 0.0f;
                const gpu::HistoryUniforms& u = res.historyUniforms;
                if (twoPassHistory) {
                    const gpu::HistoryChangesUniforms& c = res.historyChangesUniforms;
                    RunPass(
                        ctx, AnalysisPass::kHistoryChanges, res.historyChangesProgram, changes,
                        {{c.curTex, si[i].GetTextureID()}, {c.prevTex, si[i ^ 1].GetTextureID()}},
                        [&] { glUniform1f(c.thr, thr); });
                }
                RunPass(ctx, AnalysisPass::kHistory, res.historyProgram, hf[h ^ 1],
                        {{u.curTex, si[i].GetTextureID()},
                         {u.prevTex, si[i ^ 1].GetTextureID()},
                         {u.histTex, hf[h].GetTextureID()},
                         {u.changesTex, twoPassHistory ? changes.GetTextureID() : 0}},
                        [&] {
                            glUniform2f(u.texel, 1.0f / static_cast<float>(size.width),
                                        1.0f / static_cast<float>(size.height));
                            glUniform1f(u.thr, thr);
                            glUniform1f(u.decay, decay);
                            glUniform1f(u.warm, warm);
                        });
                h ^= 1;
                CountDown(st.historyWarmUp);
                out.historyUpdated = true;
            }
        }
    }

    // ---- Mask field, blurs, field stabilisation, motion ------------------------------------
    hooks.StartPassTimer(PassTimerSlot::kFields);
    const float texelX = out.fieldTexelX;
    const float texelY = out.fieldTexelY;
    // The motion pass runs only where its output is read; after frames without it, its pair
    // starts afresh.
    const bool motionRuns = facts.motionFieldRead;
    if (features.motionPasses && !motionRuns) st.motionStale = true;
    if (motionRuns && st.motionStale) {
        gpu::ClearTarget(res.motionField[0]);
        gpu::ClearTarget(res.motionField[1]);
        st.motionWarmUp = gpu::kWarmUpFrames;
        st.motionStale = false;
    }
    const float motionSens = params.ValueOr(FrameworkParam::kMotionSens, 0.5f);
    const float motionDecay =
        TrailDecay(params.ValueOr(FrameworkParam::kMotionDecay, 0.9f), st.frameStep);
    auto setMotionUniforms = [&](const gpu::MotionUniforms& u) {
        glUniform1f(u.sens, motionSens);
        glUniform1f(u.decay, motionDecay);
        glUniform1f(u.warm, Warm(st.motionWarmUp));
    };
    auto setMaskUniforms = [&](const gpu::MaskUniforms& u) {
        glUniform2f(u.maxUV, out.maxU, out.maxV);
        glUniform2f(u.fieldTexel, texelX, texelY);
        glUniform1f(u.maskMode, out.maskMode);
        glUniform1f(u.lumaKey, out.lumaKey);
    };
    int& m = st.motionIndex;
    const gpu::MultiOutputFramebuffer& maskMotionTarget = res.maskMotionOutputs[m ^ 1];
    // One pass, two outputs: the mask and motion passes read the same four input texels.
    const bool maskWithMotion =
        gpu::FormRuns(gpu::Form::kMaskWithMotion, features.reference, facts) &&
        res.maskMotionProgram.IsReady() && maskMotionTarget.Exists();
    if (maskWithMotion) {
        const gpu::MaskUniforms& mask = res.maskMotionMaskUniforms;
        const gpu::MotionUniforms& motion = res.maskMotionUniforms;
        RunPass(ctx, AnalysisPass::kMaskMotion, res.maskMotionProgram, maskMotionTarget,
                {{mask.inputTexture, out.frameInput},
                 {motion.prevTex, res.motionField[m].GetTextureID()}},
                [&] {
                    setMaskUniforms(mask);
                    setMotionUniforms(motion);
                });
        m ^= 1;
        CountDown(st.motionWarmUp);
    } else {
        RunPass(ctx, AnalysisPass::kMask, res.maskProgram, res.maskField,
                {{res.maskUniforms.inputTexture, out.frameInput}},
                [&] { setMaskUniforms(res.maskUniforms); });
    }
    // A whole-frame mask is 1 at every texel, and so are both its blurs: that form of the
    // program passes r and a on and writes the blurs without reading them.
    const bool flatMask = gpu::FormRuns(gpu::Form::kFlatMaskBlur, features.reference, facts) &&
                          res.flatMaskBlurProgram.IsReady();
    const ffglex::FFGLShader& blurProgram = flatMask ? res.flatMaskBlurProgram : res.blurProgram;
    const gpu::BlurUniforms& blur = flatMask ? res.flatMaskBlurUniforms : res.blurUniforms;
    RunPass(ctx, AnalysisPass::kBlurHorizontal, blurProgram, res.blurScratch,
            {{blur.src, res.maskField.GetTextureID()}}, [&] {
                glUniform2f(blur.dir, texelX, 0.0f);
                glUniform1f(blur.passIndex, 0.0f);
            });
    RunPass(ctx, AnalysisPass::kBlurVertical, blurProgram, res.maskField,
            {{blur.src, res.blurScratch.GetTextureID()}}, [&] {
                glUniform2f(blur.dir, 0.0f, texelY);
                glUniform1f(blur.passIndex, 1.0f);
            });
    {
        int& f = st.stabilisedFieldIndex;
        const float amin = out.edgeSmooth > 0.001f ? out.blendFloor : 1.0f;
        const gpu::StabiliseUniforms& u = res.fieldStabiliseUniforms;
        RunPass(ctx, AnalysisPass::kFieldStabilisation, res.fieldStabiliseProgram,
                res.stabiliseOutputs[f ^ 1],
                {{u.current, res.maskField.GetTextureID()},
                 {u.prevTex, res.stabilisedField[f].GetTextureID()}},
                [&] {
                    glUniform1f(u.amin, amin);
                    glUniform1f(u.warm, Warm(st.fieldWarmUp));
                });
        f ^= 1;
        CountDown(st.fieldWarmUp);
    }
    if (motionRuns && !maskWithMotion) {
        const gpu::MotionUniforms& u = res.motionUniforms;
        RunPass(ctx, AnalysisPass::kMotion, res.motionProgram, res.motionField[m ^ 1],
                {{u.inputTexture, out.frameInput}, {u.prevTex, res.motionField[m].GetTextureID()}},
                [&] {
                    glUniform2f(u.maxUV, out.maxU, out.maxV);
                    glUniform2f(u.fieldTexel, texelX, texelY);
                    setMotionUniforms(u);
                });
        m ^= 1;
        CountDown(st.motionWarmUp);
    }

    // ---- Physics ----------------------------------------------------------------------------
    const double now = plugin.GetHostTime();
    const double clockNow = FrameClockSeconds();
    st.frameStep = FrameStep(st.previousHostTime, now, st.previousClockTime, clockNow);
    st.previousHostTime = now;
    st.previousClockTime = clockNow;
    out.frameStep = st.frameStep;
    out.inertia = params.ValueOr(FrameworkParam::kInertia, 1.0f);
    {
        int& p = st.physicsIndex;
        const GLuint field = res.stabilisedField[st.stabilisedFieldIndex].GetTextureID();
        const GLuint physicsPrev = res.physics[p].GetTextureID();
        const GLuint springPrev = res.spring[p].GetTextureID();
        const float warm = Warm(st.physicsWarmUp);
        const gpu::PhysicsUniforms& u = res.physicsUniforms;
        const bool prepass = features.reference.Allows(gpu::Form::kGradientPrepass);
        if (prepass) {
            const gpu::GradientUniforms& g = res.gradientsUniforms;
            RunPass(ctx, AnalysisPass::kGradients, res.gradientsProgram, res.gradients,
                    {{g.fieldTex, field}, {g.physVTex, springPrev}},
                    [&] { glUniform1i(g.pad, gpu::kGradientPad); });
        }
        // The padded prepass target maps field uv to (uv * size + pad) / (size + 2 pad).
        const float paddedW = static_cast<float>(kFieldWidth + 2 * gpu::kGradientPad);
        const float paddedH = static_cast<float>(fieldHeight + 2 * gpu::kGradientPad);
        const float pad = static_cast<float>(gpu::kGradientPad);
        auto setUniforms = [&](int stage) {
            glUniform2f(u.fieldTexel, texelX, texelY);
            glUniform1f(u.dt, out.frameStep);
            glUniform1f(u.warm, warm);
            glUniform1f(u.inertia, out.inertia);
            if (stage >= 0) glUniform1f(u.stage, static_cast<float>(stage));
            if (prepass) {
                glUniform2f(u.gradScale, static_cast<float>(kFieldWidth) / paddedW,
                            static_cast<float>(fieldHeight) / paddedH);
                glUniform2f(u.gradOffset, pad / paddedW, pad / paddedH);
            }
        };
        const GLuint gradients = prepass ? res.gradients.GetTextureID() : 0;
        if (features.reference.Allows(gpu::Form::kPhysicsOnePass)) {
            RunPass(ctx, AnalysisPass::kPhysics, res.physicsProgram, res.physicsOutputs[p ^ 1],
                    {{u.fieldTex, field},
                     {u.physTex, physicsPrev},
                     {u.physVTex, springPrev},
                     {u.gradTex, gradients}},
                    [&] { setUniforms(-1); });
        } else {
            for (int stage = 0; stage < 2; ++stage) {
                const FFGLFBO& target = stage == 0 ? res.spring[p ^ 1] : res.physics[p ^ 1];
                RunPass(ctx,
                        stage == 0 ? AnalysisPass::kPhysicsStage0 : AnalysisPass::kPhysicsStage1,
                        res.physicsProgram, target,
                        {{u.fieldTex, field},
                         {u.physTex, physicsPrev},
                         {u.physVTex, springPrev},
                         {u.gradTex, gradients}},
                        [&] { setUniforms(stage); });
            }
        }
        p ^= 1;
        CountDown(st.physicsWarmUp);
    }
    if (out.inertiaPreFilter && out.inertia > 0.0f && res.inertiaTarget.Exists()) {
        const float aspYX =
            static_cast<float>(host[3]) / static_cast<float>(host[2] > 1 ? host[2] : 1);
        const gpu::InertiaUniforms& u = res.inertiaUniforms;
        RunPass(ctx, AnalysisPass::kLowPass, res.inertiaProgram, res.inertiaTarget,
                {{u.physTex, res.physics[st.physicsIndex].GetTextureID()}},
                [&] { glUniform1f(u.aspYX, aspYX); });
    }

    // ---- Hand-over --------------------------------------------------------------------------
    out.stabilisedField = TextureOf(res.stabilisedField[st.stabilisedFieldIndex]);
    out.smallBlur = TextureOf(res.smallBlur[st.stabilisedFieldIndex]);
    out.motionField = motionRuns ? TextureOf(res.motionField[st.motionIndex]) : 0;
    out.physics = TextureOf(res.physics[st.physicsIndex]);
    out.historyField = TextureOf(res.historyField[st.historyIndex]);
    out.inertiaTarget = TextureOf(res.inertiaTarget);

    hooks.AfterAnalysis();  // every pass put the host viewport back
    return ffgl::kSuccess;
}

}  // namespace fx::pipeline
