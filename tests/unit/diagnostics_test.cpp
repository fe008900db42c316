// Diagnostics without GL: the pass-times switch and line, the 30-frame sums, the performance
// log's candidate folders, switch probing, window figures and line format.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "diagnostics_support.h"
#include "framework/diagnostics/frame_diagnostics.h"
#include "framework/diagnostics/pass_timers.h"
#include "framework/diagnostics/perf_log.h"
#include "sdk/ffgl/registration.h"

namespace {

using namespace fx::diagnostics;
using diagtest::FakePerfSystem;
using diagtest::TempTree;
using diagtest::Touch;

// The expected folder texts and the marker paths are built from this character rather than a
// literal slash, so they match what `TempTree::Folder` and the code under test produce on the
// platform in use.
constexpr char kSep = fx::platform::kPathSeparator;

// Everything written to a temporary stream so far.
std::string Contents(std::FILE* f) {
    // Buffered output has to reach the file before the position moves to the start. The loop then
    // reads up to end-of-file, which the C library requires before a stream may switch from
    // reading to writing without another seek, so the next pass-times line is appended after the
    // text already there.
    std::fflush(f);
    std::rewind(f);
    std::string out;
    // `c` is an int because `EOF` lies outside the range of byte values; a char could confuse the
    // two.
    for (int c; (c = std::fgetc(f)) != EOF;) out.push_back(static_cast<char>(c));
    return out;
}

// The (slot, average) pairs of a pass-times line in the order printed, or nothing when the
// line is not in the format: known slot names in slot order, each once, three decimals.
using PassLine = std::vector<std::pair<std::string, double>>;
// Works in two steps: one expression checks the shape of the entire line, including the newline,
// then a second walks the pairs and looks each name up in `kPassSlotNames`. "passes ms:\n" yields
// an empty list, not nullopt, so a caller can tell "no passes" from "malformed".
std::optional<PassLine> ParsePassLine(const std::string& line) {
    static const std::regex kLine("passes ms:((?: [a-z0-9-]+ \\d+\\.\\d{3})*)\n");
    static const std::regex kPair(" ([a-z0-9-]+) (\\d+\\.\\d{3})");
    std::smatch m;
    if (!std::regex_match(line, m, kLine)) return std::nullopt;
    PassLine out;
    // The regex iterators point into this string, so it must be a named copy that outlives the
    // loop.
    const std::string pairs = m[1].str();
    size_t lastSlot = 0;
    for (auto it = std::sregex_iterator(pairs.begin(), pairs.end(), kPair);
         it != std::sregex_iterator(); ++it) {
        const std::string name = (*it)[1].str();
        size_t slot = 0;
        while (slot < kPassSlotNames.size() && kPassSlotNames[slot] != name) ++slot;
        if (slot == kPassSlotNames.size()) return std::nullopt;
        // Slots must strictly increase, which rejects both a repeated name and a wrong order:
        // "main" followed by "blur-horizontal" fails. The first pair skips the test, because slot
        // 0 would otherwise fail against the initial `lastSlot` of 0.
        if (!out.empty() && slot <= lastSlot) return std::nullopt;
        lastSlot = slot;
        out.emplace_back(name, std::stod((*it)[2].str()));
    }
    return out;
}

TEST(DiagnosticsPassTimes, SwitchIsPresenceOfTheVariable) {
    struct Case {
        const char* value;  // nullptr: unset
        bool on;
    };
    const Case cases[] = {{nullptr, false}, {"", true}, {"0", true}, {"1", true}};
    for (const Case& c : cases) {
        // The rows run in one process and change the same variable, so `PassTimesRequested` has to
        // read the environment on each call for them to pass. An empty value and "0" both count as
        // set.
        if (c.value) {
            ::setenv("FX_PASS_TIMES", c.value, 1);
        } else {
            ::unsetenv("FX_PASS_TIMES");
        }
        EXPECT_EQ(PassTimesRequested(), c.on) << (c.value ? c.value : "(unset)");
    }
    ::unsetenv("FX_PASS_TIMES");
}

// A pass's enum value doubles as its index into the sums, the flags and `kPassSlotNames`; the name
// test below checks that the two orders agree.
constexpr int Slot(fx::gpu::Pass pass) {
    return static_cast<int>(pass);
}
constexpr int kMask = Slot(fx::gpu::Pass::kMask);
constexpr int kBlur = Slot(fx::gpu::Pass::kBlurHorizontal);
constexpr int kMain = Slot(fx::gpu::Pass::kMain);
constexpr int kBlit = Slot(fx::gpu::Pass::kBlit);
constexpr int kDebris = Slot(fx::gpu::Pass::kDebrisRender);

TEST(DiagnosticsPassTimes, ThirtiethFramePrintsAveragesAndClearsTheSums) {
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    PassTimeSums sums;
    // "main" takes 3 ms on every frame, "blit" 2 ms on every other frame, "mask" 0.25 ms.
    for (int frame = 1; frame <= 29; ++frame) {
        // Times are added in nanoseconds and read back in milliseconds: 3'000'000 is 3 ms, so 29
        // frames give the 87 ms checked below.
        sums.Add(kMain, 3'000'000);
        if (frame % 2 == 0) sums.Add(kBlit, 2'000'000);
        sums.Add(kMask, 250'000);
        EXPECT_FALSE(sums.FinishFrame(out)) << "frame " << frame;
    }
    EXPECT_EQ(Contents(out), "");
    EXPECT_NEAR(sums.SumMs(kMain), 29 * 3.0, 1e-9);
    sums.Add(kMain, 3'000'000);
    sums.Add(kBlit, 2'000'000);
    sums.Add(kMask, 250'000);
    // The valid slots are 0 to `kPassSlotCount` - 1, so this pair tries one index past each end.
    // One second is large enough to show: in any printed slot it would add 33.333 ms to the
    // average.
    sums.Add(kPassSlotCount, 1'000'000'000);  // not a slot: ignored
    sums.Add(-1, 1'000'000'000);
    EXPECT_TRUE(sums.FinishFrame(out));

    const std::string text = Contents(out);
    const auto values = ParsePassLine(text);
    ASSERT_TRUE(values.has_value()) << text;
    // Only the slots that ran, always divided by 30, also for a slot that ran on only 15 of the
    // frames.
    const PassLine expected = {{"mask", 0.25}, {"main", 3.0}, {"blit", 1.0}};
    // Exact comparison of doubles is fine here, since both sides come from the same short
    // decimals. For "blit", 14 even frames up to 29 plus the thirtieth make 15 × 2 ms = 30 ms, and
    // 30 / 30 gives 1.0.
    EXPECT_EQ(*values, expected) << text;
    // The sum and the ran flag are separate state and both must be cleared; a flag left set would
    // print the slot with 0.000 in the next line.
    for (int k = 0; k < kPassSlotCount; ++k) {
        EXPECT_EQ(sums.SumMs(k), 0.0) << kPassSlotNames[k];
        EXPECT_FALSE(sums.Ran(k)) << kPassSlotNames[k];
    }

    // The next line holds only the next 30 frames, and only the slot that ran in them.
    for (int frame = 0; frame < 30; ++frame) {
        sums.Add(kBlur, 600'000);
        sums.FinishFrame(out);
    }
    const std::string both = Contents(out);
    // `Contents` rereads the stream from its start, so the second line is whatever follows the
    // length of the first.
    const auto second = ParsePassLine(both.substr(text.size()));
    ASSERT_TRUE(second.has_value()) << both;
    EXPECT_EQ(*second, (PassLine{{"blur-horizontal", 0.6}}));

    // Thirty frames in which no slot ran print nothing.
    for (int frame = 0; frame < 30; ++frame) sums.FinishFrame(out);
    EXPECT_EQ(Contents(out), both);
    std::fclose(out);
}

TEST(DiagnosticsPassTimes, LineNamesThePassesThatRanRoundedToThreeDecimals) {
    std::array<double, kPassSlotCount> ms{};
    ms[kMask] = 0.0;
    ms[kBlur] = 1.0;
    // This value and the next sit on either side of the rounding step: 0.0004 prints as 0.000 and
    // 0.0005 as 0.001.
    ms[Slot(fx::gpu::Pass::kPhysics)] = 0.0004;
    ms[Slot(fx::gpu::Pass::kPre)] = 0.0005;
    ms[Slot(fx::gpu::Pass::kState)] = 12.3456;
    ms[kMain] = 3.0;
    ms[kBlit] = 100.0;
    ms[kDebris] = 7.25;
    // Turns a list of slots into flags. The order of the list is lost, which is why {kMain, kBlur}
    // still has to print "blur-horizontal" first.
    auto ran = [](std::initializer_list<int> slots) {
        std::array<bool, kPassSlotCount> out{};
        for (int k : slots) out[static_cast<size_t>(k)] = true;
        return out;
    };
    struct Case {
        const char* label;
        std::array<bool, kPassSlotCount> ran;
        const char* expected;
    };
    const Case cases[] = {
        {"passes of every stage",
         ran({kMask, kBlur, Slot(fx::gpu::Pass::kPhysics), Slot(fx::gpu::Pass::kPre),
              Slot(fx::gpu::Pass::kState), kMain, kBlit, kDebris}),
         "passes ms: mask 0.000 blur-horizontal 1.000 physics 0.000 pre 0.001 state 12.346 "
         "main 3.000 blit 100.000 debris-render 7.250\n"},
        {"in table order whatever the order of the ran flags", ran({kMain, kBlur}),
         "passes ms: blur-horizontal 1.000 main 3.000\n"},
        {"a pass that ran with no time keeps its zero", ran({kMask, kDebris}),
         "passes ms: mask 0.000 debris-render 7.250\n"},
        {"none", {}, "passes ms:\n"},
    };
    // All rows share the same `ms` array, so the flags alone decide what is printed:
    // "blur-horizontal" holds 1.0 throughout yet is missing from rows that do not flag it.
    for (const Case& c : cases) {
        char line[256];
        const int n = FormatPassTimesLine(line, sizeof line, ms, c.ran);
        EXPECT_STREQ(line, c.expected) << c.label;
        EXPECT_EQ(n, static_cast<int>(std::strlen(c.expected))) << c.label;
    }
    // Every pass at once fits (the longest line), and parses back name by name.
    std::array<bool, kPassSlotCount> all{};
    all.fill(true);
    std::array<double, kPassSlotCount> large{};
    // The fraction .125 needs exactly three decimals, and the nine digits before it make each
    // value 13 characters wide.
    large.fill(123456789.125);
    char full[1024];
    const int n = FormatPassTimesLine(full, sizeof full, large, all);
    // A length below the buffer size means the line was not cut, which the parse after it depends
    // on.
    ASSERT_LT(n, static_cast<int>(sizeof full));
    const auto parsed = ParsePassLine(full);
    ASSERT_TRUE(parsed.has_value()) << full;
    ASSERT_EQ(parsed->size(), static_cast<size_t>(kPassSlotCount));
    for (int k = 0; k < kPassSlotCount; ++k)
        EXPECT_EQ((*parsed)[static_cast<size_t>(k)].first, kPassSlotNames[static_cast<size_t>(k)]);
    // Sixteen bytes leave room for 15 characters and the terminator, exactly the length of "passes
    // ms: mask".
    char small[16];
    FormatPassTimesLine(small, sizeof small, ms, cases[0].ran);
    EXPECT_STREQ(small, "passes ms: mask") << "truncated like snprintf";
}

// Each pass's one name: unique, one word (the line is a list of name-value pairs), and the name
// the pass timers print.
TEST(DiagnosticsPassTimes, EveryPassHasOneDistinctOneWordName) {
    for (int k = 0; k < kPassSlotCount; ++k) {
        const std::string_view name = kPassSlotNames[static_cast<size_t>(k)];
        // A space inside a name would break `ParsePassLine`, which takes the text between two
        // spaces as the name.
        EXPECT_TRUE(std::regex_match(std::string(name), std::regex("[a-z0-9-]+"))) << name;
        EXPECT_EQ(name, fx::gpu::PassName(static_cast<fx::gpu::Pass>(k)));
        for (int j = 0; j < k; ++j) EXPECT_NE(name, kPassSlotNames[static_cast<size_t>(j)]);
    }
    // `kCount` is one past the last real pass, so it gets the placeholder instead of a name.
    EXPECT_STREQ(fx::gpu::PassName(fx::gpu::Pass::kCount), "?");
}

TEST(DiagnosticsPerfFolders, CandidatesInOrderEachWhenAvailable) {
    struct Case {
        const char* label;
        std::string documents;
        std::vector<std::pair<const char*, const char*>> env;
        std::vector<std::string> expected;
    };
    const std::string s(1, kSep);
    // Folders from the environment get "Documents" and "QorFX" appended, while the documents
    // folder gets only "QorFX".
    const std::string tail = s + "Documents" + s + "QorFX" + s;
    const Case cases[] = {
        {"nothing", "", {}, {}},
        {"documents only", "/home/vj/Documents", {}, {"/home/vj/Documents" + s + "QorFX" + s}},
        {"documents with separator",
         "/home/vj/Documents" + s,
         {},
         {"/home/vj/Documents" + s + "QorFX" + s}},
        {"all four in order",
         "/d",
         {{"PUBLIC", "/p"}, {"OneDrive", "/o"}, {"USERPROFILE", "/u"}},
         {"/d" + s + "QorFX" + s, "/o" + tail, "/u" + tail, "/p" + tail}},
        {"duplicates stay",
         "",
         {{"OneDrive", "/x"}, {"USERPROFILE", "/x"}},
         {"/x" + tail, "/x" + tail}},
        {"empty value skipped", "", {{"OneDrive", ""}, {"PUBLIC", "/p"}}, {"/p" + tail}},
    };
    for (const Case& c : cases) {
        // Stands in for the process environment, so the cases need no real variables. Unset gives
        // nullopt and set-but-empty gives an empty string; neither may produce a candidate. The
        // "all four" row lists PUBLIC first but expects it last, so the order comes from
        // `BuildCandidateFolders`, not from the environment.
        const EnvReader env = [&](const char* name) -> std::optional<std::string> {
            for (const auto& [key, value] : c.env) {
                if (std::string(key) == name) return std::string(value);
            }
            return std::nullopt;
        };
        EXPECT_EQ(BuildCandidateFolders(c.documents, env), c.expected) << c.label;
    }
}

TEST(DiagnosticsPerfSwitch, MarkerAndVariableChooseTheFolder) {
    struct Case {
        const char* label;
        bool perfVariable;
        std::vector<bool> markers;  // per candidate
        bool on;
        int folder;  // index of the chosen candidate, -1: empty
    };
    const Case cases[] = {
        {"nothing", false, {false, false, false}, false, -1},
        {"marker in the second only", false, {false, true, false}, true, 1},
        {"markers in the first and second: first wins", false, {true, true, false}, true, 0},
        {"marker in the last", false, {false, false, true}, true, 2},
        {"FX_PERF without marker: first candidate", true, {false, false, false}, true, 0},
        {"FX_PERF and a marker: the marker's folder", true, {false, false, true}, true, 2},
    };
    for (const Case& c : cases) {
        TempTree tree;
        FakePerfSystem system;
        system.perfVariable = c.perfVariable;
        for (size_t i = 0; i < c.markers.size(); ++i) {
            // The folder text already ends with the separator, so the marker name can be appended
            // directly.
            system.candidates.push_back(tree.Folder("c" + std::to_string(i)));
            if (c.markers[i]) Touch(system.candidates.back() + "perf_on");
        }
        PerfSwitch perfSwitch(system);
        // Folders and markers must be in place before this call, since a candidate list that is
        // not empty is looked up only once.
        perfSwitch.ProbeIfDue(system.now);
        EXPECT_EQ(perfSwitch.On(), c.on) << c.label;
        EXPECT_EQ(perfSwitch.Folder(), c.folder < 0 ? std::string() : system.candidates[c.folder])
            << c.label;
    }
}

TEST(DiagnosticsPerfSwitch, ProbesAtMostEveryThreeSecondsUnlessTheClockJumpedBack) {
    TempTree tree;
    FakePerfSystem system;
    system.candidates = {tree.Folder("a")};
    PerfSwitch perfSwitch(system);
    // The first probe runs at once and makes the next one due at 103, so the call at 102.99 must
    // not see the new marker and the call at 103.0 must.
    perfSwitch.ProbeIfDue(system.now);
    EXPECT_FALSE(perfSwitch.On());

    Touch(system.candidates[0] + "perf_on");
    perfSwitch.ProbeIfDue(system.now + 2.99);
    EXPECT_FALSE(perfSwitch.On()) << "probed again before 3 s";
    perfSwitch.ProbeIfDue(system.now + 3.0);
    EXPECT_TRUE(perfSwitch.On());

    std::filesystem::remove(system.candidates[0] + "perf_on");
    // The next probe is due at 106; a clock more than 10 s before that probes at once.
    perfSwitch.ProbeIfDue(system.now - 8.0);
    EXPECT_FALSE(perfSwitch.On());
    EXPECT_EQ(system.candidateLookups, 1) << "the candidate list is kept once found";
}

TEST(DiagnosticsPerfSwitch, EmptyCandidateListIsLookedUpAgainAndFxPerfLogsHere) {
    FakePerfSystem system;
    system.perfVariable = true;
    PerfSwitch perfSwitch(system);
    perfSwitch.ProbeIfDue(system.now);
    // The 3 s step makes a second probe due; without it the lookup count would stay at 1.
    perfSwitch.ProbeIfDue(system.now + 3.0);
    EXPECT_EQ(system.candidateLookups, 2);
    EXPECT_TRUE(perfSwitch.On());
    EXPECT_EQ(perfSwitch.Folder(), "") << "no candidate: perf.log in the current folder";
}

TEST(DiagnosticsPerfLine, Fields) {
    std::tm stamp{};
    // `std::tm` counts years from 1900 and months from 0, so month 2 prints as 03.
    stamp.tm_year = 2026 - 1900;
    stamp.tm_mon = 2;
    stamp.tm_mday = 14;
    stamp.tm_hour = 21;
    stamp.tm_min = 5;
    stamp.tm_sec = 9;

    // `AddCpu` is what counts frames: 300 calls between 10.0 and 15.0 give 60.0 fps, whereas the
    // two GPU values only feed their own average of 2.50 and maximum of 3.00.
    PerfWindow sixty;  // 300 frames in 5.0 s, 4 ms CPU each, GPU 2 ms and 3 ms
    sixty.Restart(10.0);
    for (int i = 0; i < 300; ++i) sixty.AddCpu(4.0);
    sixty.AddGpu(2.0);
    sixty.AddGpu(3.0);
    // Two frames in 0.5 s give 4.0 fps and a CPU average of 2.00. With no GPU value the average
    // prints as -1.00, which sets "not measured" apart from a real zero.
    PerfWindow noGpu;
    noGpu.Restart(10.0);
    noGpu.AddCpu(1.5);
    noGpu.AddCpu(2.5);
    // Formatted at the same time it was restarted, with no frames, so neither the elapsed time nor
    // the frame count may be used as a divisor; the rate and CPU figures print as 0.
    PerfWindow empty;
    empty.Restart(10.0);

    struct Case {
        const char* label;
        std::string_view name;
        int w, h;
        double scale;
        const PerfWindow* window;
        double now;
        const char* expected;
    };
    const Case cases[] = {
        {"1920x1080 at 0.75, 60 fps", "Qori Meshglobus", 1920, 1080, 0.75, &sixty, 15.0,
         "2026-03-14 21:05:09  Qori Meshglobus    1920x1080  scale  75%   60.0 fps  gpu   2.50 ms "
         "(max   3.00)  cpu  4.00 ms (max  4.00)\n"},
        {"no GPU pair became available", "", 640, 360, 1.0, &noGpu, 10.5,
         "2026-03-14 21:05:09                      640x360   scale 100%    4.0 fps  gpu  -1.00 ms "
         "(max   0.00)  cpu  2.00 ms (max  2.50)\n"},
        {"long name cut to 16, no time passed", "A Very Long Effect Name", 16, 16, 0.5, &empty,
         10.0,
         "2026-03-14 21:05:09  A Very Long Effe     16x16    scale  50%    0.0 fps  gpu  -1.00 ms "
         "(max   0.00)  cpu  0.00 ms (max  0.00)\n"},
    };
    for (const Case& c : cases) {
        char line[256];
        FormatPerfLine(line, sizeof line, stamp, c.name, c.w, c.h, c.scale, *c.window, c.now);
        EXPECT_STREQ(line, c.expected) << c.label;
    }
}

TEST(DiagnosticsPerfLine, PluginNameComesFromTheRegisteredRecord) {
    // Has to come before the registrations below, as it checks the empty result with no plugin
    // registered.
    EXPECT_EQ(RegisteredPluginName(), "") << "no registration in this test program";
    {
        // The inner block ends this registration's lifetime before the next is built, so the two
        // never exist together.
        const ffgl::PluginRegistration reg(nullptr, "TDIA", "Qori Meshglobus", 2, 1, 1, 0,
                                           ffgl::kTypeEffect, "", "");
        EXPECT_EQ(RegisteredPluginName(), "Qori Meshglobus");
    }
    const ffgl::PluginRegistration full(nullptr, "TDIA", "Sixteen Chars Ok And More", 2, 1, 1, 0,
                                        ffgl::kTypeEffect, "", "");
    // The name is cut to 16 characters, the same limit as the name column of the log line.
    EXPECT_EQ(RegisteredPluginName(), "Sixteen Chars Ok");
}

}  // namespace
