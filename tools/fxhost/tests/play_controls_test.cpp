// play's parameter panel as a model: what it sends, which of the plugin's readings it shows,
// when a pressed event is released; and its controls drawn by Dear ImGui without a window
// (the mouse set by hand): the group heading folds, the hue bar follows the mouse.
#include "play_controls.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace fxhost {
namespace {

struct Recorder : ParamLink {
    void SendValue(uint32_t index, float value) override { values.emplace_back(index, value); }
    void SendText(uint32_t index, const std::string& text) override {
        texts.emplace_back(index, text);
    }
    std::vector<std::pair<uint32_t, float>> values;
    std::vector<std::pair<uint32_t, std::string>> texts;
};

ParamInfo Param(uint32_t index, const char* name, uint32_t type, const char* group = "") {
    ParamInfo p;
    p.index = index;
    p.name = name;
    p.type = type;
    p.group = group;
    p.min = 0;
    p.max = type == ffgl::kParamStandard ? 10.0f : 1.0f;
    return p;
}

// Level, Go (event), Caption (text), then a Tint group of red, green, blue, a hue and Size.
std::vector<ParamInfo> Table() {
    return {Param(0, "Level", ffgl::kParamStandard),  Param(1, "Go", ffgl::kParamEvent),
            Param(2, "Caption", ffgl::kParamText),    Param(3, "R", ffgl::kParamRed, "Tint"),
            Param(4, "G", ffgl::kParamGreen, "Tint"), Param(5, "B", ffgl::kParamBlue, "Tint"),
            Param(6, "Hue", ffgl::kParamHue, "Tint"), Param(7, "Size", ffgl::kParamStandard)};
}

ParamReading Reading(uint32_t row, float value, std::string display = "") {
    ParamReading r;
    r.row = row;
    r.value = value;
    r.display = std::move(display);
    return r;
}

// A reading is shown unless a value was sent after the frame it follows was asked for: that
// frame had not seen the value yet. Display texts and visibility are taken either way.
TEST(ParamPanelModel, ReadingsOlderThanASentValueAreNotShown) {
    struct Case {
        const char* what;
        std::function<void(ParamPanel&)> steps;
        float shown;
    };
    const Case cases[] = {
        {"the plugin's own value (a step it rounds to)",
         [](ParamPanel& p) {
             p.Set(0, 3.14f);
             p.FrameAsked();
             p.Apply({Reading(0, 3.0f)});
         },
         3.0f},
        {"a value sent after the frame was asked for",
         [](ParamPanel& p) {
             p.FrameAsked();
             p.Set(0, 7.0f);
             p.Apply({Reading(0, 1.0f)});
         },
         7.0f},
        {"...then the next frame's reading",
         [](ParamPanel& p) {
             p.FrameAsked();
             p.Set(0, 7.0f);
             p.Apply({Reading(0, 1.0f)});
             p.FrameAsked();
             p.Apply({Reading(0, 6.5f)});
         },
         6.5f},
        {"a value the plugin changed by itself",
         [](ParamPanel& p) {
             p.FrameAsked();
             p.Apply({Reading(0, 9.0f)});
         },
         9.0f},
        {"the plugin's value kept though no reading came after the value was sent",
         [](ParamPanel& p) {
             p.FrameAsked();
             p.Apply({Reading(0, 3.0f)});
             p.FrameDone();
             p.FrameAsked();
             p.Set(0, 3.1f);  // the plugin keeps 3.0: its readings do not change
             p.FrameDone();
             p.FrameAsked();
             p.FrameDone();
         },
         3.0f},
        {"a reading before any frame", [](ParamPanel& p) { p.Apply({Reading(0, 9.0f)}); }, 1.0f},
        {"a reading of a row the table does not have",
         [](ParamPanel& p) {
             p.FrameAsked();
             p.Apply({Reading(99, 9.0f)});
         },
         1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Recorder link;
        ParamPanel panel(Table(), {1.0f}, {}, link);
        c.steps(panel);
        EXPECT_FLOAT_EQ(panel.Controls()[0].value, c.shown);
    }

    Recorder link;
    ParamPanel panel(Table(), {1.0f}, {"", "", "old"}, link);
    panel.FrameAsked();
    panel.Set(0, 4.0f);
    ParamReading hidden = Reading(0, 2.0f, "2 lines");
    hidden.visible = false;
    ParamReading text = Reading(2, 0.0f);
    text.text = "new";
    panel.Apply({hidden, text});
    EXPECT_FLOAT_EQ(panel.Controls()[0].value, 4.0f);
    EXPECT_EQ(panel.Controls()[0].display, "2 lines");
    EXPECT_FALSE(panel.Controls()[0].info.visible);
    EXPECT_EQ(panel.VisibleCount(), Table().size() - 1);
    EXPECT_EQ(panel.Controls()[2].text, "new");
    EXPECT_STREQ(panel.Controls()[2].edit.data(), "new");
    EXPECT_EQ(link.values, (std::vector<std::pair<uint32_t, float>>{{0, 4.0f}}))
        << "a reading is never sent back to the plugin";
}

// An event is high for one frame asked for after the press: a frame already on its way when
// it was pressed does not count. Readings while it is held do not lower the button.
TEST(ParamPanelModel, EventReleasedAfterAFrameAskedForAfterThePress) {
    Recorder link;
    ParamPanel panel(Table(), {}, {}, link);
    panel.FrameAsked();  // in flight
    panel.Press(1);
    panel.Apply({Reading(1, 0.0f)});
    panel.FrameDone();
    EXPECT_TRUE(panel.Controls()[1].held);
    EXPECT_FLOAT_EQ(panel.Controls()[1].value, 1.0f);
    panel.FrameAsked();
    panel.FrameDone();
    EXPECT_FALSE(panel.Controls()[1].held);
    EXPECT_EQ(link.values, (std::vector<std::pair<uint32_t, float>>{{1, 1.0f}, {1, 0.0f}}));

    // Pressing a row that is no event sends nothing; an event that starts high (given on the
    // command line) is released after the first frame, as render releases it.
    Recorder other;
    ParamPanel started(Table(), {0.0f, 1.0f}, {}, other);
    started.Press(0);
    EXPECT_TRUE(other.values.empty());
    EXPECT_TRUE(started.Controls()[1].held);
    started.FrameAsked();
    started.FrameDone();
    EXPECT_EQ(other.values, (std::vector<std::pair<uint32_t, float>>{{1, 0.0f}}));
}

// Resets send each kind as it takes it: the default text to a text row, nothing to an event,
// the defaults of every component of a colour run; a colour sends only what changed.
TEST(ParamPanelModel, ResetsAndColoursSendEachKindAsItTakes) {
    std::vector<ParamInfo> table = Table();
    table[2].textDefault = "hello";
    table[3].defaultValue = 0.25f;
    Recorder link;
    ParamPanel panel(table, {1, 0, 0, 0.5f, 0.5f, 0.5f, 0.5f, 2}, {"", "", "x"}, link);
    EXPECT_EQ(panel.ColourRun(3), 3u);
    EXPECT_EQ(panel.ColourRun(6), 0u) << "a lone hue is no run";
    panel.SetColour(3, {0.5f, 0.75f, 0.5f});
    EXPECT_EQ(link.values, (std::vector<std::pair<uint32_t, float>>{{4, 0.75f}}));
    link.values.clear();
    panel.ResetAll();
    EXPECT_EQ(link.texts, (std::vector<std::pair<uint32_t, std::string>>{{2, "hello"}}));
    std::map<uint32_t, float> sent(link.values.begin(), link.values.end());
    EXPECT_EQ(sent.count(1), 0u) << "an event was reset";
    EXPECT_FLOAT_EQ(sent.at(3), 0.25f);
    EXPECT_EQ(sent.size(), table.size() - 2);
    panel.Set(2, 5.0f);
    EXPECT_EQ(link.values.size(), table.size() - 2) << "a float went to a text row";
}

// Colour runs: three consecutive components of one group, visible, in the order red, green,
// blue or hue, saturation, brightness, with an alpha right after them taken in.
TEST(ParamPanelModel, ColourRunsAreConsecutiveComponentsOfOneGroup) {
    using T = std::vector<uint32_t>;
    const uint32_t r = ffgl::kParamRed, g = ffgl::kParamGreen, b = ffgl::kParamBlue,
                   h = ffgl::kParamHue, s = ffgl::kParamSaturation, v = ffgl::kParamBrightness,
                   a = ffgl::kParamAlpha, x = ffgl::kParamStandard;
    struct Case {
        const char* what;
        T types;
        std::vector<const char*> groups;  // empty: all ungrouped
        size_t hidden;                    // a row hidden (SIZE_MAX: none)
        size_t run;                       // the run at row 0
    };
    const Case cases[] = {
        {"red, green, blue", T{r, g, b, x}, {}, SIZE_MAX, 3},
        {"with an alpha", T{r, g, b, a}, {}, SIZE_MAX, 4},
        {"hue, saturation, brightness", T{h, s, v}, {}, SIZE_MAX, 3},
        {"hue, saturation, brightness, alpha", T{h, s, v, a}, {}, SIZE_MAX, 4},
        {"another order", T{g, r, b}, {}, SIZE_MAX, 0},
        {"a component missing", T{r, g, x}, {}, SIZE_MAX, 0},
        {"cut at the end of the table", T{r, g}, {}, SIZE_MAX, 0},
        {"mixed kinds", T{h, g, b}, {}, SIZE_MAX, 0},
        {"across two groups", T{r, g, b}, {"A", "A", "B"}, SIZE_MAX, 0},
        {"alpha of another group", T{r, g, b, a}, {"A", "A", "A", "B"}, SIZE_MAX, 3},
        {"a component hidden", T{r, g, b}, {}, 1, 0},
        {"the alpha hidden", T{r, g, b, a}, {}, 3, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<ParamInfo> table;
        for (size_t i = 0; i < c.types.size(); ++i) {
            table.push_back(Param(static_cast<uint32_t>(i), "P", c.types[i],
                                  c.groups.empty() ? "" : c.groups[i]));
            table.back().visible = i != c.hidden;
        }
        Recorder link;
        const ParamPanel panel(table, {}, {}, link);
        EXPECT_EQ(panel.ColourRun(0), c.run);
    }
}

// Dear ImGui without a window: frames are made by hand, the mouse placed as a user would.
class PanelDrawn : public ::testing::Test {
  protected:
    void SetUp() override {
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(600, 800);
        io.DeltaTime = 1.0f / 60.0f;
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    }
    void TearDown() override { ImGui::DestroyContext(); }

    // One frame of the panel with the mouse at `mouse`, its left button down or not; the
    // places the panel reported.
    std::map<std::string, ImVec2> Frame(ParamPanel& panel, ImVec2 mouse, bool down) {
        std::map<std::string, ImVec2> seen;
        panel.SetReporter(
            [&](const std::string& what, float x, float y) { seen[what] = ImVec2(x, y); });
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = mouse;
        io.MouseDown[0] = down;
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(io.DisplaySize);
        ImGui::Begin("panel", nullptr, ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize);
        ImGui::PushItemWidth(-150.0f);
        panel.Draw();
        ImGui::PopItemWidth();
        ImGui::End();
        ImGui::Render();
        return seen;
    }
    // A click: the mouse there, pressed, released.
    std::map<std::string, ImVec2> Click(ParamPanel& panel, ImVec2 at) {
        Frame(panel, at, false);
        Frame(panel, at, true);
        return Frame(panel, at, false);
    }
};

TEST_F(PanelDrawn, GroupFoldsAndHueFollowsTheMouse) {
    Recorder link;
    ParamPanel panel(Table(), {1, 0, 0, 0.2f, 0.4f, 0.6f, 0.1f, 2}, {}, link);
    std::map<std::string, ImVec2> seen = Frame(panel, ImVec2(-1, -1), false);
    for (const char* what : {"group Tint", "colour Tint", "swatch Tint", "hue Hue"}) {
        EXPECT_EQ(seen.count(what), 1u) << what;
    }
    ASSERT_EQ(seen.count("hue Hue"), 1u);
    // The middle of the hue bar is hue 0.5.
    const ImVec2 hue = seen["hue Hue"];
    Frame(panel, hue, false);
    Frame(panel, hue, true);
    ASSERT_FALSE(link.values.empty());
    EXPECT_EQ(link.values.back().first, 6u);
    EXPECT_NEAR(link.values.back().second, 0.5f, 0.01f);
    Frame(panel, hue, false);

    // A click on the heading folds the group: its controls are gone, the others stay.
    ASSERT_EQ(seen.count("group Tint"), 1u);
    seen = Click(panel, seen["group Tint"]);
    EXPECT_EQ(seen.count("group Tint"), 1u);
    EXPECT_EQ(seen.count("colour Tint"), 0u);
    EXPECT_EQ(seen.count("hue Hue"), 0u);
    seen = Click(panel, seen["group Tint"]);
    EXPECT_EQ(seen.count("colour Tint"), 1u) << "a second click opens it again";
}

}  // namespace
}  // namespace fxhost
