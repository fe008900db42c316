// The GPU objects one effect instance owns for its analysis and output stages: helper
// programs, render targets, its reference into the shared target pool, and the records that
// say for which sizes they were made (the debris stage owns its own). Init compiles the helper
// programs at GL setup; the field-target step (re)makes the field-sized analysis targets during a
// frame; Clean gives everything back at GL teardown.
//
// Every member function needs the host's GL context current. Construction touches no GL.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "framework/gpu/framework_config.h"
#include "framework/gpu/main_pass_objects.h"
#include "framework/gpu/program_cache.h"
#include "framework/gpu/render_target.h"
#include "framework/gpu/target_pool.h"
#include "fx_analysis_glsl.h"
#include "fx_gpu_glsl.h"
#include "sdk/ffglex/defines.h"
#include "sdk/ffglex/fbo.h"
#include "sdk/ffglex/sampler.h"
#include "sdk/ffglex/shader.h"
#include "sdk/ffglqs/plugin.h"

namespace fx::gpu {

// Texts of the helper programs. The defaults are the framework's programs; tests replace one
// text to make that compile fail.
struct HelperSources {
    std::string_view vertex = fx::glsl::kHelperVS;
    std::string_view mask = fx::glsl::kMaskFieldFS;
    std::string_view blur = fx::glsl::kBlurFS;
    std::string_view motion = fx::glsl::kMotionFS;
    std::string_view copy = fx::glsl::kCopyFS;
    std::string_view physics = fx::glsl::kPhysicsFS;  // the switches below are defined in it
    std::string_view gradients = fx::glsl::kGradientsFS;
    std::string_view inputStabilise = fx::glsl::kInputStabiliseFS;
    std::string_view fieldStabilise = fx::glsl::kFieldStabiliseFS;
    std::string_view inertia = fx::glsl::kInertiaFS;
    std::string_view history = fx::glsl::kHistoryFS;  // the switch below is defined in it
    std::string_view historyChanges = fx::glsl::kHistoryChangesFS;
};

// The assembled pre and state texts, compiled through the plugin's fragment-source builder and
// vertex stage (so they see every parameter as a uniform). Only read when the feature is on.
struct PluginPrograms {
    const ffglqs::Plugin* plugin = nullptr;
    std::string_view preText;
    std::string_view stateText;
};

// Warm-up counters start at this: the next two runs of a pass ignore the previous content.
inline constexpr int kWarmUpFrames = 2;

// Per-instance state of the analysis stage that survives between frames. Ping-pong indices
// name the newest half of a pair (pair[index]); a warm-up counter above 0 makes its pass send
// warm = 0. Clean resets only the stabilised input size, the primed, reveal and history-failed
// flags; indices and counters are set again when the targets are made again.
struct AnalysisState {
    int stabilisedInputIndex = 0;
    int stabilisedFieldIndex = 0;
    int motionIndex = 0;
    int historyIndex = 0;
    int physicsIndex = 0;  // physics and spring pairs together

    int inputWarmUp = kWarmUpFrames;
    int fieldWarmUp = kWarmUpFrames;
    int motionWarmUp = kWarmUpFrames;
    int historyWarmUp = kWarmUpFrames;
    int physicsWarmUp = kWarmUpFrames;

    int stabilisedInputWidth = 0;  // size the stabilised input and history pairs were made for
    int stabilisedInputHeight = 0;
    bool stabiliserPrimed = false;      // the input stabilisation ran on the previous frame
    bool revealWasActive = false;       // the motion reveal was on on the previous frame
    bool historyProgramFailed = false;  // not compiled again until Clean
    // The motion pass skipped a frame (nothing read its output): its next run clears the motion
    // pair and restarts its warm-up, as a new field size does.
    bool motionStale = false;

