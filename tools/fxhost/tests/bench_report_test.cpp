#include "bench_report.h"

#include <gtest/gtest.h>

namespace fxhost {
namespace {

BenchReport TwoSizes() {
    BenchReport r;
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
    BenchSizeResult b;
    b.width = 1920;
    b.height = 1080;
    b.pluginMs = 30.0;
    b.passThroughMs = 0.0;  // nothing measured: no ratio, not a division by zero
    b.blitMs = 3.0;
    r.sizes = {a, b};
    return r;
}

TEST(BenchReport, JsonEscapesTextAndCarriesBothBaselines) {
    EXPECT_EQ(JsonString("a\"b\\c\nd\x01"), "\"a\\\"b\\\\c\\nd\\u0001\"");
    const std::string json = FormatBenchJson(TwoSizes());
    EXPECT_NE(json.find("\"plugin\": \"/p/\\\"odd\\\\name\\\".so\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"name\": \"Tab\\there\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"settings\": {\"Material\": \"Gas Fire\"}"), std::string::npos) << json;
    EXPECT_NE(json.find("\"width\": 640, \"height\": 360, \"plugin_ms\": 8.0000, "
                        "\"passthrough_ms\": 2.0000, \"blit_ms\": 0.5000, "
                        "\"ratio_to_passthrough\": 4.0000, \"ratio_to_blit\": 16.0000, "
                        "\"pass_reports\": 1, \"passes_ms\": {\"main\": 6.0000, \"blit\": 1.0000}"),
              std::string::npos)
        << json;
    EXPECT_NE(json.find("\"ratio_to_passthrough\": 0.0000, \"ratio_to_blit\": 10.0000"),
              std::string::npos)
        << json;
}

TEST(BenchReport, TextHasOneRowPerSizeAndThePassTables) {
    const std::string text = FormatBenchText(TwoSizes());
    EXPECT_NE(text.find("Material = Gas Fire"), std::string::npos) << text;
    EXPECT_NE(
        text.find("640x360          8.000          2.000     0.500              4.00     16.00"),
        std::string::npos)
        << text;
    EXPECT_NE(text.find("640x360: GPU time per pass, mean of 1 reports of 30 frames:\npass"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("1920x1080: per-pass GPU times: none reported"), std::string::npos) << text;
}

}  // namespace
}  // namespace fxhost
