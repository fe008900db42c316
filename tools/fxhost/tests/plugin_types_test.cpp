// fxhost with plugins of every type and parameters of every kind: the test mixer and source of
// every_type_plugin.cpp loaded through the binary interface on the headless context, and the
// fxhost executable run on them as a user runs it.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "frame_runner.h"
#include "gl_context.h"
#include "image.h"
#include "info.h"
#include "play_controls.h"
#include "play_wire.h"
#include "plugin.h"

namespace fxhost {
namespace {

namespace fs = std::filesystem;

class PluginTypes : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        if (!gl_.Create(error)) GTEST_FAIL() << error;
        mixer_ = std::make_unique<Plugin>(Plugin::Open(FX_EVERY_MIXER_PATH));
        mixer_->Initialise();
    }
    void TearDown() override {
        if (mixer_) mixer_->Deinitialise();
    }
    static RunnerOptions Small() {
        RunnerOptions o;
        o.width = 8;
        o.height = 4;
        return o;
    }
    static Image Solid(uint8_t red) {
        Image image(8, 4);
        for (uint32_t y = 0; y < 4; ++y) {
            for (uint32_t x = 0; x < 8; ++x) {
                uint8_t* p = image.At(x, y);
                p[0] = red;
                p[3] = 255;
            }
        }
        return image;
    }
    GLContext gl_;
    std::unique_ptr<Plugin> mixer_;
};

// Every row as a host reads it with an instance; without one, the display names and groups
// (answered per instance only, as plugins on the public SDK answer them) stay empty.
TEST_F(PluginTypes, ParameterTableOfEveryType) {
    FrameRunner runner(*mixer_, Small());
    const std::vector<ParamInfo> params = mixer_->Parameters(runner.PluginInstance().Id());
    struct Row {
        const char* name;
        const char* type;
        const char* display;
        const char* group;
    };
    const Row rows[] = {
        {"Text", "text", "Caption", ""},
        {"Red", "red", "Tint Red", "Tint"},
        {"Green", "green", "Tint Green", "Tint"},
        {"Blue", "blue", "Tint Blue", "Tint"},
        {"Hue", "hue", "Hue", "Tint"},
        {"Alpha", "alpha", "Opacity", "Tint"},
        {"X", "x position", "Position X", ""},
        {"Flash", "event", "Flash", ""},
        {"Spectrum", "buffer", "Spectrum", "Audio"},
        {"Shape", "option", "Shape", ""},
        {"Image", "file", "Image file", ""},
    };
    ASSERT_EQ(params.size(), std::size(rows));
    for (size_t i = 0; i < params.size(); ++i) {
        SCOPED_TRACE(rows[i].name);
        EXPECT_EQ(params[i].name, rows[i].name);
        EXPECT_STREQ(ParamTypeName(params[i].type), rows[i].type);
        EXPECT_EQ(params[i].displayName, rows[i].display);
        EXPECT_EQ(params[i].group, rows[i].group);
    }
    EXPECT_EQ(params[0].textDefault, "hi");
    EXPECT_TRUE(params[0].IsText() && params[10].IsText());
    EXPECT_EQ(params[8].usage, 1u);
    EXPECT_EQ(params[8].bufferSize, 16u);
    EXPECT_EQ(params[10].fileExtensions, (std::vector<std::string>{"png", "jpg"}));
    EXPECT_TRUE(params[0].fileExtensions.empty()) << "a text parameter opens no files";
    ASSERT_EQ(params[9].options.size(), 2u);
    EXPECT_EQ(params[9].options[1].label, "Circle");
    EXPECT_FLOAT_EQ(params[9].options[1].value, 1.0f);
    EXPECT_FLOAT_EQ(params[2].defaultValue, 0.4f);
    for (const char* colour : {"Red", "Hue", "Alpha"}) {
        EXPECT_TRUE(IsColourType(FindParam(params, colour)->type)) << colour;
    }
    EXPECT_FALSE(IsColourType(FindParam(params, "X")->type));

    const std::vector<ParamInfo> prototype = mixer_->Parameters();
    EXPECT_EQ(prototype[1].displayName, "");
    EXPECT_EQ(prototype[1].group, "");
}

