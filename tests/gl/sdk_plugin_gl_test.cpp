// Instances through the dispatcher on a headless context, as a host drives them: the GL state
// contract, what reaches the shaders, failing initialisation, the loader seam and robustness
// against hosts that misbehave.
#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>

#include "framework/fx_base.h"
#include "gl_fixture.h"
#include "platform/platform.h"
#include "sdk/ffgl/dispatcher.h"
#include "sdk/ffgl/registration.h"
#include "sdk/ffglex/scoped_bindings.h"
#include "sdk/ffglex/shader.h"
#include "tools/fxhost/allocation_watch.h"

namespace {

using namespace ffgl;
using sdktest::GetInt;

// Input defaults to integer 0 and the instance to null, which suits plugin-level codes such as
// kDeinitialise. The result is a union, so each caller must read the member that fits the code it
// sent: UIntValue for status codes, PointerValue for pointers.
FFMixed Call(uint32_t code, FFMixed in = MixedUInt(0), void* instance = nullptr) {
    return Dispatch(code, in, instance);
}

// Writes what the SDK uploaded, one vec4 per output texel of a 4 x 1 target.
class ProbeEffect : public ffglqs::Effect {
  public:
    // The order of the AddParam calls fixes the indices the tests use: Amount is 0, Choice is 1.
    // Choice starts on option 1, which a host reads back as 1.0.
    ProbeEffect() {
        AddParam(ffglqs::ParamRange::Create("Amount", 0.5f, {0.0f, 1.0f}));
        AddParam(ffglqs::ParamOption::Create("Choice", {"a", "b", "c"}, 1));
        SetFragmentShader(
            "uniform vec2 maxUV;\n"
            "void main() {\n"
            "    int x = int(gl_FragCoord.x);\n"
            "    if (x == 0) fragColor = vec4(time, deltaTime, float(frame), Amount);\n"
            "    else if (x == 1) fragColor = vec4(bpm, phase, resolution);\n"
            "    else if (x == 2) fragColor = vec4(Choice, maxUV, 0.0);\n"
            "    else fragColor = texture(inputTexture, i_uv);\n"
            "}\n");
    }
    // Without an input it binds texture 0 and still draws and succeeds. The robustness tests rely
    // on that when they send frames with a missing texture. The binding object must stay in scope
    // until Draw has run.
    uint32_t Render(const ProcessOpenGLStruct& frame) override {
        const TextureStruct* input = ffglqs::FirstInputTexture(frame);
        ffglex::Scoped2DTextureBinding texture(input != nullptr ? input->handle : 0);
        ScreenQuad().Draw();
        return kSuccess;
    }
};

// Writes its phase (driven by "Amount" at 0.5 cycles per second and unit) into every texel; a
// second program built the way extra programs are built receives it too.
class PhaseProbeEffect : public ffglqs::Effect {
  public:
    PhaseProbeEffect() {
        AddParam(ffglqs::ParamRange::Create("Amount", 1.0f, {0.0f, 4.0f}));
        // The phase moves by Amount * 0.5 * delta seconds per frame, so Amount 4 over 0.1 s adds
        // 0.2. The first name must match the uniform in both shaders, the second the parameter
        // added above.
        AddPhase("drift", "Amount", 0.5);
        SetFragmentShader(
            "uniform float drift;\n"
            "void main() { fragColor = vec4(drift, time, deltaTime, 1.0); }\n");
    }
    // Locations belong to one linked program, so they are resolved here, after the compile, and
    // kept apart from those of the main program. Returning kFailure makes the whole instantiation
    // fail.
    uint32_t Init() override {
        if (!extra_.Compile(VertexShader(),
                            BuildFragmentSource("uniform float drift;\n"
                                                "void main() { fragColor = vec4(-drift); }\n"))) {
            return kFailure;
        }
        extraLocations_ = ResolveStandardLocations(extra_.GetGLID());
        return kSuccess;
    }
    uint32_t Render(const ProcessOpenGLStruct&) override {
        ScreenQuad().Draw();
        return kSuccess;
    }
    // Clean also runs after a failed Init, as FailingInitEffect shows, so it has to cope with an
    // extra program that never compiled.
    void Clean() override { extra_.FreeGLResources(); }
    // The extra program's drift after the SDK's upload, read back from the program.
    float ExtraDrift() {
        // Uniform uploads go to the program in use, so the extra program must be bound before
        // UploadStandardUniforms.
        ffglex::ScopedShaderBinding binding(extra_.GetGLID());
        UploadStandardUniforms(extraLocations_);
        // Phases stay in [0, 1), so -1 can never pass for a real value if the query below writes
        // nothing.
        float value = -1.0f;
        // Index 0 is "drift", the only phase this effect adds. glGetUniformfv reads from the
        // program named in the call.
        glGetUniformfv(extra_.GetGLID(), extraLocations_.phases.at(0), &value);
        return value;
    }

