// The analysis stage run through a host frame on a headless context. Probe programs stand in
// for the helper programs and write what the stage handed them (textures, uniforms, warm-up),
// so the wiring is checked from the outside; the programs' own formulas have their own tests.
#include <algorithm>
#include <array>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "framework/gpu/pass_scope.h"
#include "pipeline_fixture.h"
#include "texel_noise.h"

namespace {

using namespace pipelinetest;
using AnalysisPass = fx::gpu::Pass;

constexpr float kHalfTolerance = 2e-3f;  // RGBA16F targets
constexpr float kByteTolerance = 3e-3f;  // RGBA8 targets

// Passes everything through unchanged: the mask field after both blurs is what the mask wrote.
const std::string_view kIdentityBlur =
    Probe("uniform sampler2D src;", "fragColor = texture(src, uv);");

// The mask: red of the frame input at uv 0.75 inside the visible part, the mask mode, the luma
// key, and fieldTexel scaled back to 1 + 1.
const std::string_view kMaskProbe = Probe(
    "uniform sampler2D inputTexture; uniform vec2 maxUV; uniform vec2 fieldTexel;"
    "uniform float maskMode; uniform float lumaKey;",
    "fragColor = vec4(texture(inputTexture, vec2(0.75) * maxUV).r, maskMode, lumaKey,"
    "                 fieldTexel.x * 480.0 + fieldTexel.y * 16.0);");

// Two read-backs of RGBA targets hold the same values bit for bit; the first difference is named
// by channel and texel.
testing::AssertionResult SameTexels(const std::vector<float>& actual,
                                    const std::vector<float>& expected) {
    if (actual.size() != expected.size())
        return testing::AssertionFailure()
               << actual.size() << " values, expected " << expected.size();
    for (size_t i = 0; i < expected.size(); ++i) {
        if (actual[i] != expected[i]) {
            return testing::AssertionFailure() << "value " << i % 4 << " of texel " << i / 4 << ": "
                                               << actual[i] << ", expected " << expected[i];
        }
    }
    return testing::AssertionSuccess();
}

class AnalysisStageGL : public PipelineGL {
  protected:
    GLuint MakeInput() {
        return Input(8, 4, [](int x, int y) {
            const bool inside = x < 4 && y < 2;
            return std::array<float, 4>{inside ? 0.5f : 1.0f, 0.0f, 0.0f, 1.0f};
        });
    }
};

TEST_F(AnalysisStageGL, MaskPassSeesTheFrameInputModeKeyAndFieldTexel) {
    struct Case {
        const char* name;
        float scope, maskSource, edgeSmooth, motionMode;
        float red;  // 0.5 host input, 0.25 the steadied copy
        float maskMode;
    };
    const Case cases[] = {
        {"full frame", 0, 0, 0.8f, 0, 0.5f, 2},
        {"person, luma key, smoothing", 1, 1, 0.8f, 0, 0.25f, 1},
        {"person, edge 0.001: no input stabilisation", 1, 0, 0.001f, 0, 0.5f, 0},
        {"person, edge 0.002", 1, 0, 0.002f, 0, 0.25f, 0},
        {"full frame with the reveal on", 0, 0, 0.8f, 1, 0.25f, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HelperSources s;
        const std::string_view steadied =
            Probe("uniform sampler2D inputTexture;", "fragColor = vec4(0.25, 0.0, 0.0, 1.0);");
        s.mask = kMaskProbe;
        s.blur = kIdentityBlur;
        s.inputStabilise = steadied;
        StageEffect e({.motionReveal = true}, s);
        ASSERT_TRUE(Setup(e));
        e.Set("Scope", c.scope);
        e.Set("Mask_Source", c.maskSource);
        e.Set("Edge_Smooth", c.edgeSmooth);
        e.Set("Motion_Mode", c.motionMode);
        e.Set("Luma_Key", 0.25f);
        const GLuint input = MakeInput();
        ASSERT_EQ(Frame(e, {4, 2, 8, 4, input}, 1.0), ffgl::kSuccess);

        const auto m = Texel(e.res.maskField);
        EXPECT_NEAR(m[0], c.red, kByteTolerance);
        EXPECT_EQ(m[1], c.maskMode);
        EXPECT_NEAR(m[2], 0.25f, kHalfTolerance);
        EXPECT_NEAR(m[3], 2.0f, kHalfTolerance);
        EXPECT_EQ(e.out.inputStabilised, c.red < 0.4f);
        EXPECT_EQ(e.out.frameInput,
                  c.red < 0.4f
                      ? e.res.stabilisedInput[e.res.analysis.stabilisedInputIndex].GetTextureID()
                      : input);
        EXPECT_FLOAT_EQ(e.out.maxU, 0.5f);
        Teardown(e);
    }
}

TEST_F(AnalysisStageGL, BlursRunMaskToScratchToMaskWithTheirDirections) {
    HelperSources s;
    s.mask = Probe("", "fragColor = vec4(0.0, 0.0, 0.0, 0.25);");
    s.blur = Probe("uniform sampler2D src; uniform vec2 dir; uniform float passIndex;",
                   "fragColor = vec4(dir.x * 480.0, dir.y * 16.0, passIndex,"
                   "                 texture(src, uv).a + 1.0);");
    StageEffect e({}, s);
    ASSERT_TRUE(Setup(e));
    ASSERT_EQ(Frame(e, {8, 4, 8, 4, MakeInput()}, 1.0), ffgl::kSuccess);
    const auto scratch = Texel(e.res.blurScratch);
    const auto mask = Texel(e.res.maskField);
    const float expectedScratch[4] = {1.0f, 0.0f, 0.0f, 1.25f};  // horizontal, read the mask
    const float expectedMask[4] = {0.0f, 1.0f, 1.0f, 2.25f};     // vertical, read the scratch
    for (int ch = 0; ch < 4; ++ch) {
        EXPECT_NEAR(scratch[ch], expectedScratch[ch], kHalfTolerance) << ch;
        EXPECT_NEAR(mask[ch], expectedMask[ch], kHalfTolerance) << ch;
    }
    Teardown(e);
}

// Every history pass: .r the warm it got, .b a count that goes on from the previous content
// (1 when it starts over), so a wrong ping-pong or warm-up shows in the sequence.
const char* kCountBody =
    "vec4 p = texture(prevTex, uv);"
    "fragColor = vec4(warm, 0.0, warm > 0.5 ? p.b + STEP : STEP, 1.0);";

std::string_view Counting(const char* extraDeclarations, const char* step) {
    std::string body = kCountBody;
    body.replace(body.find("STEP"), 4, step);
    body.replace(body.find("STEP"), 4, step);
    return Probe(std::string("uniform sampler2D prevTex; uniform float warm;") + extraDeclarations,
                 body);
}

TEST_F(AnalysisStageGL, WarmUpsRunZeroZeroOneAndPairsFlip) {
    HelperSources s;
    s.fieldStabilise = Counting("uniform sampler2D curTex;", "1.0");
    s.motion = Counting("uniform sampler2D inputTexture;", "1.0");
    s.inputStabilise = Counting("uniform sampler2D inputTexture;", "0.1");  // RGBA8
    s.history = Probe(
        "uniform sampler2D histTex; uniform sampler2D curTex; uniform sampler2D prevTex;"
        "uniform float warm;",
        "vec4 p = texture(histTex, uv);"
        "fragColor = vec4(warm, 0.0, warm > 0.5 ? p.b + 0.1 : 0.1, 1.0);");
    // Physics, in one pass or the two-pass form: which output (0 spring, 1 physics), warm,
    // previous physics count + 1, newest field count.
    s.physics = Probe(
        "uniform sampler2D fieldTex; uniform sampler2D physTex; uniform sampler2D physVTex;"
        "uniform float warm;\n#ifdef FX_PHYSICS_TWO_PASS\nuniform float stage;\n#else\n"
        "layout(location = 1) out vec4 physicsOut;\n#endif\n",
        "vec4 state = vec4(0.0, warm, texture(physTex, uv).b + 1.0 + 0.0 * "
        "texture(physVTex, uv).r, texture(fieldTex, uv).b);\n"
        "#ifdef FX_PHYSICS_TWO_PASS\nfragColor = vec4(stage, state.yzw);\n#else\n"
        "fragColor = state;\nphysicsOut = vec4(1.0, state.yzw);\n#endif\n");
    for (const bool twoPass : {false, true}) {
        SCOPED_TRACE(twoPass ? "two-pass physics" : "one-pass physics");
        FrameworkConfig features{.motionPasses = true, .motionReveal = true};
        features.reference.Select(fx::gpu::Form::kPhysicsOnePass, twoPass);
        features.reference.Select(fx::gpu::Form::kMaskWithMotion,
                                  true);  // the probe motion program draws its own pass
        StageEffect e(features, s);
        ASSERT_TRUE(Setup(e));
        e.Set("Motion_Mode", 1.0f);  // the reveal: input stabilisation and history run
        const GLuint input = MakeInput();

        struct Expected {
            float warm, count;          // field stabilisation, motion, physics
            float stabWarm, stabCount;  // input stabilisation and history (RGBA8, steps of 0.1)
            float physicsCount;
        };
        const Expected frames[] = {
            {0, 1, 0, 0.1f, 1}, {0, 1, 0, 0.1f, 2}, {1, 2, 1, 0.2f, 3}, {1, 3, 1, 0.3f, 4}};
        auto& st = e.res.analysis;
        int frame = 0;
        for (const Expected& x : frames) {
            SCOPED_TRACE(testing::Message() << "frame " << frame);
            ASSERT_EQ(Frame(e, {8, 4, 8, 4, input}, 1.0 + frame / 60.0), ffgl::kSuccess);
            for (const ffglex::FFGLFBO* t : {&e.res.stabilisedField[st.stabilisedFieldIndex],
                                             &e.res.motionField[st.motionIndex]}) {
                const auto v = Texel(*t);
                EXPECT_EQ(v[0], x.warm);
                EXPECT_EQ(v[2], x.count);
            }
            for (const ffglex::FFGLFBO* t : {&e.res.stabilisedInput[st.stabilisedInputIndex],
                                             &e.res.historyField[st.historyIndex]}) {
                const auto v = Texel(*t);
                EXPECT_EQ(v[0], x.stabWarm);
                EXPECT_NEAR(v[2], x.stabCount, 0.01f);
            }
            const auto phys = Texel(e.res.physics[st.physicsIndex]);
            const auto spring = Texel(e.res.spring[st.physicsIndex]);
            EXPECT_EQ(phys[0], 1.0f);  // output (or stage) 1 wrote the physics texture
            EXPECT_EQ(spring[0], 0.0f);
            EXPECT_EQ(phys[1], x.warm);
            EXPECT_EQ(phys[2], x.physicsCount);    // read the previous physics texture
            EXPECT_EQ(spring[2], x.physicsCount);  // stage 0 read the same one
            EXPECT_EQ(phys[3], x.count);           // the newest stabilised field
            ++frame;
        }
        Teardown(e);
    }
}

// The history's 3 x 3 count in two passes reads the changed texels at clamped integer
// coordinates; the one-pass form tests the texels at uv + k * texel with bilinear reads. They
// agree only where those reads land on texel centres and clamp at the edges like the integer
// coordinates: pictures of uneven sizes, every texel changing or not at random by amounts
// around the threshold, compared texel for texel, borders and corners included.
TEST_F(AnalysisStageGL, HistoryInTwoPassesMatchesTheOnePassFormAtEveryTexel) {
    const auto hash = fxtest::TexelNoise;
    for (const auto& [w, h] : {std::pair{37, 23}, std::pair{8, 4}, std::pair{160, 91}}) {
        SCOPED_TRACE(testing::Message() << w << " x " << h);
        FrameworkConfig onePass{.motionReveal = true};
        onePass.reference.Select(fx::gpu::Form::kHistoryTwoPasses, true);
        StageEffect a(onePass), b(FrameworkConfig{.motionReveal = true});
        for (StageEffect* e : {&a, &b}) {
            ASSERT_TRUE(Setup(*e));
            e->Set("Motion_Mode", 1.0f);
            e->Set("Edge_Smooth", 0.0f);  // the stabilised input follows the frames at once
        }
        int seen[3] = {0, 0, 0};  // texels with no, some and full raw motion
        for (int f = 0; f < 6; ++f) {
            SCOPED_TRACE(testing::Message() << "frame " << f);
            const GLuint input = Input(w, h, [&](int x, int y) {
                // Half the texels step by 0 .. 0.15 in luma (the threshold is 0.074).
                const float base = 0.2f + 0.5f * hash(x, y, 0);
                const float step = hash(x, y, 100 + f) < 0.5f ? 0.15f * hash(x, y, 200 + f) : 0.f;
                const float v = base + (f % 2 == 0 ? step : 0.f);
                return std::array<float, 4>{v, v, v, 1.0f};
            });
            for (StageEffect* e : {&a, &b}) {
                ASSERT_EQ(Frame(*e, {uint32_t(w), uint32_t(h), uint32_t(w), uint32_t(h), input},
                                1.0 + f / 60.0),
                          ffgl::kSuccess);
                ASSERT_TRUE(e->out.historyUpdated);
            }
            const std::vector<float> one =
                sdktest::ReadTarget(a.res.historyField[a.res.analysis.historyIndex]);
            const std::vector<float> two =
                sdktest::ReadTarget(b.res.historyField[b.res.analysis.historyIndex]);
            ASSERT_EQ(one.size(), two.size());
            for (size_t i = 0; i < one.size(); i += 4) {
                const int x = static_cast<int>(i / 4) % w, y = static_cast<int>(i / 4) / w;
                ASSERT_EQ(one[i], two[i]) << "trail at " << x << ", " << y;
                ASSERT_EQ(one[i + 1], two[i + 1]) << "raw motion at " << x << ", " << y;
                if (f >= 2) ++seen[one[i + 1] == 0.f ? 0 : one[i + 1] == 1.f ? 2 : 1];
            }
        }
        // Warm frames showed every kind of block: the counts were put to the test.
        EXPECT_GT(seen[0], 0);
        EXPECT_GT(seen[1], 0);
        EXPECT_GT(seen[2], 0);
        Teardown(a);
        Teardown(b);
    }
}

TEST_F(AnalysisStageGL, UniformValuesOfTheStabilisationMotionPhysicsAndHistory) {
    HelperSources s;
    s.fieldStabilise = Probe("uniform float amin;", "fragColor = vec4(amin);");
    s.motion = Probe(
        "uniform vec2 maxUV; uniform vec2 fieldTexel; uniform float sens;"
        "uniform float decay;",
        "fragColor = vec4(sens, decay, maxUV.y, fieldTexel.y * 16.0);");
    s.physics =
        PhysicsProbe("uniform vec2 fieldTexel; uniform float dt; uniform float inertia;",
                     "fragColor = vec4(dt * 60.0, inertia, fieldTexel * vec2(480.0, 16.0));");
    s.history = Probe("uniform vec2 texel; uniform float thr; uniform float decay;",
                      "fragColor = vec4(texel * vec2(8.0, 4.0), thr, decay);");
    FrameworkConfig features{.motionPasses = true, .motionReveal = true};
    features.reference.Select(fx::gpu::Form::kMaskWithMotion,
                              true);  // the probe motion program draws its own pass
    StageEffect e(features, s);
    ASSERT_TRUE(Setup(e));
    e.Set("Motion_Mode", 1.0f);
    e.Set("Motion_Sens", 0.75f);
    e.Set("Motion_Decay", 0.5f);
    e.Set("Edge_Smooth", 0.5f);
    e.Set("Inertia", 1.5f);
    const GLuint input = MakeInput();
    const double times[] = {3.0, 3.0 + 1.0 / 30.0};  // frame steps 1/60, then 1/30
    for (int f = 0; f < 2; ++f) {
        ASSERT_EQ(Frame(e, {4, 2, 8, 4, input}, times[f]), ffgl::kSuccess);
    }
    // Second frame: blend floor and decays from the first frame's step (1/60); dt is 1/30.
    const auto& st = e.res.analysis;
    const auto field = Texel(e.res.stabilisedField[st.stabilisedFieldIndex]);
    EXPECT_NEAR(field[0], 1.0f - 0.45f, kHalfTolerance);
    const auto motion = Texel(e.res.motionField[st.motionIndex]);
    EXPECT_NEAR(motion[0], 0.75f, kHalfTolerance);
    EXPECT_NEAR(motion[1], 0.5f, kHalfTolerance);
    EXPECT_NEAR(motion[2], 0.5f, kHalfTolerance);  // maxUV.y of a 2-row image in 4 rows
    EXPECT_NEAR(motion[3], 1.0f, kHalfTolerance);
    const auto phys = Texel(e.res.physics[st.physicsIndex]);
    EXPECT_NEAR(phys[0], 2.0f, kHalfTolerance);
    EXPECT_NEAR(phys[1], 1.5f, kHalfTolerance);
    EXPECT_NEAR(phys[2], 1.0f, kHalfTolerance);
    EXPECT_NEAR(phys[3], 1.0f, kHalfTolerance);
    const auto hist = Texel(e.res.historyField[st.historyIndex]);
    EXPECT_NEAR(hist[0], 1.0f, kByteTolerance);  // texel of the 8 x 4 stabilised input
    EXPECT_NEAR(hist[1], 1.0f, kByteTolerance);
    EXPECT_NEAR(hist[2], 0.14f - 0.11f * 0.75f, kByteTolerance);
    EXPECT_NEAR(hist[3], 0.5f, kByteTolerance);
    EXPECT_FLOAT_EQ(e.out.frameStep, static_cast<float>(1.0 / 30.0));
    Teardown(e);
}

TEST_F(AnalysisStageGL, LowPassRunsOnlyAboveFourMegapixelsWithInertia) {
    struct Case {
        const char* name;
        bool genericInertia;
        GLint width, height;
        float inertia;
        bool runs;
    };
    const Case cases[] = {
        {"2001 x 2000", true, 2001, 2000, 1.0f, true},
        {"2000 x 2000 is not above", true, 2000, 2000, 1.0f, false},
        {"inertia 0", true, 2001, 2000, 0.0f, false},
        {"no generic inertia", false, 2001, 2000, 1.0f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HelperSources s;
        s.inertia = Probe("uniform sampler2D physTex; uniform float aspYX;",
                          "fragColor = vec4(aspYX, texture(physTex, uv).b, 1.0, 1.0);");
        s.physics = PhysicsProbe("uniform sampler2D physTex;",
                                 "fragColor = vec4(0.0, 0.0, texture(physTex, uv).b + 1.0, 0.0);");
        StageEffect e({.genericInertia = c.genericInertia}, s);
        ASSERT_TRUE(Setup(e));
        e.Set("Inertia", c.inertia);
        const GLuint input = MakeInput();
        for (int f = 0; f < 2; ++f) {
            fx::gpu::ClearTarget(e.res.inertiaTarget);
            ASSERT_EQ(Frame(e, {8, 4, 8, 4, input}, 1.0 + f / 60.0, {0, 0, c.width, c.height}),
                      ffgl::kSuccess);
        }
        EXPECT_EQ(e.res.inertiaTarget.Exists(), c.genericInertia);
        EXPECT_EQ(e.out.inertiaPreFilter, c.genericInertia && c.width * c.height > 4000000);
        if (c.genericInertia) {
            const auto v = Texel(e.res.inertiaTarget);
            EXPECT_NEAR(v[0], c.runs ? 2000.0f / 2001.0f : 0.0f, kHalfTolerance);
            EXPECT_EQ(v[1], c.runs ? 2.0f : 0.0f);  // the newest physics texture
        }
        Teardown(e);
    }
}

TEST_F(AnalysisStageGL, HostStateRestoredAndAfterAnalysisCalledOnceInTheHostViewport) {
    StageEffect e({.motionPasses = true, .motionReveal = true, .genericInertia = true});
    ASSERT_TRUE(Setup(e));
    e.Set("Motion_Mode", 1.0f);
    const GLuint input = MakeInput();
    // Unusual host state: an offset viewport, unit 3 active, textures on units 0..2.
    glBindFramebuffer(GL_FRAMEBUFFER, host_.GetGLID());
    GLuint hostTextures[3] = {input, input, input};
    for (GLuint unit = 0; unit < 3; ++unit) {
        glActiveTexture(GL_TEXTURE0 + unit);
        glBindTexture(GL_TEXTURE_2D, hostTextures[unit]);
    }
    glActiveTexture(GL_TEXTURE3);
    glViewport(1, 2, 5, 6);
    const fxhost::GlStateSnapshot before = fxhost::GlStateSnapshot::Capture();
    e.SetTime(1.0);
    ffgl::TextureStruct tex{4, 2, 8, 4, input};
    ffgl::TextureStruct* inputs[1] = {&tex};
    ASSERT_EQ(e.ProcessOpenGL({1, inputs, host_.GetGLID()}), ffgl::kSuccess);
    sdktest::ExpectSameState(before, fxhost::GlStateSnapshot::Capture(), "after a frame");
    EXPECT_EQ(e.afterAnalysisCalls, 1);
    const GLint expected[4] = {1, 2, 5, 6};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(e.viewportAtAfterAnalysis[i], expected[i]);
    EXPECT_EQ(e.passes.front(), AnalysisPass::kInputStabilisation);
    EXPECT_TRUE(e.out.historyUpdated);
    for (GLuint unit = 0; unit < 3; ++unit) {
        glActiveTexture(GL_TEXTURE0 + unit);
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    glActiveTexture(GL_TEXTURE0);
    Teardown(e);
}

// With GL error checks on, a pass that leaves a GL error is reported by its name, once, and
// the passes around it are not blamed; with them off (release plugins) nothing is read.
struct PassError {
    std::string pass;
    GLenum error;
};
std::vector<PassError> gPassErrors;
void RecordPassError(const char* pass, GLenum error) {
    gPassErrors.push_back({pass, error});
}

class ErrorInOnePass : public StageEffect {
  public:
    using StageEffect::StageEffect;
    void PassRuns(AnalysisPass pass) override {
        if (pass == AnalysisPass::kBlurVertical)
            glActiveTexture(GL_TEXTURE0 + 100000u);  // GL_INVALID_ENUM inside the pass
    }
};

// The observer (and so the pass timers) hears of exactly the passes that drew, once each and in
// the table's order: without the input stabilisation (whole frame, no reveal; or "Edge_Smooth"
// 0) neither it nor the history is named, so the timers report no time for them; with the
// reveal both are.
TEST_F(AnalysisStageGL, ObserverHearsOfThePassesThatDrewInTableOrder) {
    struct Case {
        const char* label;
        float scope;
        float edgeSmooth;
        float motionMode;
        bool stabilises;
        bool history;
    };
    const Case cases[] = {
        {"person, smoothing on", 1.0f, 0.8f, 0.0f, true, false},
        {"whole frame", 0.0f, 0.8f, 0.0f, false, false},
        {"person, smoothing off", 1.0f, 0.0f, 0.0f, false, false},
        {"whole frame with the reveal", 0.0f, 0.8f, 1.0f, true, true},
    };
    auto has = [](const StageEffect& e, AnalysisPass pass) {
        return std::find(e.passes.begin(), e.passes.end(), pass) != e.passes.end();
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        StageEffect e({.motionPasses = true, .motionReveal = true});
        ASSERT_TRUE(Setup(e));
        e.Set("Scope", c.scope);
        e.Set("Edge_Smooth", c.edgeSmooth);
        e.Set("Motion_Mode", c.motionMode);
        e.Set("Motion", 1.0f);
        ASSERT_EQ(Frame(e, {8, 4, 8, 4, MakeInput()}, 1.0), ffgl::kSuccess);
        EXPECT_EQ(has(e, AnalysisPass::kInputStabilisation), c.stabilises);
        EXPECT_EQ(has(e, AnalysisPass::kHistory), c.history);
        // The passes every frame draws at these settings.
        for (const AnalysisPass pass :
             {AnalysisPass::kMaskMotion, AnalysisPass::kBlurHorizontal, AnalysisPass::kBlurVertical,
              AnalysisPass::kFieldStabilisation, AnalysisPass::kGradients, AnalysisPass::kPhysics})
            EXPECT_TRUE(has(e, pass)) << fx::gpu::PassName(pass);
        for (size_t k = 1; k < e.passes.size(); ++k)
            EXPECT_LT(static_cast<int>(e.passes[k - 1]), static_cast<int>(e.passes[k]))
                << fx::gpu::PassName(e.passes[k]) << " after "
                << fx::gpu::PassName(e.passes[k - 1]);
        Teardown(e);
    }
}

// Every unit a pass reads carries a sampler object of ours, whichever pass and form runs and
// whatever sampler objects the host left on the units: a host's sampler never decides how a
// pass reads.
class SamplerWatch : public StageEffect {
  public:
    using StageEffect::StageEffect;
    void PassRuns(AnalysisPass pass) override {
        StageEffect::PassRuns(pass);
        const GLint active = sdktest::GetInt(GL_ACTIVE_TEXTURE);
        for (GLenum unit = 0; unit < 4; ++unit) {
            glActiveTexture(GL_TEXTURE0 + unit);
            if (sdktest::GetInt(GL_TEXTURE_BINDING_2D) == 0) continue;
            const GLint sampler = sdktest::GetInt(GL_SAMPLER_BINDING);
            if (sampler != static_cast<GLint>(res.linear.GetGLID()) &&
                sampler != static_cast<GLint>(res.inputNearest.GetGLID()))
                strays.push_back(std::string(fx::gpu::PassName(pass)) + " unit " +
                                 std::to_string(unit) + " sampler " + std::to_string(sampler));
        }
        glActiveTexture(static_cast<GLenum>(active));
    }
    std::vector<std::string> strays;  // passes and units read without our sampler
};

TEST_F(AnalysisStageGL, EveryUnitAPassReadsHasOurSampler) {
    GLuint host[4] = {};
    glGenSamplers(4, host);
    struct Case {
        const char* label;
        const char* faithful;  // FX_REFERENCE_PASSES-style list, or nullptr
        float scope, motionMode;
    };
    const Case cases[] = {
        {"whole frame", nullptr, 0.0f, 0.0f},
        {"person with the reveal", nullptr, 1.0f, 1.0f},
        {"person with the reveal, every faithful form", "all", 1.0f, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        FrameworkConfig features{
            .motionPasses = true, .motionReveal = true, .genericInertia = true};
        if (c.faithful != nullptr) features.reference = fx::gpu::ParseReferencePasses(c.faithful);
        SamplerWatch e(features);
        ASSERT_TRUE(Setup(e));
        e.Set("Scope", c.scope);
        e.Set("Motion_Mode", c.motionMode);
        e.Set("Motion", 1.0f);
        e.debrisWanted = true;  // the motion field is read
        for (GLuint unit = 0; unit < 4; ++unit) glBindSampler(unit, host[unit]);
        for (int f = 0; f < 2; ++f)
            ASSERT_EQ(Frame(e, {8, 4, 8, 4, MakeInput()}, 1.0 + f / 60.0), ffgl::kSuccess);
        for (GLuint unit = 0; unit < 4; ++unit) {
            glActiveTexture(GL_TEXTURE0 + unit);
            EXPECT_EQ(sdktest::GetInt(GL_SAMPLER_BINDING), static_cast<GLint>(host[unit]))
                << "the host's sampler is back on unit " << unit;
            glBindSampler(unit, 0);
        }
        glActiveTexture(GL_TEXTURE0);
        EXPECT_GE(e.passes.size(), 6u);  // the mask, blurs, field, gradients and physics at least
        EXPECT_TRUE(e.strays.empty()) << e.strays.front();
        Teardown(e);
    }
    glDeleteSamplers(4, host);
}

// A moving noise picture, 64 x 32 texels: a different picture every frame, so the motion
// field sees change everywhere.
class MotionStageGL : public AnalysisStageGL {
  protected:
    GLuint MovingInput(int frame) {
        return Input(64, 32, [frame](int x, int y) {
            const float a = fxtest::TexelNoise(x, y, 1000 + frame);
            return std::array<float, 4>{fxtest::TexelNoise(x, y, frame) * a,
                                        fxtest::TexelNoise(x, y, 500 + frame) * a, 0.25f * a, a};
        });
    }
    // Frame `k` of a run: exact binary steps of host time, so every instance computes the
    // same frame step from them.
    uint32_t MovingFrame(StageEffect& e, int k) {
        return Frame(e, {64, 32, 64, 32, MovingInput(k)}, 1.0 + k / 64.0);
    }
    static bool Ran(const StageEffect& e, AnalysisPass pass) {
        return std::find(e.passes.begin(), e.passes.end(), pass) != e.passes.end();
    }
    static std::vector<float> Motion(const StageEffect& e) {
        return sdktest::ReadTarget(e.res.motionField[e.res.analysis.motionIndex]);
    }
};

// The mask pass with the motion as its second output writes what the two passes write, bit for
// bit, frame after frame (trail, warm-up and all), in every mask mode.
TEST_F(MotionStageGL, MaskAndMotionInOnePassMatchTheTwoPassesBitForBit) {
    for (const float scope : {0.0f, 1.0f}) {
        SCOPED_TRACE(testing::Message() << "Scope " << scope);
        FrameworkConfig faithfulFeatures{.motionPasses = true};
        faithfulFeatures.reference.Select(fx::gpu::Form::kMaskWithMotion, true);
        StageEffect merged({.motionPasses = true});
        StageEffect faithful(faithfulFeatures);
        ASSERT_TRUE(Setup(merged));
        ASSERT_TRUE(Setup(faithful));
        for (StageEffect* e : {&merged, &faithful}) e->Set("Scope", scope);
        for (int k = 0; k < 5; ++k) {
            ASSERT_EQ(MovingFrame(merged, k), ffgl::kSuccess);
            ASSERT_EQ(MovingFrame(faithful, k), ffgl::kSuccess);
            EXPECT_TRUE(Ran(merged, AnalysisPass::kMaskMotion) &&
                        !Ran(merged, AnalysisPass::kMask) && !Ran(merged, AnalysisPass::kMotion));
            EXPECT_TRUE(!Ran(faithful, AnalysisPass::kMaskMotion) &&
                        Ran(faithful, AnalysisPass::kMask) && Ran(faithful, AnalysisPass::kMotion));
            EXPECT_TRUE(SameTexels(Motion(merged), Motion(faithful))) << "motion, frame " << k;
            EXPECT_TRUE(SameTexels(sdktest::ReadTarget(merged.res.stabilisedField[0]),
                                   sdktest::ReadTarget(faithful.res.stabilisedField[0])))
                << "fields, frame " << k;
        }
        Teardown(merged);
        Teardown(faithful);
    }
}

// Nothing reads the motion field unless the effect does or the frame draws debris: the motion
// pass does not run then (and hands over no field). When a reader appears mid-run its history
// starts afresh, warm-up included: from then on it is the motion field of an instance that
// started on that frame.
TEST_F(MotionStageGL, MotionPassRunsOnlyForAReaderAndStartsAfreshWhenOneAppears) {
    FrameworkConfig unread{.motionPasses = true};
    unread.effectReadsMotion = false;
    StageEffect switched(unread);
    StageEffect fresh(unread);
    ASSERT_TRUE(Setup(switched));
    ASSERT_TRUE(Setup(fresh));
    // No input stabilisation, whose steadied copy (the motion pass's input) has a history of
    // its own.
    for (StageEffect* e : {&switched, &fresh}) e->Set("Edge_Smooth", 0.0f);
    // The motion pass runs on the first frame, then nothing reads it for three frames.
    switched.debrisWanted = true;
    ASSERT_EQ(MovingFrame(switched, 0), ffgl::kSuccess);
    EXPECT_TRUE(Ran(switched, AnalysisPass::kMaskMotion));
    switched.debrisWanted = false;
    for (int k = 1; k < 4; ++k) {
        ASSERT_EQ(MovingFrame(switched, k), ffgl::kSuccess);
        EXPECT_TRUE(Ran(switched, AnalysisPass::kMask)) << "frame " << k;
        EXPECT_FALSE(Ran(switched, AnalysisPass::kMaskMotion)) << "frame " << k;
        EXPECT_FALSE(Ran(switched, AnalysisPass::kMotion)) << "frame " << k;
        EXPECT_EQ(switched.out.motionField, 0u) << "frame " << k;
    }
    switched.debrisWanted = true;
    fresh.debrisWanted = true;
    for (int k = 4; k < 8; ++k) {
        ASSERT_EQ(MovingFrame(switched, k), ffgl::kSuccess);
        ASSERT_EQ(MovingFrame(fresh, k), ffgl::kSuccess);
        EXPECT_TRUE(Ran(switched, AnalysisPass::kMaskMotion)) << "frame " << k;
        EXPECT_NE(switched.out.motionField, 0u) << "frame " << k;
        EXPECT_TRUE(SameTexels(Motion(switched), Motion(fresh))) << "frame " << k;
    }
    // The field is not trivially equal: the moving picture leaves motion in it.
    const std::vector<float> motion = Motion(switched);
    float most = 0.0f;
    for (size_t i = 0; i < motion.size(); i += 4) most = std::max(most, motion[i]);
    EXPECT_GT(most, 0.5f);
    Teardown(switched);
    Teardown(fresh);
}

TEST_F(AnalysisStageGL, APassThatLeavesAGLErrorIsNamed) {
    ErrorInOnePass e;
    ASSERT_TRUE(Setup(e));
    const GLuint input = MakeInput();
    const ffgl::TextureStruct tex{4, 2, 8, 4, input};
    gPassErrors.clear();
    const fx::gpu::PassErrorSink previous = fx::gpu::CurrentPassErrorSink();

    fx::gpu::SetPassErrorSink(&RecordPassError);
    ASSERT_EQ(Frame(e, tex, 1.0), ffgl::kSuccess);
    ASSERT_EQ(gPassErrors.size(), 1u);
    EXPECT_EQ(gPassErrors[0].pass, "blur-vertical");
    EXPECT_EQ(gPassErrors[0].error, static_cast<GLenum>(GL_INVALID_ENUM));
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

    fx::gpu::SetPassErrorSink(nullptr);
    gPassErrors.clear();
    ASSERT_EQ(Frame(e, tex, 2.0), ffgl::kSuccess);
    EXPECT_TRUE(gPassErrors.empty());
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_INVALID_ENUM));  // left for the host

    fx::gpu::SetPassErrorSink(previous);
    Teardown(e);
}

// The instance clock a test drives: seconds, set before each frame.
double gTestClock = 0.0;
double TestClock() {
    return gTestClock;
}

// A host that never sends time, rendering at 30 frames per second, gets the same spring
// trajectory as one that sends its 30 Hz time: the frame step comes from the instance's clock
// when the host time stands still. A host that sends time is not affected by the clock at all.
TEST_F(AnalysisStageGL, HostWithoutTimeGetsTheSameSpringsFromTheInstanceClock) {
    fx::pipeline::SetFrameClockForTesting(&TestClock);
    StageEffect timed, untimed;  // the real helper programs
    ASSERT_TRUE(Setup(timed));
    ASSERT_TRUE(Setup(untimed));
    // A body (opaque square) that runs to the right and stops.
    std::vector<GLuint> inputs;
    for (int f = 0; f < 12; ++f) {
        const int left = 4 + 3 * std::min(f, 7);
        inputs.push_back(Input(64, 16, [left](int x, int y) {
            const bool body = x >= left && x < left + 12 && y >= 2 && y < 14;
            return std::array<float, 4>{0.0f, 0.0f, 0.0f, body ? 1.0f : 0.0f};
        }));
    }
    bool moved = false;
    double previous = -1.0;
    for (int f = 0; f < 12; ++f) {
        const double t = 5.0 + f / 30.0;
        const ffgl::TextureStruct in{64, 16, 64, 16, inputs[static_cast<size_t>(f)]};
        gTestClock = 1000.0 + 7.0 * f;  // says nothing sensible: the timed host must not care
        ASSERT_EQ(Frame(timed, in, t), ffgl::kSuccess);
        gTestClock = t;  // the untimed host's own clock runs at 30 Hz
        ASSERT_EQ(Frame(untimed, in, 0.0), ffgl::kSuccess);

        SCOPED_TRACE(testing::Message() << "frame " << f);
        EXPECT_EQ(timed.out.frameStep, fx::pipeline::FrameStep(previous, t));
        EXPECT_EQ(untimed.out.frameStep, timed.out.frameStep);
        if (f > 0) {
            EXPECT_NEAR(untimed.out.frameStep, 1.0f / 30.0f, 1e-6f);
        }
        previous = t;
        const auto& a = timed.res;
        const auto& b = untimed.res;
        const std::vector<float> physicsA = sdktest::ReadTarget(a.physics[a.analysis.physicsIndex]);
        const std::vector<float> springA = sdktest::ReadTarget(a.spring[a.analysis.physicsIndex]);
        EXPECT_EQ(sdktest::ReadTarget(b.physics[b.analysis.physicsIndex]), physicsA);
        EXPECT_EQ(sdktest::ReadTarget(b.spring[b.analysis.physicsIndex]), springA);
        for (float v : physicsA) moved = moved || std::abs(v) > 1e-3f;
    }
    EXPECT_TRUE(moved) << "the body never set the springs moving: the comparison proves nothing";
    fx::pipeline::SetFrameClockForTesting(nullptr);
    Teardown(timed);
    Teardown(untimed);
}

TEST_F(AnalysisStageGL, NoInputFailsWithoutDrawingOrStateChange) {
    StageEffect e;
    ASSERT_TRUE(Setup(e));
    ffgl::TextureStruct* none[1] = {nullptr};
    EXPECT_EQ(e.ProcessOpenGL({0, nullptr, host_.GetGLID()}), ffgl::kFailure);
    EXPECT_EQ(e.ProcessOpenGL({1, none, host_.GetGLID()}), ffgl::kFailure);
    EXPECT_FALSE(e.res.maskField.Exists());  // nothing was even made
    EXPECT_EQ(e.afterAnalysisCalls, 0);
    Teardown(e);
}

TEST_F(AnalysisStageGL, SteadiedInputInsideALargerAllocationAtHalfScale) {
    // A 40 x 20 image in a 64 x 64 allocation, "50%" at a 40 x 20 output: render 20 x 16
    // (floor 16), so the steadied copy is 20 x 16 and maxUV keeps its meaning.
    StageEffect e;
    ASSERT_TRUE(Setup(e));
    e.Set("Render_Scale", 3.0f);
    const GLuint input = Input(64, 64, [](int, int) { return std::array<float, 4>{1, 1, 1, 1}; });
    ASSERT_EQ(Frame(e, {40, 20, 64, 64, input}, 1.0, {0, 0, 40, 20}), ffgl::kSuccess);
    const auto& si = e.res.stabilisedInput[e.res.analysis.stabilisedInputIndex];
    EXPECT_EQ(si.GetWidth(), 20);
    EXPECT_EQ(si.GetHeight(), 16);
    EXPECT_EQ(si.GetInternalFormat(), GL_RGBA8);
    EXPECT_EQ(e.out.frameInput, si.GetTextureID());
    EXPECT_FLOAT_EQ(e.out.maxU, 0.625f);
    EXPECT_FLOAT_EQ(e.out.maxV, 0.3125f);
    EXPECT_EQ(e.out.renderSize.width, 20);
    EXPECT_EQ(e.out.renderSize.height, 16);
    Teardown(e);
}

// Where the whole frame is body ("Scope" "Full Frame") the mask is 1 at every texel, and the blur
// passes run the program's form that reads only r and a and writes both blurs as 1; any other
// scope blurs tap by tap. Either way the mask field and the scratch hold, bit for bit, what the
// faithful blur ("blur", tap by tap always) makes of the same frames.
class BlurProgramWatch : public StageEffect {
  public:
    using StageEffect::StageEffect;
    void PassRuns(AnalysisPass pass) override {
        if (pass == AnalysisPass::kBlurHorizontal || pass == AnalysisPass::kBlurVertical)
            programs.push_back(sdktest::GetInt(GL_CURRENT_PROGRAM));
    }
    std::vector<GLint> programs;  // bound in each blur pass, in order
};

TEST_F(AnalysisStageGL, WholeFrameMaskTakesTheFlatBlurWithTheFaithfulFields) {
    struct Case {
        const char* name;
        float scope, maskSource;
        bool flat;
    };
    const Case cases[] = {
        {"Full Frame", 0.0f, 0.0f, true},
        {"Full Frame over a luma key", 0.0f, 1.0f, true},
        {"Person, alpha", 1.0f, 0.0f, false},
        {"Person, luma key", 1.0f, 1.0f, false},
    };
    const auto hash = fxtest::TexelNoise;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fx::gpu::FrameworkConfig tapByTap;
        tapByTap.reference.Select(fx::gpu::Form::kFlatMaskBlur, true);
        BlurProgramWatch faithful(tapByTap), cheap;
        for (BlurProgramWatch* e : {&faithful, &cheap}) {
            ASSERT_TRUE(Setup(*e));
            e->Set("Scope", c.scope);
            e->Set("Mask_Source", c.maskSource);
        }
        ASSERT_FALSE(faithful.res.flatMaskBlurProgram.IsReady());
        const GLint full = static_cast<GLint>(cheap.res.blurProgram.GetGLID());
        const GLint flat = static_cast<GLint>(cheap.res.flatMaskBlurProgram.GetGLID());
        ASSERT_NE(flat, 0);
        size_t distinctBlurs = 0, distinctLuma = 0;
        for (int f = 0; f < 3; ++f) {
            SCOPED_TRACE(testing::Message() << "frame " << f);
            // A body with soft, moving edges over a background of every brightness.
            const GLuint input = Input(96, 54, [&](int x, int y) {
                const float d = std::hypot(static_cast<float>(x - 30 - 8 * f), y - 27.0f);
                const float a = std::clamp((18.0f - d) / 6.0f, 0.0f, 1.0f);
                const float v = hash(x, y, f);
                return std::array<float, 4>{v * a, hash(x, y, 10 + f) * a, 0.5f * a, a};
            });
            for (BlurProgramWatch* e : {&faithful, &cheap}) {
                e->programs.clear();
                ASSERT_EQ(Frame(*e, {96, 54, 96, 54, input}, 1.0 + f / 60.0), ffgl::kSuccess);
            }
            EXPECT_EQ(
                faithful.programs,
                std::vector<GLint>(2, static_cast<GLint>(faithful.res.blurProgram.GetGLID())));
            EXPECT_EQ(cheap.programs, std::vector<GLint>(2, c.flat ? flat : full));
            ASSERT_TRUE(SameTexels(sdktest::ReadTarget(cheap.res.blurScratch),
                                   sdktest::ReadTarget(faithful.res.blurScratch)));
            const std::vector<float> field = sdktest::ReadTarget(cheap.res.maskField);
            ASSERT_TRUE(SameTexels(field, sdktest::ReadTarget(faithful.res.maskField)));
            std::set<float> blurs, luma;
            for (size_t i = 0; i < field.size(); i += 4) {
                blurs.insert(field[i + 1]);
                luma.insert(field[i + 3]);
            }
            if (c.flat) {
                EXPECT_EQ(*blurs.begin(), 1.0f);
            }
            distinctBlurs = std::max(distinctBlurs, blurs.size());
            distinctLuma = std::max(distinctLuma, luma.size());
        }
        // The whole frame blurs to 1; a body's soft edge to many values; the luma varied.
        if (c.flat) {
            EXPECT_EQ(distinctBlurs, 1u);
        } else {
            EXPECT_GT(distinctBlurs, 50u);
        }
        EXPECT_GT(distinctLuma, 50u);
        Teardown(faithful);
        Teardown(cheap);
    }
}

// The input stabilisation samples the host's input and its own last result nearest where its
// target meets the input one to one in 8-bit colour (each read lands on a texel's centre), and
// through our linear sampler everywhere else. Either way it steadies exactly what
// the faithful form ("stabiliser-pixels", our linear sampler always) steadies: texels of every
// colour and alpha, fading in and out over the frames, compared bit for bit.
class StabiliserSamplerWatch : public StageEffect {
  public:
    using StageEffect::StageEffect;
    void PassRuns(AnalysisPass pass) override {
        if (pass != AnalysisPass::kInputStabilisation) return;
        const GLint active = sdktest::GetInt(GL_ACTIVE_TEXTURE);
        for (GLenum unit = 0; unit < 2; ++unit) {
            glActiveTexture(GL_TEXTURE0 + unit);
            samplers[unit] = sdktest::GetInt(GL_SAMPLER_BINDING);
        }
        glActiveTexture(static_cast<GLenum>(active));
    }
    GLint samplers[2] = {-1, -1};
};

TEST_F(AnalysisStageGL, InputStabilisationReadsTexelsNearestOnlyWhereTheyMeetOneToOne) {
    struct Case {
        const char* name;
        GLenum format;
        int textureWidth, textureHeight;  // the texture GL holds
        ffgl::TextureStruct record;       // what the host says of it (handle filled in below)
        float renderScale;                // "Render_Scale" option, 0 is "100%"
        bool nearest;
    };
    const Case cases[] = {
        {"8-bit, one to one", GL_RGBA8, 40, 20, {40, 20, 40, 20, 0}, 0.0f, true},
        {"8-bit inside a larger allocation", GL_RGBA8, 64, 64, {40, 20, 64, 64, 0}, 0.0f, true},
        {"8-bit at 50 %", GL_RGBA8, 64, 64, {40, 20, 64, 64, 0}, 3.0f, false},
        {"half-float", GL_RGBA16F, 40, 20, {40, 20, 40, 20, 0}, 0.0f, false},
        {"record smaller than the texture", GL_RGBA8, 40, 20, {32, 16, 32, 16, 0}, 0.0f, false},
    };
    const auto hash = fxtest::TexelNoise;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Straight colour in steps of 1/255 premultiplied by an alpha that jumps, fades or stays
        // near zero (where the colour comes from the last result), different every frame.
        auto texels = [&](int f) {
            std::vector<float> rgba;
            for (int y = 0; y < c.textureHeight; ++y) {
                for (int x = 0; x < c.textureWidth; ++x) {
                    const float kind = hash(x, y, 7);
                    const float a = kind < 0.2f   ? (f % 2 == 0 ? 1.0f : 0.0f)
                                    : kind < 0.3f ? 0.01f
                                                  : hash(x, y, 100 + f);
                    for (int k = 0; k < 3; ++k)
                        rgba.push_back(std::round(hash(x, y, k + 10 * f) * 255.0f) / 255.0f * a);
                    rgba.push_back(a);
                }
            }
            return rgba;
        };
        GLuint input = 0;
        glGenTextures(1, &input);
        glBindTexture(GL_TEXTURE_2D, input);
        glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(c.format), c.textureWidth,
                     c.textureHeight, 0, GL_RGBA, GL_FLOAT, texels(0).data());
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glBindTexture(GL_TEXTURE_2D, 0);
        textures_.push_back(input);
        ffgl::TextureStruct record = c.record;
        record.handle = input;

        fx::gpu::FrameworkConfig linear;
        linear.reference.Select(fx::gpu::Form::kStabiliserNearest, true);
        StabiliserSamplerWatch faithful(linear), cheap;
        for (StabiliserSamplerWatch* e : {&faithful, &cheap}) {
            ASSERT_TRUE(Setup(*e));
            e->Set("Scope", 1.0f);  // "Person": the input is steadied
            e->Set("Render_Scale", c.renderScale);
        }
        size_t distinct = 0;
        for (int f = 0; f < 5; ++f) {
            SCOPED_TRACE(testing::Message() << "frame " << f);
            glBindTexture(GL_TEXTURE_2D, input);
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, c.textureWidth, c.textureHeight, GL_RGBA,
                            GL_FLOAT, texels(f).data());
            glBindTexture(GL_TEXTURE_2D, 0);
            for (StabiliserSamplerWatch* e : {&faithful, &cheap}) {
                ASSERT_EQ(Frame(*e, record, 1.0 + f / 60.0,
                                {0, 0, static_cast<GLint>(record.width),
                                 static_cast<GLint>(record.height)}),
                          ffgl::kSuccess);
                ASSERT_TRUE(e->out.inputStabilised);
            }
            const GLint nearest = static_cast<GLint>(cheap.res.inputNearest.GetGLID());
            const GLint linear = static_cast<GLint>(cheap.res.linear.GetGLID());
            ASSERT_NE(nearest, 0);
            ASSERT_NE(linear, 0);
            for (int unit = 0; unit < 2; ++unit) {
                EXPECT_EQ(faithful.samplers[unit],
                          static_cast<GLint>(faithful.res.linear.GetGLID()))
                    << "unit " << unit;
                EXPECT_EQ(cheap.samplers[unit], c.nearest ? nearest : linear) << "unit " << unit;
            }
            const std::vector<float> expected = sdktest::ReadTarget(
                faithful.res.stabilisedInput[faithful.res.analysis.stabilisedInputIndex]);
            const std::vector<float> actual = sdktest::ReadTarget(
                cheap.res.stabilisedInput[cheap.res.analysis.stabilisedInputIndex]);
            ASSERT_TRUE(SameTexels(actual, expected));
            std::vector<float> sorted = expected;
            std::sort(sorted.begin(), sorted.end());
            distinct = std::max<size_t>(
                distinct,
                static_cast<size_t>(std::unique(sorted.begin(), sorted.end()) - sorted.begin()));
        }
        // The steadied frames held many values: the comparison was put to the test.
        EXPECT_GT(distinct, 100u);
        // The host's sampler bindings are as they were.
        for (GLenum unit = 0; unit < 2; ++unit) {
            glActiveTexture(GL_TEXTURE0 + unit);
            EXPECT_EQ(sdktest::GetInt(GL_SAMPLER_BINDING), 0);
        }
        glActiveTexture(GL_TEXTURE0);
        Teardown(faithful);
        Teardown(cheap);
    }
}

}  // namespace
