// Diagnostics on real headless GL contexts: the pass timers' queries (one set per context) and
// the performance log's timestamp ring, switch and file, with a hand-driven clock and private
// temporary folders.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "../unit/diagnostics_support.h"
#include "framework/diagnostics/frame_diagnostics.h"
#include "framework/diagnostics/pass_timers.h"
#include "framework/diagnostics/perf_log.h"
#include "gl_fixture.h"
#include "sdk/ffglex/fbo.h"
#include "sdk/gl/fx_gl.h"

namespace {

using namespace fx::diagnostics;
using diagtest::FakePerfSystem;
using diagtest::ReadLines;
using diagtest::TempTree;
using diagtest::Touch;
namespace fs = std::filesystem;

std::string Contents(std::FILE* f) {
    std::fflush(f);
    std::rewind(f);
    std::string out;
    for (int c; (c = std::fgetc(f)) != EOF;) out.push_back(static_cast<char>(c));
    return out;
}

using DiagnosticsGL = sdktest::GLTest;

// ---- Pass timers -------------------------------------------------------------------------------

constexpr int kMainSlot = static_cast<int>(fx::gpu::Pass::kMain);

// One frame through every pass's slot; the "main" slot clears a small target a few times so
// that it has GPU work to measure.
void TimedFrame(PassTimers& timers, ffglex::FFGLFBO& target) {
    for (int slot = 0; slot < kPassSlotCount; ++slot) {
        timers.Start(slot);
        if (slot == kMainSlot) {
            glBindFramebuffer(GL_FRAMEBUFFER, target.GetGLID());
            for (int i = 0; i < 4; ++i) {
                glClearColor(0.1f * i, 0.2f, 0.3f, 1.0f);
                glClear(GL_COLOR_BUFFER_BIT);
            }
            glBindFramebuffer(GL_FRAMEBUFFER, 0);
        }
    }
    timers.Report();
}

// Every pass's name in table order, each with its value.
std::regex EveryPassLine() {
    std::string pattern = "passes ms:";
    for (const std::string_view name : kPassSlotNames)
        pattern += " " + std::string(name) + " (\\d+\\.\\d{3})";
    return std::regex(pattern + "\n");
}
const std::regex kPassLine = EveryPassLine();

TEST_F(DiagnosticsGL, PassTimersPrintOneLineOnTheThirtiethFrame) {
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    ffglex::FFGLFBO target;
    ASSERT_TRUE(target.Create(16, 16, GL_RGBA8));
    PassTimers timers(true, out);
    for (int frame = 1; frame <= 29; ++frame) TimedFrame(timers, target);
    EXPECT_EQ(Contents(out), "") << "nothing before the 30th frame";
    EXPECT_GE(timers.Sums().SumMs(kMainSlot), 0.0);

    TimedFrame(timers, target);
    const std::string text = Contents(out);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(text, m, kPassLine)) << text;
    for (size_t i = 1; i < m.size(); ++i) EXPECT_GE(std::stod(m[i].str()), 0.0);
    for (int k = 0; k < kPassSlotCount; ++k) EXPECT_EQ(timers.Sums().SumMs(k), 0.0);
    EXPECT_EQ(timers.ContextCount(), 1u);
    EXPECT_EQ(glGetError(), GL_NO_ERROR);
    target.Release();
    std::fclose(out);
}

// A pass started again while it runs goes on running; one started again after other passes in
// the same frame has its first time added and its query begun anew (never begun while active or
// read while running: either would be a GL error). Each pass is in the line once.
TEST_F(DiagnosticsGL, PassTimersAddUpAPassStartedAgainInTheFrame) {
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    PassTimers timers(true, out);
    const int state = static_cast<int>(fx::gpu::Pass::kState);
    for (int frame = 0; frame < 30; ++frame) {
        timers.Start(state);
        timers.Start(state);
        timers.Start(kMainSlot);
        timers.Start(state);
        timers.Start(kMainSlot);
        timers.Report();
        ASSERT_EQ(glGetError(), GL_NO_ERROR) << "frame " << frame;
    }
    EXPECT_TRUE(std::regex_match(Contents(out),
                                 std::regex("passes ms: state \\d+\\.\\d{3} main \\d+\\.\\d{3}\n")))
        << Contents(out);
    std::fclose(out);
}