  private:
    ffglex::FFGLShader extra_{"extra"};
    StandardLocations extraLocations_;
};

// The undeclared identifier makes the main program fail to compile. The test looks for its name in
// the log, so the two must be changed together.
class BrokenProgramEffect : public ffglqs::Effect {
  public:
    BrokenProgramEffect() {
        SetFragmentShader("void main() { fragColor = vec4(undefinedThing); }\n");
    }
};

// An effect on the framework whose own source breaks on its third line.
class BrokenFrameworkEffect : public FXBase {
  public:
    BrokenFrameworkEffect() {
        NameEffectSource("effects/broken/broken.glsl");
        Configure("// the effect\n\nvoid main() { fragColor = vec4(undefinedThing); }\n", false, 0,
                  ScopeDefault::kFullFrame);
    }
};

// Inherits a main program that compiles, so Init is the only step that fails. The counter is
// static because the failed instance is already gone when the test reads it, and the test must
// zero it first.
class FailingInitEffect : public ProbeEffect {
  public:
    uint32_t Init() override { return kFailure; }
    void Clean() override { ++cleanCalls; }
    static inline int cleanCalls = 0;
};

// Overrides nothing, so the tests see the framework's own behaviour: the input is drawn as it is,
// and a frame without input returns kFailure.
class PassThroughEffect : public FXBase {};

// Keeps a plugin type registered for the length of a scope. Tests declare it before they create
// instances, and use separate blocks when they need several types in turn.
template <class T>
class Registered {
  public:
    Registered()
        : registration_(CreatePlugin<T>, "TST1", "Test", 2, 1, 1, 0, kTypeEffect, "", "") {}
    // The body runs before registration_ is destroyed, so kDeinitialise is dispatched while the
    // plugin is still registered.
    ~Registered() { Call(kDeinitialise); }