// Text and file parameters get the user's text as a char*, whatever it looks like: "3" is the
// text "3", not a float whose bits the plugin would read as an address.
TEST_F(PluginTypes, TextParametersTakeTheTextItself) {
    FrameRunner runner(*mixer_, Small());
    Instance& in = runner.PluginInstance();
    const std::vector<ParamInfo> params = mixer_->Parameters(in.Id());
    const Image first = Solid(0), second = Solid(0);
    for (const std::string text : {"hello", "3", "", "a b=c", "-1e9"}) {
        SCOPED_TRACE(text);
        ASSERT_NO_THROW(SetParameterByName(in, params, "Text", text));
        EXPECT_EQ(in.GetText(0), text);
        runner.Render(first, second, 0.0);
        EXPECT_EQ(runner.Read().At(0, 0)[2], text.size()) << "the length the plugin drew";
    }
    ASSERT_NO_THROW(SetParameterByName(in, params, "Image", "/tmp/some picture.png"));
    EXPECT_EQ(in.GetText(10), "/tmp/some picture.png");
    // A number is no text's value, and a buffer is filled element by element, never from one.
    EXPECT_THROW(ResolveParamValue(params[0], "3"), HostError);
    try {
        SetParameterByName(in, params, "Spectrum", "0.5");
        ADD_FAILURE() << "a buffer parameter was set from one value";
    } catch (const HostError& e) {
        EXPECT_NE(std::string(e.what()).find("buffer of 16 values"), std::string::npos) << e.what();
    }
    EXPECT_NO_THROW(SetParameterByName(in, params, "Shape", "Circle"));
    EXPECT_FLOAT_EQ(in.GetParameter(9), 1.0f);
}

// The plugin reports each text change once through code 46.
TEST_F(PluginTypes, ParameterEventsArePolled) {
    FrameRunner runner(*mixer_, Small());
    Instance& in = runner.PluginInstance();
    EXPECT_TRUE(in.PollEvents().empty());
    in.SetText(0, "new");
    const std::vector<ffgl::ParamEvent> events = in.PollEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].paramNumber, 0u);
    EXPECT_TRUE(in.PollEvents().empty());
}

// A mixer gets both inputs (its first input's red comes out in red, the second's in green);
// with one input, as every command sent before, it fails the frame.
TEST_F(PluginTypes, MixerGetsTwoInputsAndSourceNone) {
    FrameRunner runner(*mixer_, Small());
    EXPECT_EQ(runner.InputCount(), 2u);
    runner.Render(Solid(200), Solid(100), 0.0);
    const Image out = runner.Read();
    EXPECT_EQ(out.At(3, 2)[0], 200);
    EXPECT_EQ(out.At(3, 2)[1], 100);

    RunnerOptions one = Small();
    one.inputs = 1;
    FrameRunner single(*mixer_, one);
    EXPECT_THROW(single.Render(Solid(200), 0.0), HostError);

    Plugin source = Plugin::Open(FX_EVERY_SOURCE_PATH);
    source.Initialise();
    {
        FrameRunner drawn(source, Small());
        EXPECT_EQ(drawn.InputCount(), 0u);
        drawn.Render(Solid(200), 0.0);
        EXPECT_EQ(drawn.Read().At(0, 0)[3], 255);
        RunnerOptions given = Small();
        given.inputs = 1;
        FrameRunner fed(source, given);
        EXPECT_THROW(fed.Render(Solid(200), 0.0), HostError) << "the test source takes no input";
    }
    source.Deinitialise();
}

