// How `fxhost validate` folds findings: repeats of one fault are one kind whatever numbers they
// carry; different calls, names, checks and kinds of finding stay apart.
#include "validate/fold.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using fxhost::validate::FindingKind;

// Holds the check name and the flag fixed, so that two results can differ only through the
// message.
std::string Kind(const std::string& message) {
    return FindingKind("state", message, false);
}

// The pairs cover the forms a number can take: plain integers, a negative one with an exponent, a
// decimal fraction, hexadecimal, and sizes such as 1x1 against 16384x16. In the process frame
// pairs the call code 17 is the same on both sides, since a different code has to give a different
// kind.
TEST(FindingKind, RepeatsDifferingInNumbersAreOneKind) {
    const struct {
        const char* a;
        const char* b;
    } same[] = {
        {"texture unit 0: 0 -> 17 after process frame (17)",
         "texture unit 5: 19 -> 21 after process frame (17)"},
        {"active texture: 33984 -> 33986 after process frame (17) on an instance (1x1)",
         "active texture: 33990 -> 33991 after process frame (17) on an instance (16384x16)"},
        {"Gain set to 1e+30 reads back -6.3e66", "Gain set to 0.5 reads back 2"},
        {"unassigned code 24 answered 0x00000000 instead of failure",
         "unassigned code 1000 answered 0xFFFFFFFF instead of failure"},
        {"3 texture(s) made by the plugin still alive",
         "120 texture(s) made by the plugin still alive"},
        {"memory grew by 185 KiB over the last 60 frames",
         "memory grew by 7 KiB over the last 5 frames"},
    };
    for (const auto& c : same) EXPECT_EQ(Kind(c.a), Kind(c.b)) << c.a << "\n" << c.b;
}

// Each pair differs in one detail that must survive folding. "nan" against 2 shows that a value
// which is not a number is not treated as one.
TEST(FindingKind, DifferentFaultsStayApart) {
    const struct {
        const char* a;
        const char* b;
    } apart[] = {
        // The call code names the call.
        {"GL_INVALID_ENUM left pending after process frame (17)",
         "GL_INVALID_ENUM left pending after set parameter (8)"},
        // Digits inside a name are part of it.
        {"output format GL_RGBA32F", "output format GL_RGBA16F"},
        {"texture unit 0: 0 -> 17", "sampler of unit 0: 0 -> 17"},
        {"Gain set to nan reads back 1", "Gain set to 2 reads back 1"},
        {"Gain set to 2 reads back 1", "Mode set to 2 reads back 1"},
    };
    for (const auto& c : apart) EXPECT_NE(Kind(c.a), Kind(c.b)) << c.a << "\n" << c.b;

    // The message stays the same here while first the check name and then the flag changes, so
    // each of them must count towards the kind by itself.
    const std::string m = "blend: 0 -> 1 after process frame (17)";
    EXPECT_NE(FindingKind("state", m, false), FindingKind("gl-error", m, false));
    EXPECT_NE(FindingKind("state", m, false), FindingKind("state", m, true));
}

}  // namespace