  private:
    PluginRegistration registration_;
};

class SdkPluginGL : public sdktest::GLTest {
  protected:
    // The base class goes first because creating the framebuffer needs its GL context. A failed
    // ASSERT here makes GoogleTest skip the test body.
    void SetUp() override {
        GLTest::SetUp();
        // In host mode the shader time follows kSetTime, so the tests can expect exact times and
        // deltas.
        ffglqs::OverrideClockModeForTesting(ffglqs::ClockMode::Host);
        // A float target keeps values such as bpm 128 or frame 2, which an 8-bit target would
        // clamp to 1.
        ASSERT_TRUE(host_.Create(4, 1, GL_RGBA32F));
    }
    void TearDown() override {
        ffglqs::OverrideClockModeForTesting(std::nullopt);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        host_.Release();
        // Checks every test for leaked instances, including one that left early through a failed
        // ASSERT.
        EXPECT_EQ(LiveInstanceCount(), 0u);
        GLTest::TearDown();
    }
    // Binds the host framebuffer and viewport as a host does before a frame.
    void BindHost() {
        glBindFramebuffer(GL_FRAMEBUFFER, host_.GetGLID());
        glViewport(0, 0, 4, 1);
    }
    // Turns the failure pointer into nullptr so tests can compare simply. The viewport is passed
    // by address and lives only as long as this call.
    void* Instantiate(Viewport vp = {0, 0, 4, 1}) {
        FFMixed r = Call(kInstantiateGL, MixedPtr(&vp));
        return IsFailurePointer(r) ? nullptr : r.PointerValue;
    }
    // A null input becomes a count of 0 with a null array. When the dispatcher refuses the call
    // outright, the result read as UIntValue still compares equal to kFailure, so callers need one
    // check for both kinds of failure.
    uint32_t Frame(void* instance, GLuint hostFbo, TextureStruct* input) {
        TextureStruct* inputs[1] = {input};
        ProcessOpenGLStruct frame{input ? 1u : 0u, input ? inputs : nullptr, hostFbo};
        return Call(kProcessOpenGL, MixedPtr(&frame), instance).UIntValue;
    }
    void SetTime(void* instance, double t) { Call(kSetTime, MixedPtr(&t), instance); }
    ffglex::FFGLFBO host_;
};

// Each output texel holds four floats, so component c of texel x is out[4 * x + c]: bpm is out[4],
// the resolution starts at out[6] and maxUV at out[9].
TEST_F(SdkPluginGL, UploadsClockBeatViewportParametersAndMaxUV) {
    Registered<ProbeEffect> plugin;
    BindHost();
    void* instance = Instantiate();
    ASSERT_NE(instance, nullptr);
    // A 2 x 1 image in a 4 x 2 allocation: maxUV (0.5, 0.5).
    std::vector<float> texels(4 * 2 * 4, 9.0f);
    GLuint tex = sdktest::MakeFloatTexture(4, 2, texels);
    TextureStruct input{2, 1, 4, 2, tex};

    SetParameterStruct amount{0, MixedFloat(0.75f)};
    ASSERT_EQ(Call(kSetParameter, MixedPtr(&amount), instance).UIntValue, kSuccess);
    SetParameterStruct choice{1, MixedFloat(7.0f)};  // not an option: stored as 0
    ASSERT_EQ(Call(kSetParameter, MixedPtr(&choice), instance).UIntValue, kSuccess);
    BeatInfo beat{128.0f, 0.25f};
    ASSERT_EQ(Call(kSetBeatInfo, MixedPtr(&beat), instance).UIntValue, kSuccess);

    // The clock wraps at 4096 s, so 4096.1 becomes 0.1. Subtracting the previous 4095.9 would give
    // a negative step, and the shader must see 0 instead. The first frame has to be drawn so that
    // there is an earlier time to wrap from.
    SetTime(instance, 4095.9);
    ASSERT_EQ(Frame(instance, host_.GetGLID(), &input), kSuccess);
    SetTime(instance, 4096.1);  // wraps: time 0.1, delta 0
    ASSERT_EQ(Frame(instance, host_.GetGLID(), &input), kSuccess);

    const std::vector<float> out = sdktest::ReadTarget(host_);
    EXPECT_NEAR(out[0], 0.1f, 1e-3f);  // time
    EXPECT_EQ(out[1], 0.0f);           // deltaTime
    EXPECT_EQ(out[2], 2.0f);           // frame: 1 on the first frame, 2 now
    EXPECT_EQ(out[3], 0.75f);          // Amount
    EXPECT_EQ(out[4], 128.0f);         // bpm
    EXPECT_EQ(out[5], 0.25f);          // phase
    EXPECT_EQ(out[6], 4.0f);           // resolution = viewport
    EXPECT_EQ(out[7], 1.0f);
    EXPECT_EQ(out[8], 0.0f);  // Choice 7 -> 0
    EXPECT_EQ(out[9], 0.5f);  // maxUV
    EXPECT_EQ(out[10], 0.5f);

    // What the host reads back through the instance.
    EXPECT_EQ(BitsFloat(Call(kGetParameter, MixedUInt(0), instance).UIntValue), 0.75f);
    // Reading an unknown index yields 0.0, whereas writing one is refused further down. The float
    // travels as raw bits in the integer member, hence BitsFloat.
    EXPECT_EQ(BitsFloat(Call(kGetParameter, MixedUInt(99), instance).UIntValue), 0.0f);
    EXPECT_STREQ(
        static_cast<const char*>(Call(kGetParameterDisplay, MixedUInt(0), instance).PointerValue),
        "0.750000");
    SetParameterStruct bad{99, MixedFloat(1.0f)};
    EXPECT_TRUE(IsFailurePointer(Call(kSetParameter, MixedPtr(&bad), instance)));
    // Index 0 is the effect's single input; index 1 is already out of range and is refused.
    EXPECT_EQ(Call(kGetInputStatus, MixedUInt(0), instance).UIntValue, 1u);
    EXPECT_TRUE(IsFailurePointer(Call(kGetInputStatus, MixedUInt(1), instance)));

    EXPECT_EQ(Call(kDeinstantiateGL, MixedUInt(0), instance).UIntValue, kSuccess);
    glDeleteTextures(1, &tex);
}

TEST_F(SdkPluginGL, PhasesReachEveryProgramAndAdvanceByTheClock) {
    Registered<PhaseProbeEffect> plugin;
    BindHost();
    void* instance = Instantiate();
    ASSERT_NE(instance, nullptr);
    // The handle is cast back to CFFGLPlugin first and only then down to the effect. Going
    // straight from void* to the derived type would give a wrong address if the base did not sit
    // at offset 0.
    auto* effect = static_cast<PhaseProbeEffect*>(static_cast<ffgl::CFFGLPlugin*>(instance));
    struct Step {
        const char* what;
        double host;
        float amount;
        float drift;  // expected phase
    };
    // The rows build on each other and must keep their order. Each adds amount * 0.5 * delta: 0.2
    // * 1 * 0.5 = 0.1, then 0.1 * 4 * 0.5 = 0.2 makes 0.3, then the clamped 0.25 * 4 * 0.5 = 0.5
    // makes 0.8. The last row reaches 0.9 + 0.1 = 1, which is 0.
    const Step steps[] = {
        {"first frame: 0.2 s at 0.5 per second", 0.2, 1.0f, 0.1f},
        {"0.1 s at Amount 4", 0.3, 4.0f, 0.3f},
        {"0.5 s later, clamped to 0.25 s", 0.8, 4.0f, 0.8f},
        {"host time unchanged", 0.8, 4.0f, 0.8f},
        {"Amount 0 stops it where it is", 1.0, 0.0f, 0.8f},
        {"and it moves on from there", 1.1, 2.0f, 0.9f},
        {"across 1 it wraps to 0.0", 1.2, 2.0f, 0.0f},
    };
    for (const Step& s : steps) {
        // Set before the frame, so the new Amount already applies to the time that passed since
        // the previous frame.
        SetParameterStruct amount{0, MixedFloat(s.amount)};
        ASSERT_EQ(Call(kSetParameter, MixedPtr(&amount), instance).UIntValue, kSuccess);
        SetTime(instance, s.host);
        ASSERT_EQ(Frame(instance, host_.GetGLID(), nullptr), kSuccess);
        const std::vector<float> out = sdktest::ReadTarget(host_);
        double off = double(out[0]) - s.drift;  // the short way round: 0.99999 is near 0
        // Maps the difference to the nearest equivalent around 0: an output of 0.99999 against 0
        // gives 0.99999 - 1 = -0.00001, which passes.
        off -= std::round(off);
        EXPECT_NEAR(off, 0.0, 1e-5) << s.what << ": " << out[0];
        EXPECT_GE(out[0], 0.0f) << s.what;
        EXPECT_LT(out[0], 1.0f) << s.what;
        EXPECT_NEAR(*effect->PhaseValue("drift"), out[0], 1e-6) << s.what;
        // Compared exactly, since both programs should receive the same float.
        EXPECT_EQ(effect->ExtraDrift(), out[0]) << s.what;
        // Puts the host target and viewport back before the next frame, whatever the readback left
        // bound.
        BindHost();
    }
    EXPECT_EQ(Call(kDeinstantiateGL, MixedUInt(0), instance).UIntValue, kSuccess);
}

// Both instances are alive at once, so this also shows that parameters belong to one instance:
// setting Amount to 0.1 on the first must leave the second at 0.5.
TEST_F(SdkPluginGL, NewInstancesStartFromThePrototypeDefaults) {
    Registered<ProbeEffect> plugin;
    BindHost();
    void* first = Instantiate();
    ASSERT_NE(first, nullptr);
    SetParameterStruct amount{0, MixedFloat(0.1f)};
    Call(kSetParameter, MixedPtr(&amount), first);
    void* second = Instantiate();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(BitsFloat(Call(kGetParameter, MixedUInt(0), second).UIntValue), 0.5f);
    EXPECT_EQ(BitsFloat(Call(kGetParameter, MixedUInt(1), second).UIntValue), 1.0f);
    Call(kDeinstantiateGL, MixedUInt(0), first);
    Call(kDeinstantiateGL, MixedUInt(0), second);
}

TEST_F(SdkPluginGL, HostStateIsHandedBackAfterCreateFramesAndDestroy) {
    Registered<PassThroughEffect> plugin;
    GLuint tex = sdktest::MakeFloatTexture(1, 1, {0.2f, 0.4f, 0.6f, 0.8f});
    TextureStruct input{1, 1, 1, 1, tex};
    // A second framebuffer lets the read and draw bindings differ. Code that saved one of them and
    // restored both from it would be caught.
    ffglex::FFGLFBO readTarget;
    ASSERT_TRUE(readTarget.Create(1, 1, GL_RGBA8));
    // glUseProgram accepts only a successfully linked program, so the host's program has to be a
    // real one.
    ffglex::FFGLShader hostProgram;
    ASSERT_TRUE(
        hostProgram.Compile(ffglqs::Effect::kVertexShader,
                            "#version 410 core\nout vec4 c;\nvoid main() { c = vec4(1); }\n"));

    struct Scenario {
        const char* name;
        void (*apply)(GLuint hostFbo, GLuint readFbo, GLuint program, GLuint texture);
    };
    const Scenario scenarios[] = {
        {"default host state",
         [](GLuint hostFbo, GLuint, GLuint, GLuint) {
             glBindFramebuffer(GL_FRAMEBUFFER, hostFbo);
             glViewport(0, 0, 4, 1);
         }},
        {"unusual host state",
         [](GLuint hostFbo, GLuint readFbo, GLuint program, GLuint texture) {
             glBindFramebuffer(GL_DRAW_FRAMEBUFFER, hostFbo);
             glBindFramebuffer(GL_READ_FRAMEBUFFER, readFbo);
             // Differs from the 0, 0, 4, 1 viewport given at instantiation, so a plugin that put
             // back its own viewport would fail the comparison.
             glViewport(1, 0, 3, 1);
             glUseProgram(program);
             // With unit 5 active and a texture bound there, an effect that simply went back to
             // unit 0 would be noticed.
             glActiveTexture(GL_TEXTURE5);
             glBindTexture(GL_TEXTURE_2D, texture);
         }},
    };
    for (const Scenario& s : scenarios) {
        s.apply(host_.GetGLID(), readTarget.GetGLID(), hostProgram.GetGLID(), tex);
        // Taken once, after the scenario is applied and before the instance exists. Every later
        // comparison uses it, so changes cannot add up unnoticed over the frames.
        const fxhost::GlStateSnapshot before = fxhost::GlStateSnapshot::Capture();
        void* instance = Instantiate();
        ASSERT_NE(instance, nullptr) << s.name;
        sdktest::ExpectSameState(before, fxhost::GlStateSnapshot::Capture(), s.name);
        for (int i = 0; i < 2; ++i) {
            ASSERT_EQ(Frame(instance, host_.GetGLID(), &input), kSuccess) << s.name;
            sdktest::ExpectSameState(before, fxhost::GlStateSnapshot::Capture(), s.name);
        }
        // A frame without input fails, and still hands the state back.
        EXPECT_EQ(Frame(instance, host_.GetGLID(), nullptr), kFailure);
        sdktest::ExpectSameState(before, fxhost::GlStateSnapshot::Capture(), s.name);
        ASSERT_EQ(Call(kDeinstantiateGL, MixedUInt(0), instance).UIntValue, kSuccess);
        sdktest::ExpectSameState(before, fxhost::GlStateSnapshot::Capture(), s.name);
        EXPECT_EQ(glGetError(), GL_NO_ERROR) << s.name;
        // Undoes the second scenario's program and texture bindings so that neither is in use when
        // they are deleted below.
        glUseProgram(0);
        glActiveTexture(GL_TEXTURE5);
        glBindTexture(GL_TEXTURE_2D, 0);
        glActiveTexture(GL_TEXTURE0);
    }
    hostProgram.FreeGLResources();
    readTarget.Release();
    glDeleteTextures(1, &tex);
}

TEST_F(SdkPluginGL, PassThroughDrawsTheVisibleImageUnchanged) {
    Registered<PassThroughEffect> plugin;
    // A 4 x 1 image in the bottom row of an 8 x 2 allocation; the rest is garbage that must
    // never show up.
    std::vector<float> texels(8 * 2 * 4, 5.0f);
    for (int x = 0; x < 4; ++x) {
        const float a = 0.25f * static_cast<float>(x + 1);
        // There is no row offset, so this writes row 0, which is the bottom row in GL.
        float* t = &texels[static_cast<size_t>(x * 4)];
        t[0] = 0.1f * a, t[1] = 0.2f * a, t[2] = 0.3f * a, t[3] = a;  // premultiplied
    }
    GLuint tex = sdktest::MakeFloatTexture(8, 2, texels);
    TextureStruct input{4, 1, 8, 2, tex};
    BindHost();
    void* instance = Instantiate();
    ASSERT_NE(instance, nullptr);
    ASSERT_EQ(Frame(instance, host_.GetGLID(), &input), kSuccess);
    const std::vector<float> out = sdktest::ReadTarget(host_);
    // An effect without a "Scope" parameter counts as scoped on a person, so the framework
    // steadies its input into an 8-bit picture target first: one step of 1/255 at most.
    for (size_t i = 0; i < 16; ++i) {
        // The visible image is the first 16 floats of the 32-float bottom row, so the indices
        // match the output directly. For example, 0.025 is stored in 8 bits as 6/255 = 0.0235,
        // within the allowed step.
        EXPECT_NEAR(out[i], texels[i], 1.0f / 255.0f) << "component " << i;
    }
    Call(kDeinstantiateGL, MixedUInt(0), instance);
    glDeleteTextures(1, &tex);
}

TEST_F(SdkPluginGL, FailedInitialisationLeavesNoInstanceAndNoGLObjects) {
    // Shared programs are counted per context, so the handle is kept for the check at the end.
    void* context = fx::platform::CurrentGLContext();
    BindHost();
    const fxhost::GlStateSnapshot before = fxhost::GlStateSnapshot::Capture();
    {
        Registered<BrokenProgramEffect> plugin;
        testing::internal::CaptureStderr();
        EXPECT_EQ(Instantiate(), nullptr);
        const std::string log = testing::internal::GetCapturedStderr();
        // rfind with position 0 can match only at the start, so this is a "begins with" test.
        EXPECT_EQ(log.rfind("Fragment Shader error: ", 0), 0u) << log;
        EXPECT_NE(log.find("undefinedThing"), std::string::npos) << log;
    }
    {
        // The framework's assembled program: the message points into the effect's own file.
        Registered<BrokenFrameworkEffect> plugin;
        testing::internal::CaptureStderr();
        EXPECT_EQ(Instantiate(), nullptr);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(log.rfind("Fragment Shader error: main:\neffects/broken/broken.glsl:3(", 0), 0u)
            << log;
        EXPECT_NE(log.find("undefinedThing"), std::string::npos) << log;
    }
    {
        Registered<FailingInitEffect> plugin;
        FailingInitEffect::cleanCalls = 0;
        EXPECT_EQ(Instantiate(), nullptr);
        // Clean must run exactly once even though Init failed, so that whatever Init had already
        // built is released.
        EXPECT_EQ(FailingInitEffect::cleanCalls, 1);
    }
    EXPECT_EQ(LiveInstanceCount(), 0u);
    EXPECT_EQ(ffglex::SharedProgramCount(context), 0u) << "the main program was not freed";
    sdktest::ExpectSameState(before, fxhost::GlStateSnapshot::Capture(), "after failed creations");
}

// The pointer dangles after the first kDeinstantiateGL. The dispatcher must recognise that without
// reading the object, and refuse every later call, a second destroy included.
TEST_F(SdkPluginGL, DestroyedOrForeignInstancesAreRefused) {
    Registered<ProbeEffect> plugin;
    BindHost();
    void* instance = Instantiate();
    ASSERT_NE(instance, nullptr);
    ASSERT_EQ(Call(kDeinstantiateGL, MixedUInt(0), instance).UIntValue, kSuccess);
    double t = 1.0;
    EXPECT_TRUE(IsFailurePointer(Call(kSetTime, MixedPtr(&t), instance)));
    EXPECT_TRUE(IsFailurePointer(Call(kDeinstantiateGL, MixedUInt(0), instance)));
    EXPECT_TRUE(IsFailurePointer(Call(kGetNumParameters, MixedUInt(0), instance)));
    EXPECT_EQ(Frame(instance, host_.GetGLID(), nullptr), kFailure);
}

TEST_F(SdkPluginGL, InstancesOutliveDeinitialiseAndIgnoreForeignErrorsAndBadPointers) {
    Registered<ProbeEffect> plugin;
    BindHost();
    // The invalid target raises an error that stays set until glGetError is called. Creation must
    // not mistake it for one of its own.
    glBindTexture(0x1234, 0);  // the host leaves an error pending before creation
    void* instance = Instantiate();
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(Call(kDeinitialise).UIntValue, kSuccess);  // prototype gone, instance alive
    EXPECT_EQ(Call(kInitialise, MixedUInt(0), instance).UIntValue, kSuccess);  // with an id
    EXPECT_EQ(Call(kGetNumParameters, MixedUInt(0), instance).UIntValue, 2u);

    std::vector<float> texels(4, 0.5f);
    GLuint tex = sdktest::MakeFloatTexture(1, 1, texels);
    TextureStruct input{1, 1, 1, 1, tex};
    // Bad frame records: NULL struct; a count with a NULL array; a NULL entry.
    EXPECT_TRUE(IsFailurePointer(Call(kProcessOpenGL, MixedPtr(nullptr), instance)));
    // Unlike the NULL struct, a missing array or entry counts as "no input", so ProbeEffect draws
    // with texture 0 and succeeds.
    ProcessOpenGLStruct nullArray{1, nullptr, host_.GetGLID()};
    EXPECT_EQ(Call(kProcessOpenGL, MixedPtr(&nullArray), instance).UIntValue, kSuccess);
    TextureStruct* nullEntry[1] = {nullptr};
    ProcessOpenGLStruct nullEntryFrame{1, nullEntry, host_.GetGLID()};
    EXPECT_EQ(Call(kProcessOpenGL, MixedPtr(&nullEntryFrame), instance).UIntValue, kSuccess);
    // Host framebuffer 0 (the surfaceless default): the call still succeeds and returns.
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    EXPECT_EQ(Frame(instance, 0, &input), kSuccess);
    BindHost();
    EXPECT_EQ(Frame(instance, host_.GetGLID(), &input), kSuccess);
    // NULL pointers for instance calls.
    for (uint32_t code : {kSetTime, kSetBeatInfo, kSetHostInfo, kResize, kSetParameter,
                          kGetParameterEvents, kSetElementValue}) {
        EXPECT_TRUE(IsFailurePointer(Call(code, MixedPtr(nullptr), instance))) << code;
    }
    HostInfo hostInfo{nullptr, nullptr};
    EXPECT_EQ(Call(kSetHostInfo, MixedPtr(&hostInfo), instance).UIntValue, kSuccess);
    // Claims room for 5 events but gives no array. The call must write nothing there and set the
    // count to 0.
    ParamEventsStruct events{5, nullptr};
    EXPECT_EQ(Call(kGetParameterEvents, MixedPtr(&events), instance).UIntValue, kSuccess);
    EXPECT_EQ(events.numEvents, 0u);
    EXPECT_EQ(Call(kDeinstantiateGL, MixedUInt(0), instance).UIntValue, kSuccess);
    glDeleteTextures(1, &tex);
}

// The writer always sends bpm and barPhase as equal values, so a reader that sees them differ has
// caught halves of two updates.
TEST_F(SdkPluginGL, BeatInfoFromAnotherThreadIsNeverTorn) {
    Registered<ProbeEffect> plugin;
    BindHost();
    void* instance = Instantiate();
    ASSERT_NE(instance, nullptr);
    auto* plugin_ = static_cast<CFFGLPlugin*>(instance);
    // Starts from a known 0, which lets the wait loop below tell when the writer's first update,
    // 1, has arrived.
    BeatInfo start{0.0f, 0.0f};
    Call(kSetBeatInfo, MixedPtr(&start), instance);
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        float v = 0.0f;
        while (!stop.load()) {
            v += 1.0f;
            BeatInfo beat{v, v};
            Call(kSetBeatInfo, MixedPtr(&beat), instance);
        }
    });
    while (plugin_->GetBeat().bpm == 0.0f) std::this_thread::yield();  // writer is running
    int torn = 0;
    for (int i = 0; i < 200000; ++i) {
        const BeatInfo b = plugin_->GetBeat();
        torn += b.bpm != b.barPhase;
    }
    // The writer must be joined before the instance is destroyed, because it keeps calling into
    // it. Between starting and joining there is no ASSERT: returning early would destroy a
    // joinable std::thread, which terminates the process.
    stop = true;
    writer.join();
    EXPECT_EQ(torn, 0);
    Call(kDeinstantiateGL, MixedUInt(0), instance);
}

