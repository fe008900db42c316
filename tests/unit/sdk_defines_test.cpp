// Compile-time switches as define lines: each kind of value as GLSL reads it, a switch set
// twice, equality as the program-variant cache keys on it, and the placement behind a text's
// version line.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "sdk/ffglex/defines.h"

namespace {

using ffglex::Defines;

TEST(Defines, EachKindOfValueOnALineOfItsOwnInTheOrderSet) {
    Defines d;
    d.Flag("FX_A").Switch("FX_ON", true).Switch("FX_OFF", false).Set("FX_N", -12);
    d.FlagIf(false, "FX_SKIPPED").FlagIf(true, "FX_TAKEN");
    EXPECT_EQ(d.Text(),
              "#define FX_A\n#define FX_ON 1\n#define FX_OFF 0\n#define FX_N -12\n"
              "#define FX_TAKEN\n");
    EXPECT_EQ(d.Find("FX_SKIPPED"), nullptr);
    ASSERT_NE(d.Find("FX_A"), nullptr);
    EXPECT_EQ(*d.Find("FX_A"), "");
    EXPECT_TRUE(Defines().Empty());
    EXPECT_EQ(Defines().Text(), "");
}

TEST(Defines, AFloatReadsBackAsExactlyTheSameValueAndAsAFloatLiteral) {
    for (const float value : {0.0015f * 0.98f, 1.0f, 0.1f, -0.5f, 1e-30f, 3.0e10f, 0.0f,
                              4.0f / 3.0f, std::numeric_limits<float>::denorm_min()}) {
        const std::string text = *Defines().Set("FX_X", value).Find("FX_X");
        SCOPED_TRACE(text);
        EXPECT_EQ(std::strtof(text.c_str(), nullptr), value);
        // A bare "1" would be an int in GLSL.
        EXPECT_NE(text.find_first_of(".e"), std::string::npos);
    }
    // GLSL has no literal for these: the switch is left out.
    for (const float value :
         {std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()}) {
        EXPECT_TRUE(Defines().Set("FX_X", value).Empty()) << value;
    }
}

TEST(Defines, ASwitchSetAgainKeepsItsPlaceAndTakesTheNewValue) {
    Defines d;
    d.Set("FX_A", 1).Flag("FX_B").Set("FX_A", 2);
    EXPECT_EQ(d.Text(), "#define FX_A 2\n#define FX_B\n");
    EXPECT_EQ(d, Defines().Set("FX_A", 2).Flag("FX_B"));
}

TEST(Defines, EqualOnlyForTheSameSwitchesValuesAndOrder) {
    const Defines base = Defines().Switch("FX_A", true).Set("FX_B", 3);
    EXPECT_EQ(base, Defines().Switch("FX_A", true).Set("FX_B", 3));
    EXPECT_NE(base, Defines().Switch("FX_A", false).Set("FX_B", 3));
    EXPECT_NE(base, Defines().Set("FX_B", 3).Switch("FX_A", true));
    EXPECT_NE(base, Defines().Switch("FX_A", true));
    // A flag is not the switch set to 1: #if and #ifdef read them differently.
    EXPECT_NE(Defines().Flag("FX_A"), Defines().Switch("FX_A", true));
}

TEST(WithDefines, SwitchesGoRightBehindTheVersionLineAndLinesKeepTheirNumbers) {
    const Defines two = Defines().Flag("FX_A").Set("FX_B", 7);
    struct Case {
        const char* text;
        const char* expected;
    };
    const Case cases[] = {
        {"#version 410 core\nvoid main() {}\n",
         "#version 410 core\n#define FX_A\n#define FX_B 7\n#line 2\nvoid main() {}\n"},
        // A text of one line without a break still gets its switches on lines of their own.
        {"#version 410 core", "#version 410 core\n#define FX_A\n#define FX_B 7\n#line 2\n"},
        {"", "#define FX_A\n#define FX_B 7\n#line 2\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(ffglex::WithDefines(c.text, two), c.expected) << c.text;
    // No switches: the text as it is, without a line marker.
    EXPECT_EQ(ffglex::WithDefines("#version 410 core\nx\n", Defines()), "#version 410 core\nx\n");
}

}  // namespace