TEST_F(DiagnosticsGL, PassTimersSwitchedOffTouchNothing) {
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    ffglex::FFGLFBO target;
    ASSERT_TRUE(target.Create(16, 16, GL_RGBA8));
    PassTimers timers(false, out);
    for (int frame = 0; frame < 30; ++frame) TimedFrame(timers, target);
    EXPECT_EQ(Contents(out), "");
    EXPECT_EQ(timers.ContextCount(), 0u) << "queries made while off";
    target.Release();
    std::fclose(out);
}

// Hosts that run layers in separate GL contexts: each context times with its own queries,
// while the 30-frame count and the printed line stay process-wide.
TEST_F(DiagnosticsGL, PassTimersKeepQueriesPerContext) {
    fxhost::GLContext second;
    std::string error;
    ASSERT_TRUE(second.Create(error)) << error;
    ASSERT_NE(context_.Handle(), second.Handle());

    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    PassTimers timers(true, out);
    fxhost::GLContext* contexts[] = {&context_, &second};
    ffglex::FFGLFBO targets[2];
    for (int c = 0; c < 2; ++c) {
        ASSERT_TRUE(contexts[c]->MakeCurrent());
        ASSERT_TRUE(targets[c].Create(16, 16, GL_RGBA8));
    }
    for (int frame = 0; frame < 30; ++frame) {
        const int c = frame % 2;
        ASSERT_TRUE(contexts[c]->MakeCurrent());
        TimedFrame(timers, targets[c]);
        ASSERT_EQ(glGetError(), GL_NO_ERROR) << "frame " << frame << " in context " << c;
        if (frame < 29) {
            EXPECT_EQ(Contents(out), "") << "frame " << frame;
        }
    }
    EXPECT_EQ(timers.ContextCount(), 2u);
    EXPECT_TRUE(std::regex_match(Contents(out), kPassLine)) << Contents(out);
    for (int c = 0; c < 2; ++c) {
        ASSERT_TRUE(contexts[c]->MakeCurrent());
        targets[c].Release();
    }
    ASSERT_TRUE(context_.MakeCurrent());
    std::fclose(out);
}

// A host that destroys a context and makes a new one may get the same handle back; the new
// context knows none of the old query names. Deleting every query name of the context models
// that: the timers must notice and make a new set instead of using names it does not know.
TEST_F(DiagnosticsGL, PassTimersMakeNewQueriesWhenTheContextNoLongerKnowsThem) {
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    ffglex::FFGLFBO target;
    ASSERT_TRUE(target.Create(16, 16, GL_RGBA8));
    PassTimers timers(true, out);
    for (int frame = 0; frame < 3; ++frame) TimedFrame(timers, target);
    std::vector<GLuint> everyName(256);
    for (size_t i = 0; i < everyName.size(); ++i) everyName[i] = static_cast<GLuint>(i + 1);
    glDeleteQueries(static_cast<GLsizei>(everyName.size()), everyName.data());
    ASSERT_EQ(glGetError(), GL_NO_ERROR);
    for (int frame = 3; frame < 30; ++frame) {
        TimedFrame(timers, target);
        ASSERT_EQ(glGetError(), GL_NO_ERROR) << "frame " << frame;
    }
    EXPECT_TRUE(std::regex_match(Contents(out), kPassLine)) << Contents(out);
    EXPECT_EQ(timers.ContextCount(), 1u);
    target.Release();
    std::fclose(out);
}

// ---- Performance log ---------------------------------------------------------------------------

constexpr double kStart = 100.0;

struct PerfRig {
    FakePerfSystem system;
    PerfSwitch perfSwitch{system};
    PerfLog log{perfSwitch};

    // One frame: sampled at `sampleAt`, finished at `endAt` (seconds), host 1920 x 1080 at 0.75.
    void Frame(double sampleAt, double endAt) {
        system.now = sampleAt;
        log.Sample();
        system.now = endAt;
        log.LogStep(1920, 1080, 0.75, "Qori Meshglobus");
    }
    // Frames every `step` seconds over [from, to), each taking 2 ms of CPU time.
    void Frames(double from, double to, double step) {
        for (int i = 0; from + i * step < to; ++i) Frame(from + i * step, from + i * step + 0.002);
    }
};

