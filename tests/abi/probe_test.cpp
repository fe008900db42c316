// A plugin whose main program does not compile: no instance, and the GL log on stderr.
#include "plugin_fixture.h"

namespace fxtest {
namespace {

class BrokenProgramTest : public PluginTest {
  protected:
    BrokenProgramTest() : PluginTest(FX_BROKEN_PROGRAM_PATH) {}
};

TEST_F(BrokenProgramTest, InstantiateFailsAndLogsTheCompileError) {
    const ffgl::Viewport vp{0, 0, 8, 8};
    std::string log;
    ffgl::FFMixed r{};
    {
        StderrCapture capture;
        r = P().Call(ffgl::kInstantiateGL, ffgl::MixedPtr(&vp));
        log = capture.Finish();
    }
    EXPECT_TRUE(ffgl::IsFailurePointer(r)) << "got an instance from a program that cannot compile";
    const size_t at = log.find("Fragment Shader error: ");
    ASSERT_NE(at, std::string::npos) << "stderr was: " << log;
    // The GL log follows and names the culprit.
    EXPECT_NE(log.find("undeclaredThing", at), std::string::npos) << log;
    // The failure leaves the host's context clean and the plugin still answers.
    EXPECT_EQ(fxhost::DrainGlErrors(), 0u);
    EXPECT_EQ(P().Record().id, "TBRK");
    EXPECT_THROW(fxhost::Instance::Create(P(), vp), fxhost::HostError);
}

}  // namespace
}  // namespace fxtest
