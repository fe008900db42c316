// `fxhost bench`'s reading of the pass-times lines a plugin prints: which lines count, the
// mean per pass and the printed table.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "cli.h"

namespace {

using fxhost::PassTimeTable;

// Feeds written-out report lines to a PassTimeTable and checks what it gives back. Add says
// whether a line was taken, Lines counts the taken ones, and Means and Format are computed from
// them. Every case or test builds its own table, so no count or sum carries over.
constexpr const char* kLineA =
    "passes ms: stab 0.100 fields 1.000 hist 0.000 pre 0.000 state 0.000 main 3.000 blit 0.250 "
    "debris 0.000\n";
// Same passes in the same order as kLineA, so both lines fit one table.
constexpr const char* kLineB =
    "passes ms: stab 0.300 fields 2.000 hist 0.000 pre 0.000 state 0.000 main 5.000 blit 0.750 "
    "debris 0.000\n";

TEST(DiagnosticsBench, OnlyPassTimesLinesAreTaken) {
    struct Case {
        const char* label;
        const char* line;
        bool taken;
    };
    const Case cases[] = {
        {"a report", kLineA, true},
        {"without line break", "passes ms: stab 0.100 main 2.000", true},
        {"other output", "Fragment Shader error: 0:1(1): syntax error\n", false},
        {"prefix not at the start", "x passes ms: stab 0.100\n", false},
        {"no passes", "passes ms:\n", false},
        {"name without value", "passes ms: stab 0.100 main\n", false},
        {"value not a number", "passes ms: stab fast\n", false},
        {"value with junk", "passes ms: stab 0.1ms\n", false},
    };
    for (const Case& c : cases) {
        PassTimeTable table;
        EXPECT_EQ(table.Add(c.line), c.taken) << c.label;
        EXPECT_EQ(table.Lines(), c.taken ? 1u : 0u) << c.label;
    }
}

TEST(DiagnosticsBench, MeansPerPassInTheOrderPrinted) {
    PassTimeTable table;
    ASSERT_TRUE(table.Add(kLineA));
    ASSERT_TRUE(table.Add(kLineB));
    // Well formed, but it names two passes against the table's eight. Mixed in, it would move the
    // stab mean from 0.2 to (0.1 + 0.3 + 1.0) / 3 = 0.467.
    EXPECT_FALSE(table.Add("passes ms: stab 1.000 main 1.000\n")) << "other passes: not mixed in";
    EXPECT_EQ(table.Lines(), 2u);
    const std::vector<std::pair<std::string, double>> expected = {
        {"stab", 0.2},  {"fields", 1.5}, {"hist", 0.0}, {"pre", 0.0},
        {"state", 0.0}, {"main", 4.0},   {"blit", 0.5}, {"debris", 0.0}};
    const auto means = table.Means();
    ASSERT_EQ(means.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(means[i].first, expected[i].first);
        // The tolerance is for binary rounding: 0.1 and 0.3 have no exact double, so their mean
        // may miss 0.2 in the last bits.
        EXPECT_NEAR(means[i].second, expected[i].second, 1e-12) << expected[i].first;
    }
    // The total row adds the means, not the raw lines: 0.2 + 1.5 + 4.0 + 0.5 = 6.2.
    EXPECT_EQ(table.Format(),
              "pass          ms\n"
              "stab       0.200\n"
              "fields     1.500\n"
              "hist       0.000\n"
              "pre        0.000\n"
              "state      0.000\n"
              "main       4.000\n"
              "blit       0.500\n"
              "debris     0.000\n"
              "total      6.200\n");
}

TEST(DiagnosticsBench, NoReportSaysSo) {
    const PassTimeTable table;
    EXPECT_TRUE(table.Means().empty());
    EXPECT_NE(table.Format().find("none reported"), std::string::npos);
}

}  // namespace
