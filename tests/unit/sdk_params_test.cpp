// Parameter value rules, display text and names, and the Meshglobus parameter table.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "effects/meshglobus/IMAG_Meshglobus.h"
#include "sdk/ffglqs/params.h"

namespace {

using ffglqs::ParamOption;
using ffglqs::ParamRange;

// Pins down how parameters store, describe and name their values, starting with single objects and
// ending with whole effects. Options replace values that select no label, while ranges keep
// whatever the host sends, so code that reads a range cannot rely on its limits. The effect tests
// then cover the order in which hosts see the parameters, the lookup by name, and the uniform
// declarations generated from the same table.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// The integer part must be a valid index, but the fraction is kept: 1.999 selects label 1 and
// stays 1.999, while 2.0 names no label and becomes 0. -0.5 is refused even though truncation
// would give 0. NaN, the infinities and 3e9 do not fit an int, and converting them is undefined in
// C++, so the check must come before any such cast.
TEST(SdkParams, OptionStoresOnlyValuesWhoseIntegerPartIsAnOption) {
    struct Case {
        float set;
        float stored;
    };
    // Two options, as "Motion_Mode" has.
    const Case cases[] = {
        {0.0f, 0.0f},  {1.0f, 1.0f}, {1.5f, 1.5f}, {1.999f, 1.999f}, {2.0f, 0.0f}, {-1.0f, 0.0f},
        {-0.5f, 0.0f}, {kNaN, 0.0f}, {kInf, 0.0f}, {-kInf, 0.0f},    {3e9f, 0.0f}, {0.25f, 0.25f},
    };
    auto option = ParamOption::Create("Motion_Mode", {"No Motion", "Motion"});
    for (const Case& c : cases) {
        // 0.75 is itself an accepted value, so reading 0 after a refused one proves that the
        // option is reset and does not keep its old value.
        option->SetValue(0.75f);  // something that must be overwritten
        option->SetValue(c.set);
        EXPECT_EQ(option->GetValue(), c.stored) << "set " << c.set;
    }
}

TEST(SdkParams, RangeStoresHostValuesUnchanged) {
    auto grid = ParamRange::Create("Grid", 24.0f, {4.0f, 80.0f});
    // 100 and -3 lie outside 4 to 80 and still come back unchanged: the limits describe the
    // parameter to the host and do not clamp it.
    for (float v : {100.0f, -3.0f, 4.0f, 80.0f, 0.0f, 1e30f}) {
        grid->SetValue(v);
        EXPECT_EQ(grid->GetValue(), v);
    }
    EXPECT_EQ(grid->GetDefault(), 24.0f);
    EXPECT_EQ(grid->GetMin(), 4.0f);
    EXPECT_EQ(grid->GetMax(), 80.0f);
    EXPECT_EQ(grid->GetType(), ffgl::kParamStandard);
}

TEST(SdkParams, OptionDescribesItsLabelsAndValues) {
    // The last argument is the index of the default label and also sets the initial value. The
    // maximum is the last index, so four labels give 3.
    auto scope = ParamOption::Create("Render_Scale", {"Auto", "Full", "75%", "50%"}, 2);
    EXPECT_EQ(scope->GetType(), ffgl::kParamOption);
    EXPECT_EQ(scope->GetDefault(), 2.0f);
    EXPECT_EQ(scope->GetValue(), 2.0f);
    EXPECT_EQ(scope->GetMin(), 0.0f);
    EXPECT_EQ(scope->GetMax(), 3.0f);
    ASSERT_EQ(scope->GetNumElements(), 4u);
    EXPECT_EQ(*scope->GetElementName(2), "75%");
    EXPECT_EQ(scope->GetElementValue(3), 3.0f);
    EXPECT_EQ(scope->GetElementName(4), nullptr);
    // A default that names no option falls back to the first.
    EXPECT_EQ(ParamOption::Create("X", {"a", "b"}, 7)->GetValue(), 0.0f);
}

TEST(SdkParams, DisplayTextIsPrintfFloatCutTo16Characters) {
    struct Case {
        float value;
        const char* text;
    };
    // The last row shows two effects at once: the nearest float to -123456789 is -123456792, and
    // its 17 characters lose the final zero.
    const Case cases[] = {
        {0.7f, "0.700000"},
        {24.0f, "24.000000"},
        {-1.0f, "-1.000000"},
        {1e20f, "1000000020040877"},  // "100000002004087734272.000000" cut at 16
        {-123456789.0f, "-123456792.00000"},
    };
    for (const Case& c : cases) {
        // Sixteen characters and the terminator.
        char text[17];
        // The array holds no zero beforehand, so the terminator has to come from
        // FormatDisplayText.
        std::memset(text, 'x', sizeof text);
        ffglqs::FormatDisplayText(c.value, text);
        EXPECT_STREQ(text, c.text);
    }
}

TEST(SdkParams, DisplayNameChangesAreSilentUnlessAsked) {
    auto p = ParamRange::Create("Volume_3D", 0.0f, {0.0f, 1.0f});
    EXPECT_EQ(p->GetDisplayName(), "Volume_3D");
    p->SetDisplayName("Volume 3D");
    EXPECT_EQ(p->GetDisplayName(), "Volume 3D");
    // The name must not follow the display name: it is the key for lookups and the uniform's
    // identifier in the shader, where a space as in "Volume 3D" would not be valid.
    EXPECT_EQ(p->GetName(), "Volume_3D");
    EXPECT_FALSE(p->HasPendingEvent());
    p->SetDisplayName("Depth", true);
    EXPECT_TRUE(p->HasPendingEvent());
}

struct ExpectedParam {
    const char* name;
    const char* displayName;
    float min, max, defaultValue;
};

TEST(SdkParams, MeshglobusEffectParametersInHostOrder) {
    const ExpectedParam expected[] = {
        {"Grid", "Grid", 4.0f, 80.0f, 24.0f}, {"Bulge", "Bulge", 0.0f, 1.0f, 0.7f},
        {"Line", "Line", 0.0f, 1.0f, 0.4f},   {"Image", "Image", 0.0f, 1.0f, 0.25f},
        {"Spin", "Spin", 0.0f, 2.0f, 0.2f},   {"Volume_3D", "Volume 3D", 0.0f, 1.0f, 0.0f},
        {"Mix", "Mix", 0.0f, 1.0f, 1.0f},
    };
    IMAG_Meshglobus effect;
    // Stops the test here if the table is too short, because the loop dereferences the parameter
    // at each expected index. Further parameters after these are allowed.
    ASSERT_GE(effect.GetNumParams(), std::size(expected));
    for (uint32_t i = 0; i < std::size(expected); ++i) {
        const ffglqs::Param* p = effect.GetParam(i);
        const ExpectedParam& e = expected[i];
        EXPECT_EQ(p->GetName(), e.name) << i;
        EXPECT_EQ(p->GetDisplayName(), e.displayName) << i;
        EXPECT_EQ(p->GetType(), ffgl::kParamStandard) << i;
        EXPECT_EQ(p->GetMin(), e.min) << i;
        EXPECT_EQ(p->GetMax(), e.max) << i;
        EXPECT_EQ(p->GetDefault(), e.defaultValue) << i;
        EXPECT_EQ(p->GetValue(), e.defaultValue) << i;
    }
}

// A minimal effect with a duplicated name, to pin the lookup rules.
class LookupEffect : public ffglqs::Effect {
  public:
    // The two "Motion" entries have different defaults, 0.1 and 0.3, so the value returned by a
    // lookup tells which of them was found.
    LookupEffect() {
        AddParam(ParamRange::Create("Motion", 0.1f, {0.0f, 1.0f}));
        AddParam(ParamRange::Create("Motion_Sens", 0.2f, {0.0f, 1.0f}));
        AddParam(ParamRange::Create("Motion", 0.3f, {0.0f, 1.0f}));
        SetFragmentShader("void main() { fragColor = vec4(Motion); }\n");
    }
};

TEST(SdkParams, FindByExactNameTakesTheFirstMatchAndReportsAbsence) {
    LookupEffect effect;
    EXPECT_EQ(effect.GetParamValue("Motion"), 0.1f);
    EXPECT_EQ(effect.GetParamValue("Motion_Sens"), 0.2f);
    // Near misses in case, length and trailing space: a match on a prefix or one that ignores case
    // would find something here.
    for (const char* absent : {"motion", "Motio", "Motion ", "Motion_Sens2", ""}) {
        EXPECT_FALSE(effect.GetParamValue(absent).has_value()) << '"' << absent << '"';
        EXPECT_EQ(effect.GetParam(std::string_view(absent)), nullptr);
    }
    // Changes the second "Motion", which is reachable by index only. The lookup by name still
    // returns the first one's 0.1.
    effect.GetParam(2)->SetValue(0.9f);
    EXPECT_EQ(effect.GetParamValue("Motion"), 0.1f);
}

TEST(SdkParams, FragmentSourceIsHeaderThenOneDeclarationPerParameterThenText) {
    LookupEffect effect;
    const std::string expected = std::string(ffglqs::Effect::kFragmentHeader) +
                                 "uniform float Motion;\n"
                                 "uniform float Motion_Sens;\n"
                                 "uniform float Motion;\n"
                                 "BODY";
    // The body is the argument passed here, not the text given to SetFragmentShader. Both "Motion"
    // entries get their own line, in table order.
    EXPECT_EQ(effect.BuildFragmentSource("BODY"), expected);
    EXPECT_EQ(std::string(ffglqs::Effect::kFragmentHeader),
              "#version 410 core\nout vec4 fragColor;\nuniform vec2 resolution;\n"
              "uniform float time;\nuniform float deltaTime;\nuniform int frame;\n"
              "uniform float bpm;\nuniform float phase;\nin vec2 i_uv;\n"
              "uniform sampler2D inputTexture;\n");
}

}  // namespace
