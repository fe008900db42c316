#include "framework/pipeline/analysis_stage.h"

#include <atomic>
#include <initializer_list>

#include "framework/gpu/render_target.h"
#include "platform/platform.h"
#include "sdk/ffglex/scoped_bindings.h"
#include "sdk/ffglqs/plugin.h"

namespace fx::pipeline {
namespace {

using ffglex::FFGLFBO;
using ffglex::FFGLShader;

struct Sampler {
    const char* name;
    GLuint texture;
};

// One pass: the target bound (draw and read, restored afterwards), viewport = target size, the
// program bound (restored afterwards), sampler i on texture unit i, the uniforms set by
// `setUniforms`, one screen-quad draw; then every unit gets its previous texture back and the
// previously active unit is active again.
struct PassContext {
    const ffglex::FFGLScreenQuad& quad;
    FrameHooks& hooks;
};

template <class SetUniforms>
void RunPass(const PassContext& ctx, AnalysisPass pass, FFGLShader& program, const FFGLFBO& target,
             std::initializer_list<Sampler> samplers, SetUniforms&& setUniforms) {
    if (!program.IsReady() || !target.Exists()) return;
    ffglex::ScopedFBOBinding framebuffer(target.GetGLID());
    glViewport(0, 0, target.GetWidth(), target.GetHeight());
    ffglex::ScopedShaderBinding binding(program.GetGLID());
    const GLint previousUnit = ffglex::detail::GetInt(GL_ACTIVE_TEXTURE);
    GLuint previous[4] = {0, 0, 0, 0};
    GLuint unit = 0;
    for (const Sampler& s : samplers) {
        glActiveTexture(GL_TEXTURE0 + unit);
        previous[unit] = static_cast<GLuint>(ffglex::detail::GetInt(GL_TEXTURE_BINDING_2D));
        glBindTexture(GL_TEXTURE_2D, s.texture);
        program.Set(s.name, static_cast<int>(unit));
        ++unit;
    }
    setUniforms(program);
    ctx.hooks.PassBegin(pass);
    ctx.quad.Draw();
    ctx.hooks.PassEnd(pass);
    while (unit > 0) {
        --unit;
        glActiveTexture(GL_TEXTURE0 + unit);
        glBindTexture(GL_TEXTURE_2D, previous[unit]);
    }
    glActiveTexture(static_cast<GLenum>(previousUnit));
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

uint32_t RunAnalysis(gpu::FrameResources& res, const gpu::FeatureSet& features,
                     const ffglqs::Plugin& plugin, const ffgl::ProcessOpenGLStruct& frame,
                     FrameHooks& hooks, AnalysisHandOver& out) {
    gpu::AnalysisState& st = res.analysis;
    const PassContext ctx{plugin.ScreenQuad(), hooks};

    // ---- Frame setup ----------------------------------------------------------------------
    const ffgl::TextureStruct* input = ffglqs::FirstInputTexture(frame);
    if (input == nullptr) return ffgl::kFailure;
    // A texture this context does not know (never made, deleted, or another context's), or a
    // record claiming an allocation GL cannot have, fails the frame before any GL call that
    // could leave an error behind for the host.
    GLint maxTextureSize = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTextureSize);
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

    const std::optional<float> scope = plugin.GetParamValue("Scope");
    out.maskMode = MaskMode(plugin.GetParamValue("Mask_Source"), scope);
    out.lumaKey = plugin.GetParamValue("Luma_Key").value_or(0.12f);

    glGetIntegerv(GL_VIEWPORT, out.hostViewport);
    const GLint* host = out.hostViewport;
    hooks.SamplePerformance();
    out.renderScale = RenderScale(plugin.GetParamValue("Render_Scale"), host[2], host[3]);
    out.renderSize = ComputeRenderSize(host[2], host[3], out.renderScale);
    out.inertiaPreFilter =
        InertiaPreFilter(features.genericInertia, out.renderSize.width, out.renderSize.height);

    hooks.StartPassTimer(PassTimerSlot::kStab);
    out.edgeSmooth = plugin.GetParamValue("Edge_Smooth").value_or(0.8f);
    out.blendFloor = BlendFloor(out.edgeSmooth, st.frameStep);
    out.revealActive =
        features.motionReveal &&
        RevealActive(true, plugin.GetParamValue("Motion_Mode"), plugin.GetParamValue("Motion"));
    out.scopeOn = ScopeOn(scope);
    out.frameInput = input->handle;
    out.inputStabilised = false;
    out.historyUpdated = false;

    // ---- Input stabilisation and history ----------------------------------------------------
    if (!InputStabilisationRuns(out.scopeOn, out.edgeSmooth, out.revealActive)) {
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

        const TargetSize size = StabilisedInputSize(input->hardwareWidth, input->hardwareHeight,
                                                    out.renderScale, out.renderSize);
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
            st.stabilisedInputWidth = size.width;
            st.stabilisedInputHeight = size.height;
            st.inputWarmUp = gpu::kWarmUpFrames;
            st.historyWarmUp = gpu::kWarmUpFrames;
        }
        const bool usable = si[0].Exists() && si[1].Exists();

        bool historyEnabled = false;
        if (out.revealActive) {
            if (!res.historyProgram.IsReady() && !st.historyProgramFailed &&
                !res.historyProgram.Compile(res.historyVertexSource, res.historyFragmentSource)) {
                st.historyProgramFailed = true;
            }
            if (res.historyProgram.IsReady() && usable) {
                if (!hf[0].Exists() || !hf[1].Exists()) {
                    st.historyWarmUp = gpu::kWarmUpFrames;
                    const bool made =
                        gpu::RecreateTarget(hf[0], size.width, size.height, GL_RGBA8) &&
                        gpu::RecreateTarget(hf[1], size.width, size.height, GL_RGBA8);
                    if (!made) {
                        hf[0].Release();
                        hf[1].Release();
                    }
                    historyEnabled = made;
                } else {
                    historyEnabled = true;
                }
            }
        }

        if (usable) {
            int& i = st.stabilisedInputIndex;
            RunPass(ctx, AnalysisPass::kInputStabilisation, res.inputStabiliseProgram, si[i ^ 1],
                    {{"inputTexture", input->handle}, {"prevTex", si[i].GetTextureID()}},
                    [&](FFGLShader& p) {
                        p.Set("amin", out.blendFloor);
                        p.Set("warm", Warm(st.inputWarmUp));
                    });
            i ^= 1;
            CountDown(st.inputWarmUp);
            out.frameInput = si[i].GetTextureID();
            out.inputStabilised = true;

            if (historyEnabled) {
                int& h = st.historyIndex;
                const float thr =
                    HistoryThreshold(plugin.GetParamValue("Motion_Sens").value_or(0.6f));
                const float decay =
                    TrailDecay(plugin.GetParamValue("Motion_Decay").value_or(0.92f), st.frameStep);
                const float warm = st.historyWarmUp == 0 && st.inputWarmUp == 0 ? 1.0f : 0.0f;
                RunPass(ctx, AnalysisPass::kHistory, res.historyProgram, hf[h ^ 1],
                        {{"curTex", si[i].GetTextureID()},
                         {"prevTex", si[i ^ 1].GetTextureID()},
                         {"histTex", hf[h].GetTextureID()}},
                        [&](FFGLShader& p) {
                            p.Set("texel", 1.0f / static_cast<float>(size.width),
                                  1.0f / static_cast<float>(size.height));
                            p.Set("thr", thr);
                            p.Set("decay", decay);
                            p.Set("warm", warm);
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
    RunPass(ctx, AnalysisPass::kMask, res.maskProgram, res.maskField,
            {{"inputTexture", out.frameInput}}, [&](FFGLShader& p) {
                p.Set("maxUV", out.maxU, out.maxV);
                p.Set("fieldTexel", texelX, texelY);
                p.Set("maskMode", out.maskMode);
                p.Set("lumaKey", out.lumaKey);
            });
    RunPass(ctx, AnalysisPass::kBlurHorizontal, res.blurProgram, res.blurScratch,
            {{"src", res.maskField.GetTextureID()}}, [&](FFGLShader& p) {
                p.Set("dir", texelX, 0.0f);
                p.Set("passIndex", 0.0f);
            });
    RunPass(ctx, AnalysisPass::kBlurVertical, res.blurProgram, res.maskField,
            {{"src", res.blurScratch.GetTextureID()}}, [&](FFGLShader& p) {
                p.Set("dir", 0.0f, texelY);
                p.Set("passIndex", 1.0f);
            });
    {
        int& f = st.stabilisedFieldIndex;
        const float amin = out.edgeSmooth > 0.001f ? out.blendFloor : 1.0f;
        RunPass(ctx, AnalysisPass::kFieldStabilisation, res.fieldStabiliseProgram,
                res.stabilisedField[f ^ 1],
                {{"curTex", res.maskField.GetTextureID()},
                 {"prevTex", res.stabilisedField[f].GetTextureID()}},
                [&](FFGLShader& p) {
                    p.Set("amin", amin);
                    p.Set("warm", Warm(st.fieldWarmUp));
                });
        f ^= 1;
        CountDown(st.fieldWarmUp);
    }
    if (features.motionPasses) {
        int& m = st.motionIndex;
        const float sens = plugin.GetParamValue("Motion_Sens").value_or(0.5f);
        const float decay =
            TrailDecay(plugin.GetParamValue("Motion_Decay").value_or(0.9f), st.frameStep);
        RunPass(ctx, AnalysisPass::kMotion, res.motionProgram, res.motionField[m ^ 1],
                {{"inputTexture", out.frameInput}, {"prevTex", res.motionField[m].GetTextureID()}},
                [&](FFGLShader& p) {
                    p.Set("maxUV", out.maxU, out.maxV);
                    p.Set("fieldTexel", texelX, texelY);
                    p.Set("sens", sens);
                    p.Set("decay", decay);
                    p.Set("warm", Warm(st.motionWarmUp));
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
    out.inertia = plugin.GetParamValue("Inertia").value_or(1.0f);
    {
        int& p = st.physicsIndex;
        const GLuint field = res.stabilisedField[st.stabilisedFieldIndex].GetTextureID();
        const GLuint physicsPrev = res.physics[p].GetTextureID();
        const GLuint springPrev = res.spring[p].GetTextureID();
        const float warm = Warm(st.physicsWarmUp);
        for (int stage = 0; stage < 2; ++stage) {
            const FFGLFBO& target = stage == 0 ? res.spring[p ^ 1] : res.physics[p ^ 1];
            RunPass(ctx, stage == 0 ? AnalysisPass::kPhysicsStage0 : AnalysisPass::kPhysicsStage1,
                    res.physicsProgram, target,
                    {{"fieldTex", field}, {"physTex", physicsPrev}, {"physVTex", springPrev}},
                    [&](FFGLShader& prog) {
                        prog.Set("fieldTexel", texelX, texelY);
                        prog.Set("dt", out.frameStep);
                        prog.Set("warm", warm);
                        prog.Set("inertia", out.inertia);
                        prog.Set("stage", static_cast<float>(stage));
                    });
        }
        p ^= 1;
        CountDown(st.physicsWarmUp);
    }
    if (out.inertiaPreFilter && out.inertia > 0.0f && res.inertiaTarget.Exists()) {
        const float aspYX =
            static_cast<float>(host[3]) / static_cast<float>(host[2] > 1 ? host[2] : 1);
        RunPass(ctx, AnalysisPass::kLowPass, res.inertiaProgram, res.inertiaTarget,
                {{"physTex", res.physics[st.physicsIndex].GetTextureID()}},
                [&](FFGLShader& p) { p.Set("aspYX", aspYX); });
    }

    // ---- Hand-over --------------------------------------------------------------------------
    out.stabilisedField = TextureOf(res.stabilisedField[st.stabilisedFieldIndex]);
    out.motionField = features.motionPasses ? TextureOf(res.motionField[st.motionIndex]) : 0;
    out.physics = TextureOf(res.physics[st.physicsIndex]);
    out.historyField = TextureOf(res.historyField[st.historyIndex]);
    out.inertiaTarget = TextureOf(res.inertiaTarget);

    glViewport(host[0], host[1], host[2], host[3]);
    hooks.AfterAnalysis();
    return ffgl::kSuccess;
}

}  // namespace fx::pipeline