    double previousHostTime = -1.0;   // seconds; negative: none yet
    double previousClockTime = -1.0;  // the instance's monotonic clock at the previous frame
    float frameStep = 1.0f / 60.0f;   // seconds, uniform dt
};

// Size records and flags of the output stage that Clean resets. Kept here so that teardown
// has one place; the output stage reads and writes them.
struct OutputRecords {
    int echoWidth = 0, echoHeight = 0;
    int echoRingIndex = 0;
    double lastCaptureTime = -1.0;
    int preWidth = 0, preHeight = 0;
    int memoryWidth = 0, memoryHeight = 0;
    double memoryTime = -1.0;
    int scaledOutputWidth = 0, scaledOutputHeight = 0;
    bool blitProgramFailed = false;
};

// Uniform locations of each framework program, resolved once right after the program links
// (-1 where a program has none of that name; all -1 while the program does not exist). The
// passes set uniforms through these only: no look-up by name in a frame.
struct MaskUniforms {
    GLint inputTexture = -1, maxUV = -1, fieldTexel = -1, maskMode = -1, lumaKey = -1;
};
struct BlurUniforms {
    GLint src = -1, dir = -1, passIndex = -1;
};
struct StabiliseUniforms {  // input stabilisation (current: inputTexture) and field (curTex)
    GLint current = -1, prevTex = -1, amin = -1, warm = -1;
};
struct HistoryUniforms {
    GLint curTex = -1, prevTex = -1, histTex = -1, texel = -1, thr = -1, decay = -1, warm = -1,
          changesTex = -1;
};
struct HistoryChangesUniforms {
    GLint curTex = -1, prevTex = -1, thr = -1;
};
struct MotionUniforms {
    GLint inputTexture = -1, prevTex = -1, maxUV = -1, fieldTexel = -1, sens = -1, decay = -1,
          warm = -1;
};
struct PhysicsUniforms {
    GLint fieldTex = -1, physTex = -1, physVTex = -1, fieldTexel = -1, dt = -1, warm = -1,
          inertia = -1, stage = -1, gradTex = -1, gradScale = -1, gradOffset = -1;
};
struct GradientUniforms {
    GLint fieldTex = -1, physVTex = -1, pad = -1;
};
struct InertiaUniforms {
    GLint physTex = -1, aspYX = -1;
};
struct CopyUniforms {
    GLint inputTexture = -1, maxUV = -1;
};
struct BlitUniforms {
    GLint src = -1;
};
// The framework's own uniforms of the main, pre and state programs (the SDK's standard
// uniforms and parameters are in ffglqs::Plugin::StandardLocations).
struct EffectUniforms {
    GLint inputTexture = -1, maxUV = -1, fieldTexel = -1, resolution = -1, maskField = -1,
          beatClock = -1, motionField = -1, physField = -1, inertiaField = -1, fxInertiaPre = -1,
          revealField = -1, echoTex[4] = {-1, -1, -1, -1}, echoAge = -1, echoCount = -1,
          stateTex = -1, stateTexel = -1, stateDt = -1, stateIter = -1, preTex = -1, preTexel = -1,
          inputAtPixel = -1, maskSmallBlur = -1;
};
// A pre or state program: what the SDK sends it, and the framework's own.
struct PluginProgramUniforms {
    ffglqs::Plugin::StandardLocations standard;
    EffectUniforms effect;
};

// Look-ups for the structs above; all -1 when `program` does not exist.
MaskUniforms ResolveMaskUniforms(const ffglex::FFGLShader& program);
BlurUniforms ResolveBlurUniforms(const ffglex::FFGLShader& program);
StabiliseUniforms ResolveStabiliseUniforms(const ffglex::FFGLShader& program, const char* current);
HistoryUniforms ResolveHistoryUniforms(const ffglex::FFGLShader& program);
HistoryChangesUniforms ResolveHistoryChangesUniforms(const ffglex::FFGLShader& program);
MotionUniforms ResolveMotionUniforms(const ffglex::FFGLShader& program);
PhysicsUniforms ResolvePhysicsUniforms(const ffglex::FFGLShader& program);
GradientUniforms ResolveGradientUniforms(const ffglex::FFGLShader& program);

// Texels of padding on every side of the gradient prepass's target: the flow window reaches 3
// texels beyond a field texel and a bilinear read one more.
inline constexpr int kGradientPad = 4;

// The physics program's switches as `reference` selects its form: FX_PHYSICS_TWO_PASS (the
// faithful two-pass form) and FX_GRADIENT_PREPASS (the flow window reads the gradient prepass).
ffglex::Defines PhysicsDefines(const ReferencePasses& reference);
// The history program's: FX_HISTORY_CHANGES_TEXTURE unless the faithful one-pass history is
// selected.
ffglex::Defines HistoryDefines(const ReferencePasses& reference);
// The mask program's form that is also the motion pass (FX_MASK_WITH_MOTION), and the blur's
// form for a whole-frame mask (FX_BLUR_FLAT_MASK).
ffglex::Defines MaskWithMotionDefines();
ffglex::Defines FlatMaskBlurDefines();
// The physics program's text as `config` selects it: `text` with PhysicsDefines right after its
// version line. Does not touch GL.
std::string PhysicsProgramText(std::string_view text, const ReferencePasses& reference);
// The history program's text as `config` selects it: `text` with HistoryDefines right after its
// version line.
std::string HistoryProgramText(std::string_view text, const ReferencePasses& reference);
// The blur program's form for a mask that is 1 at every texel: `text` with FlatMaskBlurDefines
// right after its version line. Does not touch GL.
std::string FlatMaskBlurText(std::string_view text);
// The mask program's form that is also the motion pass (one pass, two outputs, the input read
// once): `text` with MaskWithMotionDefines right after its version line. Does not touch GL.
std::string MaskWithMotionText(std::string_view text);
InertiaUniforms ResolveInertiaUniforms(const ffglex::FFGLShader& program);
CopyUniforms ResolveCopyUniforms(const ffglex::FFGLShader& program);
BlitUniforms ResolveBlitUniforms(const ffglex::FFGLShader& program);
EffectUniforms ResolveEffectUniforms(const ffglex::FFGLShader& program);
EffectUniforms ResolveEffectUniforms(GLuint program);  // a linked program, or 0

class FrameResources {
  public:
    FrameResources() = default;
    ~FrameResources() = default;
    FrameResources(const FrameResources&) = delete;
    FrameResources& operator=(const FrameResources&) = delete;
    FrameResources(FrameResources&&) noexcept = default;
    FrameResources& operator=(FrameResources&&) noexcept = default;

