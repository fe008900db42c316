// The text transformations of program assembly, case by case.
#include <gtest/gtest.h>

#include <string>

#include "assembly.h"
#include "sdk/ffglqs/program_text.h"

namespace {

// Serves all three parameterised suites below, each row being text in and text out. The pointers
// are only borrowed, so they must refer to strings that outlive the test run, as literals do. A
// row whose two strings are equal asserts that the transformation leaves that text alone.
struct TextCase {
    const char* input;
    const char* expected;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of TextCase. Without it a failing row would be described by the raw bytes of its two pointers
// instead of its input text.
void PrintTo(const TextCase& c, std::ostream* os) {
    *os << '"' << c.input << '"';
}

class BuiltinRenaming : public ::testing::TestWithParam<TextCase> {};

TEST_P(BuiltinRenaming, RenamesExactlyTheCalls) {
    EXPECT_EQ(fx::RenameBuiltins(GetParam().input), GetParam().expected);
}

// The rows pin both ends of a match. In "log2(log(x))" the name log must not match inside log2,
// because a '2' follows it, while the inner call is still reached and renamed. In "sqrtsqrt(x)"
// the first half is followed by a letter and the second preceded by one, so neither changes.
INSTANTIATE_TEST_SUITE_P(
    Cases, BuiltinRenaming,
    ::testing::Values(
        // Every guarded built-in, and the blank or tab before the parenthesis kept in place.
        TextCase{"a = sqrt(x);", "a = fxSqrt(x);"}, TextCase{"atan (y, x)", "fxAtan (y, x)"},
        TextCase{"atan\t(y)", "fxAtan\t(y)"},
        TextCase{"smoothstep(0.0, 1.0, t) + normalize(v) + pow(a, b)",
                 "fxSmoothstep(0.0, 1.0, t) + fxNormalize(v) + fxPow(a, b)"},
        TextCase{"log2(x) * log(y)", "fxLog2(x) * fxLog(y)"},
        // At the start and at the end of the block.
        TextCase{"pow(a,b)", "fxPow(a,b)"}, TextCase{"x = sqrt", "x = sqrt"},
        TextCase{"x = sqrt  ", "x = sqrt  "},
        // A line break between name and parenthesis: not a call for the renaming.
        TextCase{"atan\n(y, x)", "atan\n(y, x)"}, TextCase{"sqrt \r\n(x)", "sqrt \r\n(x)"},
        // Preceded by '_', '.', a letter or a digit: never renamed.
        TextCase{"fx_pow(a, b)", "fx_pow(a, b)"}, TextCase{"v.log(x)", "v.log(x)"},
        TextCase{"mysqrt(x)", "mysqrt(x)"}, TextCase{"inversesqrt(x)", "inversesqrt(x)"},
        TextCase{"my_log(x) 2pow(y)", "my_log(x) 2pow(y)"},
        // Followed by anything but '(': not a call.
        TextCase{"float sqrtv = sqrt2(x); powder(y);", "float sqrtv = sqrt2(x); powder(y);"},
        // Other punctuation before the name is a boundary.
        TextCase{"(sqrt(x))+pow(a,b)*-log(c)", "(fxSqrt(x))+fxPow(a,b)*-fxLog(c)"},
        // Renamed names never match again, and already guarded calls stay as they are.
        TextCase{"fxLog2(x) fxLog(x) fxPow(a, b) fxSqrt(x) fxAtan(y, x) fxNormalize(v) "
                 "fxSmoothstep(a, b, x)",
                 "fxLog2(x) fxLog(x) fxPow(a, b) fxSqrt(x) fxAtan(y, x) fxNormalize(v) "
                 "fxSmoothstep(a, b, x)"},
        TextCase{"log2(log(x))", "fxLog2(fxLog(x))"},
        TextCase{"sqrtsqrt(x) sqrt(sqrt(x))", "sqrtsqrt(x) fxSqrt(fxSqrt(x))"}, TextCase{"", ""}));

TEST(RenameCall, ResumesAfterTheInsertedNameAndLeavesOtherTextAlone) {
    // A replacement that contains the name must not be renamed again.
    EXPECT_EQ(fx::RenameCall("f(x) f (y) f", "f", "ff"), "ff(x) ff (y) f");
    // An empty name can be found at every position of a text, so it has to mean that there is
    // nothing to rename.
    EXPECT_EQ(fx::RenameCall("ab(x)", "", "zz"), "ab(x)");
}

class MainRename : public ::testing::TestWithParam<TextCase> {};

// The search wants the exact spelling with one blank and empty parentheses, and it works on plain
// text: a mention in a comment counts as the first occurrence and uses up the single replacement,
// leaving a later definition as it was.
TEST_P(MainRename, OnlyTheFirstExactMainIsRenamed) {
    EXPECT_EQ(fx::RenameFirstMain(GetParam().input, "void fxMainQor()"), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, MainRename,
                         ::testing::Values(TextCase{"void main() {}", "void fxMainQor() {}"},
                                           TextCase{"void main() {} void main() {}",
                                                    "void fxMainQor() {} void main() {}"},
                                           TextCase{"// void main()\nvoid main() {}",
                                                    "// void fxMainQor()\nvoid main() {}"},
                                           TextCase{"void main( ) {}", "void main( ) {}"},
                                           TextCase{"void main(void) {}", "void main(void) {}"},
                                           TextCase{"void  main() {}", "void  main() {}"},
                                           TextCase{"", ""}));

// A plain TEST can share its name with the fixture class because the parameterised tests are
// registered under the prefixed suite name Cases/MainRename.
TEST(MainRename, UsesTheGivenReplacement) {
    EXPECT_EQ(fx::RenameFirstMain("x void main() y", "void fxUnusedMainQor()"),
              "x void fxUnusedMainQor() y");
}

class CoordinateRedirect : public ::testing::TestWithParam<TextCase> {};

TEST_P(CoordinateRedirect, ReplacesEveryOccurrenceWithoutWordTest) {
    EXPECT_EQ(fx::RedirectInputCoordinate(GetParam().input), GetParam().expected);
}

// Unlike the built-in renaming, neighbouring letters do not protect a match: "hi_uvx" splits into
// h, i_uv and x and becomes "hfxUVx". "i_u_uv" stays because those four characters never stand
// side by side in it.
INSTANTIATE_TEST_SUITE_P(
    Cases, CoordinateRedirect,
    ::testing::Values(TextCase{"vec2 uv = i_uv / maxUV;", "vec2 uv = fxUV / maxUV;"},
                      TextCase{"hi_uvx", "hfxUVx"}, TextCase{"i_uvi_uv", "fxUVfxUV"},
                      TextCase{"i_u_uv i_uv", "i_u_uv fxUV"}, TextCase{"i_u", "i_u"},
                      TextCase{"", ""}));

TEST(ProgramDefines, EveryConfiguredSwitchAsOneOrZero) {
    const char* names[] = {"FX_GENERIC_INERTIA", "FX_MAKE_3D", "FX_MOTION_REVEAL", "FX_BRAND"};
    for (const fx::ProgramFlags flags :
         {fx::ProgramFlags{true, false, true, false}, fx::ProgramFlags{false, true, false, true}}) {
        const bool values[] = {flags.genericInertia, flags.make3D, flags.motionReveal,
                               flags.brandEnabled};
        const ffglex::Defines defines = fx::ProgramDefines(flags);
        for (size_t k = 0; k < std::size(names); ++k) {
            const std::string* value = defines.Find(names[k]);
            ASSERT_NE(value, nullptr) << names[k];
            EXPECT_EQ(*value, values[k] ? "1" : "0") << names[k];
        }
    }
}

}  // namespace