// play's panel driven as play drives it (a frame asked for, rendered, the plugin's values read
// back, the frame done), straight on an instance of the test mixer.
class PanelOnMixer : public PluginTypes {
  protected:
    // One frame of play: the values the plugin holds afterwards reach the panel.
    void Frame(ParamPanel& panel, FrameRunner& runner, const std::vector<ParamInfo>& params) {
        panel.FrameAsked();
        runner.Render(Solid(0), Solid(0), frame_++ / 60.0);
        panel.Apply(ReadBack(runner.PluginInstance(), params));
        panel.FrameDone();
    }
    static ParamPanel Make(Instance& in, const std::vector<ParamInfo>& params, ParamLink& link) {
        std::vector<float> values;
        std::vector<std::string> texts;
        for (const ParamInfo& p : params) {
            values.push_back(p.IsText() || p.IsBuffer() ? 0.0f : in.GetParameter(p.index));
            texts.push_back(p.IsText() ? in.GetText(p.index) : std::string());
        }
        return ParamPanel(params, values, texts, link);
    }
    int frame_ = 0;
};

// The reset beside a text parameter sends the default text (a float there would be read as an
// address); a float is never sent to a text row; an event button sends 1 for one frame and 0
// after it, and what the plugin does on it by itself (Shape switched) shows in the panel.
TEST_F(PanelOnMixer, SendsEachKindAsItIs) {
    FrameRunner runner(*mixer_, Small());
    Instance& in = runner.PluginInstance();
    const std::vector<ParamInfo> params = mixer_->Parameters(in.Id());
    in.SetText(0, "3");
    InstanceLink link(in);
    ParamPanel panel = Make(in, params, link);
    const std::vector<ParamControl>& rows = panel.Controls();
    EXPECT_EQ(rows[0].text, "3");
    EXPECT_EQ(ParamPanel::ValueText(rows[0]), "\"3\"");

    panel.Reset(0);
    EXPECT_EQ(in.GetText(0), "hi");
    panel.Set(0, 2.5f);
    EXPECT_EQ(in.GetText(0), "hi") << "a float went to a text parameter";
    panel.SetText(10, "clip.png");
    EXPECT_EQ(in.GetText(10), "clip.png");
    panel.Set(9, 1.0f);
    panel.ResetAll();
    EXPECT_EQ(in.GetText(10), "");
    EXPECT_FLOAT_EQ(in.GetParameter(9), 0.0f);
    EXPECT_TRUE(panel.Note().find("reset") != std::string::npos) << panel.Note();

    // Flash pressed once, then three frames: the plugin saw it high for exactly one, and
    // switched Shape once on it.
    panel.Press(7);
    for (int frame = 0; frame < 3; ++frame) Frame(panel, runner, params);
    EXPECT_FLOAT_EQ(in.GetParameter(7), 0.0f);
    EXPECT_FLOAT_EQ(rows[7].value, 0.0f);
    EXPECT_EQ(runner.Read().At(0, 0)[2], 2 + 16) << "\"hi\" and one frame with the event high";
    EXPECT_FLOAT_EQ(rows[9].value, 1.0f) << "the plugin's own change is not shown";

    // A text the plugin changes outside the panel comes back after the next frame.
    in.SetText(0, "from the plugin");
    Frame(panel, runner, params);
    EXPECT_EQ(rows[0].text, "from the plugin");
    EXPECT_STREQ(rows[0].edit.data(), "from the plugin") << "the text box shows the old text";
}