    // Compiles the helper programs in this order, stopping at the first failure: mask field,
    // blur, its whole-frame form (unless the faithful blur is selected), motion (motionPasses),
    // the mask's form with the motion (motionPasses, unless its faithful form is selected),
    // state (memory), pre (pre), copy (echoes), physics (in the form config.reference selects),
    // gradient prepass (unless the faithful gradients are selected), input stabilisation, field
    // stabilisation, inertia low-pass (genericInertia). On failure returns the FFGL failure code;
    // what compiled stays compiled until Clean. Resolves the uniform locations of every program
    // that linked, and the framework's uniforms of the plugin's main program when it is linked.
    uint32_t Init(const FrameworkConfig& config, const PluginPrograms& pluginPrograms = {},
                  const HelperSources& sources = {});

    // The field-target step, every frame with (480, field height): true when every field-sized
    // target exists at that size. (Re)makes all of them when the size changed or one is
    // missing (a creation that failed part-way on an earlier frame is retried), together with
    // the physics framebuffers and the gradient prepass's target the configuration uses; clears
    // the motion, physics and spring textures, restarts the field, motion and physics warm-ups and
    // forgets the previous host time. False at the first creation failure.
    bool PrepareFieldTargets(const FrameworkConfig& config, int width, int height);

    // Releases every program, target and pool reference and resets the size records and
    // failure flags (the owning wrappers give their objects back as they are reset); the
    // analysis counters, indices and clocks survive. Safe before any frame and any number of
    // times. The destructor releases what is still held (context current).
    void Clean();

    // True when every field-sized target the features need exists at the recorded size.
    bool FieldTargetsReady(const FrameworkConfig& config) const;

    // ---- Helper programs ---------------------------------------------------------------------
    // (Each is named as compile logs call it: by the passes of the pass table it draws, and
    // its form where it is one.)
    ffglex::FFGLShader maskProgram{"mask"};
    ffglex::FFGLShader blurProgram{"blur-horizontal and blur-vertical"};
    ffglex::FFGLShader flatMaskBlurProgram{"blur-horizontal and blur-vertical, whole-frame mask"};
    ffglex::FFGLShader motionProgram{"motion"};
    ffglex::FFGLShader maskMotionProgram{"mask-and-motion"};
    ffglex::FFGLShader stateProgram{"state"};
    ffglex::FFGLShader preProgram{"pre"};
    ffglex::FFGLShader copyProgram{"echo-capture"};
    ffglex::FFGLShader physicsProgram{"physics, physics-stage-0 and physics-stage-1"};
    ffglex::FFGLShader gradientsProgram{"gradients"};
    ffglex::FFGLShader inputStabiliseProgram{"input-stabilisation"};
    ffglex::FFGLShader fieldStabiliseProgram{"field-stabilisation"};
    ffglex::FFGLShader inertiaProgram{"low-pass"};
    // Lazily, by the analysis stage, from these texts (set by Init in the selected form); the
    // history-changes program only where the history runs in two passes.
    ffglex::FFGLShader historyProgram{"history"};
    ffglex::FFGLShader historyChangesProgram{"history-changes"};
    std::string_view historyVertexSource = fx::glsl::kHelperVS;
    std::string historyFragmentText;
    std::string_view historyChangesFragmentSource = fx::glsl::kHistoryChangesFS;
    // Compiled lazily by the output stage.
    ffglex::FFGLShader blitProgram{"blit"};

