// Assembled program texts as GL compiles them: the SDK's fragment text gives the effect its
// header's inputs and one uniform per parameter; a compile error is reported at its piece's file
// and line; each main-program variant, compiled from the assembled text with its switches, draws
// what the full program draws under the settings that make it skip the stages the variant
// leaves out, and leaves out exactly those (in a scene where each stage changes the picture).
// The frame-level checks of the variants, on footage through the whole effect, are in
// main_variants_test.cpp.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "assembly.h"
#include "library_probe.h"
#include "sdk/ffglex/shader.h"
#include "sdk/ffglqs/program_text.h"

namespace {

using fx::StageSwitches;
using fxtest::Format;
using fxtest::Rgba;
using Inertia = StageSwitches::Inertia;

constexpr int kSize = 8;
constexpr fx::ProgramFlags kEveryStage{true, true, true, false};

// Calls both switchable library stages with the parameters the variants follow.
constexpr const char* kEffect = R"(
void main() {
    vec2 uv = i_uv / maxUV;
    vec3 c = vol3D(vec3(uv, 0.5), uv, Volume_3D);
    fragColor = mixWithInput(uv, c, 0.8, Mix);
}
)";

std::vector<std::string> Parameters() {
    auto parameters = fxtest::MeshglobusParameters();
    parameters.push_back("Studio_3D");
    return parameters;
}

fxtest::Program Build(const char* name, const std::string& text) {
    return fxtest::BuildProgram(
        name, fxtest::kSdkVertexStage,
        ffglqs::FragmentSource<std::string>(ffglqs::kEffectFragmentHeader, Parameters(), text));
}

// The settings under which the full program runs every stage.
struct Settings {
    float inertia = 1.5f, inertiaPre = 0.0f, volume = 0.8f, mix = 0.5f, studio = 1.0f,
          motionMode = 1.0f;
};

class AssembledPrograms : public fxtest::GLTest {
  protected:
    std::vector<float> Draw(const fxtest::Program& program, const Settings& s) {
        fxtest::SetNeutralUniforms(program, kSize, kSize);
        program.Set("Inertia", s.inertia);
        program.Set("fxInertiaPre", s.inertiaPre);
        program.Set("Volume_3D", s.volume);
        program.Set("Mix", s.mix);
        program.Set("Studio_3D", s.studio);
        program.Set("Motion_Mode", s.motionMode);
        program.Set("Motion", 1.0f);
        fxtest::Draw(program, target_,
                     {{"inputTexture", input_, 0},
                      {"maskField", field_, 1},
                      {"physField", physics_, 5},
                      {"revealField", reveal_, 6},
                      {"inertiaField", lowPassed_, 15}});
        const fxtest::Image image = fxtest::ReadBack(target_);
        std::vector<float> out;
        for (int y = 0; y < kSize; ++y) {
            for (int x = 0; x < kSize; ++x) {
                const Rgba p = image.At(x, y);
                out.insert(out.end(), {p.r, p.g, p.b, p.a});
            }
        }
        return out;
    }
    static float MaxDifference(const std::vector<float>& a, const std::vector<float>& b) {
        float worst = 0.0f;
        for (size_t k = 0; k < a.size(); ++k) worst = std::max(worst, std::fabs(a[k] - b[k]));
        return worst;
    }

    // Made once the context is current.
    void SetUp() override {
        GLTest::SetUp();
        input_ = fxtest::MakeTexture(kSize, kSize, Format::kRGBA32F, [](int x, int y) {
            return Rgba{0.9f, 0.1f * float(x), 0.05f * float(y), 1.0f};
        });
        // A field with slopes, so that the relief and the volume light something.
        field_ = fxtest::MakeTexture(16, 8, Format::kRGBA32F, [](int x, int y) {
            const float r = std::clamp(1.0f - std::fabs(float(x) - 7.5f) / 6.0f, 0.0f, 1.0f);
            return Rgba{r, r * float(y) / 8.0f, 0.5f * r, r};
        });
        physics_ = fxtest::MakeConstant(4, 4, Format::kRGBA32F, {0, 0, 0.3f, 0.4f});
        lowPassed_ = fxtest::MakeConstant(4, 4, Format::kRGBA32F, {-0.004f, 0.0035f, 0, 0});
        reveal_ = fxtest::MakeConstant(kSize, kSize, Format::kRGBA32F, {0.3f, 0, 0, 0});
        target_ = fxtest::MakeTexture(kSize, kSize, Format::kRGBA32F);
    }

    fxtest::Texture input_, field_, physics_, lowPassed_, reveal_, target_;
};