// The colour run of the mixer's Tint group is red, green and blue; the hue after it and the
// alpha after that stand alone. A colour set through the run sends only the components that
// changed, and the panel then shows what the plugin keeps (8-bit steps) and its display texts.
TEST_F(PanelOnMixer, ColourRunShowsWhatThePluginKeeps) {
    FrameRunner runner(*mixer_, Small());
    Instance& in = runner.PluginInstance();
    const std::vector<ParamInfo> params = mixer_->Parameters(in.Id());
    struct Counting : ParamLink {
        explicit Counting(Instance& in) : to(in) {}
        void SendValue(uint32_t index, float value) override {
            sent.push_back(index);
            to.SendValue(index, value);
        }
        void SendText(uint32_t index, const std::string& text) override {
            to.SendText(index, text);
        }
        InstanceLink to;
        std::vector<uint32_t> sent;
    } link(in);
    ParamPanel panel = Make(in, params, link);
    const std::vector<ParamControl>& rows = panel.Controls();
    // row | colour run starting there
    const std::pair<size_t, size_t> runs[] = {{0, 0}, {1, 3}, {2, 0}, {4, 0}, {5, 0}, {6, 0}};
    for (const auto& [row, run] : runs) EXPECT_EQ(panel.ColourRun(row), run) << "row " << row;

    panel.SetColour(1, {0.9f, 0.4f, 0.6f});
    EXPECT_EQ(link.sent, std::vector<uint32_t>{1}) << "unchanged components were sent";
    EXPECT_FLOAT_EQ(rows[1].value, 0.9f) << "the panel shows what it sent until a frame";
    Frame(panel, runner, params);
    EXPECT_FLOAT_EQ(rows[1].value, 230.0f / 255.0f);
    EXPECT_EQ(rows[1].display, "0.90");
    EXPECT_EQ(rows[4].display, "0.50");

    panel.Reset(1);
    Frame(panel, runner, params);
    EXPECT_FLOAT_EQ(rows[1].value, 51.0f / 255.0f) << "the default 0.2 in the plugin's steps";
    EXPECT_FLOAT_EQ(in.GetParameter(1), rows[1].value);
}

// The thumbnail as the plugin gave it (3x2, red top row), and as a PNG the right way up.
TEST_F(PluginTypes, ThumbnailReadAndWritten) {
    Thumbnail t;
    ASSERT_TRUE(mixer_->GetThumbnail(t));
    ASSERT_EQ(t.width, 3u);
    ASSERT_EQ(t.height, 2u);
    EXPECT_EQ(t.rgba[0], 255);
    EXPECT_EQ(t.rgba[3 * 4 + 2], 255);
    const fs::path png = fs::path(testing::TempDir()) / "fxhost_thumbnail.png";
    WriteThumbnailPng(png.string(), t);
    const Image back = ReadPng(png.string());
    ASSERT_EQ(back.width, 3u);
    // Rows bottom-up: row 1 is the top.
    EXPECT_EQ(back.At(0, 1)[0], 255);
    EXPECT_EQ(back.At(0, 1)[2], 0);
    EXPECT_EQ(back.At(2, 0)[0], 0);
    EXPECT_EQ(back.At(2, 0)[2], 255);
    fs::remove(png);

    Plugin passThrough = Plugin::Open(FX_PASSTHROUGH_PATH);
    Thumbnail none;
    EXPECT_FALSE(passThrough.GetThumbnail(none));
}

// info as text and JSON: text defaults as text, display names read with an instance, groups,
// usage and buffer sizes.
TEST_F(PluginTypes, InfoShowsEveryKind) {
    const PluginDescription d = DescribePlugin(FX_EVERY_MIXER_PATH);
    EXPECT_TRUE(d.withInstance) << d.noInstanceWhy;
    const std::string text = FormatInfoText(d);
    for (const char* expected :
         {"type        2 (mixer)", "thumbnail   3x2", "Caption", "\"hi\"", "Tint Red", "x position",
          "16 values  (audio spectrum)", "0 \"Square\", 1 \"Circle\"", "files: png jpg"}) {
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
    }
    const std::string json = FormatInfoJson(d);
    for (const char* expected :
         {"\"type\": \"mixer\"", "\"thumbnail\": {\"width\": 3, \"height\": 2}",
          "\"name\": \"Text\", \"displayName\": \"Caption\", \"group\": \"\", \"type\": "
          "\"text\", \"typeCode\": 100, \"default\": \"hi\"",
          "\"displayName\": \"Tint Green\", \"group\": \"Tint\"",
          "\"usage\": \"audio spectrum\", \"bufferSize\": 16",
          "{\"label\": \"Circle\", \"value\": 1}", "\"readWithInstance\": true",
          "\"fileExtensions\": [\"png\", \"jpg\"]"}) {
        EXPECT_NE(json.find(expected), std::string::npos) << expected << "\n" << json;
    }
}

