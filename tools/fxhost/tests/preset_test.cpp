/*
 * Checks presets along their whole path: formatted to text, parsed back, turned into settings for
 * one plugin, and saved to and loaded from disk. The first three tests work in memory, with Table
 * and Record standing in for a loaded plugin. The file test runs in a temporary folder owned by
 * the PresetFiles fixture. Refusals are expected as HostError, and where the reason matters the
 * test also looks for a fragment of the message, since a bad input could be refused for the wrong
 * cause.
 */
#include "preset.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace fxhost {
namespace {

namespace fs = std::filesystem;

// Gives one parameter of each of seven types, so that the kinds a preset may hold and those it may
// not are both at hand. Each index equals the position in the vector.
std::vector<ParamInfo> Table() {
    auto param = [](uint32_t index, const char* name, uint32_t type) {
        ParamInfo p;
        p.index = index;
        p.name = name;
        p.type = type;
        return p;
    };
    std::vector<ParamInfo> t = {
        param(0, "Grid", ffgl::kParamStandard),   param(1, "Material", ffgl::kParamOption),
        param(2, "Caption", ffgl::kParamText),    param(3, "Flash", ffgl::kParamEvent),
        param(4, "Spectrum", ffgl::kParamBuffer), param(5, "Movie", ffgl::kParamFile),
        param(6, "Tint", ffgl::kParamHue)};
    // The value of "Gas Fire" is 7 while its position is 1, so the two cannot be mistaken for each
    // other.
    t[1].options = {{"None", 0.0f}, {"Gas Fire", 7.0f}};
    return t;
}

// The default id is the one the presets in ValuesMustFitThePlugin carry; passing another makes a
// plugin they do not belong to.
PluginRecord Record(const char* id = "QRV7") {
    PluginRecord r;
    r.id = id;
    r.name = "Qori Meshglobus";
    return r;
}

// What is written comes back the same, however odd the text: quotes, backslashes, line
// breaks, control characters, non-ASCII; and numbers to the last bit of a float.
TEST(Preset, WrittenAndReadBackUnchanged) {
    Preset p;
    // Four characters once compiled: Q, a quote, a backslash and 7, so the id needs escaping as
    // much as the values do.
    p.pluginId = "Q\"\\7";
    p.pluginName = "Meshglobus \xc3\xa9t\xc3\xa9";
    // One third has no finite decimal form, so it comes back equal only if enough digits are
    // written; nine significant ones are enough for any float.
    const float third = 1.0f / 3.0f;
    // Parsing is given no parameter table, so names such as "Tiny" and "Empty" need not belong to
    // a plugin.
    p.values = {{"Grid", false, "", 40.0},
                {"Material", true, "Gas Fire", 0.0},
                {"Caption", true, "say \"hi\"\\\n\ttab\x01\x7f end", 0.0},
                {"Tint", false, "", static_cast<double>(third)},
                {"Tiny", false, "", -1.5e-30},
                {"Empty", true, "", 0.0}};
    const Preset back = ParsePreset(FormatPreset(p), "t.json");
    EXPECT_EQ(back.pluginId, p.pluginId);
    EXPECT_EQ(back.pluginName, p.pluginName);
    // Fatal on purpose: the loop indexes back.values by the size of p.values and would run past
    // the end of a shorter result.
    ASSERT_EQ(back.values.size(), p.values.size());
    for (size_t i = 0; i < p.values.size(); ++i) {
        EXPECT_EQ(back.values[i].name, p.values[i].name);
        EXPECT_EQ(back.values[i].isText, p.values[i].isText) << p.values[i].name;
        EXPECT_EQ(back.values[i].text, p.values[i].text) << p.values[i].name;
        // Compared as floats because that is the precision promised: the double -1.5e-30 may
        // change in its last digits as long as it rounds to the same float.
        EXPECT_EQ(static_cast<float>(back.values[i].number), static_cast<float>(p.values[i].number))
            << p.values[i].name;
    }
    Preset none;
    none.pluginId = "ABCD";
    EXPECT_TRUE(ParsePreset(FormatPreset(none), "t.json").values.empty());
    // Escapes a person may write by hand, surrogate pairs included.
    const Preset hand = ParsePreset(
        R"({"fxhost preset":1,"plugin":"QRV7","parameters":{"Caption":"\u00e9\ud83d\ude00\/"}})",
        "h.json");
    EXPECT_EQ(hand.values.at(0).text, "\xc3\xa9\xf0\x9f\x98\x80/");
}

// Anything that is not exactly a preset is refused, with the place and what was wrong.
TEST(Preset, MalformedDocumentsAreRefusedWithTheirPlace) {
    // A valid beginning that ends after a comma, so that the fault of each case built on it lies
    // in what is appended.
    const std::string head = R"({"fxhost preset": 1, "plugin": "QRV7", )";
    const std::pair<std::string, const char*> cases[] = {
        {"", "1:1: expected '{'"},
        {"[]", "expected '{'"},
        {head + R"("parameters": {"Grid": 4})", "expected ',' or '}'"},
        {head + R"("parameters": {"Grid": 4}} x)", "text after the preset's closing '}'"},
        {head + R"("parameters": {"Grid": 4}}{})", "text after"},
        {head + R"("parameters": {"Grid": 4, "Grid": 5}})", "\"Grid\" appears twice"},
        {head + R"("parameters": {}, "parameters": {}})", "\"parameters\" appears twice"},
        {head + R"("parameters": {"Grid": [4]}})", "expected a number or a string"},
        {head + R"("parameters": {"Grid": {"x": 1}}})", "expected a number or a string"},
        {head + R"("parameters": {"Grid": true}})", "expected a number or a string"},
        {head + R"("parameters": {"Grid": null}})", "expected a number or a string"},
        {head + R"("parameters": {"Grid": 04}})", "leading zero"},
        {head + R"("parameters": {"Grid": 4.}})", "digits after the decimal point"},
        {head + R"("parameters": {"Grid": .5}})", "expected a number"},
        {head + R"("parameters": {"Grid": 1e}})", "digits in the exponent"},
        {head + R"("parameters": {"Grid": 1e999}})", "out of range"},
        {head + R"("parameters": {"Grid": NaN}})", "expected a number"},
        {head + R"("parameters": {"Grid": +4}})", "expected a number"},
        {head + R"("parameters": {"Grid": 4,}})", "expected a string"},
        {head + R"("parameters": {Grid: 4}})", "expected a string"},
        {head + R"("parameters": {'Grid': 4}})", "expected a string"},
        {head + "\"parameters\": {\"Caption\": \"a\nb\"}}", "control character"},
        {head + R"("parameters": {"Caption": "\x41"}})", "unknown escape '\\x'"},
        {head + R"("parameters": {"Caption": "\u12"}})", "four hex digits"},
        {head + R"("parameters": {"Caption": "\ud83d"}})", "high surrogate"},
        {head + R"("parameters": {"Caption": "\ude00"}})", "lone low surrogate"},
        {head + R"("parameters": {"Caption": "open)", "unterminated string"},
        {head + R"("parameters": {"Grid": 4}, "command": "rm -rf ~"})", "unknown key \"command\""},
        {head + R"("parameters": {"Grid": 4}, "path": "/etc"})", "unknown key \"path\""},
        {R"({"plugin": "QRV7", "parameters": {}})", "no \"fxhost preset\" version"},
        {R"({"fxhost preset": 2, "plugin": "QRV7", "parameters": {}})", "preset version 2"},
        {R"({"fxhost preset": "1", "plugin": "QRV7", "parameters": {}})", "expected a number"},
        {R"({"fxhost preset": 1, "parameters": {}})", "no \"plugin\" id"},
        {R"({"fxhost preset": 1, "plugin": 7, "parameters": {}})", "expected a string"},
        {R"({"fxhost preset": 1, "plugin": "QRV7"})", "no \"parameters\""},
        {"{\n  \"fxhost preset\": 1,\n  \"plugin\": \"QRV7\",\n  oops", "4:3: expected a string"},
        {std::string(1 << 20, ' ') + "{}", "larger than 1 MiB"},
    };
    for (const auto& [text, expected] : cases) {
        try {
            ParsePreset(text, "look.json");
            // Reached only if nothing was thrown. It records a failure without leaving the loop,
            // so the other cases still run, and the cut to 200 characters keeps the 1 MiB text out
            // of the log.
            ADD_FAILURE() << "accepted: " << text.substr(0, 200);
        } catch (const HostError& e) {
            const std::string message = e.what();
            // Searching backwards from position 0 can match only at the start, so this demands the
            // message begin with the given file name.
            EXPECT_EQ(message.rfind("preset look.json", 0), 0u) << message;
            EXPECT_NE(message.find(expected), std::string::npos) << text.substr(0, 200) << "\n"
                                                                 << message;
        }
    }
}

// A preset holds values for this plugin's parameters, each of its kind; event, buffer and file
// parameters are not for presets (a preset never names a file).
TEST(Preset, ValuesMustFitThePlugin) {
    const std::vector<ParamInfo> t = Table();
    Preset p;
    p.pluginId = "QRV7";
    // Built directly rather than parsed, so "Material" may appear twice here and cover both a
    // label and a number.
    p.values = {{"Grid", false, "", 0.1},
                {"Material", true, "Gas Fire", 0.0},
                {"Material", false, "", 99.0},  // a number that is no option: --set warns
                {"Caption", true, "3", 0.0},
                {"Tint", false, "", 0.25}};
    const std::vector<ParamSetting> s = PresetSettings(p, Record(), t, "p.json");
    // Settings carry text, in the order of the preset. Numbers come out in short form, 99.0 as
    // "99" and 0.1 as "0.1".
    const std::vector<ParamSetting> expected = {{"Grid", "0.1"},
                                                {"Material", "Gas Fire"},
                                                {"Material", "99"},
                                                {"Caption", "3"},
                                                {"Tint", "0.25"}};
    EXPECT_EQ(s, expected);

    // Names and labels must match in letter case too, so "grid" and "gas fire" are refused. 1e39
    // is a fine double but lies above the largest float, about 3.4e38.
    const std::pair<PresetValue, const char*> refused[] = {
        {{"grid", false, "", 4.0}, "no parameter \"grid\""},
        {{"Sparkle", false, "", 4.0}, "no parameter \"Sparkle\""},
        {{"Flash", false, "", 1.0}, "\"Flash\" is a event parameter, which presets do not hold"},
        {{"Spectrum", false, "", 1.0}, "presets do not hold"},
        {{"Movie", true, "/etc/passwd", 0.0}, "\"Movie\" is a file parameter"},
        {{"Caption", false, "", 3.0}, "\"Caption\" needs a text value"},
        {{"Grid", true, "forty", 0.0}, "\"Grid\" needs a number, got \"forty\""},
        {{"Material", true, "gas fire", 0.0}, "a number or one of its option labels"},
        {{"Grid", false, "", 1e39}, "out of range of a float"},
    };
    for (const auto& [value, expected] : refused) {
        Preset bad;
        bad.pluginId = "QRV7";
        // One value to a preset, so the refusal can come from nothing else.
        bad.values = {value};
        try {
            PresetSettings(bad, Record(), t, "p.json");
            ADD_FAILURE() << "accepted " << value.name;
        } catch (const HostError& e) {
            EXPECT_NE(std::string(e.what()).find(expected), std::string::npos) << e.what();
        }
    }
    // The same preset was accepted above, so only the differing plugin id can cause this refusal.
    try {
        PresetSettings(p, Record("ABCD"), t, "p.json");
        ADD_FAILURE() << "took another plugin's preset";
    } catch (const HostError& e) {
        EXPECT_NE(std::string(e.what()).find("made for the plugin \"QRV7\""), std::string::npos)
            << e.what();
    }
}

// Holds a folder for the length of one test. The process id in its name keeps test programs
// running at the same time out of each other's files.
class PresetFiles : public ::testing::Test {
  protected:
    PresetFiles()
        : dir_(fs::temp_directory_path() / ("fxhost_preset_" + std::to_string(getpid()))) {
        fs::create_directories(dir_);
    }
    ~PresetFiles() override { fs::remove_all(dir_); }
    std::string Path(const char* name) const { return (dir_ / name).string(); }
    // Binary mode keeps the bytes exact for comparison. A file that cannot be opened reads as an
    // empty string.
    static std::string Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    fs::path dir_;
};

// Saving never replaces a file unasked and never leaves a half file behind.
TEST_F(PresetFiles, SaveAndLoad) {
    Preset p;
    p.pluginId = "QRV7";
    p.values = {{"Grid", false, "", 40.0}};
    const std::string path = Path("look.json");
    SavePresetFile(path, p, false);
    EXPECT_EQ(LoadPresetFile(path).values.at(0).number, 40.0);
    EXPECT_FALSE(fs::exists(path + ".part"));

    const std::string before = Read(path);
    // Changed before the refused save so that a wrongful overwrite would show: with 40 still in
    // place the bytes would be equal either way.
    p.values[0].number = 8.0;
    EXPECT_THROW(SavePresetFile(path, p, false), HostError);
    EXPECT_EQ(Read(path), before);
    SavePresetFile(path, p, true);
    EXPECT_EQ(LoadPresetFile(path).values.at(0).number, 8.0);

    // Overwriting is allowed here, so the refusal is due to the absent folder, and the save must
    // not create it. Two lines on, the target is an existing folder.
    EXPECT_THROW(SavePresetFile(Path("missing/dir/x.json"), p, true), HostError);
    EXPECT_FALSE(fs::exists(Path("missing")));
    EXPECT_THROW(SavePresetFile(dir_.string(), p, true), HostError);

    for (const char* bad : {"none.json", ""}) {
        EXPECT_THROW(LoadPresetFile(Path(bad)), HostError) << bad;  // "" is the folder
    }
    // The unnamed stream closes at the end of this statement, so all 1048577 bytes, one over the
    // limit, are written before the load.
    std::ofstream(Path("big.json")) << std::string((1 << 20) + 1, ' ');
    try {
        LoadPresetFile(Path("big.json"));
        ADD_FAILURE() << "read a file over 1 MiB";
    } catch (const HostError& e) {
        // Blank text would be refused by the parser as well, so only the message proves that the
        // size limit was what stopped it.
        EXPECT_NE(std::string(e.what()).find("larger than 1 MiB"), std::string::npos) << e.what();
    }
}

}  // namespace
}  // namespace fxhost