TEST_F(AssembledPrograms, EachVariantLeavesOutExactlyTheStagesItsSwitchesTurnOff) {
    const auto full = Build("full", fx::AssembleMainProgram(kEffect, kEveryStage));
    ASSERT_TRUE(full);
    const Settings everyStage;
    const std::vector<float> fullPicture = Draw(full, everyStage);

    struct Case {
        const char* what;
        StageSwitches switches;
        Settings skipping;  // the full program's settings that skip the same stages
    };
    auto with = [](auto change) {
        StageSwitches s;
        s.inertia = Inertia::kTaps;
        change(s);
        return s;
    };
    auto settings = [](auto change) {
        Settings s;
        change(s);
        return s;
    };
    const Case cases[] = {
        {"every stage", with([](StageSwitches&) {}), everyStage},
        {"inertia off", with([](StageSwitches& s) { s.inertia = Inertia::kOff; }),
         settings([](Settings& s) { s.inertia = 0.0f; })},
        {"inertia from the low-passed field",
         with([](StageSwitches& s) { s.inertia = Inertia::kField; }),
         settings([](Settings& s) { s.inertiaPre = 1.0f; })},
        {"volume off", with([](StageSwitches& s) { s.volume = false; }),
         settings([](Settings& s) { s.volume = 0.0f; })},
        {"blend off", with([](StageSwitches& s) { s.blend = false; }),
         settings([](Settings& s) { s.mix = 1.0f; })},
        {"studio relief off", with([](StageSwitches& s) { s.studio3D = false; }),
         settings([](Settings& s) { s.studio = 0.0f; })},
        {"reveal off", with([](StageSwitches& s) { s.motionReveal = false; }),
         settings([](Settings& s) { s.motionMode = 0.0f; })},
        {"every stage off", with([](StageSwitches& s) {
             s = StageSwitches{Inertia::kOff, false, false, false, false, false};
         }),
         settings([](Settings& s) { s = {0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f}; })},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto variant =
            Build(c.what, fx::AssembleMainVariant(kEffect, kEveryStage, c.switches));
        ASSERT_TRUE(variant);
        // Drawn with the settings that run every stage, the variant still leaves its stages out.
        const std::vector<float> picture = Draw(variant, everyStage);
        // With the other stages compiled out the compiler may order a few float operations
        // differently: within a few units in the last place.
        EXPECT_LE(MaxDifference(picture, Draw(full, c.skipping)), 2e-6f);
        const bool leavesOut = !(c.switches == cases[0].switches);
        if (leavesOut) {
            EXPECT_GT(MaxDifference(picture, fullPicture), 1e-3f);
        }
    }
}

TEST_F(AssembledPrograms, TheFragmentTextGivesTheHeadersInputsAndOneUniformPerParameter) {
    const std::string names[] = {"Grid", "Motion_Sens"};
    const auto program = fxtest::BuildProgram(
        "parameters", fxtest::kSdkVertexStage,
        ffglqs::FragmentSource<std::string>(
            ffglqs::kEffectFragmentHeader, names,
            "void main() {\n"
            "    fragColor = vec4(Grid, Motion_Sens, resolution.x + time + deltaTime + "
            "float(frame) + bpm + phase, texture(inputTexture, i_uv).g);\n"
            "}\n"));
    ASSERT_TRUE(program);
    EXPECT_TRUE(program.Set("Grid", 0.25f));
    EXPECT_TRUE(program.Set("Motion_Sens", 0.5f));
    EXPECT_TRUE(program.Set("resolution", 1.0f, 2.0f));
    EXPECT_TRUE(program.Set("time", 2.0f));
    EXPECT_TRUE(program.Set("deltaTime", 4.0f));
    EXPECT_TRUE(program.SetInt("frame", 8));
    EXPECT_TRUE(program.Set("bpm", 16.0f));
    EXPECT_TRUE(program.Set("phase", 32.0f));
    EXPECT_TRUE(program.Set("maxUV", 1.0f, 1.0f));
    fxtest::Draw(program, target_, {{"inputTexture", input_, 0}});
    const Rgba got = fxtest::ReadBack(target_).At(3, 2);
    EXPECT_EQ(got.r, 0.25f);
    EXPECT_EQ(got.g, 0.5f);
    EXPECT_EQ(got.b, 63.0f);
    EXPECT_NEAR(got.a, 0.3f, 1e-6f);  // the input's texel (3, 2)
}

// The piece markers make the compiler number each piece's lines apart, and the shader report
// turns that back into the piece's file and its own line.
TEST_F(AssembledPrograms, ACompileErrorIsReportedAtItsPiecesFileAndLine) {
    const std::string effect =
        "void main() {\n"
        "    fragColor = vec4(1.0);\n"
        "    undeclaredThing = 2.0;\n"
        "}\n";
    const auto files = fx::ProgramPieceFiles("effects/probe/probe.glsl");
    for (const fx::ProgramFlags flags : {kEveryStage, fx::ProgramFlags{}}) {
        fxtest::Program program;
        std::string log;
        ASSERT_FALSE(fxtest::TryBuildProgram(
            "broken", fxtest::kSdkVertexStage,
            ffglqs::FragmentSource<std::string>(ffglqs::kEffectFragmentHeader, Parameters(),
                                                fx::AssembleMainProgram(effect, flags)),
            program, log));
        // The harness puts the stage's name in front of GL's own log.
        const std::string_view stage = "fragment stage: ";
        const size_t at = log.find(stage);
        ASSERT_NE(at, std::string::npos) << log;
        const std::string report =
            ffglex::FormatShaderLog("Fragment Shader error: ", "broken",
                                    std::string_view(log).substr(at + stage.size()), files);
        EXPECT_NE(report.find("effects/probe/probe.glsl:3"), std::string::npos) << report;
    }
}

}  // namespace