// A plugin that makes no instance still gets described, from its prototype, saying why the
// display names and groups may be missing.
TEST_F(PluginTypes, InfoWithoutAnInstanceSaysWhy) {
    const PluginDescription d = DescribePlugin(FX_EVERY_NO_INSTANCE_PATH);
    EXPECT_FALSE(d.withInstance);
    EXPECT_NE(d.noInstanceWhy.find("instantiate GL"), std::string::npos) << d.noInstanceWhy;
    ASSERT_EQ(d.params.size(), 11u);
    EXPECT_EQ(d.params[1].displayName, "");
    EXPECT_EQ(d.params[8].bufferSize, 16u);
    EXPECT_NE(FormatInfoText(d).find("parameters read without an instance (plugin failed code 18"),
              std::string::npos);
    EXPECT_NE(FormatInfoJson(d).find("\"readWithInstance\": false"), std::string::npos);
}

// Names and texts are any bytes a plugin hands over; JSON gets them as valid UTF-8.
TEST(InfoJson, TextMadeValidUtf8) {
    const std::string bad = "\xEF\xBF\xBD";
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "plain"},
        {"Gr\xC3\xBCn \xE2\x82\xAC \xF0\x9F\x8E\xB5", "Gr\xC3\xBCn \xE2\x82\xAC \xF0\x9F\x8E\xB5"},
        {"a\xFF"
         "b",
         "a" + bad + "b"},                            // never a UTF-8 byte
        {"\xC3", bad},                                // cut short at the end
        {"\xC3(", bad + "("},                         // a lead byte without its continuation
        {"\xC0\xAF", bad + bad},                      // overlong "/"
        {"\xED\xA0\x80", bad + bad + bad},            // a UTF-16 surrogate
        {"\xF4\x90\x80\x80", bad + bad + bad + bad},  // past U+10FFFF
        {std::string("\0x", 2), std::string("\0x", 2)},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(ValidUtf8(in), out) << in;
}

