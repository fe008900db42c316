#include "settings.h"

#include <gtest/gtest.h>

namespace fxhost {
namespace {

ParamInfo Param(uint32_t index, const char* name, const char* display, uint32_t type,
                float min = 0.0f, float max = 1.0f) {
    ParamInfo p;
    p.index = index;
    p.name = name;
    p.displayName = display;
    p.type = type;
    p.min = min;
    p.max = max;
    return p;
}

// A table in the shape plugins give: names with underscores and display names with spaces, an
// option parameter, a text parameter, and two names that differ only in letter case.
std::vector<ParamInfo> Table() {
    std::vector<ParamInfo> t = {
        Param(0, "Grid", "Grid", ffgl::kParamStandard, 4, 80),
        Param(1, "Volume_3D", "Volume 3D", ffgl::kParamStandard),
        Param(2, "Material", "Material", ffgl::kParamOption, 0, 2),
        Param(3, "Caption", "Caption Text", ffgl::kParamText),
        Param(4, "Gain", "", ffgl::kParamStandard, 0, 4),
        Param(5, "GAIN", "", ffgl::kParamStandard, 0, 4),
        Param(6, "Invert", "Flip", ffgl::kParamBoolean),
        Param(7, "Steps", "", ffgl::kParamInteger, 1, 16),
    };
    t[2].options = {{"None", 0.0f}, {"Sand", 1.0f}, {"Gas Fire", 2.0f}};
    return t;
}

TEST(Settings, ParameterByNameOrDisplayNameInAnyCase) {
    const std::vector<ParamInfo> t = Table();
    const std::pair<const char*, uint32_t> found[] = {
        {"Grid", 0},      {"grid", 0},      {"GRID", 0},      {"Volume_3D", 1},
        {"Volume 3D", 1}, {"volume 3d", 1}, {"volume_3d", 1}, {"caption text", 3},
        {"Gain", 4},      {"GAIN", 5},      {"flip", 6},
    };
    for (const auto& [name, index] : found) {
        EXPECT_EQ(LookupParameter(t, name).index, index) << name;
    }
    // No exact match and two in other cases: which one is meant cannot be told.
    try {
        LookupParameter(t, "gain");
        ADD_FAILURE() << "took an ambiguous name";
    } catch (const UsageError& e) {
        EXPECT_NE(std::string(e.what()).find("several parameters: Gain GAIN"), std::string::npos)
            << e.what();
    }
    const std::pair<const char*, const char*> unknown[] = {
        {"Gird", "unknown parameter 'Gird'; did you mean 'Grid'?"},
        {"Volume3D", "did you mean 'Volume_3D'?"},
        {"Sparkle", "unknown parameter 'Sparkle'\n"},
        {"", "unknown parameter ''\n"},
    };
    for (const auto& [name, expected] : unknown) {
        try {
            LookupParameter(t, name);
            ADD_FAILURE() << "found " << name;
        } catch (const UsageError& e) {
            const std::string message = e.what();
            EXPECT_NE(message.find(expected), std::string::npos) << message;
            // Every name is listed, display names beside them.
            EXPECT_NE(message.find("Volume_3D (\"Volume 3D\")"), std::string::npos) << message;
        }
    }
}

// Values outside the range or the option list are sent as given, with a warning that names the
// range; values inside give none; unreadable values are usage errors.
TEST(Settings, ValuesOutsideTheRangeAreWarnedAbout) {
    const std::vector<ParamInfo> t = Table();
    struct Case {
        const char* name;
        const char* value;
        float sent;
        const char* warning;  // "" for none
    };
    const Case cases[] = {
        {"grid", "10", 10.0f, ""},
        {"Grid", "4", 4.0f, ""},
        {"Grid", "80", 80.0f, ""},
        {"Grid", "500", 500.0f, "Grid=500 is outside its range 4 .. 80"},
        {"Grid", "3.5", 3.5f, "outside its range 4 .. 80"},
        {"Grid", "-1e3", -1000.0f, "outside its range 4 .. 80"},
        {"Volume 3D", "1.01", 1.01f, "Volume_3D=1.01 is outside its range 0 .. 1"},
        {"Material", "Gas Fire", 2.0f, ""},
        {"Material", "1", 1.0f, ""},
        {"Material", "99", 99.0f, "Material=99 is not one of its 3 options (0 \"None\""},
        {"Material", "0.5", 0.5f, "not one of its 3 options"},
        {"Flip", "2", 2.0f, "Invert=2 is outside its range 0 .. 1"},
        {"steps", "16", 16.0f, ""},
        {"Steps", "2.5", 2.5f, "Steps=2.5 is not a whole number (its range is 1 .. 16"},
        {"Steps", "17", 17.0f, "Steps=17 is outside its range 1 .. 16"},
    };
    for (const Case& c : cases) {
        const ResolvedSetting s = ResolveSetting(t, c.name, c.value);
        EXPECT_FLOAT_EQ(s.value, c.sent) << c.name << "=" << c.value;
        if (*c.warning == '\0') {
            EXPECT_EQ(s.warning, "") << c.name << "=" << c.value;
        } else {
            EXPECT_NE(s.warning.find(c.warning), std::string::npos)
                << c.name << "=" << c.value << ": " << s.warning;
        }
    }
    for (const auto& [name, value] : std::vector<std::pair<const char*, const char*>>{
             {"Grid", "forty"}, {"Grid", ""}, {"Grid", "nan"}, {"Material", "gas"}}) {
        EXPECT_THROW(ResolveSetting(t, name, value), UsageError) << name << "=" << value;
    }
    // Text goes as it is, whatever it looks like.
    for (const char* text : {"hello", "3", "", "a=b"}) {
        const ResolvedSetting s = ResolveSetting(t, "caption text", text);
        EXPECT_EQ(s.param->index, 3u);
        EXPECT_EQ(s.text, text);
        EXPECT_EQ(s.warning, "");
    }
}

}  // namespace
}  // namespace fxhost
