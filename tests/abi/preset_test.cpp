// Presets on the built plugin: every value an instance holds is saved, and a fresh instance
// given the file holds the same values, read back through code 9.
#include "preset.h"

#include <unistd.h>

#include <filesystem>

#include "abi_common.h"
#include "settings.h"

namespace fxtest {
namespace {

class PresetTest : public MeshglobusTest {
  protected:
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove(path_, ec);
        MeshglobusTest::TearDown();
    }
    const std::string path_ = (std::filesystem::temp_directory_path() /
                               ("fx_preset_" + std::to_string(getpid()) + ".json"))
                                  .string();
};

TEST_F(PresetTest, AFreshInstanceTakesBackEveryValue) {
    fxhost::FrameRunner first = Runner();
    fxhost::Instance& a = first.PluginInstance();
    const std::vector<fxhost::ParamInfo> params = P().Parameters(a.Id());
    // Values away from the defaults, one of them not a short decimal, an option by its label,
    // names as users write them.
    fxhost::ParameterSettings({{"grid", "40"},
                               {"Volume 3D", "0.5"},
                               {"spin", "0.333333343"},
                               {"Material", "Gas Fire"},
                               {"scope", "1"}},
                              nullptr)
        .Apply(a, params);
    fxhost::SavePresetOf(path_, P(), a, params, false);

    const fxhost::Preset loaded = fxhost::LoadPresetFile(path_);
    EXPECT_EQ(loaded.pluginId, "QRV7");
    size_t kept = 0;
    for (const fxhost::ParamInfo& p : params) kept += fxhost::PresetKeeps(p) ? 1 : 0;
    EXPECT_EQ(loaded.values.size(), kept);
    const auto material =
        std::find_if(loaded.values.begin(), loaded.values.end(),
                     [](const fxhost::PresetValue& v) { return v.name == "Material"; });
    ASSERT_NE(material, loaded.values.end());
    EXPECT_TRUE(material->isText);
    EXPECT_EQ(material->text, "Gas Fire");

    fxhost::FrameRunner second = Runner();
    fxhost::Instance& b = second.PluginInstance();
    const std::vector<fxhost::ParamInfo> fresh = P().Parameters(b.Id());
    EXPECT_NE(b.GetParameter(0), a.GetParameter(0));  // the fresh instance starts elsewhere
    fxhost::LoadPresetInto(path_, P(), b, fresh, nullptr);
    for (const fxhost::ParamInfo& p : params) {
        if (!fxhost::PresetKeeps(p)) continue;
        EXPECT_EQ(b.GetParameter(p.index), a.GetParameter(p.index)) << p.name;
    }
}

}  // namespace
}  // namespace fxtest