// Runs fxhost with an argument vector; its standard output in `out`.
int RunFxhost(const std::vector<std::string>& args, std::string& out) {
    const fs::path capture = fs::path(testing::TempDir()) / "fxhost_types_stdout.txt";
    const pid_t pid = fork();
    if (pid == 0) {
        std::FILE* f = std::fopen(capture.c_str(), "w");
        if (f == nullptr) _exit(120);
        dup2(fileno(f), 1);
        std::vector<char*> argv{const_cast<char*>(FX_FXHOST_PATH)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(FX_FXHOST_PATH, argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    std::ifstream in(capture);
    std::stringstream s;
    s << in.rdbuf();
    out = s.str();
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A folder as a host's scan sees it: plugin files loaded, asked for their record, unloaded;
// broken ones named with why; other files not looked at.
TEST(PluginScan, FolderListsPluginsAndNamesBrokenFiles) {
    const fs::path dir = fs::path(testing::TempDir()) / "fxhost_scan";
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::copy_file(FX_EVERY_MIXER_PATH, dir / "b_mixer.so");
    fs::copy_file(FX_EVERY_SOURCE_PATH, dir / "c_source.so");
    std::ofstream(dir / "a_text.so") << "not a library\n";
    std::ofstream(dir / "notes.txt") << "not a plugin file\n";
    fs::create_directories(dir / "folder.so");

    const std::vector<ScanEntry> entries = ScanFolder(dir.string());
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_FALSE(entries[0].ok);
    EXPECT_NE(entries[0].error.find("cannot load plugin"), std::string::npos) << entries[0].error;
    EXPECT_TRUE(entries[1].ok) << entries[1].error;
    EXPECT_EQ(entries[1].record.name, "Every Mixer");
    EXPECT_EQ(entries[2].record.type, static_cast<uint32_t>(ffgl::kTypeSource));
    const std::string text = FormatScanText(entries);
    EXPECT_NE(text.find("broken a_text.so: cannot load plugin"), std::string::npos) << text;
    EXPECT_NE(text.find("\"TEM1\" \"Every Mixer\"      mixer  API 2.1  b_mixer.so"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("2 plugins, 1 broken"), std::string::npos) << text;

    // A library whose own thread outlives its unload crashes a scanning host: here it is named,
    // and the files after it are still listed.
    fs::copy_file(FX_OUTLIVING_THREAD_PATH, dir / "bb_outliving.so");
    const std::vector<ScanEntry> again = ScanFolder(dir.string());
    ASSERT_EQ(again.size(), 4u);
    EXPECT_FALSE(again[2].ok);
    // It crashes the scanning process, or is caught with its thread still running.
    EXPECT_TRUE(again[2].error.find("crashed with signal 11 (Segmentation fault) as it was "
                                    "unloaded or after") != std::string::npos ||
                again[2].error.find("left 1 thread(s) of its own running after it was unloaded") !=
                    std::string::npos)
        << again[2].error;
    EXPECT_TRUE(again[1].ok && again[3].ok);
    fs::remove(dir / "bb_outliving.so");

    std::string out;
    EXPECT_EQ(RunFxhost({"info", dir.string(), "--json"}, out), 1) << "a broken file fails";
    EXPECT_NE(out.find("\"ok\": false, \"error\": \"cannot load plugin"), std::string::npos) << out;
    fs::remove(dir / "a_text.so");
    EXPECT_EQ(RunFxhost({"info", dir.string()}, out), 0) << out;
    fs::remove_all(dir);
}

// The executable end to end: a mixer rendered with its second input from a file, text set to
// a number, and an event that fires for one frame only.
TEST(PluginTypesCli, MixerTextAndEventRendered) {
    const fs::path dir = fs::path(testing::TempDir()) / "fxhost_types_cli";
    fs::remove_all(dir);
    fs::create_directories(dir);
    Image second(8, 4);
    for (uint32_t y = 0; y < 4; ++y) {
        for (uint32_t x = 0; x < 8; ++x) {
            uint8_t* p = second.At(x, y);
            p[0] = 90;
            p[3] = 255;
        }
    }
    WritePng((dir / "second.png").string(), second);
    std::string out;
    ASSERT_EQ(
        RunFxhost({"render", FX_EVERY_MIXER_PATH, "--source", "figure", "--input2",
                   (dir / "second.png").string(), "--frames", "3", "--size", "8x4", "--set",
                   "Text=3", "--set", "Flash=1", "--quiet", "--out", (dir / "frames").string()},
                  out),
        0)
        << out;
    for (const char* name : {"frame_0001.png", "frame_0003.png"}) {
        const Image frame = ReadPng((dir / "frames" / name).string());
        SCOPED_TRACE(name);
        EXPECT_EQ(frame.At(4, 2)[1], 90) << "the second input's red in green";
        // The text "3" (length 1) and one frame with the event high: 1 + 16.
        EXPECT_EQ(frame.At(4, 2)[2], 17);
    }
    // Without --input2 a mixer mixes the figure with itself.
    ASSERT_EQ(RunFxhost({"render", FX_EVERY_MIXER_PATH, "--source", "figure", "--frames", "1",
                         "--size", "64x48", "--quiet", "--out", (dir / "plain").string()},
                        out),
              0);
    const Image plain = ReadPng((dir / "plain" / "frame_0001.png").string());
    int same = 0;
    for (uint32_t y = 0; y < plain.height; ++y) {
        for (uint32_t x = 0; x < plain.width; ++x) same += plain.At(x, y)[0] == plain.At(x, y)[1];
    }
    EXPECT_EQ(same, static_cast<int>(plain.width * plain.height));

    ASSERT_EQ(
        RunFxhost({"info", FX_EVERY_MIXER_PATH, "--thumbnail", (dir / "thumb.png").string()}, out),
        0)
        << out;
    EXPECT_EQ(ReadPng((dir / "thumb.png").string()).width, 3u);
    EXPECT_EQ(
        RunFxhost({"info", FX_PASSTHROUGH_PATH, "--thumbnail", (dir / "none.png").string()}, out),
        1);
    EXPECT_FALSE(fs::exists(dir / "none.png"));
    fs::remove_all(dir);
}

}  // namespace
}  // namespace fxhost
