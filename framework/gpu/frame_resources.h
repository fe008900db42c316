// The GPU objects one effect instance owns for its analysis and output stages: helper
// programs, render targets, its reference into the shared target pool, and the records that
// say for which sizes they were made (the debris stage owns its own). Init compiles the helper
// programs at GL setup; the field-target step (re)makes the field-sized analysis targets during a
// frame; Clean gives everything back at GL teardown.
//
// Every member function needs the host's GL context current. Construction touches no GL.
#pragma once

#include <cstdint>
#include <string_view>

#include "framework/gpu/target_pool.h"
#include "fx_analysis_glsl.h"
#include "fx_gpu_glsl.h"
#include "sdk/ffglex/fbo.h"
#include "sdk/ffglex/shader.h"

namespace ffglqs {
class Plugin;
}

namespace fx::gpu {

// The framework features an effect's configuration switched on; they decide which programs
// and targets exist.
struct FeatureSet {
    bool motionPasses = false;    // motion program, motion field pair, motion pass
    bool motionReveal = false;    // history program and pass when the reveal is on
    bool genericInertia = false;  // inertia low-pass program and target
    bool memoryEnabled = false;   // state program
    bool preEnabled = false;      // pre program
    int echoCount = 0;            // copy program when above 0
};

// Texts of the helper programs. The defaults are the framework's programs; tests replace one
// text to make that compile fail.
struct HelperSources {
    std::string_view vertex = fx::glsl::kHelperVS;
    std::string_view mask = fx::glsl::kMaskFieldFS;
    std::string_view blur = fx::glsl::kBlurFS;
    std::string_view motion = fx::glsl::kMotionFS;
    std::string_view copy = fx::glsl::kCopyFS;
    std::string_view physics = fx::glsl::kPhysicsFS;
    std::string_view inputStabilise = fx::glsl::kInputStabiliseFS;
    std::string_view fieldStabilise = fx::glsl::kFieldStabiliseFS;
    std::string_view inertia = fx::glsl::kInertiaFS;
    std::string_view history = fx::glsl::kHistoryFS;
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

class FrameResources {
  public:
    FrameResources() = default;
    ~FrameResources() = default;
    FrameResources(const FrameResources&) = delete;
    FrameResources& operator=(const FrameResources&) = delete;
    FrameResources(FrameResources&&) noexcept = default;
    FrameResources& operator=(FrameResources&&) noexcept = default;

    // Compiles the helper programs in this order, stopping at the first failure: mask field,
    // blur, motion (motionPasses), state (memory), pre (pre), copy (echoes), physics, input
    // stabilisation, field stabilisation, inertia low-pass (genericInertia). On failure returns
    // the FFGL failure code; what compiled stays compiled until Clean.
    uint32_t Init(const FeatureSet& features, const PluginPrograms& pluginPrograms = {},
                  const HelperSources& sources = {});

    // The field-target step, every frame with (480, field height): true when every field-sized
    // target exists at that size. (Re)makes all of them when the size changed or one is
    // missing (a creation that failed part-way on an earlier frame is retried), clears the
    // motion, physics and spring textures, restarts the field, motion and physics warm-ups and
    // forgets the previous host time. False at the first creation failure.
    bool PrepareFieldTargets(const FeatureSet& features, int width, int height);

    // Releases every program, target and pool reference and resets the size records and
    // failure flags (the owning wrappers give their objects back as they are reset); the
    // analysis counters, indices and clocks survive. Safe before any frame and any number of
    // times. The destructor releases what is still held (context current).
    void Clean();

    // True when every field-sized target the features need exists at the recorded size.
    bool FieldTargetsReady(const FeatureSet& features) const;

    // ---- Helper programs ---------------------------------------------------------------------
    // (Each is named as compile logs call it.)
    ffglex::FFGLShader maskProgram{"mask field"};
    ffglex::FFGLShader blurProgram{"blur"};
    ffglex::FFGLShader motionProgram{"motion"};
    ffglex::FFGLShader stateProgram{"state"};
    ffglex::FFGLShader preProgram{"pre"};
    ffglex::FFGLShader copyProgram{"copy"};
    ffglex::FFGLShader physicsProgram{"physics"};
    ffglex::FFGLShader inputStabiliseProgram{"input stabilise"};
    ffglex::FFGLShader fieldStabiliseProgram{"field stabilise"};
    ffglex::FFGLShader inertiaProgram{"inertia low-pass"};
    // Lazily, by the analysis stage, from these texts.
    ffglex::FFGLShader historyProgram{"history"};
    std::string_view historyVertexSource = fx::glsl::kHelperVS;
    std::string_view historyFragmentSource = fx::glsl::kHistoryFS;
    // Compiled lazily by the output stage.
    ffglex::FFGLShader blitProgram{"blit"};

    // ---- Field-sized targets (GL_RGBA16F, 480 x field height) --------------------------------
    ffglex::FFGLFBO maskField;
    ffglex::FFGLFBO blurScratch;
    ffglex::FFGLFBO stabilisedField[2];
    ffglex::FFGLFBO motionField[2];
    ffglex::FFGLFBO physics[2];
    ffglex::FFGLFBO spring[2];
    ffglex::FFGLFBO inertiaTarget;

    // ---- Input-sized targets (GL_RGBA8) --------------------------------------------------------
    ffglex::FFGLFBO stabilisedInput[2];
    ffglex::FFGLFBO historyField[2];

    // ---- Output-stage targets -------------------------------------------------------------------
    ffglex::FFGLFBO echo[4];
    ffglex::FFGLFBO preTarget;
    ffglex::FFGLFBO memory[2];
    PooledTarget scaledOutput;

    // ---- Records
    // ---------------------------------------------------------------------------------
    int fieldWidth = 0;  // size the field targets were last made for; 0 x 0 after Clean
    int fieldHeight = 0;
    AnalysisState analysis;
    OutputRecords output;
};

}  // namespace fx::gpu