TEST_F(SdkPluginGL, SteadyStateFramesAllocateNothing) {
    Registered<PassThroughEffect> plugin;
    BindHost();
    void* instance = Instantiate();
    ASSERT_NE(instance, nullptr);
    GLuint tex = sdktest::MakeFloatTexture(1, 1, {0.1f, 0.1f, 0.1f, 1.0f});
    TextureStruct input{1, 1, 1, 1, tex};
    // The records are built once, outside the counted section, and reused for each frame.
    TextureStruct* inputs[1] = {&input};
    ProcessOpenGLStruct frame{1, inputs, host_.GetGLID()};
    SetParameterStruct set{0, MixedFloat(30.0f)};
    BeatInfo beat{120.0f, 0.5f};
    double t = 1.0;
    // Leaves one-time allocations of the first frame out of the count.
    ASSERT_EQ(Call(kProcessOpenGL, MixedPtr(&frame), instance).UIntValue, kSuccess);  // warm-up
    fxhost::StartCountingAllocations();
    for (int i = 0; i < 5; ++i) {
        t += 1.0 / 60.0;
        Call(kSetTime, MixedPtr(&t), instance);
        Call(kSetBeatInfo, MixedPtr(&beat), instance);
        Call(kSetParameter, MixedPtr(&set), instance);
        Call(kProcessOpenGL, MixedPtr(&frame), instance);
        // Included so that formatting the display text is held to the same rule.
        Call(kGetParameterDisplay, MixedUInt(0), instance);
    }
    EXPECT_EQ(fxhost::StopCountingAllocations(), 0u);
    Call(kDeinstantiateGL, MixedUInt(0), instance);
    glDeleteTextures(1, &tex);
}

