#include "cli.h"

#include <gtest/gtest.h>

#include "plugin.h"

namespace fxhost {
namespace {

std::vector<std::string> Split(const std::string& s) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < s.size()) {
        size_t j = s.find(' ', i);
        if (j == std::string::npos) j = s.size();
        if (j > i) out.push_back(s.substr(i, j - i));
        i = j + 1;
    }
    return out;
}

TEST(RenderArgs, FullCommandLine) {
    const RenderArgs r = ParseRenderArgs(
        Split("p.so --source figure --frames 12 --size 320x180 --fps 30 --set Grid=40 "
              "--set Material=Light --out out/x"));
    EXPECT_EQ(r.plugin, "p.so");
    EXPECT_TRUE(r.figure);
    EXPECT_TRUE(r.input.empty());
    EXPECT_EQ(r.frames, 12u);
    EXPECT_EQ(r.width, 320u);
    EXPECT_EQ(r.height, 180u);
    EXPECT_DOUBLE_EQ(r.fps, 30.0);
    ASSERT_EQ(r.sets.size(), 2u);
    EXPECT_EQ(r.sets[1].first, "Material");
    EXPECT_EQ(r.sets[1].second, "Light");
    EXPECT_EQ(r.outDir, "out/x");

    const RenderArgs d = ParseRenderArgs(Split("p.so --input a.png --frames 1 --size 8x8 --out o"));
    EXPECT_EQ(d.input, "a.png");
    EXPECT_DOUBLE_EQ(d.fps, 60.0);
}

TEST(RenderArgs, RejectsBadCommandLines) {
    const char* bad[] = {
        "--source figure --frames 1 --size 8x8 --out o",                     // no plugin
        "p.so --frames 1 --size 8x8 --out o",                                // no input
        "p.so --input a.png --source figure --frames 1 --size 8x8 --out o",  // both inputs
        "p.so --source movie --frames 1 --size 8x8 --out o",
        "p.so --source figure --size 8x8 --out o",  // no frames
        "p.so --source figure --frames 0 --size 8x8 --out o",
        "p.so --source figure --frames -3 --size 8x8 --out o",
        "p.so --source figure --frames 2x --size 8x8 --out o",
        "p.so --source figure --frames 1 --out o",  // no size
        "p.so --source figure --frames 1 --size 8 --out o",
        "p.so --source figure --frames 1 --size 0x8 --out o",
        "p.so --source figure --frames 1 --size 8x99999 --out o",
        "p.so --source figure --frames 1 --size 8x8",  // no out
        "p.so --source figure --frames 1 --size 8x8 --out o --fps 0",
        "p.so --source figure --frames 1 --size 8x8 --out o --fps nan",
        "p.so --source figure --frames 1 --size 8x8 --out o --set Grid",
        "p.so --source figure --frames 1 --size 8x8 --out o --set =3",
        "p.so --source figure --frames 1 --size 8x8 --out o --colour red",
        "p.so --source figure --frames 1 --size 8x8 --out",  // missing value
        "p.so q.so --source figure --frames 1 --size 8x8 --out o",
    };
    for (const char* line : bad) {
        EXPECT_THROW(ParseRenderArgs(Split(line)), HostError) << line;
    }
}

TEST(ParamValues, NumbersAndOptionLabels) {
    ParamInfo grid;
    grid.name = "Grid";
    grid.type = ffgl::kParamStandard;
    EXPECT_FLOAT_EQ(ResolveParamValue(grid, "40"), 40.0f);
    EXPECT_FLOAT_EQ(ResolveParamValue(grid, "-0.5"), -0.5f);
    EXPECT_THROW(ResolveParamValue(grid, "forty"), HostError);
    EXPECT_THROW(ResolveParamValue(grid, ""), HostError);
    EXPECT_THROW(ResolveParamValue(grid, "inf"), HostError);

    ParamInfo material;
    material.name = "Material";
    material.type = ffgl::kParamOption;
    material.options = {{"None", 0.0f}, {"Auto", 1.0f}, {"Gas Fire", 7.0f}};
    EXPECT_FLOAT_EQ(ResolveParamValue(material, "Gas Fire"), 7.0f);
    EXPECT_FLOAT_EQ(ResolveParamValue(material, "1"), 1.0f);
    try {
        ResolveParamValue(material, "gas fire");
        ADD_FAILURE() << "labels are matched exactly";
    } catch (const HostError& e) {
        EXPECT_NE(std::string(e.what()).find("\"Gas Fire\""), std::string::npos) << e.what();
    }
}

}  // namespace
}  // namespace fxhost
