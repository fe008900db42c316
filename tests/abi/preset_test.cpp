// Presets on the built plugin: every value an instance holds is saved, and a fresh instance
// given the file holds the same values, read back through code 9.
#include "preset.h"

#include <unistd.h>

#include <filesystem>

#include "abi_common.h"
#include "settings.h"

namespace fxtest {
namespace {

// The process id in the file name keeps test processes running side by side from overwriting each
// other's preset.
class PresetTest : public MeshglobusTest {
  protected:
    // The error_code overload reports a failed removal in ec instead of throwing, so the base
    // class's teardown still runs. The ec itself is ignored on purpose: a test that stopped before
    // saving has no file to remove.
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove(path_, ec);
        MeshglobusTest::TearDown();
    }
    const std::string path_ = (std::filesystem::temp_directory_path() /
                               ("fx_preset_" + std::to_string(getpid()) + ".json"))
                                  .string();
};

// Sets values on one instance, saves them, checks the parsed file on its own, then loads the file
// into a second instance and compares the two through GetParameter.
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
    // The expected size comes from the same predicate that decides below which parameters are
    // compared, so a new parameter needs no change here.
    for (const fxhost::ParamInfo& p : params) kept += fxhost::PresetKeeps(p) ? 1 : 0;
    EXPECT_EQ(loaded.values.size(), kept);
    const auto material =
        std::find_if(loaded.values.begin(), loaded.values.end(),
                     [](const fxhost::PresetValue& v) { return v.name == "Material"; });
    // This has to be an ASSERT, because the next lines dereference the iterator.
    ASSERT_NE(material, loaded.values.end());
    EXPECT_TRUE(material->isText);
    EXPECT_EQ(material->text, "Gas Fire");

    fxhost::FrameRunner second = Runner();
    fxhost::Instance& b = second.PluginInstance();
    const std::vector<fxhost::ParamInfo> fresh = P().Parameters(b.Id());
    // Without this difference the comparison below could pass even if loading did nothing.
    EXPECT_NE(b.GetParameter(0), a.GetParameter(0));  // the fresh instance starts elsewhere
    fxhost::LoadPresetInto(path_, P(), b, fresh, nullptr);
    // The indices come from the first instance's list and are used on both, which holds because
    // both instances belong to the same plugin.
    for (const fxhost::ParamInfo& p : params) {
        if (!fxhost::PresetKeeps(p)) continue;
        EXPECT_EQ(b.GetParameter(p.index), a.GetParameter(p.index)) << p.name;
    }
}

// Text goes into the file as text and comes back to the letter, whatever it looks like: a
// number, quotes, a line break, non-ASCII.
class TextPresetTest : public fxtest::PluginTest {
  protected:
    TextPresetTest() : PluginTest(FX_TEXT_PRESET_PATH) {}
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove(path_, ec);
        PluginTest::TearDown();
    }
    fxhost::FrameRunner Runner() {
        fxhost::RunnerOptions o;
        o.width = 8;
        o.height = 8;
        return fxhost::FrameRunner(P(), o);
    }
    // Reads parameter 0, "Caption", as a raw pointer and copies the text at once. A null pointer
    // becomes "<null>", so a comparison fails with a readable message instead of building a string
    // from null.
    std::string Caption(const fxhost::Instance& instance) const {
        const ffgl::FFMixed r = P().Call(ffgl::kGetParameter, ffgl::MixedUInt(0), instance.Id());
        return r.PointerValue == nullptr ? "<null>" : static_cast<const char*>(r.PointerValue);
    }
    const std::string path_ = (std::filesystem::temp_directory_path() /
                               ("fx_text_preset_" + std::to_string(getpid()) + ".json"))
                                  .string();
};

TEST_F(TextPresetTest, TextComesBackToTheLetter) {
    for (const std::string text : {"3", "say \"hi\"\\ \n\tnext line", "\xc3\xa9t\xc3\xa9", ""}) {
        SCOPED_TRACE(text);
        fxhost::FrameRunner first = Runner();
        fxhost::Instance& a = first.PluginInstance();
        const std::vector<fxhost::ParamInfo> params = P().Parameters(a.Id());
        fxhost::ParameterSettings({{"caption", text}, {"Level", "0.25"}}, nullptr).Apply(a, params);
        ASSERT_EQ(Caption(a), text);
        std::error_code ec;
        // The loop saves to one path four times, so the previous pass's file goes first.
        std::filesystem::remove(path_, ec);
        fxhost::SavePresetOf(path_, P(), a, params, false);
        const fxhost::Preset saved = fxhost::LoadPresetFile(path_);
        // One value for each of the plugin's two parameters, "Caption" first.
        ASSERT_EQ(saved.values.size(), 2u);
        EXPECT_TRUE(saved.values[0].isText);
        EXPECT_EQ(saved.values[0].text, text);

        fxhost::FrameRunner second = Runner();
        fxhost::Instance& b = second.PluginInstance();
        // The plugin's default shows that the text found after loading came from the file.
        EXPECT_EQ(Caption(b), "hi");
        fxhost::LoadPresetInto(path_, P(), b, params, nullptr);
        EXPECT_EQ(Caption(b), text);
        // 0.25 is exact in binary, so plain equality is enough.
        EXPECT_EQ(b.GetParameter(1), 0.25f);
    }
}

}  // namespace
}  // namespace fxtest