std::vector<std::string> LogLines(const std::string& folder) {
    return ReadLines(folder + "perf.log");
}

const std::regex kPerfLine(
    "\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}  Qori Meshglobus    1920x1080  scale  75%  "
    "( *[0-9.]+) fps  gpu ( *-?[0-9.]+) ms \\(max ( *[0-9.]+)\\)  cpu ( *[0-9.]+) ms \\(max "
    "( *[0-9.]+)\\)");

TEST_F(DiagnosticsGL, PerfLogGoesToTheSwitchFolder) {
    struct Case {
        const char* label;
        bool perfVariable;
        std::vector<bool> markers;  // per candidate
        std::vector<bool> exists;   // per candidate folder
        int logFolder;              // candidate that gets the line; -1: none
    };
    const Case cases[] = {
        {"marker in the second only", false, {false, true, false}, {true, true, true}, 1},
        {"markers in the first and second", false, {true, true, false}, {true, true, true}, 0},
        {"FX_PERF, no marker", true, {false, false, false}, {true, true, true}, 0},
        {"FX_PERF, first folder missing", true, {false, false, false}, {false, true, true}, -1},
        {"nothing", false, {false, false, false}, {true, true, true}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempTree tree;
        PerfRig rig;
        rig.system.perfVariable = c.perfVariable;
        for (size_t i = 0; i < c.markers.size(); ++i) {
            rig.system.candidates.push_back(tree.Folder("c" + std::to_string(i), c.exists[i]));
            if (c.markers[i]) Touch(rig.system.candidates.back() + "perf_on");
        }
        rig.Frames(kStart, kStart + 5.05, 0.1);
        for (size_t i = 0; i < c.markers.size(); ++i) {
            const std::string& folder = rig.system.candidates[i];
            EXPECT_EQ(fs::exists(folder), static_cast<bool>(c.exists[i])) << "folder " << i;
            EXPECT_EQ(LogLines(folder).size(), static_cast<int>(i) == c.logFolder ? 1u : 0u)
                << "folder " << i;
        }
        EXPECT_EQ(rig.log.On(), c.logFolder >= 0 || c.perfVariable);
        EXPECT_EQ(glGetError(), GL_NO_ERROR);
        rig.log.Release();
    }
}

TEST_F(DiagnosticsGL, PerfLogSixtyFramesPerSecondWithGpuTimes) {
    TempTree tree;
    PerfRig rig;
    rig.system.candidates = {tree.Folder("docs")};
    Touch(rig.system.candidates[0] + "perf_on");
    // 300 frames in exactly 5.0 s: frame i sampled at i/60 and finished at (i + 1)/60.
    for (int i = 0; i < 300; ++i) {
        rig.Frame(kStart + i / 60.0, kStart + (i + 1) / 60.0);
        glFinish();  // as a host's swap would: every pair becomes available by the next frame
    }
    const auto lines = LogLines(rig.system.candidates[0]);
    ASSERT_EQ(lines.size(), 1u);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[0], m, kPerfLine)) << lines[0];
    EXPECT_EQ(m[1].str(), " 60.0");
    EXPECT_GE(std::stod(m[2].str()), 0.0) << "timestamp pairs were read";
    EXPECT_GE(std::stod(m[3].str()), std::stod(m[2].str()));
    EXPECT_EQ(m[4].str(), "16.67");
    EXPECT_EQ(m[5].str(), "16.67");
    // The new window starts empty.
    EXPECT_EQ(rig.log.Window().frames, 0);
    EXPECT_EQ(rig.log.Window().start, kStart + 5.0);
    rig.log.Release();
}

TEST_F(DiagnosticsGL, PerfLogWithoutAnAvailablePairShowsMinusOne) {
    TempTree tree;
    PerfRig rig;
    rig.system.candidates = {tree.Folder("docs")};
    Touch(rig.system.candidates[0] + "perf_on");
    // One frame that lasts the whole window: its pair is read no earlier than the next frame.
    rig.Frame(kStart, kStart + 5.0);
    const auto lines = LogLines(rig.system.candidates[0]);
    ASSERT_EQ(lines.size(), 1u);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[0], m, kPerfLine)) << lines[0];
    EXPECT_EQ(m[1].str(), "  0.2");
    EXPECT_EQ(m[2].str(), " -1.00");
    EXPECT_EQ(m[4].str(), "5000.00");
    rig.log.Release();
}

