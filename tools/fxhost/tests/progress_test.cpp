/*
 * Checks progress reporting both as a pure line formatter and as an object writing to a stream.
 * The stream tests pass made-up elapsed times, so no test waits, and capture the output in a
 * temporary file that is read back once reporting has finished.
 */
#include "progress.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace fxhost {
namespace {

TEST(Progress, LineShowsRateElapsedAndRemaining) {
    EXPECT_EQ(ProgressLine("", 30, 120, 10.0),
              "frame 30/120  3.0 fps  elapsed 0:10  remaining 0:30");
    EXPECT_EQ(ProgressLine("bench 640x360", 0, 50, 0.0),
              "bench 640x360 frame 0/50  0.0 fps  elapsed 0:00  remaining --");
    // Half a second rounds up to 0:01; the 9999 frames left at 2 fps take 4999.5 s, shown as 5000
    // s, or 1:23:20.
    EXPECT_EQ(ProgressLine("", 1, 10000, 0.5),
              "frame 1/10000  2.0 fps  elapsed 0:01  remaining 1:23:20");
    EXPECT_EQ(ProgressLine("", 120, 120, 61.0),
              "frame 120/120  2.0 fps  elapsed 1:01  remaining 0:00");
}

// Closes the stream after reading, which also deletes a tmpfile, so call it once, after the last
// write.
std::string Written(std::FILE* f) {
    std::string text;
    std::rewind(f);
    char buf[512];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
    std::fclose(f);
    return text;
}

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    // Stepping by one character would count overlapping matches too; the single-character searches
    // here cannot overlap.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Not a terminal: one line per interval and a last one, never a carriage return.
TEST(Progress, LogModeWritesALineEveryInterval) {
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    Progress p(f, Progress::Mode::Log, "", 1000, 5.0);
    for (int k = 1; k <= 1000; ++k) p.Update(k, k / 50.0);  // 20 s in all
    p.Finish(20.0);
    const std::string text = Written(f);
    EXPECT_EQ(Count(text, "\n"), 5u) << text;  // at 5, 10, 15, 20 s, and the end
    EXPECT_EQ(Count(text, "\r"), 0u);
    // Frame 250 falls at 250 / 50 = 5.0 s, exactly when the first interval ends.
    EXPECT_NE(text.find("frame 250/1000"), std::string::npos) << text;
    EXPECT_NE(text.rfind("frame 1000/1000  50.0 fps  elapsed 0:20  remaining 0:00\n"),
              std::string::npos)
        << text;
}

// A terminal: the line is redrawn in place, at most ten times a second, ended once.
TEST(Progress, TerminalModeRewritesOneLine) {
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    Progress p(f, Progress::Mode::Terminal, "", 100);
    for (int k = 1; k <= 100; ++k) p.Update(k, k / 100.0);  // 1 s in all
    p.Finish(1.0);
    // A repeated Finish must not add a second newline.
    p.Finish(1.0);
    const std::string text = Written(f);
    EXPECT_EQ(Count(text, "\n"), 1u) << text;
    EXPECT_GE(Count(text, "\r"), 10u);
    EXPECT_LE(Count(text, "\r"), 12u);
    EXPECT_EQ(text.substr(text.size() - 1), "\n");
}

TEST(Progress, QuietWritesNothing) {
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    Progress p(f, Progress::Mode::Quiet, "", 10);
    // Updates 10 s apart leave throttling no reason to hold output back, so the silence comes from
    // the mode.
    for (int k = 1; k <= 10; ++k) p.Update(k, k * 10.0);
    p.Finish(100.0);
    EXPECT_EQ(Written(f), "");
    EXPECT_EQ(Progress::ModeFor(stderr, true), Progress::Mode::Quiet);
}

}  // namespace
}  // namespace fxhost
