/*
 * Builds, sizes and gives back the GL programs and targets behind one effect instance's analysis
 * passes. The reference configuration is turned into preprocessor defines, these are put into the
 * program texts, and Init compiles the results and then records their uniform locations. During
 * frames, PrepareFieldTargets rebuilds the field-sized textures and the framebuffers attached to
 * them, using the recorded field size as proof that the last build finished. The same
 * configuration has to reach both steps, since it selects the shader form in one and the matching
 * targets in the other. Clean resets all of it except part of the analysis state and the program
 * cache's keys.
 */
#include "framework/gpu/frame_resources.h"

#include "abi/ffgl_abi.h"
#include "framework/gpu/program_constants.h"
#include "framework/gpu/render_target.h"
#include "sdk/ffglqs/plugin.h"

namespace fx::gpu {
namespace {

// Without a plugin there is no vertex stage or fragment builder to use, so this reports failure.
// Init therefore fails when memoryEnabled or preEnabled is set and pluginPrograms was left at its
// default.
bool CompileWithPlugin(ffglex::FFGLShader& program, const PluginPrograms& texts,
                       std::string_view text) {
    if (texts.plugin == nullptr) return false;
    return program.Compile(texts.plugin->VertexShader(), texts.plugin->BuildFragmentSource(text));
}

// Existence is tested first, so a target that was not made counts as having the wrong size and is
// never asked for its dimensions.
bool SameSize(const ffglex::FFGLFBO& t, int width, int height) {
    return t.Exists() && t.GetWidth() == width && t.GetHeight() == height;
}

// A result of -1 is harmless to the passes: GL silently ignores a glUniform call on location -1.
// One struct can thus serve several forms of a program, even where a form lacks some of the names.
GLint At(const ffglex::FFGLShader& program, const char* name) {
    return program.IsReady() ? glGetUniformLocation(program.GetGLID(), name) : -1;
}

// The two halves are guarded separately: the standard locations need both a plugin and a ready
// program, while the effect half needs just the program. Whatever cannot be resolved keeps its
// defaults.
PluginProgramUniforms ResolvePluginProgram(const ffglex::FFGLShader& program,
                                           const ffglqs::Plugin* plugin) {
    PluginProgramUniforms u;
    if (plugin != nullptr && program.IsReady()) {
        u.standard = plugin->ResolveStandardLocations(program.GetGLID());
    }
    u.effect = ResolveEffectUniforms(program);
    return u;
}

}  // namespace

// The braces fill the struct by position, here and in the similar functions below. Every member is
// a GLint, so the compiler cannot catch two swapped names; keep each list in the member order of
// its struct. Init calls this one for the mask program and again for its form with motion.
MaskUniforms ResolveMaskUniforms(const ffglex::FFGLShader& p) {
    return {At(p, "inputTexture"), At(p, "maxUV"), At(p, "fieldTexel"), At(p, "maskMode"),
            At(p, "lumaKey")};
}

BlurUniforms ResolveBlurUniforms(const ffglex::FFGLShader& p) {
    return {At(p, "src"), At(p, "dir"), At(p, "passIndex")};
}

// Both stabilisation programs share this struct and differ in the name of the texture being
// stabilised, which the caller passes in: "inputTexture" for the input, "curTex" for the field.
StabiliseUniforms ResolveStabiliseUniforms(const ffglex::FFGLShader& p, const char* current) {
    return {At(p, current), At(p, "prevTex"), At(p, "amin"), At(p, "warm")};
}

HistoryUniforms ResolveHistoryUniforms(const ffglex::FFGLShader& p) {
    return {At(p, "curTex"), At(p, "prevTex"), At(p, "histTex"), At(p, "texel"),
            At(p, "thr"),    At(p, "decay"),   At(p, "warm"),    At(p, "changesTex")};
}

// "curTex", "prevTex" and "thr" are also in the history program, but a location belongs to one
// linked program, so they are looked up again here.
HistoryChangesUniforms ResolveHistoryChangesUniforms(const ffglex::FFGLShader& p) {
    return {At(p, "curTex"), At(p, "prevTex"), At(p, "thr")};
}

MotionUniforms ResolveMotionUniforms(const ffglex::FFGLShader& p) {
    return {At(p, "inputTexture"), At(p, "prevTex"), At(p, "maxUV"), At(p, "fieldTexel"),
            At(p, "sens"),         At(p, "decay"),   At(p, "warm")};
}

// Covers every physics form at once. Uniforms that the selected form does not use, such as the
// gradient ones without the prepass, come back as -1.
PhysicsUniforms ResolvePhysicsUniforms(const ffglex::FFGLShader& p) {
    return {At(p, "fieldTex"), At(p, "physTex"),   At(p, "physVTex"),  At(p, "fieldTexel"),
            At(p, "dt"),       At(p, "warm"),      At(p, "inertia"),   At(p, "stage"),
            At(p, "gradTex"),  At(p, "gradScale"), At(p, "gradOffset")};
}

GradientUniforms ResolveGradientUniforms(const ffglex::FFGLShader& p) {
    return {At(p, "fieldTex"), At(p, "physVTex"), At(p, "pad")};
}

ffglex::Defines PhysicsDefines(const ReferencePasses& reference) {
    ffglex::Defines defines;
    // The flags are asked in opposite senses: the first is set for the faithful form, the second
    // when the prepass is allowed. PrepareFieldTargets tests the same two Form values to decide on
    // physicsOutputs and gradients, so a change here needs the same change there.
    defines.FlagIf(reference.Faithful(Form::kPhysicsOnePass), "FX_PHYSICS_TWO_PASS")
        .FlagIf(reference.Allows(Form::kGradientPrepass), "FX_GRADIENT_PREPASS");
    return defines;
}

// Init gives the plain mask program the shared program constants, so this form of the same text
// has to carry them next to its own flag.
ffglex::Defines MaskWithMotionDefines() {
    ffglex::Defines defines;
    defines.Flag("FX_MASK_WITH_MOTION");
    return AddProgramConstants(defines);
}

ffglex::Defines FlatMaskBlurDefines() {
    return ffglex::Defines().Flag("FX_BLUR_FLAT_MASK");
}

ffglex::Defines HistoryDefines(const ReferencePasses& reference) {
    return ffglex::Defines().FlagIf(reference.Allows(Form::kHistoryTwoPasses),
                                    "FX_HISTORY_CHANGES_TEXTURE");
}

// Returns an owned string, because the assembled text exists nowhere else. A view of it lasts as
// long as the string does, which is why Init holds it in a local until the compile.
std::string PhysicsProgramText(std::string_view text, const ReferencePasses& reference) {
    return ffglex::WithDefines(text, PhysicsDefines(reference));
}

std::string MaskWithMotionText(std::string_view text) {
    return ffglex::WithDefines(text, MaskWithMotionDefines());
}

std::string FlatMaskBlurText(std::string_view text) {
    return ffglex::WithDefines(text, FlatMaskBlurDefines());
}

std::string HistoryProgramText(std::string_view text, const ReferencePasses& reference) {
    return ffglex::WithDefines(text, HistoryDefines(reference));
}

InertiaUniforms ResolveInertiaUniforms(const ffglex::FFGLShader& p) {
    return {At(p, "physTex"), At(p, "aspYX")};
}

CopyUniforms ResolveCopyUniforms(const ffglex::FFGLShader& p) {
    return {At(p, "inputTexture"), At(p, "maxUV")};
}

BlitUniforms ResolveBlitUniforms(const ffglex::FFGLShader& p) {
    return {At(p, "src")};
}

EffectUniforms ResolveEffectUniforms(const ffglex::FFGLShader& program) {
    // Program name 0 stands for "not ready" and makes the overload below return its defaults.
    return ResolveEffectUniforms(program.IsReady() ? program.GetGLID() : 0);
}

EffectUniforms ResolveEffectUniforms(GLuint p) {
    EffectUniforms u;
    // glGetUniformLocation raises a GL error for program 0, so the look-ups are skipped and every
    // location stays -1.
    if (p == 0) return u;
    u.inputTexture = glGetUniformLocation(p, "inputTexture");
    u.inputAtPixel = glGetUniformLocation(p, "inputAtPixel");
    u.maxUV = glGetUniformLocation(p, "maxUV");
    u.fieldTexel = glGetUniformLocation(p, "fieldTexel");
    u.resolution = glGetUniformLocation(p, "resolution");
    u.maskField = glGetUniformLocation(p, "maskField");
    u.maskSmallBlur = glGetUniformLocation(p, "maskSmallBlur");
    u.beatClock = glGetUniformLocation(p, "beatClock");
    u.motionField = glGetUniformLocation(p, "motionField");
    u.physField = glGetUniformLocation(p, "physField");
    u.inertiaField = glGetUniformLocation(p, "inertiaField");
    u.fxInertiaPre = glGetUniformLocation(p, "fxInertiaPre");
    u.revealField = glGetUniformLocation(p, "revealField");
    // GLSL names echoTex0 to echoTex3 are four separate uniforms, gathered into an array so that
    // index k matches the number in the name.
    u.echoTex[0] = glGetUniformLocation(p, "echoTex0");
    u.echoTex[1] = glGetUniformLocation(p, "echoTex1");
    u.echoTex[2] = glGetUniformLocation(p, "echoTex2");
    u.echoTex[3] = glGetUniformLocation(p, "echoTex3");
    u.echoAge = glGetUniformLocation(p, "echoAge");
    u.echoCount = glGetUniformLocation(p, "echoCount");
    u.stateTex = glGetUniformLocation(p, "stateTex");
    u.stateTexel = glGetUniformLocation(p, "stateTexel");
    u.stateDt = glGetUniformLocation(p, "stateDt");
    u.stateIter = glGetUniformLocation(p, "stateIter");
    u.preTex = glGetUniformLocation(p, "preTex");
    u.preTexel = glGetUniformLocation(p, "preTexel");
    return u;
}

// A failed compile does not return early. The locations, samplers and renderer flag are still set,
// and the failure is reported by the last line.
uint32_t FrameResources::Init(const FrameworkConfig& features, const PluginPrograms& pluginPrograms,
                              const HelperSources& sources) {
    // The vertex and history-changes texts are kept as views for a later compile, so the storage
    // behind `sources` must outlive this call. The history text is assembled here and therefore
    // stored as a string.
    historyVertexSource = sources.vertex;
    historyFragmentText = HistoryProgramText(sources.history, features.reference);
    historyChangesFragmentSource = sources.historyChanges;
    auto helper = [&](ffglex::FFGLShader& program, std::string_view fragment) {
        return program.Compile(sources.vertex, fragment);
    };
    const std::string physicsText = PhysicsProgramText(sources.physics, features.reference);
    // Each optional program is written as "not needed, or compiles", so a skipped one counts as
    // success. With motionPasses off, both motion lines are true without compiling; with it on and
    // the faithful mask selected, motionProgram compiles and maskMotionProgram is skipped. The &&
    // chain fixes the compile order and stops at the first failure: if the blur fails, nothing
    // after it is tried.
    const bool ok = helper(maskProgram, ffglex::WithDefines(sources.mask, ProgramConstants())) &&
                    helper(blurProgram, sources.blur) &&
                    (features.reference.Faithful(Form::kFlatMaskBlur) ||
                     helper(flatMaskBlurProgram, FlatMaskBlurText(sources.blur))) &&
                    (!features.motionPasses || helper(motionProgram, sources.motion)) &&
                    (!features.motionPasses || features.reference.Faithful(Form::kMaskWithMotion) ||
                     helper(maskMotionProgram, MaskWithMotionText(sources.mask))) &&
                    (!features.memoryEnabled ||
                     CompileWithPlugin(stateProgram, pluginPrograms, pluginPrograms.stateText)) &&
                    (!features.preEnabled ||
                     CompileWithPlugin(preProgram, pluginPrograms, pluginPrograms.preText)) &&
                    (features.echoCount <= 0 || helper(copyProgram, sources.copy)) &&
                    helper(physicsProgram, physicsText) &&
                    (features.reference.Faithful(Form::kGradientPrepass) ||
                     helper(gradientsProgram, sources.gradients)) &&
                    helper(inputStabiliseProgram, sources.inputStabilise) &&
                    helper(fieldStabiliseProgram, sources.fieldStabilise) &&
                    (!features.genericInertia || helper(inertiaProgram, sources.inertia));
    // Runs after a failure too: programs the chain did not reach are not ready and resolve to -1,
    // which also overwrites locations from an earlier Init. The history and blit programs are
    // absent because they are compiled later.
    maskUniforms = ResolveMaskUniforms(maskProgram);
    blurUniforms = ResolveBlurUniforms(blurProgram);
    flatMaskBlurUniforms = ResolveBlurUniforms(flatMaskBlurProgram);
    motionUniforms = ResolveMotionUniforms(motionProgram);
    // One program does the work of two passes, so its locations are kept in both passes' structs.
    maskMotionMaskUniforms = ResolveMaskUniforms(maskMotionProgram);
    maskMotionUniforms = ResolveMotionUniforms(maskMotionProgram);
    stateUniforms = ResolvePluginProgram(stateProgram, pluginPrograms.plugin);
    preUniforms = ResolvePluginProgram(preProgram, pluginPrograms.plugin);
    copyUniforms = ResolveCopyUniforms(copyProgram);
    physicsUniforms = ResolvePhysicsUniforms(physicsProgram);
    gradientsUniforms = ResolveGradientUniforms(gradientsProgram);
    inputStabiliseUniforms = ResolveStabiliseUniforms(inputStabiliseProgram, "inputTexture");
    fieldStabiliseUniforms = ResolveStabiliseUniforms(fieldStabiliseProgram, "curTex");
    inertiaUniforms = ResolveInertiaUniforms(inertiaProgram);
    if (pluginPrograms.plugin != nullptr) {
        // Reads the main program as it is linked at this moment. Linking it again can move its
        // locations, and they would then have to be resolved again.
        mainUniforms = ResolveEffectUniforms(pluginPrograms.plugin->MainShader());
    }
    // Without it the input stabilisation samples those reads linearly: the same picture, at
    // more cost.
    if (!inputNearest.Exists()) inputNearest.Create(GL_NEAREST);
    if (!linear.Exists()) linear.Create(GL_LINEAR);
    const auto* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    // glGetString can return null, and building a string_view from a null pointer is undefined,
    // hence the empty view in that case.
    softwareRenderer = NamesSoftwareRenderer(renderer != nullptr ? renderer : std::string_view());
    return ok ? ffgl::kSuccess : ffgl::kFailure;
}

// Checks against the recorded size, not a requested one. PrepareFieldTargets records 0 x 0 while
// it builds, so after a failed build the first test here already answers false.
bool FrameResources::FieldTargetsReady(const FrameworkConfig& features) const {
    const int w = fieldWidth;
    const int h = fieldHeight;
    if (w <= 0 || h <= 0) return false;
    bool ready = SameSize(maskField, w, h) && SameSize(blurScratch, w, h) &&
                 SameSize(stabilisedField[0], w, h) && SameSize(stabilisedField[1], w, h);
    // These are framebuffers with several outputs, a different type from the one SameSize takes,
    // so the same test is written out.
    for (const MultiOutputFramebuffer& f : stabiliseOutputs) {
        ready = ready && f.Exists() && f.GetWidth() == w && f.GetHeight() == h;
    }
    for (int k = 0; k < 2; ++k) {
        ready = ready && SameSize(physics[k], w, h) && SameSize(spring[k], w, h);
        if (features.motionPasses) ready = ready && SameSize(motionField[k], w, h);
        if (features.motionPasses && features.reference.Allows(Form::kMaskWithMotion)) {
            const MultiOutputFramebuffer& f = maskMotionOutputs[k];
            ready = ready && f.Exists() && f.GetWidth() == w && f.GetHeight() == h;
        }
    }
    if (features.genericInertia) ready = ready && SameSize(inertiaTarget, w, h);
    if (features.reference.Allows(Form::kPhysicsOnePass)) {
        for (const MultiOutputFramebuffer& f : physicsOutputs) {
            ready = ready && f.Exists() && f.GetWidth() == w && f.GetHeight() == h;
        }
    }
    if (features.reference.Allows(Form::kGradientPrepass)) {
        // The padding is on both sides: with a pad of 4, a 480 x 270 field needs a 488 x 278
        // target.
        ready = ready && SameSize(gradients, w + 2 * kGradientPad, h + 2 * kGradientPad);
    }
    return ready;
}

bool FrameResources::PrepareFieldTargets(const FrameworkConfig& features, int width, int height) {
    // The usual path of a frame: nothing is rebuilt, and the warm-ups and clocks are left alone.
    if (width == fieldWidth && height == fieldHeight && FieldTargetsReady(features)) return true;

    // The record is set only once everything exists, so a step that failed part-way is
    // retried as a whole on the next frame instead of running with targets missing.
    fieldWidth = 0;
    fieldHeight = 0;
    auto make = [&](ffglex::FFGLFBO& t) { return RecreateTarget(t, width, height, GL_RGBA16F); };
    if (!make(maskField) || !make(blurScratch) || !make(stabilisedField[0]) ||
        !make(stabilisedField[1])) {
        return false;
    }
    // The stabilisation framebuffers attach the new fields and their small-blur copies.
    for (int k = 0; k < 2; ++k) {
        // A framebuffer stays attached to the textures it was created with. It is released before
        // its small-blur texture is replaced and then created again on the new pair.
        stabiliseOutputs[k].Release();
        // The faithful "small-blur" keeps the copy in four channels, as the field's own reads.
        const GLenum smallBlurFormat =
            features.reference.Allows(Form::kSmallBlurChannel) ? GL_R16F : GL_RGBA16F;
        if (!RecreateTarget(smallBlur[k], width, height, smallBlurFormat) ||
            !stabiliseOutputs[k].Create({&stabilisedField[k], &smallBlur[k]})) {
            return false;
        }
    }
    // The stabilised fields get no ClearTarget here. The warm-up covers that: two runs are enough
    // to write both halves of the pair before old content counts.
    analysis.fieldWarmUp = kWarmUpFrames;

    // ClearTarget puts the viewport back itself.
    bool ok = true;
    // From here on `ok` carries the first failure forward: each later block tests it, so nothing
    // more is made and control reaches the single return false below.
    if (features.motionPasses) {
        ok = make(motionField[0]) && make(motionField[1]);
        if (ok) {
            ClearTarget(motionField[0]);
            ClearTarget(motionField[1]);
            analysis.motionWarmUp = kWarmUpFrames;
            // The clear and the warm-up restart that a stale motion pair calls for have just been
            // done, so the request is withdrawn.
            analysis.motionStale = false;
        }
        // The one-pass framebuffers attach the new mask and motion fields.
        for (int k = 0; ok && k < 2; ++k) {
            // Released even when the one-pass form is not allowed, so that no framebuffer is left
            // attached to replaced textures. Both framebuffers share the one maskField and differ
            // in their motion half.
            maskMotionOutputs[k].Release();
            if (features.reference.Allows(Form::kMaskWithMotion)) {
                ok = maskMotionOutputs[k].Create({&maskField, &motionField[k]});
            }
        }
    }
    // There is a single inertiaTarget, so it is made in the first round and only with
    // genericInertia: at k = 1 the test `k != 0` is already true and skips it.
    for (int k = 0; ok && k < 2; ++k) {
        // The low-passed displacement is kept in the two channels the main pass reads (the same
        // values, half the bytes per read).
        ok = make(physics[k]) && make(spring[k]) &&
             (k != 0 || !features.genericInertia ||
              RecreateTarget(
                  inertiaTarget, width, height,
                  features.reference.Allows(Form::kLowPassChannels) ? GL_RG16F : GL_RGBA16F));
        // Physics carries its state from frame to frame, so both halves start from cleared
        // textures rather than from undefined contents.
        if (ok) {
            ClearTarget(physics[k]);
            ClearTarget(spring[k]);
        }
    }
    // The physics framebuffers attach the new textures; the old ones went with them.
    for (int k = 0; ok && k < 2; ++k) {
        physicsOutputs[k].Release();
        if (features.reference.Allows(Form::kPhysicsOnePass)) {
            ok = physicsOutputs[k].Create({&spring[k], &physics[k]});
        }
    }
    if (ok && features.reference.Allows(Form::kGradientPrepass)) {
        ok = RecreateTarget(gradients, width + 2 * kGradientPad, height + 2 * kGradientPad,
                            GL_RGBA32F);
    }
    // The recorded size is still 0 x 0 here, which makes the next call start over from maskField.
    if (!ok) return false;

    // Reached only when every target exists, so a failed build leaves the physics warm-up and the
    // clocks as they were.
    analysis.physicsWarmUp = kWarmUpFrames;
    analysis.previousHostTime = -1.0;  // the next frame step is 1/60
    analysis.previousClockTime = -1.0;
    // Recorded last, as this is what lets the next call at the same size return at once.
    fieldWidth = width;
    fieldHeight = height;
    return true;
}

void FrameResources::Clean() {
    // Teardown keeps the analysis counters and clocks: whatever depends on them is made again
    // after the next GL setup, and making it re-arms them. Everything else goes back to its
    // constructed state; every program, target and pool reference is given back as its owner
    // is replaced, so nothing added here later can be forgotten.
    AnalysisState kept = analysis;
    // The stabilised input pair is about to be released, so its recorded size must go too; a size
    // that still matched would claim targets that no longer exist. The flags describe the previous
    // frame or a failed compile, and neither carries over to a new GL setup.
    kept.stabilisedInputWidth = 0;
    kept.stabilisedInputHeight = 0;
    kept.stabiliserPrimed = false;
    kept.revealWasActive = false;
    kept.historyProgramFailed = false;
    // The program-variant cache gives back its programs and forgets its failures but keeps its
    // keys, so that the handles its users hold stay valid.
    ProgramCache keptPrograms = std::move(programs);
    // The cache was moved out first so that the reset of *this cannot destroy its keys. Its
    // programs still have to be released here, because the reset no longer reaches them.
    keptPrograms.Clean();
    *this = FrameResources{};
    // Both are put back after the reset, which would otherwise overwrite them with defaults. The
    // field size stays at 0 x 0, so the next PrepareFieldTargets rebuilds its targets and restarts
    // their warm-ups.
    analysis = kept;
    programs = std::move(keptPrograms);
}

}  // namespace fx::gpu
