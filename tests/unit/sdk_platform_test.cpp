// The POSIX platform layer: environment, the Documents folder, files and clocks.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/platform.h"

namespace {

namespace fs = std::filesystem;
using fx::platform::detail::DocumentsFromUserDirs;

// Checks the platform layer against real files, clocks and environment variables.
// DocumentsFromUserDirs only parses text, so its rules are tested from a table without touching
// the disk; DocumentsFolder adds finding the file through the environment and a fallback below the
// home folder. Tests that write files work in a temporary folder that the fixture creates before
// and removes after each of them. Environment variables belong to the whole process, so a test
// sets or clears the ones it is about to read.
TEST(SdkPlatform, DocumentsFolderFromXdgUserDirsText) {
    struct Case {
        const char* label;
        const char* text;
        const char* expected;
    };
    const Case cases[] = {
        {"home relative", "XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n", "/home/vj/Documents"},
        {"absolute", "XDG_DOCUMENTS_DIR=\"/data/docs/\"\n", "/data/docs"},
        {"comments and others",
         "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
         "  XDG_DOCUMENTS_DIR = \"$HOME/Dokumente\"\r\n",
         "/home/vj/Dokumente"},
        {"escaped quote", "XDG_DOCUMENTS_DIR=\"$HOME/My \\\"Docs\\\"\"\n", "/home/vj/My \"Docs\""},
        {"last assignment wins", "XDG_DOCUMENTS_DIR=\"$HOME/a\"\nXDG_DOCUMENTS_DIR=\"$HOME/b\"\n",
         "/home/vj/b"},
        {"disabled (points at home)", "XDG_DOCUMENTS_DIR=\"$HOME/\"\n", ""},
        {"commented out", "#XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n", ""},
        {"other variable", "XDG_DOCUMENTS_DIRX=\"/x\"\n", ""},
        {"$HOME prefix of another name", "XDG_DOCUMENTS_DIR=\"$HOMEDIR/x\"\n", ""},
        {"relative path", "XDG_DOCUMENTS_DIR=\"Documents\"\n", ""},
        {"empty file", "", ""},
    };
    for (const Case& c : cases) {
        // The home folder is passed with a trailing slash, yet "$HOME/Documents" must give
        // "/home/vj/Documents" with a single one. An empty result means that the text holds no
        // usable setting.
        EXPECT_EQ(DocumentsFromUserDirs(c.text, "/home/vj/"), c.expected) << c.label;
    }
}

class SdkPlatformFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        // The seed and the fixture's address vary the name. TearDown deletes the whole tree, so a
        // name that comes up again starts out empty.
        root_ =
            fs::temp_directory_path() /
            ("sdk_platform_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             "_" + std::to_string(reinterpret_cast<uintptr_t>(this)));
        fs::create_directories(root_);
    }
    void TearDown() override { fs::remove_all(root_); }
    fs::path root_;
};

TEST_F(SdkPlatformFiles, DocumentsFolderReadsUserDirsUnderTheConfigHome) {
    const fs::path config = root_ / "config";
    fs::create_directories(config);
    // The temporary stream closes at the end of this statement, so the text is on disk before
    // DocumentsFolder reads it.
    std::ofstream(config / "user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"$HOME/Papiere\"\n";
    ::setenv("HOME", root_.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    // The variables change between the three calls in this test, so DocumentsFolder must look them
    // up on each call; a remembered answer would fail the later checks.
    EXPECT_EQ(fx::platform::DocumentsFolder(), (root_ / "Papiere").string());
    // Without a usable user-dirs file: $HOME/Documents.
    ::setenv("XDG_CONFIG_HOME", (root_ / "nowhere").c_str(), 1);
    EXPECT_EQ(fx::platform::DocumentsFolder(), (root_ / "Documents").string());
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("HOME");
    // Without a home folder there is nothing to build a path from, and the result is empty instead
    // of a relative path.
    EXPECT_EQ(fx::platform::DocumentsFolder(), "");
}

TEST_F(SdkPlatformFiles, EnvironmentDistinguishesEmptyFromAbsent) {
    ::unsetenv("FX_SDK_TEST_VAR");
    EXPECT_FALSE(fx::platform::GetEnv("FX_SDK_TEST_VAR").has_value());
    ::setenv("FX_SDK_TEST_VAR", "", 1);
    // Must stop the test on failure, because the next line dereferences the optional.
    ASSERT_TRUE(fx::platform::GetEnv("FX_SDK_TEST_VAR").has_value());
    EXPECT_EQ(*fx::platform::GetEnv("FX_SDK_TEST_VAR"), "");
    ::setenv("FX_SDK_TEST_VAR", "on", 1);
    EXPECT_EQ(fx::platform::GetEnv("FX_SDK_TEST_VAR"), "on");
    ::unsetenv("FX_SDK_TEST_VAR");
    EXPECT_FALSE(fx::platform::GetEnv(nullptr).has_value());
}

TEST_F(SdkPlatformFiles, AppendOpenKeepsEarlierLinesAndFileExistsSeesTheResult) {
    const std::string path = (root_ / "perf.log").string();
    EXPECT_FALSE(fx::platform::FileExists(path));
    for (const char* line : {"first\n", "second\n"}) {
        // Opened anew for each line: a mode that truncates would leave only "second".
        std::FILE* f = fx::platform::OpenForAppend(path);
        ASSERT_NE(f, nullptr);
        std::fputs(line, f);
        std::fclose(f);
    }
    EXPECT_TRUE(fx::platform::FileExists(path));
    std::ifstream in(path);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(all, "first\nsecond\n");
    // A missing parent folder is not created; the caller gets null and has to check for it.
    EXPECT_EQ(fx::platform::OpenForAppend((root_ / "missing" / "x.log").string()), nullptr);
    EXPECT_FALSE(fx::platform::FileExists(""));
}

TEST(SdkPlatform, ClocksAdvanceAndLocalTimeConverts) {
    const int64_t m0 = fx::platform::MonotonicNanoseconds();
    const int64_t s0 = fx::platform::SystemClockNanoseconds();
    // Two readings in quick succession may be equal, so a strict comparison could fail on a coarse
    // clock.
    EXPECT_GE(fx::platform::MonotonicNanoseconds(), m0);
    EXPECT_GT(s0, int64_t{1'600'000'000} * 1'000'000'000);  // after 2020: nanoseconds since 1970
    std::tm tm{};
    ASSERT_TRUE(fx::platform::LocalTime(static_cast<std::time_t>(s0 / 1'000'000'000), tm));
    // tm_year counts from 1900, so 120 stands for 2020.
    EXPECT_GE(tm.tm_year, 120);
    EXPECT_EQ(fx::platform::kPathSeparator, '/');
}

}  // namespace