TEST_F(DiagnosticsGL, PerfLogFollowsTheMarkerFile) {
    TempTree tree;
    PerfRig rig;
    rig.system.candidates = {tree.Folder("docs")};
    const std::string marker = rig.system.candidates[0] + "perf_on";
    Touch(marker);
    rig.Frames(kStart, kStart + 5.5, 0.1);
    ASSERT_EQ(LogLines(rig.system.candidates[0]).size(), 1u);

    // Deleted: off within 3 s (plus one frame step), and no line after that.
    fs::remove(marker);
    const double deleted = kStart + 5.5;
    rig.Frames(deleted, deleted + 3.1, 0.1);
    EXPECT_FALSE(rig.log.On());
    rig.Frames(deleted + 3.1, deleted + 15.0, 0.1);
    EXPECT_EQ(LogLines(rig.system.candidates[0]).size(), 1u);

    // Re-created: on within 3 s with a fresh window; its first line 5 s after that.
    Touch(marker);
    const double created = deleted + 15.0;
    double t = created;
    for (; !rig.log.On(); t += 0.1) {
        ASSERT_LT(t, created + 3.1) << "not switched on within 3 s";
        rig.Frame(t, t + 0.002);
    }
    const double windowStart = rig.log.Window().start;
    EXPECT_NEAR(windowStart, t - 0.1, 1e-9);
    rig.Frames(t, windowStart + 4.95, 0.1);
    EXPECT_EQ(LogLines(rig.system.candidates[0]).size(), 1u) << "a line before 5 s";
    rig.Frame(windowStart + 4.999, windowStart + 5.0);
    EXPECT_EQ(LogLines(rig.system.candidates[0]).size(), 2u);
    rig.log.Release();
}

TEST_F(DiagnosticsGL, ReleaseDeletesTheTimestampQueriesAndTheNextFrameMakesThemAgain) {
    TempTree tree;
    PerfRig rig;
    rig.system.perfVariable = true;
    rig.system.candidates = {tree.Folder("docs")};
    rig.Frames(kStart, kStart + 0.5, 0.1);
    ASSERT_TRUE(rig.log.QueriesCreated());
    rig.log.Release();
    rig.log.Release();
    EXPECT_FALSE(rig.log.QueriesCreated());
    EXPECT_TRUE(rig.log.On()) << "a GL release keeps the switch and the window";
    const int framesBefore = rig.log.Window().frames;
    rig.Frames(kStart + 0.5, kStart + 1.0, 0.1);
    EXPECT_TRUE(rig.log.QueriesCreated());
    EXPECT_EQ(rig.log.Window().frames, framesBefore + 5);
    EXPECT_EQ(glGetError(), GL_NO_ERROR);
    rig.log.Release();
}

TEST_F(DiagnosticsGL, FrameDiagnosticsEndFrameReportsAndLogs) {
    TempTree tree;
    FakePerfSystem system;
    system.candidates = {tree.Folder("docs")};
    Touch(system.candidates[0] + "perf_on");
    PerfSwitch perfSwitch(system);
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    PassTimers timers(true, out);
    FrameDiagnostics diagnostics(timers, perfSwitch);
    for (int i = 0; i < 30; ++i) {
        system.now = kStart + i * 0.2;
        diagnostics.SamplePerformance();
        for (int slot = 0; slot < kPassSlotCount; ++slot) diagnostics.StartPassTimer(slot);
        system.now += 0.001;
        diagnostics.EndFrame(640, 360, 1.0);
    }
    EXPECT_TRUE(std::regex_match(Contents(out), kPassLine));
    const auto lines = LogLines(system.candidates[0]);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("  640x360   scale 100%"), std::string::npos) << lines[0];
    diagnostics.Release();
    EXPECT_FALSE(diagnostics.Perf().QueriesCreated());
    std::fclose(out);
}

}  // namespace