    // ---- Their uniform locations (resolved after each link) -----------------------------------
    MaskUniforms maskUniforms;
    BlurUniforms blurUniforms;
    BlurUniforms flatMaskBlurUniforms;
    MotionUniforms motionUniforms;
    MaskUniforms maskMotionMaskUniforms;  // the mask's and the motion's of maskMotionProgram
    MotionUniforms maskMotionUniforms;
    PluginProgramUniforms stateUniforms;
    PluginProgramUniforms preUniforms;
    CopyUniforms copyUniforms;
    PhysicsUniforms physicsUniforms;
    GradientUniforms gradientsUniforms;
    StabiliseUniforms inputStabiliseUniforms;
    StabiliseUniforms fieldStabiliseUniforms;
    InertiaUniforms inertiaUniforms;
    HistoryUniforms historyUniforms;
    HistoryChangesUniforms historyChangesUniforms;
    BlitUniforms blitUniforms;
    // The framework's uniforms of the plugin's main program (the SDK holds its standard ones).
    EffectUniforms mainUniforms;

    // ---- Field-sized targets (GL_RGBA16F, 480 x field height) --------------------------------
    ffglex::FFGLFBO maskField;
    ffglex::FFGLFBO blurScratch;
    ffglex::FFGLFBO stabilisedField[2];
    // The g channel (the small blur) of each stabilised field alone, GL_R16F: the field
    // stabilisation pass's second output, which the main pass reads in one channel
    // (fieldSmallBlur in the shader library). stabiliseOutputs[k] has stabilisedField[k] at
    // output 0 and smallBlur[k] at output 1.
    ffglex::FFGLFBO smallBlur[2];
    MultiOutputFramebuffer stabiliseOutputs[2];
    ffglex::FFGLFBO motionField[2];
    // The mask pass that is also the motion pass draws maskField at output 0 and motionField[k]
    // at output 1 through maskMotionOutputs[k] (motionPasses, unless the faithful form is
    // selected).
    MultiOutputFramebuffer maskMotionOutputs[2];
    ffglex::FFGLFBO physics[2];
    ffglex::FFGLFBO spring[2];
    ffglex::FFGLFBO inertiaTarget;  // GL_RG16F
    // The one-pass physics draws into both halves of a side at once: physicsOutputs[k] has
    // spring[k] at output 0 and physics[k] at output 1 (only when the physics runs in one pass).
    MultiOutputFramebuffer physicsOutputs[2];
    // The gradient prepass's target: GL_RGBA32F, (480 + 2 pad) x (field height + 2 pad) (only
    // when the prepass runs).
    ffglex::FFGLFBO gradients;

    // ---- Input-sized targets (GL_RGBA8) --------------------------------------------------------
    ffglex::FFGLFBO stabilisedInput[2];
    ffglex::FFGLFBO historyField[2];
    // The history-changes pass's target (GL_R8, made with the history pair, only where the
    // history runs in two passes).
    ffglex::FFGLFBO historyChanges;

    // ---- Output-stage targets -------------------------------------------------------------------
    ffglex::FFGLFBO echo[4];
    ffglex::FFGLFBO preTarget;
    ffglex::FFGLFBO memory[2];
    PooledTarget scaledOutput;
    MainPassObjects mainPass;  // the inertia block marks
    // The cheaper forms of the programs, built ahead of need: the main-program variants and, in
    // the frame's debris stage, the debris render's one-shape programs.
    ProgramCache programs;
    // Nearest sampling for the input stabilisation's reads, where its target meets the input's
    // texels one to one (made at Init).
    ffglex::FFGLSampler inputNearest;
    // Linear sampling clamped to the edge, on every unit a pass reads that does not sample
    // nearest, so that neither a host's sampler objects nor its input texture's own settings
    // change what a pass reads (made at Init).
    ffglex::FFGLSampler linear;
    // The context's renderer is a software one (its renderer string, read at Init).
    bool softwareRenderer = false;

    // ---- Records
    // ---------------------------------------------------------------------------------
    int fieldWidth = 0;  // size the field targets were last made for; 0 x 0 after Clean
    int fieldHeight = 0;
    AnalysisState analysis;
    OutputRecords output;
};

}  // namespace fx::gpu