TEST_F(SdkPluginGL, MissingEntryPointMakesCreationFailWithoutRetry) {
    Registered<ProbeEffect> plugin;
    BindHost();
    // Static so that the captureless lambda, which must convert to a function pointer, can read it
    // and see the change made later.
    static const char* missing = "glBlitFramebuffer";
    fx::gl::ResetLoaderForTesting([](const char* name) -> fx::platform::GLProc {
        return std::strcmp(name, missing) == 0 ? nullptr : fx::platform::LookupGLProc(name);
    });
    // These checks are EXPECTs, so a failure still reaches the code that restores the real loader.
    EXPECT_EQ(Instantiate(), nullptr);
    EXPECT_STREQ(fx::gl::FirstMissingEntryPoint(), "glBlitFramebuffer");
    EXPECT_FALSE(fx::gl::EntryPointsLoaded());
    missing = "none";  // the library would now resolve, but a failed load is not retried
    EXPECT_EQ(Instantiate(), nullptr);
    EXPECT_EQ(LiveInstanceCount(), 0u);
    // Back to the real loader for the rest of the process.
    fx::gl::ResetLoaderForTesting();
    // TearDown and later tests in this process call GL through these entry points, so they must be
    // loaded again here.
    ASSERT_TRUE(fx::gl::LoadEntryPoints());
    void* instance = Instantiate();
    ASSERT_NE(instance, nullptr);
    Call(kDeinstantiateGL, MixedUInt(0), instance);
}

}  // namespace
