// The output rules' pieces that the end-to-end table (output_rules_test.sh) cannot reach alone:
// which names count as numbered frames, what the removal after a failed run takes and what it
// leaves, and how tool messages fold.
#include "output_files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "image.h"
#include "plugin.h"
#include "run_guard.h"

namespace fxhost {
namespace {
namespace fs = std::filesystem;

fs::path TempDir(const std::string& name) {
    fs::path dir =
        fs::temp_directory_path() / ("fxhost_outputs_" + std::to_string(getpid()) + "_" + name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

void Touch(const fs::path& p, const std::string& text = "x") {
    std::ofstream(p) << text;
}

TEST(FrameFileName, OnlyFxhostsNumberedFramesCount) {
    EXPECT_EQ(FrameFileName(1), "frame_0001.png");
    EXPECT_EQ(FrameFileName(123456), "frame_123456.png");
    const struct {
        const char* name;
        bool frame;
    } cases[] = {
        {"frame_0001.png", true},  {"frame_12345.png", true},    {"frame_1.png", true},
        {"frame_.png", false},     {"frame_0001.PNG", false},    {"frame_0001.png.part", false},
        {"frame_00a1.png", false}, {"my_frame_0001.png", false}, {"frame_0001png", false},
        {"notes.txt", false},      {"frame_-001.png", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsFrameFileName(c.name), c.frame) << c.name;
}

// A failed run takes what it noted and nothing else: a folder it made stays when a user put a
// file into it meanwhile, a folder that was there stays, frames past the count stay.
TEST(MadeOutputs, RemovalTakesOnlyWhatTheRunMade) {
    const fs::path dir = TempDir("removal");
    fs::create_directories(dir / "made/inner");
    fs::create_directories(dir / "busy");
    Touch(dir / "busy/users_file.txt");
    Touch(dir / "made/inner/clip.mp4.part");
    Touch(dir / "kept.txt");
    for (int n = 1; n <= 3; ++n) Touch(dir / "made/inner" / FrameFileName(n));
    Touch(dir / "made/inner" / FrameFileName(4));  // past the count: not this run's
    NoteMadeFolder((dir / "made").string());
    NoteMadeFolder((dir / "made/inner").string());
    NoteMadeFolder((dir / "busy").string());
    NoteMadeFile((dir / "made/inner/clip.mp4.part").string());
    NoteFramesFolder((dir / "made/inner").string());
    SetFramesWritten(3);
    RemoveMadeOutputs();
    EXPECT_FALSE(fs::exists(dir / "made/inner/clip.mp4.part"));
    for (int n = 1; n <= 3; ++n) EXPECT_FALSE(fs::exists(dir / "made/inner" / FrameFileName(n)));
    EXPECT_TRUE(fs::exists(dir / "made/inner" / FrameFileName(4)));
    EXPECT_TRUE(fs::exists(dir / "made/inner"));  // not empty: it stays
    EXPECT_TRUE(fs::exists(dir / "busy/users_file.txt"));
    EXPECT_TRUE(fs::exists(dir / "kept.txt"));
    // Removal happens once: a second call finds nothing noted.
    Touch(dir / "made/inner/clip.mp4.part");
    RemoveMadeOutputs();
    EXPECT_TRUE(fs::exists(dir / "made/inner/clip.mp4.part"));
    fs::remove_all(dir);
}

TEST(MadeOutputs, ASuccessfulRunKeepsEverything) {
    const fs::path dir = TempDir("kept");
    OutputRequest request;
    request.frames = (dir / "a/b/frames").string();
    request.files = {(dir / "c/sheet.png").string()};
    PrepareOutputs(request);
    ASSERT_TRUE(fs::is_directory(dir / "a/b/frames"));
    ASSERT_TRUE(fs::is_directory(dir / "c"));
    EXPECT_TRUE(fs::is_empty(dir / "a/b/frames"));  // the write check left nothing
    KeepMadeOutputs();
    RemoveMadeOutputs();
    EXPECT_TRUE(fs::is_directory(dir / "a/b/frames"));
    EXPECT_TRUE(fs::is_directory(dir / "c"));
    // Refused before anything is made: the second output is inside the input.
    request.frames = (dir / "x/frames").string();
    request.inputs = {(dir / "c").string()};
    EXPECT_THROW(PrepareOutputs(request), HostError);
    RemoveMadeOutputs();
    EXPECT_FALSE(fs::exists(dir / "x"));
    fs::remove_all(dir);
}

TEST(FoldMessages, RepeatsFoldByKindInFirstOrder) {
    const std::string text =
        "[mov @ 0x55d1] stream 0, offset 0x7694: partial file\n"
        "Error while decoding stream #0:0: Invalid data\n"
        "[mov @ 0x55d1] stream 0, offset 0x7d37: partial file\n"
        "\n"
        "[mov @ 0x55d1] stream 0, offset 0x83cb: partial file\r\n"
        "Error while decoding stream #0:0: Invalid data\n"
        "last line without end";
    EXPECT_EQ(FoldMessages(text),
              "  [mov @ 0x55d1] stream 0, offset 0x7694: partial file  (3 like this)\n"
              "  Error while decoding stream #0:0: Invalid data  (2 like this)\n"
              "  last line without end\n");
    EXPECT_EQ(FoldMessages(""), "");
    EXPECT_EQ(FoldMessages("a\nb\nc\nb\nd\n", 2),
              "  a\n  b  (2 like this)\n"
              "  ... and 2 more lines of 2 other kinds\n");
}

}  // namespace
}  // namespace fxhost
