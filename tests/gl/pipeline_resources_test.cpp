// GPU resources on a headless context: Init's compile order and its stop at the first failure,
// Clean (twice, before any frame, after frames), and target creation failures in the field
// step and the stabilised input, each retried on a later frame.
#include <functional>

#include "pipeline_fixture.h"
#include "platform/platform.h"
#include "sdk/ffglex/shader.h"

namespace {

using namespace pipelinetest;
using fx::gpu::FrameResources;

// A complete shader with its own version line, as the HelperSources texts are. The undeclared name
// makes it fail to compile.
const std::string_view kBroken = "#version 410 core\nvoid main() { undefinedThing; }\n";

// Target creations fail while `failWhen` says so; every creation is counted.
std::function<bool(int, int, GLenum)> gFailWhen;
int gCreations = 0;
// Returning false makes the creation fail; an empty gFailWhen lets each one through. The predicate
// runs once per creation, so tests can count calls inside it.
bool CreationHook(int w, int h, GLenum format) {
    ++gCreations;
    return !(gFailWhen && gFailWhen(w, h, format));
}

class ResourcesGL : public PipelineGL {
  protected:
    void SetUp() override {
        PipelineGL::SetUp();
        // Test predicates capture local variables by reference, so one left over from an earlier
        // test must not be called here.
        gFailWhen = nullptr;
        gCreations = 0;
        fx::gpu::SetCreationHookForTesting(&CreationHook);
    }
    GLuint White() {
        // Its 8 x 4 size matches the texture description the tests pass to Frame.
        return Input(8, 4, [](int, int) { return std::array<float, 4>{1, 1, 1, 1}; });
    }
};

// The helper programs of Init in their compile order, with every feature on.
struct Slot {
    const char* name;
    // A pointer to member rather than an object, so one table serves each FrameResources a test
    // creates.
    ffglex::FFGLShader FrameResources::*program;
};
// The position in this table carries meaning: the helper list, the checks for 3 and 4 and the
// expected flags below are all indexed by it. A program added or moved here has to be moved there
// too.
const Slot kOrder[] = {
    {"mask", &FrameResources::maskProgram},
    {"blur", &FrameResources::blurProgram},
    {"motion", &FrameResources::motionProgram},
    {"state", &FrameResources::stateProgram},
    {"pre", &FrameResources::preProgram},
    {"copy", &FrameResources::copyProgram},
    {"physics", &FrameResources::physicsProgram},
    {"gradients", &FrameResources::gradientsProgram},
    {"input stabilisation", &FrameResources::inputStabiliseProgram},
    {"field stabilisation", &FrameResources::fieldStabiliseProgram},
    {"inertia", &FrameResources::inertiaProgram},
};

// Breaks one program at a time and looks at which ones are ready afterwards. That gives away both
// the compile order and the point where Init stopped.
TEST_F(ResourcesGL, InitCompilesInOrderAndStopsAtTheFirstFailure) {
    FrameworkConfig all;
    all.motionPasses = all.motionReveal = all.genericInertia = true;
    all.memoryEnabled = all.preEnabled = true;
    all.echoCount = 2;
    StageEffect plugin;  // supplies the plugin vertex stage and fragment-source builder
    const std::string preText = "void main() { fragColor = vec4(1.0); }\n";
    // Counts the programs shared in this context before any Init, so each round can show that
    // Clean brought the number back.
    const size_t before = ffglex::SharedProgramCount(fx::platform::CurrentGLContext());
    // Runs one step past the table: with broken equal to 11 no text is spoiled and Init has to
    // succeed.
    for (size_t broken = 0; broken <= std::size(kOrder); ++broken) {
        SCOPED_TRACE(broken < std::size(kOrder) ? kOrder[broken].name : "none broken");
        HelperSources s;
        std::string pre = preText, state = preText;
        // Entries 3 and 4 are null because the state and pre texts reach Init as separate strings,
        // not through HelperSources. Those two are spoiled in the lines below.
        std::string_view* helper[] = {
            &s.mask,    &s.blur,      &s.motion,         nullptr,           nullptr,   &s.copy,
            &s.physics, &s.gradients, &s.inputStabilise, &s.fieldStabilise, &s.inertia};
        if (broken == 3) state = "void main() { undefinedThing; }\n";
        if (broken == 4) pre = "void main() { undefinedThing; }\n";
        // The size test comes first because the last round's index lies one past the end of
        // helper.
        if (broken < std::size(kOrder) && helper[broken] != nullptr) *helper[broken] = kBroken;
        FrameResources r;
        const uint32_t result = r.Init(all, {&plugin, pre, state}, s);
        EXPECT_EQ(result, broken < std::size(kOrder) ? ffgl::kFailure : ffgl::kSuccess);
        for (size_t k = 0; k < std::size(kOrder); ++k) {
            // With physics broken (6), slots 0 to 5 must be ready and 6 to 10 not. A program
            // compiled out of order would show up on the wrong side.
            EXPECT_EQ((r.*kOrder[k].program).IsReady(), k < broken) << kOrder[k].name;
        }
        // Clean also has to work after an Init that stopped halfway, with some programs ready and
        // others not.
        r.Clean();
        for (const Slot& slot : kOrder) EXPECT_FALSE((r.*slot.program).IsReady()) << slot.name;
        EXPECT_EQ(ffglex::SharedProgramCount(fx::platform::CurrentGLContext()), before);
    }
}

TEST_F(ResourcesGL, InitWithEveryFeatureOffCompilesExactlyTheFiveAlwaysPrograms) {
    FrameResources r;
    ASSERT_EQ(r.Init({}), ffgl::kSuccess);
    // Indexed like kOrder: mask, blur, physics, gradients and the two stabilisation programs are
    // ready, while motion, state, pre, copy and inertia wait for their features.
    const bool expected[] = {true, true, false, false, false, false, true, true, true, true, false};
    for (size_t k = 0; k < std::size(kOrder); ++k) {
        EXPECT_EQ((r.*kOrder[k].program).IsReady(), expected[k]) << kOrder[k].name;
    }
    r.Clean();
}

TEST_F(ResourcesGL, FailingBlurFailsGlSetupAndTheMaskProgramIsDeletedAgain) {
    HelperSources s;
    // Blur comes second in the compile order, so the mask program already exists when setup fails
    // and has to be released again.
    s.blur = kBroken;
    StageEffect e({}, s);
    const size_t before = ffglex::SharedProgramCount(fx::platform::CurrentGLContext());
    EXPECT_FALSE(Setup(e));
    EXPECT_EQ(e.cleanCalls, 1);  // the SDK released everything through Clean
    EXPECT_FALSE(e.res.maskProgram.IsReady());
    EXPECT_EQ(ffglex::SharedProgramCount(fx::platform::CurrentGLContext()), before);
}

TEST_F(ResourcesGL, MultiOutputFramebufferDrawsIntoEveryTargetAndRefusesMismatchedOnes) {
    ffglex::FFGLFBO a, b, small;
    ASSERT_TRUE(a.Create(6, 4, GL_RGBA16F));
    ASSERT_TRUE(b.Create(6, 4, GL_RGBA16F));
    // One pixel narrower than the others, which is enough for Create to refuse the pair.
    ASSERT_TRUE(small.Create(5, 4, GL_RGBA16F));
    // Binds a framebuffer other than 0 first, so the check after Create can tell a restored
    // binding from a reset one.
    glBindFramebuffer(GL_FRAMEBUFFER, host_.GetGLID());
    fx::gpu::MultiOutputFramebuffer f;
    EXPECT_FALSE(f.Create({&a, &small}));  // sizes differ
    EXPECT_FALSE(f.Create({}));
    EXPECT_FALSE(f.Exists());
    ASSERT_TRUE(f.Create({&a, &b}));
    EXPECT_EQ(f.GetWidth(), 6);
    EXPECT_EQ(f.GetHeight(), 4);
    GLint bound = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &bound);
    EXPECT_EQ(static_cast<GLuint>(bound), host_.GetGLID());  // the bindings in force came back
    // The draw buffers belong to the framebuffer: binding it is all a pass does.
    glBindFramebuffer(GL_FRAMEBUFFER, f.GetGLID());
    GLint buffers[2] = {0, 0};
    glGetIntegerv(GL_DRAW_BUFFER0, &buffers[0]);
    // The draw buffer enums are consecutive, so adding 1 asks for the second output.
    glGetIntegerv(GL_DRAW_BUFFER0 + 1, &buffers[1]);
    EXPECT_EQ(buffers[0], static_cast<GLint>(GL_COLOR_ATTACHMENT0));
    EXPECT_EQ(buffers[1], static_cast<GLint>(GL_COLOR_ATTACHMENT0 + 1));
    const GLfloat red[4] = {1.0f, 0.0f, 0.0f, 1.0f}, green[4] = {0.0f, 1.0f, 0.0f, 1.0f};
    // The index argument picks a draw buffer, so red goes to the first target and green to the
    // second. A swapped or missing attachment would show in the texels read back.
    glClearBufferfv(GL_COLOR, 0, red);
    glClearBufferfv(GL_COLOR, 1, green);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    EXPECT_EQ(Texel(a), (std::array<float, 4>{1, 0, 0, 1}));
    EXPECT_EQ(Texel(b), (std::array<float, 4>{0, 1, 0, 1}));
    // The name is copied first because the check needs it after Release.
    const GLuint name = f.GetGLID();
    f.Release();
    EXPECT_FALSE(glIsFramebuffer(name));
    // Covers the whole test, including the two refused Create calls, which must leave no GL error
    // behind.
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(ResourcesGL, CleanBeforeAnyFrameTwiceAndAfterFramesReleasesEverything) {
    StageEffect e({.motionPasses = true, .motionReveal = true, .genericInertia = true});
    e.res.Clean();  // before GL setup: nothing exists
    ASSERT_TRUE(Setup(e));
    e.res.Clean();  // before any frame
    e.res.Clean();
    // Clean released the programs as well, so a second full setup is needed before frames can run.
    ASSERT_TRUE(Setup(e));
    // Turns on the reveal so that the history targets and the history program exist and their
    // release can be checked.
    e.Set("Motion_Mode", 1.0f);
    const GLuint input = White();
    for (int f = 0; f < 2; ++f) ASSERT_EQ(Frame(e, {8, 4, 8, 4, input}, 1.0 + f), ffgl::kSuccess);
    // Takes a target from the shared pool, so that the later checks for an empty handle and an
    // empty pool have something to release.
    ASSERT_TRUE(fx::gpu::PoolAcquire(e.res.scaledOutput, 12, 10));

    std::vector<GLuint> textures, framebuffers;
    // Keeps the raw GL names, which can still be queried after the objects that owned them have
    // let go.
    auto note = [&](const ffglex::FFGLFBO& t) {
        textures.push_back(t.GetTextureID());
        framebuffers.push_back(t.GetGLID());
    };
    auto& r = e.res;
    for (const auto* t : {&r.maskField, &r.blurScratch, &r.inertiaTarget}) note(*t);
    for (int k = 0; k < 2; ++k) {
        for (const auto* pair : {r.stabilisedField, r.motionField, r.physics, r.spring,
                                 r.stabilisedInput, r.historyField}) {
            note(pair[k]);
        }
    }
    note(r.gradients);
    // These framebuffers draw into textures noted already through the physics and spring pairs, so
    // just their own names are added.
    for (const auto& f : r.physicsOutputs) framebuffers.push_back(f.GetGLID());
    note(*r.scaledOutput.Target());
    // Confirms that the names are live now; otherwise finding them gone after Teardown would prove
    // nothing.
    for (GLuint name : textures) ASSERT_TRUE(glIsTexture(name));
    for (GLuint name : framebuffers) ASSERT_TRUE(glIsFramebuffer(name));
    const GLuint history = r.historyProgram.GetGLID();
    ASSERT_NE(history, 0u);

    Teardown(e);  // the SDK's GL release calls Clean
    // One more Clean after the teardown checks that releasing what is already released does no
    // harm.
    e.res.Clean();
    for (GLuint name : textures) EXPECT_FALSE(glIsTexture(name)) << name;
    for (GLuint name : framebuffers) EXPECT_FALSE(glIsFramebuffer(name)) << name;
    EXPECT_FALSE(glIsProgram(history));
    EXPECT_TRUE(r.scaledOutput.Empty());
    EXPECT_EQ(fx::gpu::PoolEntryCount(fx::platform::CurrentGLContext()), 0u);
    // The bookkeeping has to go back to its starting state together with the GL objects, or the
    // next setup would trust sizes and flags of targets that are gone.
    EXPECT_EQ(r.fieldWidth, 0);
    EXPECT_EQ(r.analysis.stabilisedInputWidth, 0);
    EXPECT_FALSE(r.analysis.stabiliserPrimed);
    EXPECT_FALSE(r.analysis.revealWasActive);
}

// Fails one chosen creation per case, early, in the middle and last in the order, then checks that
// the next frame completes the set.
TEST_F(ResourcesGL, FieldTargetFailuresFailTheFrameAndAreRetried) {
    struct Case {
        const char* name;
        int failCreation;  // 1-based index of the field-sized creation that fails
    };
    // Order: mask, scratch, field 0, field 1, small blur 0, small blur 1, motion 0, motion 1,
    // physics 0, spring 0, inertia, physics 1, spring 1.
    const Case cases[] = {{"mask field", 1},
                          {"second small blur", 6},
                          {"second motion field", 8},
                          {"inertia", 11},
                          {"last spring", 13}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Motion and inertia are on so that all 13 creations in the list above take place; without
        // them the indices would shift.
        StageEffect e({.motionPasses = true, .genericInertia = true});
        ASSERT_TRUE(Setup(e));
        const GLuint input = White();
        int fieldCreations = 0;
        gFailWhen = [&](int, int, GLenum format) {
            // Field targets are told apart by their half-float formats, so RGBA8 pictures created
            // in the same frame don't advance the count.
            const bool field = format == GL_RGBA16F || format == GL_RG16F || format == GL_R16F;
            // The counter passes failCreation once, so a single creation fails. The lambda refers
            // to locals of this loop round and is therefore cleared before the round ends.
            return field && ++fieldCreations == c.failCreation;
        };
        EXPECT_EQ(Frame(e, {8, 4, 8, 4, input}, 1.0), ffgl::kFailure);
        // The frame gives up before the callback that follows the analysis, so nothing runs on an
        // incomplete set of targets.
        EXPECT_EQ(e.afterAnalysisCalls, 0);
        EXPECT_FALSE(e.res.FieldTargetsReady(e.features));
        // The next frame makes every missing target and runs.
        gFailWhen = nullptr;
        EXPECT_EQ(Frame(e, {8, 4, 8, 4, input}, 1.0 + 1.0 / 60.0), ffgl::kSuccess);
        EXPECT_TRUE(e.res.FieldTargetsReady(e.features));
        // Exactly one call in total, made by the second frame.
        EXPECT_EQ(e.afterAnalysisCalls, 1);
        Teardown(e);
    }
}

TEST_F(ResourcesGL, MissingScratchTargetRemakesTheFieldAndRestartsThePhysics) {
    HelperSources s;
    // Replaces the physics with a probe that writes its uniforms out: red shows warm, and green
    // shows dt in units of 1/60 s.
    s.physics = PhysicsProbe("uniform float warm; uniform float dt;",
                             "fragColor = vec4(warm, dt * 60.0, 0.0, 0.0);");
    StageEffect e({}, s);
    ASSERT_TRUE(Setup(e));
    const GLuint input = White();
    for (int f = 0; f < 4; ++f) {
        ASSERT_EQ(Frame(e, {8, 4, 8, 4, input}, 1.0 + f / 30.0), ffgl::kSuccess);
    }
    // After four frames the warm-up is over, so the 0 read later must come from a restart.
    EXPECT_EQ(Texel(e.res.physics[e.res.analysis.physicsIndex])[0], 1.0f);
    const GLuint oldPhysics = e.res.physics[0].GetTextureID();
    // Releases a single target. The frame that follows has to notice the gap and rebuild the whole
    // field, physics included.
    e.res.blurScratch.Release();
    ASSERT_EQ(Frame(e, {8, 4, 8, 4, input}, 1.0 + 4 / 30.0), ffgl::kSuccess);
    EXPECT_NE(e.res.physics[0].GetTextureID(), oldPhysics);  // made again
    const auto v = Texel(e.res.physics[e.res.analysis.physicsIndex]);
    EXPECT_EQ(v[0], 0.0f);           // warm-up restarted
    // The host's step was 1/30 s, which would read as 2 had the previous time been kept. Reading 1
    // shows that the default step was used.
    EXPECT_NEAR(v[1], 1.0f, 2e-3f);  // previous host time forgotten: dt = 1/60
    Teardown(e);
}

TEST_F(ResourcesGL, StabilisedPairWithAFailedSecondHalfIsMadeAgainNextFrame) {
    StageEffect e;
    ASSERT_TRUE(Setup(e));
    const GLuint input = White();
    int pictureCreations = 0;
    gFailWhen = [&](int, int, GLenum format) {
        // Stabilised pictures are RGBA8, so this fails the second half of the pair after the first
        // has been created.
        return format == GL_RGBA8 && ++pictureCreations == 2;
    };
    // Unlike a missing field target, a missing stabilised pair doesn't fail the frame; the
    // analysis goes on with the unsteadied input.
    ASSERT_EQ(Frame(e, {8, 4, 8, 4, input}, 1.0), ffgl::kSuccess);
    EXPECT_TRUE(e.res.stabilisedInput[0].Exists());
    EXPECT_FALSE(e.res.stabilisedInput[1].Exists());
    EXPECT_FALSE(e.out.inputStabilised);  // the host's input is the frame input
    EXPECT_EQ(e.out.frameInput, input);
    gFailWhen = nullptr;
    // Having one half already must not pass for a complete pair: this frame has to supply the
    // second and turn stabilisation on.
    ASSERT_EQ(Frame(e, {8, 4, 8, 4, input}, 1.0 + 1.0 / 60.0), ffgl::kSuccess);
    EXPECT_TRUE(e.res.stabilisedInput[0].Exists());
    EXPECT_TRUE(e.res.stabilisedInput[1].Exists());
    EXPECT_TRUE(e.out.inputStabilised);
    Teardown(e);
}

TEST_F(ResourcesGL, FailedHistoryProgramIsNotRetriedUntilClean) {
    HelperSources s;
    s.history = kBroken;
    StageEffect e({.motionReveal = true}, s);
    // Setup succeeds in spite of the broken text because the history program is not among those
    // Init compiles; it is built when a frame first needs it.
    ASSERT_TRUE(Setup(e));
    e.Set("Motion_Mode", 1.0f);
    const GLuint input = White();
    ASSERT_EQ(Frame(e, {8, 4, 8, 4, input}, 1.0), ffgl::kSuccess);
    // This flag is what holds back further attempts, so a text that fails is not compiled again on
    // each frame.
    EXPECT_TRUE(e.res.analysis.historyProgramFailed);
    EXPECT_FALSE(e.out.historyUpdated);
    EXPECT_TRUE(e.out.inputStabilised);  // the stabilisation still runs
    // A good text now changes nothing until the GL resources are released.
    e.res.historyFragmentText = fx::glsl::kHistoryFS;
    ASSERT_EQ(Frame(e, {8, 4, 8, 4, input}, 1.1), ffgl::kSuccess);
    EXPECT_FALSE(e.res.historyProgram.IsReady());
    EXPECT_FALSE(e.out.historyUpdated);
    e.res.Clean();
    EXPECT_FALSE(e.res.analysis.historyProgramFailed);
    // Clean removed the other programs along with the flag, so Init has to run again before the
    // next frame.
    ASSERT_EQ(e.res.Init(e.features), ffgl::kSuccess);
    ASSERT_EQ(Frame(e, {8, 4, 8, 4, input}, 2.0), ffgl::kSuccess);
    EXPECT_TRUE(e.res.historyProgram.IsReady());
    // With the flag cleared and a valid text, the same effect object builds the program and
    // updates the history on its first frame.
    EXPECT_TRUE(e.out.historyUpdated);
    Teardown(e);
}

}  // namespace
