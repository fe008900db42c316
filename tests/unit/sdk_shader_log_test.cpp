// The compile-failure report: the exact prefix hosts and users look for, the program's name,
// and every message of the GL log pointed at the file of its source-string number.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "sdk/ffglex/shader.h"

namespace {

// Feeds compiler logs in the styles of several GL drivers to FormatShaderLog and compares the
// complete text that comes back. The position of a name in this table is the source-string number
// it replaces, so reordering the entries changes the expected texts. The first test gives a
// program name and the full table; the second leaves out one or the other, or leaves a slot empty.
constexpr std::string_view kFiles[] = {"program head", "shaders/library/common.glsl",
                                       "effects/test/broken.glsl"};

TEST(ShaderLog, PrefixThenProgramThenMessagesInTheirFiles) {
    struct Case {
        const char* what;
        std::string_view log;
        std::string_view expected;  // after the prefix and the program line
    };
    const Case cases[] = {
        {"Mesa", "2:7(12): error: `nope' undeclared\n",
         "effects/test/broken.glsl:7(12): error: `nope' undeclared\n"},
        {"NVIDIA", "1(40) : error C1008: undefined variable \"nope\"\n",
         "shaders/library/common.glsl(40) : error C1008: undefined variable \"nope\"\n"},
        {"AMD", "ERROR: 2:3: 'nope' : undeclared identifier\nERROR: 1 compilation errors.\n",
         "ERROR: effects/test/broken.glsl:3: 'nope' : undeclared identifier\n"
         "ERROR: 1 compilation errors.\n"},
        {"several messages, one line break added",
         "0:2(1): error: a\n1:5(3): warning: b\n2:9(2): error: c",
         "program head:2(1): error: a\nshaders/library/common.glsl:5(3): warning: b\n"
         "effects/test/broken.glsl:9(2): error: c\n"},
        {"lines of marked pieces say the piece, whatever the source number",
         "0:200003(37): error: `nope' undeclared\n2:200004(1): error: x\n0:3(1): error: y\n",
         "effects/test/broken.glsl:3(37): error: `nope' undeclared\n"
         "effects/test/broken.glsl:4(1): error: x\nprogram head:3(1): error: y\n"},
        {"a number without a file, and text that only looks like one, stay",
         "7:1(1): error: x\n12 errors\n3: not a place\n",
         "7:1(1): error: x\n12 errors\n3: not a place\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string text =
            ffglex::FormatShaderLog("Fragment Shader error: ", "main", c.log, kFiles);
        EXPECT_EQ(text, "Fragment Shader error: main:\n" + std::string(c.expected));
    }
}

TEST(ShaderLog, WithoutNameOrFilesTheLogFollowsThePrefixUnchanged) {
    // With no name there is no separate program line, so the log starts right after the prefix;
    // with no table the source number stays.
    EXPECT_EQ(ffglex::FormatShaderLog("Vertex Shader error: ", "", "0:1(1): error: x"),
              "Vertex Shader error: 0:1(1): error: x\n");
    EXPECT_EQ(ffglex::FormatShaderLog("Shader link error: ", "blit", ""),
              "Shader link error: blit:\n");
    // An empty slot of the table names nothing.
    constexpr std::string_view partial[] = {"", "b.glsl"};
    // Slot 0 is empty, so "0:4(1)" is left alone, while slot 1 turns "1:4(1)" into "b.glsl:4(1)".
    EXPECT_EQ(
        ffglex::FormatShaderLog("Fragment Shader error: ", "", "0:4(1): e\n1:4(1): e\n", partial),
        "Fragment Shader error: 0:4(1): e\nb.glsl:4(1): e\n");
}

}  // namespace
