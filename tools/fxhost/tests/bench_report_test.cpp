/*
 * Checks the JSON and the text form of a benchmark report by searching each for exact fragments.
 * TwoSizes builds a report by hand with one fully measured size and one with gaps, and WithVersus
 * adds a second run to the first size only. That lets the tests tell a measured zero from a value
 * that is missing or left out. The searches stream the whole output, so a failure shows what was
 * produced.
 */
#include "bench_report.h"

#include <gtest/gtest.h>

namespace fxhost {
namespace {

// The expected ratios follow from these times: 8.0 / 2.0 = 4 and 8.0 / 0.5 = 16 for the first
// size, 30.0 / 3.0 = 10 for the second. The second size sets no passes and no counts, so the
// formatters have to show those as not reported.
BenchReport TwoSizes() {
    BenchReport r;
    // The quotes and the backslash here and the tab in the name all need escaping in JSON.
    r.plugin = "/p/\"odd\\name\".so";
    r.name = "Tab\there";
    r.renderer = "soft";
    r.frames = 10;
    r.sets = {{"Material", "Gas Fire"}};
    BenchSizeResult a;
    a.width = 640;
    a.height = 360;
    a.pluginMs = 8.0;
    a.passThroughMs = 2.0;
    a.blitMs = 0.5;
    a.passes.Add("passes ms: main 6.0 blit 1.0\n");
    // A count of zero is a measurement and must print as a number, unlike the count never set in
    // the second size.
    a.glObjectsPerFrame = 0.0;
    a.allocationsPerFrame = 1.5;
    BenchSizeResult b;
    b.width = 1920;
    b.height = 1080;
    b.pluginMs = 30.0;
    b.passThroughMs = 0.0;  // nothing measured: no ratio, not a division by zero
    b.blitMs = 3.0;
    r.sizes = {a, b};
    return r;
}

// The same with a second run at the first size: "Debris" 0 and an environment variable.
BenchReport WithVersus() {
    BenchReport r = TwoSizes();
    r.versus = {{"Debris", "0"}};
    r.versusEnv = {{"FX_REFERENCE_PASSES", "all"}};
    r.walk = true;
    r.sizes[0].hasVersus = true;
    r.sizes[0].versusMs = 2.0;
    r.sizes[0].versusPasses.Add("passes ms: main 1.5\n");
    return r;
}

TEST(BenchReport, JsonEscapesTextAndCarriesBothBaselines) {
    EXPECT_EQ(JsonString("a\"b\\c\nd\x01"), "\"a\\\"b\\\\c\\nd\\u0001\"");
    const std::string json = FormatBenchJson(TwoSizes());
    EXPECT_NE(json.find("\"plugin\": \"/p/\\\"odd\\\\name\\\".so\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"name\": \"Tab\\there\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"settings\": {\"Material\": \"Gas Fire\"}"), std::string::npos) << json;
    // One long fragment pins the order of the fields and their four decimals as well as the
    // values.
    EXPECT_NE(json.find("\"width\": 640, \"height\": 360, \"plugin_ms\": 8.0000, "
                        "\"passthrough_ms\": 2.0000, \"blit_ms\": 0.5000, "
                        "\"ratio_to_passthrough\": 4.0000, \"ratio_to_blit\": 16.0000, "
                        "\"pass_reports\": 1, \"passes_ms\": {\"main\": 6.0000, \"blit\": 1.0000}"),
              std::string::npos)
        << json;
    EXPECT_NE(json.find("\"ratio_to_passthrough\": 0.0000, \"ratio_to_blit\": 10.0000"),
              std::string::npos)
        << json;
    // Counted per frame where counted; null where this system could not count.
    EXPECT_NE(json.find("\"gl_objects_per_frame\": 0.0000, \"allocations_per_frame\": 1.5000}"),
              std::string::npos)
        << json;
    // The closing brace shows that the size ends here when there was no second run; the fields of
    // such a run come after these.
    EXPECT_NE(json.find("\"gl_objects_per_frame\": null, \"allocations_per_frame\": null}"),
              std::string::npos)
        << json;
    EXPECT_EQ(json.find("versus_ms"), std::string::npos) << json;
}

TEST(BenchReport, TheSecondRunIsShownWithItsRatio) {
    const BenchReport r = WithVersus();
    const std::string json = FormatBenchJson(r);
    EXPECT_NE(json.find("\"walk\": true,\n  \"versus\": {\"Debris\": \"0\"},\n  \"versus_env\": "
                        "{\"FX_REFERENCE_PASSES\": \"all\"}"),
              std::string::npos)
        << json;
    EXPECT_NE(json.find("\"versus_ms\": 2.0000, \"ratio_to_versus\": 4.0000, "
                        "\"versus_passes_ms\": {\"main\": 1.5000}}"),
              std::string::npos)
        << json;
    // Only the size that had the second run carries it.
    EXPECT_EQ(json.find("versus_ms"), json.rfind("versus_ms")) << json;

    const std::string text = FormatBenchText(r);
    EXPECT_NE(text.find("input: the figure walking across"), std::string::npos) << text;
    EXPECT_NE(text.find("versus: the same, Debris = 0, environment FX_REFERENCE_PASSES=all\n"),
              std::string::npos)
        << text;
    // The columns are the plugin's time, the second run's time and their ratio, 8.0 / 2.0.
    EXPECT_NE(text.find("640x360          8.000      2.000              4.00\n"), std::string::npos)
        << text;
    // The size without a second run gets no row here. Its row in the main table has wider gaps
    // between the same numbers, so this search would not match that one.
    EXPECT_EQ(text.find("1920x1080       30.000      0.000"), std::string::npos) << text;
    EXPECT_NE(text.find("  versus:\npass"), std::string::npos) << text;
}

TEST(BenchReport, TextHasOneRowPerSizeAndThePassTables) {
    const std::string text = FormatBenchText(TwoSizes());
    EXPECT_NE(text.find("Material = Gas Fire"), std::string::npos) << text;
    EXPECT_NE(
        text.find("640x360          8.000          2.000     0.500              4.00     16.00"
                  "     0.00     1.50\n"),
        std::string::npos)
        << text;
    // A dash in the text stands where the JSON has null.
    EXPECT_NE(
        text.find("1920x1080       30.000          0.000     3.000              0.00     10.00"
                  "        -        -\n"),
        std::string::npos)
        << text;
    EXPECT_EQ(text.find("versus"), std::string::npos) << text;
    // The 1 counts the single Add call in TwoSizes. The 30 is separate from the report's own
    // frames, which are 10 there.
    EXPECT_NE(text.find("640x360: GPU time per pass, mean of 1 reports of 30 frames:\npass"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("1920x1080: per-pass GPU times: none reported"), std::string::npos) << text;
}

}  // namespace
}  // namespace fxhost
