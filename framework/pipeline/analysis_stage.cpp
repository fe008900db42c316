/*
 * Runs the analysis part of a frame: it steadies the host's picture, then draws the mask, blur,
 * motion and physics fields from it and hands their textures and numbers on. RunAnalysis first
 * checks the input, makes the targets and settles every choice in one AnalysisFrame record, then
 * walks a constant table of passes whose functions read that record. What lasts from frame to
 * frame (ping-pong indices, warm-up counters, clock readings) sits in the AnalysisState inside the
 * FrameResources. The table's order matters, because a row's last step flips an index and later
 * rows rely on that flip to find the newest texture.
 */
#include "framework/pipeline/analysis_stage.h"

#include <atomic>

#include "framework/gpu/pass_runner.h"
#include "framework/gpu/render_target.h"
#include "framework/pipeline/output_rules.h"
#include "platform/platform.h"
#include "sdk/ffglex/scoped_bindings.h"
#include "sdk/ffglqs/plugin.h"

namespace fx::pipeline {
namespace {

using ffglex::FFGLFBO;
using ffglex::FFGLShader;
using gpu::Pass;
using gpu::PassInputs;
using gpu::PassTarget;
using gpu::Sampling;
using gpu::TargetOf;

// Null means the platform's clock. Relaxed order is enough because only the pointer itself is
// shared: no other data is published along with it.
std::atomic<MonotonicClock> gFrameClock{nullptr};

// The instance's own clock for the frame step: the platform's monotonic clock unless a test
// put its own in.
double FrameClockSeconds() {
    // Loaded once into a local, so the pointer tested is the pointer called even if another thread
    // changes it in between.
    if (const MonotonicClock clock = gFrameClock.load(std::memory_order_relaxed)) return clock();
    // Nanoseconds to seconds in double: 1,500,000,000 gives 1.5.
    return static_cast<double>(fx::platform::MonotonicNanoseconds()) / 1e9;
}

// The value of the `warm` uniforms: 0 while a counter still runs, 1 once it has reached zero. The
// counter goes down after the pass has drawn, so a counter set to 2 gives 0, 0 and then 1 on three
// successive runs.
float Warm(int counter) {
    return counter > 0 ? 0.0f : 1.0f;
}

// Stops at zero, so a pass that runs for hours keeps a warm value of 1 and the counter cannot go
// negative.
void CountDown(int& counter) {
    if (counter > 0) --counter;
}

// 0, GL's name for no texture, stands for a target that does not exist, so the hand-over carries
// no name from one.
GLuint TextureOf(const FFGLFBO& target) {
    return target.Exists() ? target.GetTextureID() : 0;
}

}  // namespace

// Passing null brings the platform's clock back. The frame after a change measures its step from a
// reading of the old clock to one of the new, so change clocks before the first frame where the
// step matters.
void SetFrameClockForTesting(MonotonicClock clock) noexcept {
    gFrameClock.store(clock, std::memory_order_relaxed);
}

// Asks GL for the texture's real level instead of relying on the host's record. Only the exact
// format GL_RGBA8 counts as eight-bit here; GL_RGB8, for example, does not. `inputKnown` tells
// these values apart from the defaults of a frame that never asked.
void LearnInputTexture(gpu::FrameFacts& facts, GLuint texture) {
    const gpu::TextureLevel level = gpu::QueryTextureLevel(texture);
    facts.inputWidth = level.width;
    facts.inputHeight = level.height;
    facts.inputEightBit = level.format == GL_RGBA8;
    facts.inputKnown = true;
}

// An effect without motion passes has no field to read, so wanting debris alone does not switch
// the motion pass on.
bool MotionFieldRead(const gpu::FrameworkConfig& config, bool debrisWanted) {
    return config.motionPasses && (config.effectReadsMotion || debrisWanted);
}

namespace {

// What the rows of the analysis table read: the frame's resources and records, and the
// decisions made once before the first pass. Rows read the ping-pong indices and warm-up
// counters when they run, so each sees the flips of the rows before it.
struct AnalysisFrame {
    // The references last for one RunAnalysis call. `st` is the `analysis` member of `res`, so
    // what rows change there is still in place next frame.
    gpu::FrameResources& res;
    const gpu::FrameworkConfig& features;
    gpu::AnalysisState& st;
    // Read as well as written by the rows: the stabilisation row replaces `frameInput`, and the
    // mask and motion rows after it read the new value.
    AnalysisHandOver& out;
    // The host's own texture, kept apart because `out.frameInput` moves on to the steadied copy.
    GLuint hostInput = 0;
    TargetSize steadied;             // the steadied copy's size
    bool stabiliserRuns = false;     // the input stabilisation runs (its pair exists)
    bool stabiliserNearest = false;  // it reads its two inputs nearest
    // Implies `stabiliserRuns`: the history passes compare two steadied frames.
    bool historyRuns = false;
    // A pass of its own first writes the changes into `historyChanges`, which the history pass
    // then reads.
    bool twoPassHistory = false;
    float historyThreshold = 0.0f;
    float historyDecay = 0.0f;
    bool motionRuns = false;      // something reads the motion field this frame
    bool maskWithMotion = false;  // the mask pass is also the motion pass
    bool flatMask = false;        // the blurs take the whole-frame mask's form
    float motionSens = 0.0f;
    float motionDecay = 0.0f;
    float fieldFloor = 1.0f;  // the field stabilisation's blend floor
    bool gradientPrepass = false;
    bool physicsInOnePass = false;
    bool lowPass = false;
    float heightOverWidth = 1.0f;  // host height / width, for the low-pass
};

// One row of the table: the pass, the rule that switches it on this frame, its program, target,
// inputs by slot (slot i on texture unit i) and uniforms, and what follows once it ran (the
// ping-pong flip and warm-up count, also on a frame where its program or target is missing).
struct AnalysisRow {
    // The functions are plain pointers, which keeps the table a compile-time constant. The lambdas
    // in it therefore capture nothing, and whatever a row needs from the frame must be a member of
    // AnalysisFrame.
    Pass pass;
    bool (*on)(const AnalysisFrame&);
    // May return a program that is not ready; the loop in RunAnalysis turns that into program 0.
    const FFGLShader& (*program)(const AnalysisFrame&);
    PassTarget (*target)(const AnalysisFrame&);
    PassInputs (*inputs)(const AnalysisFrame&);
    void (*uniforms)(const AnalysisFrame&);
    // The one step that advances indices and counters. The others must leave them alone, since
    // target, inputs and uniforms of a row have to agree on the same index.
    void (*after)(AnalysisFrame&);
};

// Fills the last column of rows with nothing to advance, because the loop calls that pointer
// without a null test.
void Nothing(AnalysisFrame&) {}
bool Always(const AnalysisFrame&) {
    return true;
}

// Shared by the mask pass and the combined mask and motion pass. glUniform acts on the program in
// use, so `u` must hold the locations of that very program.
void SetMaskUniforms(const gpu::MaskUniforms& u, const AnalysisFrame& f) {
    glUniform2f(u.maxUV, f.out.maxU, f.out.maxV);
    glUniform2f(u.fieldTexel, f.out.fieldTexelX, f.out.fieldTexelY);
    glUniform1f(u.maskMode, f.out.maskMode);
    glUniform1f(u.lumaKey, f.out.lumaKey);
}
// Only what both motion programs need. The combined program gets its maxUV and fieldTexel through
// SetMaskUniforms, and the separate motion row sets them itself.
void SetMotionUniforms(const gpu::MotionUniforms& u, const AnalysisFrame& f) {
    glUniform1f(u.sens, f.motionSens);
    glUniform1f(u.decay, f.motionDecay);
    glUniform1f(u.warm, Warm(f.st.motionWarmUp));
}
// Follows both the combined row and the separate motion row. At most one of them is on in a frame,
// so the index flips once at most.
void MotionRan(AnalysisFrame& f) {
    f.st.motionIndex ^= 1;
    CountDown(f.st.motionWarmUp);
}
Sampling StabiliserSampling(const AnalysisFrame& f) {
    return f.stabiliserNearest ? Sampling::kNearest : Sampling::kLinear;
}
// `k` counts back from the current index: 0 is the newest copy, 1 the one before. With index 0 the
// stabilisation pass reads half 0 and writes half 1; after the flip to 1, Steadied(f, 0) is half 1
// and Steadied(f, 1) is half 0. Before the flip, 0 still means last frame's copy.
GLuint Steadied(const AnalysisFrame& f, int k) {
    return f.res.stabilisedInput[f.st.stabilisedInputIndex ^ k].GetTextureID();
}
// Must choose by the same flag as BlurProgram: locations of one program mean nothing in the other.
const gpu::BlurUniforms& BlurLocations(const AnalysisFrame& f) {
    return f.flatMask ? f.res.flatMaskBlurUniforms : f.res.blurUniforms;
}
const FFGLShader& BlurProgram(const AnalysisFrame& f) {
    return f.flatMask ? f.res.flatMaskBlurProgram : f.res.blurProgram;
}
// Depends on when it is called: last frame's field up to the field stabilisation row's flip, this
// frame's field afterwards.
GLuint NewestField(const AnalysisFrame& f) {
    return f.res.stabilisedField[f.st.stabilisedFieldIndex].GetTextureID();
}
// Serves the one-pass form and both stages. The index flips only after the last stage, so stage 1
// reads last frame's spring and physics textures just as stage 0 did, and not what stage 0 has
// just written.
PassInputs PhysicsInputs(const AnalysisFrame& f) {
    const gpu::PhysicsUniforms& u = f.res.physicsUniforms;
    const int p = f.st.physicsIndex;
    return {{u.fieldTex, NewestField(f)},
            {u.physTex, f.res.physics[p].GetTextureID()},
            {u.physVTex, f.res.spring[p].GetTextureID()},
            {u.gradTex, f.gradientPrepass ? f.res.gradients.GetTextureID() : 0}};
}
// `stage`: 0 or 1 for the two-pass physics, -1 for the one pass.
void SetPhysicsUniforms(const AnalysisFrame& f, int stage) {
    const gpu::PhysicsUniforms& u = f.res.physicsUniforms;
    glUniform2f(u.fieldTexel, f.out.fieldTexelX, f.out.fieldTexelY);
    glUniform1f(u.dt, f.out.frameStep);
    glUniform1f(u.warm, Warm(f.st.physicsWarmUp));
    glUniform1f(u.inertia, f.out.inertia);
    // The one-pass form passes -1 and leaves this uniform untouched.
    if (stage >= 0) glUniform1f(u.stage, static_cast<float>(stage));
    if (f.gradientPrepass) {
        // The padded prepass target maps field uv to (uv * size + pad) / (size + 2 pad).
        const float paddedW = static_cast<float>(kFieldWidth + 2 * gpu::kGradientPad);
        const float paddedH = static_cast<float>(f.out.fieldHeight + 2 * gpu::kGradientPad);
        const float pad = static_cast<float>(gpu::kGradientPad);
        // For a field 100 texels wide and a pad of 2, say, the scale is 100/104 and the offset
        // 2/104: field uv 0 lands at 2/104 and uv 1 at 102/104, just inside the border on both
        // sides.
        glUniform2f(u.gradScale, static_cast<float>(kFieldWidth) / paddedW,
                    static_cast<float>(f.out.fieldHeight) / paddedH);
        glUniform2f(u.gradOffset, pad / paddedW, pad / paddedH);
    }
}
// One index serves both the spring and the physics pair, so the two-stage form calls this after
// stage 1 only. A flip after stage 0 would make stage 1 read the wrong halves.
void PhysicsRan(AnalysisFrame& f) {
    f.st.physicsIndex ^= 1;
    CountDown(f.st.physicsWarmUp);
}

// The analysis stage's passes in the order they run.
constexpr AnalysisRow kAnalysisPasses[] = {
    {Pass::kInputStabilisation, [](const AnalysisFrame& f) { return f.stabiliserRuns; },
     [](const AnalysisFrame& f) -> const FFGLShader& { return f.res.inputStabiliseProgram; },
     [](const AnalysisFrame& f) {
         // The half that is not being read: drawing into a texture while sampling it is undefined
         // in GL.
         return TargetOf(f.res.stabilisedInput[f.st.stabilisedInputIndex ^ 1]);
     },
     [](const AnalysisFrame& f) -> PassInputs {
         const gpu::StabiliseUniforms& u = f.res.inputStabiliseUniforms;
         return {{u.current, f.hostInput, StabiliserSampling(f)},
                 {u.prevTex, Steadied(f, 0), StabiliserSampling(f)}};
     },
     [](const AnalysisFrame& f) {
         const gpu::StabiliseUniforms& u = f.res.inputStabiliseUniforms;
         glUniform1f(u.amin, f.out.blendFloor);
         glUniform1f(u.warm, Warm(f.st.inputWarmUp));
     },
     [](AnalysisFrame& f) {
         // The flip has to come first: only then does Steadied(f, 0) below name the copy just
         // drawn.
         f.st.stabilisedInputIndex ^= 1;
         CountDown(f.st.inputWarmUp);
         // From here on the mask and motion passes read the steadied copy instead of the host's
         // texture.
         f.out.frameInput = Steadied(f, 0);
         f.out.inputStabilised = true;
     }},
    {Pass::kHistoryChanges,
     [](const AnalysisFrame& f) { return f.historyRuns && f.twoPassHistory; },
     [](const AnalysisFrame& f) -> const FFGLShader& { return f.res.historyChangesProgram; },
     [](const AnalysisFrame& f) { return TargetOf(f.res.historyChanges); },
     [](const AnalysisFrame& f) -> PassInputs {
         const gpu::HistoryChangesUniforms& c = f.res.historyChangesUniforms;
         // The stabilisation row has flipped by now, so these are this frame's copy and the one
         // before it.
         return {{c.curTex, Steadied(f, 0)}, {c.prevTex, Steadied(f, 1)}};
     },
     [](const AnalysisFrame& f) {
         glUniform1f(f.res.historyChangesUniforms.thr, f.historyThreshold);
     },
     Nothing},
    {Pass::kHistory, [](const AnalysisFrame& f) { return f.historyRuns; },
     [](const AnalysisFrame& f) -> const FFGLShader& { return f.res.historyProgram; },
     [](const AnalysisFrame& f) { return TargetOf(f.res.historyField[f.st.historyIndex ^ 1]); },
     [](const AnalysisFrame& f) -> PassInputs {
         const gpu::HistoryUniforms& u = f.res.historyUniforms;
         return {{u.curTex, Steadied(f, 0)},
                 {u.prevTex, Steadied(f, 1)},
                 {u.histTex, f.res.historyField[f.st.historyIndex].GetTextureID()},
                 {u.changesTex, f.twoPassHistory ? f.res.historyChanges.GetTextureID() : 0}};
     },
     [](const AnalysisFrame& f) {
         const gpu::HistoryUniforms& u = f.res.historyUniforms;
         // The texel of the steadied copy, not of the field: the history targets are made at that
         // size.
         glUniform2f(u.texel, 1.0f / static_cast<float>(f.steadied.width),
                     1.0f / static_cast<float>(f.steadied.height));
         glUniform1f(u.thr, f.historyThreshold);
         glUniform1f(u.decay, f.historyDecay);
         // Needs both counters at zero. The stabilisation row has already counted the input's down
         // this frame, while the history's goes down after this pass: starting from 2 and 2, it
         // sees 1 and 2, then 0 and 1, then 0 and 0, which gives 1.
         glUniform1f(u.warm, f.st.historyWarmUp == 0 && f.st.inputWarmUp == 0 ? 1.0f : 0.0f);
     },
     [](AnalysisFrame& f) {
         f.st.historyIndex ^= 1;
         CountDown(f.st.historyWarmUp);
         // Tells the reader of the hand-over that the history texture was advanced this frame and
         // is not left from an earlier one.
         f.out.historyUpdated = true;
     }},
    // One pass, two outputs: the mask and motion passes read the same four input texels.
    {Pass::kMaskMotion, [](const AnalysisFrame& f) { return f.maskWithMotion; },
     [](const AnalysisFrame& f) -> const FFGLShader& { return f.res.maskMotionProgram; },
     [](const AnalysisFrame& f) { return TargetOf(f.res.maskMotionOutputs[f.st.motionIndex ^ 1]); },
     [](const AnalysisFrame& f) -> PassInputs {
         // The steadied copy if the stabilisation row ran, otherwise the host's texture.
         return {{f.res.maskMotionMaskUniforms.inputTexture, f.out.frameInput},
                 {f.res.maskMotionUniforms.prevTex,
                  f.res.motionField[f.st.motionIndex].GetTextureID()}};
     },
     [](const AnalysisFrame& f) {
         SetMaskUniforms(f.res.maskMotionMaskUniforms, f);
         SetMotionUniforms(f.res.maskMotionUniforms, f);
     },
     MotionRan},
    {Pass::kMask, [](const AnalysisFrame& f) { return !f.maskWithMotion; },
     [](const AnalysisFrame& f) -> const FFGLShader& { return f.res.maskProgram; },
     [](const AnalysisFrame& f) { return TargetOf(f.res.maskField); },
     [](const AnalysisFrame& f) -> PassInputs {
         return {{f.res.maskUniforms.inputTexture, f.out.frameInput}};
     },
     [](const AnalysisFrame& f) { SetMaskUniforms(f.res.maskUniforms, f); }, Nothing},
    // A whole-frame mask is 1 at every texel, and so are both its blurs: that form of the
    // program passes r and a on and writes the blurs without reading them.
    {Pass::kBlurHorizontal, Always, BlurProgram,
     [](const AnalysisFrame& f) { return TargetOf(f.res.blurScratch); },
     [](const AnalysisFrame& f) -> PassInputs {
         // The two blur passes go from the mask field to the scratch target and back, so neither
         // samples the texture it draws into. The mask field ends up holding the blurred result.
         return {{BlurLocations(f).src, f.res.maskField.GetTextureID()}};
     },
     [](const AnalysisFrame& f) {
         // A step of one field texel along x only; the vertical pass steps along y only.
         glUniform2f(BlurLocations(f).dir, f.out.fieldTexelX, 0.0f);
         glUniform1f(BlurLocations(f).passIndex, 0.0f);
     },
     Nothing},
    {Pass::kBlurVertical, Always, BlurProgram,
     [](const AnalysisFrame& f) { return TargetOf(f.res.maskField); },
     [](const AnalysisFrame& f) -> PassInputs {
         return {{BlurLocations(f).src, f.res.blurScratch.GetTextureID()}};
     },
     [](const AnalysisFrame& f) {
         glUniform2f(BlurLocations(f).dir, 0.0f, f.out.fieldTexelY);
         glUniform1f(BlurLocations(f).passIndex, 1.0f);
     },
     Nothing},
    {Pass::kFieldStabilisation, Always,
     [](const AnalysisFrame& f) -> const FFGLShader& { return f.res.fieldStabiliseProgram; },
     [](const AnalysisFrame& f) {
         // The index flipped after this pass also picks the small blur at the hand-over, so that
         // texture and the stabilised field stay in step.
         return TargetOf(f.res.stabiliseOutputs[f.st.stabilisedFieldIndex ^ 1]);
     },
     [](const AnalysisFrame& f) -> PassInputs {
         const gpu::StabiliseUniforms& u = f.res.fieldStabiliseUniforms;
         // Called before the flip, so NewestField is last frame's result here.
         return {{u.current, f.res.maskField.GetTextureID()}, {u.prevTex, NewestField(f)}};
     },
     [](const AnalysisFrame& f) {
         const gpu::StabiliseUniforms& u = f.res.fieldStabiliseUniforms;
         glUniform1f(u.amin, f.fieldFloor);
         glUniform1f(u.warm, Warm(f.st.fieldWarmUp));
     },
     [](AnalysisFrame& f) {
         f.st.stabilisedFieldIndex ^= 1;
         CountDown(f.st.fieldWarmUp);
     }},
    {Pass::kMotion, [](const AnalysisFrame& f) { return f.motionRuns && !f.maskWithMotion; },
     [](const AnalysisFrame& f) -> const FFGLShader& { return f.res.motionProgram; },
     [](const AnalysisFrame& f) { return TargetOf(f.res.motionField[f.st.motionIndex ^ 1]); },
     [](const AnalysisFrame& f) -> PassInputs {
         const gpu::MotionUniforms& u = f.res.motionUniforms;
         return {{u.inputTexture, f.out.frameInput},
                 {u.prevTex, f.res.motionField[f.st.motionIndex].GetTextureID()}};
     },
     [](const AnalysisFrame& f) {
         const gpu::MotionUniforms& u = f.res.motionUniforms;
         // Set here because SetMotionUniforms leaves these two out.
         glUniform2f(u.maxUV, f.out.maxU, f.out.maxV);
         glUniform2f(u.fieldTexel, f.out.fieldTexelX, f.out.fieldTexelY);
         SetMotionUniforms(u, f);
     },
     MotionRan},
    {Pass::kGradients, [](const AnalysisFrame& f) { return f.gradientPrepass; },
     [](const AnalysisFrame& f) -> const FFGLShader& { return f.res.gradientsProgram; },
     [](const AnalysisFrame& f) { return TargetOf(f.res.gradients); },
     [](const AnalysisFrame& f) -> PassInputs {
         const gpu::GradientUniforms& g = f.res.gradientsUniforms;
         // Pairs this frame's stabilised field with last frame's spring texture, the same two that
         // the physics pass reads next.
         return {{g.fieldTex, NewestField(f)},
                 {g.physVTex, f.res.spring[f.st.physicsIndex].GetTextureID()}};
     },
     [](const AnalysisFrame& f) { glUniform1i(f.res.gradientsUniforms.pad, gpu::kGradientPad); },
     Nothing},
    {Pass::kPhysics, [](const AnalysisFrame& f) { return f.physicsInOnePass; },
     [](const AnalysisFrame& f) -> const FFGLShader& { return f.res.physicsProgram; },
     [](const AnalysisFrame& f) { return TargetOf(f.res.physicsOutputs[f.st.physicsIndex ^ 1]); },
     PhysicsInputs, [](const AnalysisFrame& f) { SetPhysicsUniforms(f, -1); }, PhysicsRan},
    {Pass::kPhysicsStage0, [](const AnalysisFrame& f) { return !f.physicsInOnePass; },
     [](const AnalysisFrame& f) -> const FFGLShader& { return f.res.physicsProgram; },
     [](const AnalysisFrame& f) { return TargetOf(f.res.spring[f.st.physicsIndex ^ 1]); },
     PhysicsInputs, [](const AnalysisFrame& f) { SetPhysicsUniforms(f, 0); }, Nothing},
    {Pass::kPhysicsStage1, [](const AnalysisFrame& f) { return !f.physicsInOnePass; },
     [](const AnalysisFrame& f) -> const FFGLShader& { return f.res.physicsProgram; },
     [](const AnalysisFrame& f) { return TargetOf(f.res.physics[f.st.physicsIndex ^ 1]); },
     PhysicsInputs, [](const AnalysisFrame& f) { SetPhysicsUniforms(f, 1); }, PhysicsRan},
    {Pass::kLowPass, [](const AnalysisFrame& f) { return f.lowPass; },
     [](const AnalysisFrame& f) -> const FFGLShader& { return f.res.inertiaProgram; },
     [](const AnalysisFrame& f) { return TargetOf(f.res.inertiaTarget); },
     [](const AnalysisFrame& f) -> PassInputs {
         // PhysicsRan has flipped the index, so this is the physics texture of this frame, in the
         // one-pass and the two-stage form alike.
         return {{f.res.inertiaUniforms.physTex, f.res.physics[f.st.physicsIndex].GetTextureID()}};
     },
     [](const AnalysisFrame& f) { glUniform1f(f.res.inertiaUniforms.aspYX, f.heightOverWidth); },
     Nothing},
};

}  // namespace

// Returns kFailure for a missing or unusable input and when the field targets cannot be made, all
// before the first pass; `out` may then be only partly filled. A later shortage, such as a missing
// history program or steadied pair, switches its passes off and the frame still succeeds.
uint32_t RunAnalysis(gpu::FrameResources& res, const gpu::FrameworkConfig& features,
                     const ffglqs::Plugin& plugin, const ffgl::ProcessOpenGLStruct& frame,
                     FrameHooks& hooks, AnalysisHandOver& out, bool debrisWanted) {
    gpu::AnalysisState& st = res.analysis;
    using gpu::FrameworkParam;
    const gpu::ResolvedParameters& params = features.parameters;

    // ---- Frame setup ----------------------------------------------------------------------
    const ffgl::TextureStruct* input = ffglqs::FirstInputTexture(frame);
    if (input == nullptr) return ffgl::kFailure;
    // A texture this context does not know (never made, deleted, or another context's), or a
    // record claiming an allocation GL cannot have, fails the frame before any GL call that
    // could leave an error behind for the host.
    const GLint maxTextureSize = ffglex::MaxTextureSize();
    // The record is checked first because that needs no GL. glIsTexture then answers GL_FALSE for
    // an unknown name without raising an error.
    if (!InputRecordUsable(input->hardwareWidth, input->hardwareHeight, maxTextureSize) ||
        glIsTexture(input->handle) == GL_FALSE) {
        return ffgl::kFailure;
    }
    ffglqs::MaxUV(*input, out.maxU, out.maxV);
    // Two sizes are in play: the plugin's viewport shapes the field, while the GL viewport read
    // further down decides the render size.
    const ffgl::Viewport setup = plugin.GetViewport().value_or(ffgl::Viewport{0, 0, 0, 0});
    const int fieldHeight = FieldHeight(setup.width, setup.height, maxTextureSize);
    if (!res.PrepareFieldTargets(features, kFieldWidth, fieldHeight)) return ffgl::kFailure;
    out.fieldHeight = fieldHeight;
    out.fieldTexelX = kFieldTexelX;
    out.fieldTexelY = 1.0f / static_cast<float>(fieldHeight);

    // Kept optional, so MaskMode and ScopeOn can tell an effect without this parameter from one
    // whose value is 0.
    const std::optional<float> scope = params.Value(FrameworkParam::kScope);
    out.maskMode = MaskMode(params.Value(FrameworkParam::kMaskSource), scope);
    out.lumaKey = params.ValueOr(FrameworkParam::kLumaKey, 0.12f);

    // Read before the passes draw, since they use viewports of their own.
    ffglex::CurrentViewport(out.hostViewport);
    const GLint* host = out.hostViewport;
    hooks.SamplePerformance();
    out.renderScale = RenderScale(params.Value(FrameworkParam::kRenderScale), host[2], host[3]);
    out.renderSize = ComputeRenderSize(host[2], host[3], out.renderScale);
    out.inertiaPreFilter =
        InertiaPreFilter(features.genericInertia, out.renderSize.width, out.renderSize.height);

    out.edgeSmooth = params.ValueOr(FrameworkParam::kEdgeSmooth, 0.8f);
    // `st.frameStep` still holds the step measured on the frame before; it is renewed in the
    // physics block below. The two trail decays use that earlier step as well, while physics gets
    // the new one.
    out.blendFloor = BlendFloor(out.edgeSmooth, st.frameStep);
    out.revealActive =
        features.motionReveal && RevealActive(true, params.Value(FrameworkParam::kMotionMode),
                                              params.Value(FrameworkParam::kMotion));
    out.scopeOn = ScopeOn(scope);
    // Reset on every frame because the table's rows only replace the input and set the flags to
    // true; without this, last frame's values would remain when those rows are off.
    out.frameInput = input->handle;
    out.inputStabilised = false;
    out.historyUpdated = false;

    // Members not named here keep their defaults, which leave stabilisation and history off until
    // the block below turns them on.
    AnalysisFrame f{.res = res, .features = features, .st = st, .out = out, .steadied = {}};
    f.hostInput = input->handle;

    // ---- The frame's facts, which decide its forms ------------------------------------------
    gpu::FrameFacts& facts = out.facts;
    // Starts from defaults, so a frame that does not query the input does not act on facts of an
    // earlier texture.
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

    // ---- Input stabilisation and history: their targets and programs ------------------------
    if (!stabilises) {
        // The targets stay, but their content ages while the passes are off. Clearing both flags
        // makes the next stabilised frame warm up again.
        st.stabiliserPrimed = false;
        st.revealWasActive = false;
    } else {
        if (!st.stabiliserPrimed) {
            st.inputWarmUp = gpu::kWarmUpFrames;
            st.historyWarmUp = gpu::kWarmUpFrames;
        }
        // Only on the frame where the reveal comes on: the history was not advanced while it was
        // off, so its old trails must not be taken up again.
        if (out.revealActive && !st.revealWasActive) st.historyWarmUp = gpu::kWarmUpFrames;
        // Both flags are set after the tests above, which need last frame's values.
        st.stabiliserPrimed = true;
        st.revealWasActive = out.revealActive;

        const TargetSize size = steadied;
        FFGLFBO* si = res.stabilisedInput;
        FFGLFBO* hf = res.historyField;
        // Both halves are checked: a pair whose second half failed is made again, not used.
        if (size.width != st.stabilisedInputWidth || size.height != st.stabilisedInputHeight ||
            !si[0].Exists() || !si[1].Exists()) {
            const bool first = gpu::RecreateTarget(si[0], size.width, size.height, GL_RGBA8);
            // Released before the first half's result is looked at, so a failure cannot leave a
            // second half of the old size behind.
            si[1].Release();
            if (first) gpu::RecreateTarget(si[1], size.width, size.height, GL_RGBA8);
            // The history targets share the steadied copy's size and are dropped with it. They are
            // made again below, and only while the reveal is active.
            hf[0].Release();
            hf[1].Release();
            res.historyChanges.Release();
            // Stored even when making the pair failed; the Exists tests above then bring the next
            // frame back here.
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
            // Compiled on the first frame that needs it. The flag keeps a program that failed from
            // being compiled again on every frame.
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
                    // Also reached when only the changes program failed: a history program left
                    // ready would pass the test below without its partner.
                    res.historyProgram.FreeGLResources();
                    st.historyProgramFailed = true;
                }
            }
            if (res.historyProgram.IsReady() && usable) {
                // The changes target counts only in the two-pass form; otherwise its absence would
                // remake the pair and restart the warm-up on every frame.
                if (!hf[0].Exists() || !hf[1].Exists() || (twoPassHistory && !changes.Exists())) {
                    st.historyWarmUp = gpu::kWarmUpFrames;
                    const bool made =
                        gpu::RecreateTarget(hf[0], size.width, size.height, GL_RGBA8) &&
                        gpu::RecreateTarget(hf[1], size.width, size.height, GL_RGBA8) &&
                        (!twoPassHistory ||
                         gpu::RecreateTarget(changes, size.width, size.height, GL_R8));
                    if (!made) {
                        // All or nothing: a partial set is given up, and the next frame finds the
                        // targets missing and tries again.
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
        f.steadied = size;
        f.stabiliserRuns = usable;
        f.stabiliserNearest =
            usable && res.inputNearest.Exists() &&
            gpu::FormRuns(gpu::Form::kStabiliserNearest, features.reference, facts);
        f.historyRuns = usable && historyEnabled;
        f.twoPassHistory = twoPassHistory;
        // The history has fallbacks of its own: without these parameters it takes 0.6 and 0.92,
        // while the motion pass below takes 0.5 and 0.9.
        f.historyThreshold = HistoryThreshold(params.ValueOr(FrameworkParam::kMotionSens, 0.6f));
        f.historyDecay =
            TrailDecay(params.ValueOr(FrameworkParam::kMotionDecay, 0.92f), st.frameStep);
    }

    // ---- Mask field, blurs, field stabilisation, motion -------------------------------------
    // The motion pass runs only where its output is read; after frames without it, its pair
    // starts afresh.
    f.motionRuns = facts.motionFieldRead;
    if (features.motionPasses && !f.motionRuns) st.motionStale = true;
    if (f.motionRuns && st.motionStale) {
        // Both halves are cleared, so whichever one is read as the previous field holds nothing
        // from before the pause.
        gpu::ClearTarget(res.motionField[0]);
        gpu::ClearTarget(res.motionField[1]);
        st.motionWarmUp = gpu::kWarmUpFrames;
        st.motionStale = false;
    }
    f.motionSens = params.ValueOr(FrameworkParam::kMotionSens, 0.5f);
    f.motionDecay = TrailDecay(params.ValueOr(FrameworkParam::kMotionDecay, 0.9f), st.frameStep);
    // One pass, two outputs: the mask and motion passes read the same four input texels.
    f.maskWithMotion =
        f.motionRuns && gpu::FormRuns(gpu::Form::kMaskWithMotion, features.reference, facts) &&
        res.maskMotionProgram.IsReady() && res.maskMotionOutputs[st.motionIndex ^ 1].Exists();
    // A whole-frame mask is 1 at every texel, and so are both its blurs: that form of the
    // program passes r and a on and writes the blurs without reading them.
    f.flatMask = gpu::FormRuns(gpu::Form::kFlatMaskBlur, features.reference, facts) &&
                 res.flatMaskBlurProgram.IsReady();
    // With edge smoothing at 0.001 or less the field takes a floor of 1.0; above that it shares
    // the input stabiliser's floor.
    f.fieldFloor = out.edgeSmooth > 0.001f ? out.blendFloor : 1.0f;

    // ---- Physics ----------------------------------------------------------------------------
    const double now = plugin.GetHostTime();
    const double clockNow = FrameClockSeconds();
    // Takes the old and new readings of both clocks, so the previous values may be overwritten
    // only after this call.
    st.frameStep = FrameStep(st.previousHostTime, now, st.previousClockTime, clockNow);
    st.previousHostTime = now;
    st.previousClockTime = clockNow;
    out.frameStep = st.frameStep;
    out.inertia = params.ValueOr(FrameworkParam::kInertia, 1.0f);
    f.gradientPrepass = features.reference.Allows(gpu::Form::kGradientPrepass);
    f.physicsInOnePass = features.reference.Allows(gpu::Form::kPhysicsOnePass);
    // At zero inertia the low-pass is skipped even if its target exists.
    f.lowPass = out.inertiaPreFilter && out.inertia > 0.0f && res.inertiaTarget.Exists();
    // The width is held to at least 1, so an empty viewport does not divide by zero. 1920 x 1080
    // gives 0.5625.
    f.heightOverWidth = static_cast<float>(host[3]) / static_cast<float>(host[2] > 1 ? host[2] : 1);

    // ---- The passes -------------------------------------------------------------------------
    const gpu::PassRunner runner(plugin.ScreenQuad(), hooks,
                                 {res.linear.GetGLID(), res.inputNearest.GetGLID()});
    // A row's functions are called only when its turn comes, after the flips of the rows before
    // it. Working out targets or inputs for the whole table in advance would name the wrong
    // halves.
    for (const AnalysisRow& row : kAnalysisPasses) {
        if (!row.on(f)) continue;
        const FFGLShader& program = row.program(f);
        // The uniforms go in as a callback because glUniform needs the pass's program in use.
        runner.Run(row.pass, program.IsReady() ? program.GetGLID() : 0, row.target(f),
                   row.inputs(f), [&] { row.uniforms(f); });
        row.after(f);
    }

    // ---- Hand-over --------------------------------------------------------------------------
    out.stabilisedField = TextureOf(res.stabilisedField[st.stabilisedFieldIndex]);
    out.smallBlur = TextureOf(res.smallBlur[st.stabilisedFieldIndex]);
    // 0 when the motion pass did not run, so an old field is not taken for a current one.
    out.motionField = f.motionRuns ? TextureOf(res.motionField[st.motionIndex]) : 0;
    out.physics = TextureOf(res.physics[st.physicsIndex]);
    // Handed over whenever the target exists; `out.historyUpdated` says whether this frame wrote
    // it.
    out.historyField = TextureOf(res.historyField[st.historyIndex]);
    // Also given when the low-pass was off this frame, so a nonzero name does not show that it
    // ran.
    out.inertiaTarget = TextureOf(res.inertiaTarget);

    hooks.AfterAnalysis();  // every pass put the host viewport back
    return ffgl::kSuccess;
}

}  // namespace fx::pipeline
