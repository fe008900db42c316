// The debris drive's setup and lifecycle on the headless context: what is made when, what
// survives size changes, what Clean gives back, and the failures that keep debris off.
#include <algorithm>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "debris/debris_stage.h"
#include "debris_fixture.h"
#include "sdk/ffglqs/params.h"

namespace debristest {
namespace {

using DebrisDriveTest = DebrisTest;

int ExistingTargets(const fx::debris::DebrisResources& res) {
    int n = 0;
    for (const auto& t : res.state) n += t.Exists();
    return n + res.atlas[0].Exists() + res.atlas[1].Exists();
}

bool AllZero(const std::vector<float>& v) {
    for (float x : v)
        if (x != 0.0f) return false;
    return true;
}

// The stage the frame drives wants debris only with a material chosen and "Debris" above
// 0.001, and makes nothing until it is set up for a wanted frame.
TEST_F(DebrisDriveTest, NoMaterialOrNoAmountMakesNothing) {
    auto material = ffglqs::ParamRange::Create("Material", 0.0f, {0.0f, 11.0f});
    auto amount = ffglqs::ParamRange::Create("Debris", 0.0f, {0.0f, 1.0f});
    fx::debris::DebrisSettings settings;
    settings.material = material.get();
    settings.amount = amount.get();
    fx::debris::DebrisStage stage(settings);
    const std::pair<float, float> unwanted[] = {
        {0.0f, 1.0f}, {OptionOf(kSolid), 0.001f}, {OptionOf(kSolid), 0.0f}};
    for (auto [option, debris] : unwanted) {
        material->SetValue(option);
        amount->SetValue(debris);
        EXPECT_FALSE(stage.WantedThisFrame()) << option << " " << debris;
        EXPECT_FALSE(stage.Drive().ProgramsReady());
        EXPECT_EQ(ExistingTargets(stage.Drive().Resources()), 0);
        EXPECT_TRUE(stage.Drive().Resources().source.Empty());
    }
    material->SetValue(OptionOf(kSolid));
    amount->SetValue(0.35f);
    EXPECT_TRUE(stage.WantedThisFrame());
    const ffglex::FFGLFBO* target = stage.Setup(32, 18);
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(target->GetWidth(), 32);
    EXPECT_EQ(target->GetHeight(), 18);
    EXPECT_EQ(ExistingTargets(stage.Drive().Resources()), 10);
    stage.Clean();
}

TEST_F(DebrisDriveTest, SetupMakesClearedTargetsOnceAndRejectsEmptySizes) {
    for (auto [w, h] : {std::pair{0, 18}, {32, 0}, {-4, 18}}) {
        EXPECT_FALSE(drive_.SetupDebris(w, h)) << w << " x " << h;
    }
    ASSERT_TRUE(drive_.SetupDebris(32, 18));
    EXPECT_TRUE(drive_.ProgramsReady());
    ASSERT_EQ(ExistingTargets(drive_.Resources()), 10);
    for (const auto& t : drive_.Resources().state) {
        EXPECT_EQ(t.GetWidth(), 96);
        EXPECT_EQ(t.GetHeight(), 1);
        EXPECT_EQ(t.GetInternalFormat(), static_cast<GLenum>(GL_RGBA32F));
        EXPECT_TRUE(AllZero(sdktest::ReadTarget(t)));
    }
    for (const auto& t : drive_.Resources().atlas) {
        EXPECT_EQ(t.GetWidth(), 384);
        EXPECT_EQ(t.GetHeight(), 256);
        EXPECT_EQ(t.GetInternalFormat(), static_cast<GLenum>(GL_RGBA8));
        EXPECT_TRUE(AllZero(sdktest::ReadTarget(t)));
    }
    const ffglex::FFGLFBO* source = drive_.Resources().source.Target();
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->GetWidth(), 32);
    EXPECT_EQ(source->GetHeight(), 18);
    const GLuint firstState = drive_.Resources().state[0].GetGLID();
    ASSERT_TRUE(drive_.SetupDebris(32, 18));
    EXPECT_EQ(drive_.Resources().state[0].GetGLID(), firstState);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// A new render size replaces only the source target: every piece stays where it is. Clean
// gives everything back, and the next setup starts with 96 dead pieces.
TEST_F(DebrisDriveTest, SizeChangeKeepsPiecesAndCleanReturnsEverything) {
    Ready(32, 18);
    Piece p;
    p.s0 = {0.3f, 0.4f, 0.1f, 0.2f};
    p.s1 = {0.7f, 1.0f, 0.5f, 0.25f};
    p.s2 = {0.02f, 3.0f, 0.0f, 1.1f};
    p.s3 = {0.2f, 0.1f, 0.3f, 0.4f};
    WritePieces({{5, p}, {77, p}});
    const auto before = ReadPieces();
    const GLuint atlas = drive_.Resources().atlas[1].GetGLID();

    ASSERT_TRUE(drive_.SetupDebris(48, 40));
    EXPECT_EQ(drive_.Resources().source.Target()->GetWidth(), 48);
    EXPECT_EQ(drive_.Resources().source.Target()->GetHeight(), 40);
    EXPECT_EQ(drive_.Resources().width, 48);
    EXPECT_EQ(drive_.Resources().height, 40);
    EXPECT_EQ(drive_.Resources().atlas[1].GetGLID(), atlas);
    const auto after = ReadPieces();
    for (int i : {5, 77}) {
        for (int s = 0; s < 4; ++s) {
            EXPECT_EQ(after[i].Stage(s).x, before[i].Stage(s).x);
            EXPECT_EQ(after[i].Stage(s).w, before[i].Stage(s).w);
        }
    }
    EXPECT_EQ(fx::gpu::PoolEntryCount(), 1u);  // the 32 x 18 target was given back

    drive_.Clean();
    EXPECT_FALSE(drive_.ProgramsReady());
    EXPECT_EQ(ExistingTargets(drive_.Resources()), 0);
    EXPECT_TRUE(drive_.Resources().source.Empty());
    EXPECT_EQ(drive_.Resources().width, 0);
    EXPECT_EQ(fx::gpu::PoolEntryCount(), 0u);

    ASSERT_TRUE(drive_.SetupDebris(48, 40));
    for (const auto& t : drive_.Resources().state) EXPECT_TRUE(AllZero(sdktest::ReadTarget(t)));
}

// A program that does not compile keeps debris off, without compiling again, until the GL
// resources are released.
TEST_F(DebrisDriveTest, CompileFailureKeepsDebrisOffUntilClean) {
    fx::debris::DebrisSources broken;
    broken.render = "#version 410 core\nout vec4 fragColor;\nvoid main() { fragColor = nope; }\n";
    DebrisDrive failing(kLight, broken);
    EXPECT_FALSE(failing.SetupDebris(32, 18));
    EXPECT_TRUE(failing.Resources().failed);
    EXPECT_FALSE(failing.Resources().simulationProgram.IsReady());
    EXPECT_FALSE(failing.Resources().renderProgram.IsReady());
    EXPECT_FALSE(failing.Resources().atlasProgram.IsReady());
    EXPECT_EQ(ExistingTargets(failing.Resources()), 0);
    EXPECT_TRUE(failing.Resources().source.Empty());
    // The failure is remembered: the next setup compiles nothing (the simulation program,
    // which compiles, stays unmade) and fails at once.
    EXPECT_FALSE(failing.SetupDebris(32, 18));
    EXPECT_FALSE(failing.Resources().simulationProgram.IsReady());

    failing.Clean();
    EXPECT_FALSE(failing.Resources().failed);
    // After Clean the programs are tried again: the sound ones compile, the broken one fails.
    EXPECT_FALSE(failing.SetupDebris(32, 18));
    EXPECT_TRUE(failing.Resources().failed);
    failing.Clean();
    // A sound drive is unaffected by another drive's failure.
    EXPECT_TRUE(drive_.SetupDebris(32, 18));
}

// The number of the line of `file` (a path inside the source tree) that holds `needle`, or 0.
int LineInSourceFile(std::string_view file, std::string_view needle) {
    std::ifstream in(std::string(FX_SOURCE_DIR) + "/" + std::string(file));
    EXPECT_TRUE(in.good()) << file;
    std::string line;
    for (int n = 1; std::getline(in, line); ++n) {
        if (line.find(needle) != std::string::npos) return n;
    }
    ADD_FAILURE() << needle << " is not in " << file;
    return 0;
}

// A debris program that does not compile is reported with the file and line of the fault:
// in the piece the tile masks share with the render pass, after it, and ahead of it (where the
// compile-time switches stand in the text the drive compiles).
TEST_F(DebrisDriveTest, CompileLogsNameTheFileAndLineOfTheFault) {
    struct Row {
        std::string_view line;  // a line of the tile-mask text, broken in this row
        std::string_view file;
    };
    const Row rows[] = {
        {"const float DCAM = 2.0;", "debris/piece_view.glsl"},
        {"const float TILE = 16.0;", "debris/tiles.frag.glsl"},
        {"uniform float mFlutW;", "debris/tiles.frag.glsl"},
    };
    const std::string_view text = fx::glsl::kDebrisTilesFS;
    for (const Row& row : rows) {
        std::string broken(text);
        const size_t at = broken.find(row.line);
        ASSERT_NE(at, std::string::npos) << row.line;
        broken.replace(at, row.line.size(), "nope " + std::string(row.line));
        fx::debris::DebrisSources sources;
        sources.tiles = broken;
        DebrisDrive failing(kLight, sources);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(failing.SetupDebris(32, 18));
        const std::string log = testing::internal::GetCapturedStderr();
        const std::string place = std::string(row.file) + ":" +
                                  std::to_string(LineInSourceFile(row.file, row.line)) + "(";
        EXPECT_NE(log.find(place), std::string::npos) << "expected " << place << " in\n" << log;
        failing.Clean();
    }
}

// The passes run only on a complete set of ten targets: whatever an earlier attempt left is
// given back and the set is made again whole and cleared; a missing target skips the whole
// debris step.
TEST_F(DebrisDriveTest, PassesNeedAllTenTargets) {
    // Left-overs of a set made part-way: a wrongly sized atlas and a state target with data.
    ASSERT_TRUE(drive_.Resources().atlas[1].Create(8, 8, GL_RGBA8));
    ASSERT_TRUE(drive_.Resources().state[2].Create(96, 1, GL_RGBA32F));
    {
        ffglex::ScopedFBOBinding bound(drive_.Resources().state[2].GetGLID());
        glClearColor(0.5f, 0.5f, 0.5f, 0.5f);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    Ready(32, 18);
    EXPECT_EQ(ExistingTargets(drive_.Resources()), 10);
    EXPECT_EQ(drive_.Resources().atlas[1].GetWidth(), 384);
    EXPECT_TRUE(AllZero(sdktest::ReadTarget(drive_.Resources().state[2])));

    // Host framebuffer marked; a step with a target missing leaves it and the drive alone.
    {
        ffglex::ScopedFBOBinding bound(host_.GetGLID());
        glClearColor(0.25f, 0.5f, 0.75f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    drive_.Resources().state[6].Release();
    Step(Params(kSolid, 1.0f));
    EXPECT_EQ(drive_.FrameCount(), 0u);
    EXPECT_EQ(drive_.Slot(), 0);
    const auto pixels = HostPixels();
    EXPECT_EQ(pixels[0], 0.25f);
    EXPECT_EQ(pixels[3], 1.0f);

    ASSERT_TRUE(drive_.SetupDebris(32, 18));
    EXPECT_EQ(ExistingTargets(drive_.Resources()), 10);
    Step(Params(kSolid, 1.0f));
    EXPECT_EQ(drive_.FrameCount(), 1u);
}

// The debris step advances the drive state and gives back every binding it touched; the
// viewport it leaves is the host's.
TEST_F(DebrisDriveTest, StepAdvancesStateAndRestoresBindings) {
    Ready(32, 18);
    GLuint textures[8];
    glGenTextures(8, textures);
    for (GLuint unit = 0; unit < 8; ++unit) {
        glActiveTexture(GL_TEXTURE0 + unit);
        glBindTexture(GL_TEXTURE_2D, textures[unit]);
    }
    glActiveTexture(GL_TEXTURE3);
    ffglex::FFGLShader other;
    ASSERT_TRUE(other.Compile(fx::glsl::kHelperVS, fx::glsl::kDebrisAtlasFS));
    glUseProgram(other.GetGLID());
    glViewport(3, 2, 5, 7);
    const fxhost::GlStateSnapshot before = fxhost::GlStateSnapshot::Capture();

    Step(Params(kSparks, 0.5f), 0.02f);
    fxhost::GlStateSnapshot after = fxhost::GlStateSnapshot::Capture();
    EXPECT_EQ(std::vector<int>(after.viewport, after.viewport + 4),
              (std::vector<int>{0, 0, 32, 18}));
    std::copy(before.viewport, before.viewport + 4, after.viewport);
    sdktest::ExpectSameState(before, after, "after the debris step");
    EXPECT_EQ(drive_.Slot(), 1);
    EXPECT_EQ(drive_.FrameCount(), 1u);
    EXPECT_FLOAT_EQ(drive_.DebrisTime(), 0.02f);
    Step(Params(kSparks, 0.5f), 0.02f);
    EXPECT_EQ(drive_.Slot(), 0);
    EXPECT_FLOAT_EQ(drive_.DebrisTime(), 0.04f);

    glUseProgram(0);
    other.FreeGLResources();
    glDeleteTextures(8, textures);
    glActiveTexture(GL_TEXTURE0);
}

}  // namespace
}  // namespace debristest
