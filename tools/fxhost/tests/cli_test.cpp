/*
 * Checks how fxhost's command lines become argument structures, and that a bad one ends in a
 * UsageError whose text helps the user. A test typically writes the line as one string, cuts it
 * with Split, hands the words to a parser, then reads the fields or searches the message. Render
 * arguments have a second step, CompleteRenderArgs, which fills gaps through a probe function; a
 * lambda plays that part, so no video is needed. Name suggestions, probe output and parameter
 * values are checked by calling their functions directly. The files named in the lines are not
 * made here, so parsing has to work without opening them.
 */
#include "cli.h"

#include <gtest/gtest.h>

#include "plugin.h"
#include "video_probe.h"

namespace fxhost {
namespace {

// Cuts at spaces only and knows no quoting, so a test that needs an empty argument or one with a
// space in it must pass a list of words instead.
std::vector<std::string> Split(const std::string& s) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < s.size()) {
        size_t j = s.find(' ', i);
        // The last word has no space after it; ending it at the string's size keeps it, and `i`
        // then passes the end and stops the loop.
        if (j == std::string::npos) j = s.size();
        // Two spaces in a row give an empty piece, which is dropped: in "a  b" the second pass has
        // i = 2 and j = 2 and adds nothing, the third adds "b".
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
    // ASSERT ends the test here if the count is wrong, since reading sets[1] of a shorter vector
    // would be undefined.
    ASSERT_EQ(r.sets.size(), 2u);
    EXPECT_EQ(r.sets[1].first, "Material");
    EXPECT_EQ(r.sets[1].second, "Light");
    EXPECT_EQ(r.out, "out/x");
    EXPECT_FALSE(r.quiet);

    const RenderArgs d = ParseRenderArgs(Split("p.so --input a.png --frames 1 --size 8x8 --out o"));
    EXPECT_EQ(d.input, "a.png");
    EXPECT_DOUBLE_EQ(d.fps, 60.0);
    // Nothing is overwritten, a video does not loop and a call may take 10 s unless asked.
    EXPECT_FALSE(d.overwrite);
    EXPECT_FALSE(d.loop);
    EXPECT_EQ(d.timeoutSeconds, 10);
    // Both spellings must set the same field. The flag goes at the end of the line, after an
    // option with a value, so it also must not be swallowed by --out.
    for (const char* flag : {"-y", "--overwrite"}) {
        const RenderArgs y = ParseRenderArgs(Split(
            std::string("p.so --input a.mp4 --loop --frames 1 --size 8x8 --timeout 3 --out o ") +
            flag));
        EXPECT_TRUE(y.overwrite) << flag;
        EXPECT_TRUE(y.loop);
        EXPECT_EQ(y.timeoutSeconds, 3);
    }
}

TEST(RenderArgs, RejectsBadCommandLines) {
    // Each line has a single fault and is otherwise complete, so the throw can only come from that
    // fault. Keep this when adding lines: a second mistake would let the test pass even if the
    // intended check were gone. The last line shows that --timeout may be given once only, unlike
    // --set, which may be repeated.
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
        "p.so --source figure --frames 1 --size 8x8 --out o --timeout 0",
        "p.so --source figure --frames 1 --size 8x8 --out o --timeout 2.5",
        "p.so --source figure --frames 1 --size 8x8 --out o --timeout 1 --timeout 2",
    };
    for (const char* line : bad) {
        EXPECT_THROW(ParseRenderArgs(Split(line)), UsageError) << line;
    }
}

// Every usage error names what was wrong: the option, or the argument that was not expected.
TEST(CommandLine, ErrorsNameTheBadOption) {
    // The second string is a piece the message must contain, not the whole message, so wording can
    // change freely as long as the option stays named. For the screenshot case that is --frames,
    // the option that is lacking, and for a bad output file it is the extension.
    const std::pair<const char*, const char*> cases[] = {
        {"render p.so --source figure --frames 1 --size 8 --out o", "--size"},
        {"render p.so --source figure --frames 1 --size 0x8 --out o", "--size"},
        {"render p.so --source figure --frames 0 --size 8x8 --out o", "--frames"},
        {"render p.so --source figure --frames 1 --size 8x8 --out o --fps nan", "--fps"},
        {"render p.so --source figure --frames 1 --size 8x8 --out o --set Grid", "--set"},
        {"render p.so --source figure --frames 1 --size 8x8 --out o --colour red", "--colour"},
        {"render p.so --source figure --frames 1 --size 8x8", "--out"},
        {"render p.so --source figure --frames 1 --size 8x8 --out clip.avi", ".avi"},
        {"render p.so --source figure --frames 1 --size 8x8 --out frame.png", ".png"},
        {"render p.so --source figure --frames 1 --size 8x8 --out o --sheet-frames 4",
         "--contact-sheet"},
        {"bench p.so --size 640x360 --size 12", "--size"},
        {"bench p.so --versus Debris", "--versus"},
        {"bench p.so --versus-env =all", "--versus-env"},
        {"bench p.so --versus-env A;B=1", "--versus-env"},
        {"play p.so --size 99999x2", "--size"},
        {"play p.so --frames x", "--frames"},
        {"play p.so --screenshot s.png", "--frames"},  // a screenshot ends a scripted run
        {"play p.so --input a.png --source figure", "--source"},
        {"info", "plugin"},
        {"paint p.so", "paint"},
        {"validate p.so --level 0", "--level"},
        {"validate p.so --level 11", "--level"},
        {"validate p.so --seed -3", "--seed"},
        {"validate p.so --seed 12x", "--seed"},
        {"validate p.so --group nope", "unknown group 'nope'"},
        {"validate p.so --timeout 0", "--timeout"},
        {"validate p.so --skip-probes 3,x", "--skip-probes"},
        {"validate p.so --skip-probes 3,,4", "--skip-probes"},
        {"validate p.so --child --group sizes", "--child"},  // needs the journal and report
        {"validate", "plugin"},
    };
    for (const auto& [line, named] : cases) {
        try {
            ParseCommandLine(Split(line));
            // Reached only when nothing was thrown. ADD_FAILURE records the failure without
            // leaving the loop, so the remaining cases still run.
            ADD_FAILURE() << "accepted: " << line;
        } catch (const UsageError& e) {
            EXPECT_NE(std::string(e.what()).find(named), std::string::npos) << line << "\n"
                                                                            << e.what();
        }
    }
}

TEST(CommandLine, SubcommandsAndHelp) {
    const CommandLine info = ParseCommandLine(Split("info p.so"));
    EXPECT_EQ(info.command, Command::Info);
    EXPECT_EQ(info.info.plugin, "p.so");

    // Three ways to ask for the same text. The last has a plugin but none of the options render
    // requires, so the request for help has to win over the complaints about what is missing.
    for (const char* line : {"render --help", "help render", "render p.so --help"}) {
        const CommandLine help = ParseCommandLine(Split(line));
        EXPECT_EQ(help.command, Command::Help) << line;
        EXPECT_NE(help.helpText.find("--contact-sheet"), std::string::npos) << help.helpText;
        // --screenshot belongs to play, as the last check of this test shows; its absence proves
        // that the text is render's own and not one list for all commands.
        EXPECT_EQ(help.helpText.find("--screenshot"), std::string::npos) << help.helpText;
    }
    const CommandLine top = ParseCommandLine(Split("--help"));
    for (const char* command : {"info", "render", "bench", "play", "validate"}) {
        EXPECT_NE(top.helpText.find(command), std::string::npos) << command;
    }
    EXPECT_NE(ParseCommandLine(Split("play --help")).helpText.find("--screenshot"),
              std::string::npos);
}

TEST(CommandLine, BenchAndPlayOptions) {
    const BenchArgs d = ParseBenchArgs(Split("p.so"));
    // A default size is present without --size, but it must give way to given ones: below, two
    // --size options make two entries, not three.
    ASSERT_EQ(d.sizes.size(), 1u);
    EXPECT_EQ(d.sizes[0], Size(1280, 720));
    EXPECT_FALSE(d.json);
    EXPECT_EQ(d.timeoutSeconds, 10);
    EXPECT_EQ(ParseBenchArgs(Split("p.so --timeout 2")).timeoutSeconds, 2);
    EXPECT_EQ(ParseCommandLine(Split("info p.so --timeout 4")).info.timeoutSeconds, 4);

    const BenchArgs b = ParseBenchArgs(
        Split("p.so --size 640x360 --size 1920x1080 --set Grid=40 --frames 30 --json -q"));
    ASSERT_EQ(b.sizes.size(), 2u);
    EXPECT_EQ(b.sizes[1], Size(1920, 1080));
    ASSERT_EQ(b.sets.size(), 1u);
    EXPECT_EQ(b.sets[0], ParamSetting("Grid", "40"));
    EXPECT_EQ(b.frames, 30u);
    EXPECT_TRUE(b.json);
    EXPECT_TRUE(b.quiet);
    EXPECT_FALSE(b.HasVersus());
    EXPECT_FALSE(b.walk);

    const BenchArgs v =
        ParseBenchArgs(Split("p.so --walk --versus Debris=0 --versus Material=None --versus-env "
                             "FX_REFERENCE_PASSES=all"));
    EXPECT_TRUE(v.walk);
    // Repeated --versus options gather in the order given. The values stay text, as "None" shows;
    // turning a label into a number needs the plugin's parameter table, which the parser does not
    // have.
    EXPECT_EQ(v.versus, (std::vector<ParamSetting>{{"Debris", "0"}, {"Material", "None"}}));
    EXPECT_EQ(v.versusEnv, (std::vector<ParamSetting>{{"FX_REFERENCE_PASSES", "all"}}));
    EXPECT_TRUE(v.HasVersus());
    // An empty value after '=' is accepted, whereas an empty name ("=all" above) is refused.
    EXPECT_TRUE(ParseBenchArgs(Split("p.so --versus-env X=")).HasVersus());  // set, but empty

    const CommandLine p = ParseCommandLine(
        Split("play p.so --size 320x180 --frames 30 --set Grid=40 --screenshot s.png"));
    ASSERT_EQ(p.command, Command::Play);
    EXPECT_TRUE(p.play.figure);  // the figure when no input is given
    EXPECT_EQ(p.play.width, 320u);
    EXPECT_EQ(p.play.frames, 30u);
    EXPECT_EQ(p.play.screenshot, "s.png");
    ASSERT_EQ(p.play.sets.size(), 1u);
}

TEST(CommandLine, ValidateOptions) {
    const CommandLine d = ParseCommandLine(Split("validate p.so"));
    ASSERT_EQ(d.command, Command::Validate);
    EXPECT_EQ(d.validate.plugin, "p.so");
    // The level runs from 1 to 10: ErrorsNameTheBadOption has 0 and 11 refused, and 10 is accepted
    // below.
    EXPECT_EQ(d.validate.level, 5);
    EXPECT_FALSE(d.validate.hasSeed);
    EXPECT_TRUE(d.validate.groups.empty());  // every group
    EXPECT_FALSE(d.validate.strict);
    // Zero can only mean that the option was left out, because "--timeout 0" is a usage error.
    // Render, bench and info differ: they put a real number of seconds in the field.
    EXPECT_EQ(d.validate.timeoutSeconds, 0);  // the default per-call watchdog

    const CommandLine v = ParseCommandLine(
        Split("validate p.so --level 10 --seed 18446744073709551615 --json --group sizes "
              "--group threads --timeout 60 --strict"));
    EXPECT_EQ(v.validate.level, 10);
    EXPECT_TRUE(v.validate.hasSeed);
    // This is 2^64 - 1, the largest value the seed can take. Reading it as a signed integer or
    // through a double would fail or change it, so the test guards the full unsigned range.
    EXPECT_EQ(v.validate.seed, 18446744073709551615ull);
    EXPECT_TRUE(v.validate.json);
    EXPECT_EQ(v.validate.groups, (std::vector<std::string>{"sizes", "threads"}));
    EXPECT_EQ(v.validate.timeoutSeconds, 60);
    EXPECT_TRUE(v.validate.strict);
    EXPECT_FALSE(v.validate.child);

    // The child side a group run starts; its options stay out of the help.
    const CommandLine c = ParseCommandLine(
        Split("validate p.so --group sizes --child --journal j --report r --seed 4 "
              "--skip-probes 7,2,30"));
    EXPECT_TRUE(c.validate.child);
    // The numbers keep the order they were typed in; the parser neither sorts them nor drops any.
    EXPECT_EQ(c.validate.skipProbes, (std::vector<int>{7, 2, 30}));
    EXPECT_EQ(c.validate.journal, "j");
    EXPECT_EQ(c.validate.report, "r");
    const std::string help = ParseCommandLine(Split("validate --help")).helpText;
    EXPECT_NE(help.find("--level"), std::string::npos) << help;
    EXPECT_NE(help.find("--strict"), std::string::npos) << help;
    EXPECT_EQ(help.find("--journal"), std::string::npos) << help;
    EXPECT_EQ(help.find("--skip-probes"), std::string::npos) << help;
}

TEST(CommandLine, OutputKindByExtension) {
    EXPECT_EQ(OutputKind("out/frames"), VideoFormat::None);
    // The dot is in a folder's name and the path ends in a slash, so ".2/" must not be taken for
    // an extension.
    EXPECT_EQ(OutputKind("out/v1.2/"), VideoFormat::None);
    EXPECT_EQ(OutputKind("clip.mp4"), VideoFormat::Mp4);
    // Letter case in the extension does not matter.
    EXPECT_EQ(OutputKind("a/clip.MOV"), VideoFormat::Mov);
    EXPECT_EQ(OutputKind("clip.webm"), VideoFormat::Webm);
    // An unknown extension is an error and not a folder called "clip.mkv", so a user who wanted a
    // video does not get loose frames.
    EXPECT_THROW(OutputKind("clip.mkv"), UsageError);
    EXPECT_EQ(ParseRenderArgs(Split("p.so --source figure --frames 1 --size 8x8 --out c.mp4")).out,
              "c.mp4");
}

TEST(CommandLine, Version) {
    const CommandLine v = ParseCommandLine(Split("--version"));
    EXPECT_EQ(v.command, Command::Version);
    EXPECT_EQ(v.helpText, VersionText());
    // rfind with position 0 can match only at the start, so this asks whether the text begins with
    // the given words.
    EXPECT_EQ(VersionText().rfind("fxhost 1.0 ", 0), 0u) << VersionText();
    EXPECT_EQ(VersionText().back(), '\n');
}

// A mistyped command or option is named with the nearest real one; a value that merely looks
// like an option, or a known option written with '=', is not taken for a slip.
TEST(CommandLine, MistypedNamesGetTheNearestSuggested) {
    struct Case {
        const char* line;
        const char* expected;
        bool slip = true;  // false: the error is about a value, no name was mistyped
    };
    // An expected text that ends in a newline also proves that nothing was suggested: a suggestion
    // would stand between the closing quote and the line's end. So "'paint'\n" fails if "; did you
    // mean" follows, while the "rendr" case demands exactly that.
    const Case cases[] = {
        {"rendr p.so", "unknown command 'rendr'; did you mean 'render'?"},
        {"bnech p.so", "did you mean 'bench'?"},
        {"Info p.so", "did you mean 'info'?"},
        {"paint p.so", "unknown command 'paint'\n"},
        {"render p.so --source figure --frmes 2 --size 8x8 --out o",
         "render: unknown option '--frmes'; did you mean '--frames'?"},
        {"render p.so --source figure --frames 2 --size 8x8 --out o --contact-shet c.png",
         "did you mean '--contact-sheet'?"},
        {"render p.so --source figure --frames 2 --size 8x8 --out o --preset=x --qiet",
         "unknown option '--qiet'; did you mean '--quiet'?"},
        {"bench p.so --jsno", "did you mean '--json'?"},
        {"validate p.so --stirct", "did you mean '--strict'?"},
        {"play p.so --windwo 800x600", "did you mean '--window'?"},
        {"render p.so --source figure --frames 2 --size 8x8 --out o --zzzzzz", "'--zzzzzz'\n"},
        {"validate p.so --child --group sizes", "--child needs one --group", false},
        {"render p.so --source figure --frames -3 --size 8x8 --out o", "--frames", false},
        {"render p.so --source figure --frames 2 --size 8x8 --out o --fps=abc", "--fps", false},
        {"--verison", "unknown option '--verison'; did you mean '--version'?"},
        {"help rendr", "help: unknown command 'rendr'; did you mean 'render'?"},
        {"help nothing-like-it", "help: unknown command 'nothing-like-it'\n"},
        {"render p.so --source figure --frames 1 --size 8x8 --out o -Q",
         "unknown option '-Q'; did you mean '-q'?"},
        {"-V", "unknown option '-V'\n"},
    };
    for (const auto& [line, expected, slip] : cases) {
        try {
            ParseCommandLine(Split(line));
            ADD_FAILURE() << "accepted: " << line;
        } catch (const UsageError& e) {
            const std::string message = e.what();
            EXPECT_NE(message.find(expected), std::string::npos) << line << "\n" << message;
            // "-3" begins with a dash but is the value of --frames, and "--fps=abc" is a known
            // option with a bad value. Calling either an unknown option would send the user
            // looking for the wrong mistake.
            if (!slip) {
                EXPECT_EQ(message.find("unknown option"), std::string::npos) << line << "\n"
                                                                             << message;
            }
        }
    }
}

TEST(CommandLine, NearestName) {
    const std::vector<std::string> known = {"Grid", "Bulge", "Volume 3D", "Motion_Mode", "Motion"};
    // Case, spaces and small slips are forgiven: "volume3d" finds "Volume 3D" and the swapped
    // letters of "Motoin" find "Motion". "motion_mod" must give "Motion_Mode", although "Motion"
    // is in the list too, so the closest name wins and not the first that is near. An empty result
    // means no suggestion; LookupParameter relies on that to leave the question out of its
    // message.
    const std::pair<const char*, const char*> cases[] = {
        {"grid", "Grid"},
        {"Gird", "Grid"},
        {"Gri", "Grid"},
        {"volume3d", "Volume 3D"},
        {"Motoin", "Motion"},
        {"motion_mod", "Motion_Mode"},
        {"Blob", ""},
        {"x", ""},
        {"", ""},
        {"MotionModeX", "Motion_Mode"},
        {"Spin", ""},
        {"Gr", ""},  // two letters: only another letter case
        {"GRID", "Grid"},
    };
    for (const auto& [typed, nearest] : cases) {
        EXPECT_EQ(NearestName(typed, known), nearest) << typed;
    }
    EXPECT_EQ(NearestName("grid", {}), "");
}

// Frames, size and rate come from a video input when the command line leaves them out; what is
// given stays, and what nothing gives is a usage error naming the option to add.
TEST(RenderArgs, TakesWhatTheCommandLineLeavesOutFromTheVideo) {
    // Counts the probe's calls, so that the test can tell a video that was read from one that was
    // left alone.
    int probes = 0;
    VideoFacts facts{75, 768, 576, 25.0};
    // `facts` is captured by reference, so assigning to it further down changes what the next call
    // answers.
    auto probe = [&](const std::string& path) {
        ++probes;
        EXPECT_EQ(path, "clip.mov");
        return facts;
    };
    const RenderArgs all =
        CompleteRenderArgs(ParseRenderArgs(Split("p.so --input clip.mov --out o")), probe);
    EXPECT_EQ(all.frames, 75u);
    EXPECT_EQ(all.width, 768u);
    EXPECT_EQ(all.height, 576u);
    EXPECT_DOUBLE_EQ(all.fps, 25.0);

    const RenderArgs some = CompleteRenderArgs(
        ParseRenderArgs(Split("p.so --input clip.mov --frames 3 --fps 50 --out o")), probe);
    EXPECT_EQ(some.frames, 3u);
    EXPECT_EQ(some.width, 768u);
    EXPECT_DOUBLE_EQ(some.fps, 50.0);
    // One call for each of the two completions: the first needed frames, size and rate, and still
    // had to get them all from a single probe.
    EXPECT_EQ(probes, 2);

    // Everything given: the video is not read at all.
    const RenderArgs given = CompleteRenderArgs(
        ParseRenderArgs(Split("p.so --input clip.mov --frames 3 --size 8x4 --fps 50 --out o")),
        probe);
    EXPECT_EQ(given.width, 8u);
    EXPECT_EQ(probes, 2);
    // Images and the figure have no length, and images no set size for the run.
    const RenderArgs figure =
        ParseRenderArgs(Split("p.so --source figure --frames 2 --size 8x4 --out o"));
    // The figure has no rate of its own, so the usual 60 applies, and the unchanged count below
    // shows that the probe was not asked.
    EXPECT_DOUBLE_EQ(CompleteRenderArgs(figure, probe).fps, 60.0);
    EXPECT_EQ(probes, 2);
    // These fail in ParseRenderArgs already, because only a video could supply the missing numbers
    // later. The last line has a capital extension, which must still count as an image.
    for (const char* line :
         {"p.so --input a.png --out o", "p.so --input shots/%04d.png --frames 2 --out o",
          "p.so --source figure --size 8x8 --out o", "p.so --input A.PNG --size 8x8 --out o"}) {
        try {
            ParseRenderArgs(Split(line));
            ADD_FAILURE() << "accepted: " << line;
        } catch (const UsageError& e) {
            EXPECT_NE(std::string(e.what()).find("unless the input is a video"), std::string::npos)
                << e.what();
        }
    }

    // A video that does not say: the option to give is named.
    const std::pair<VideoFacts, const char*> silent[] = {
        {{0, 768, 576, 25.0}, "--frames"},
        {{75, 0, 0, 25.0}, "--size"},
        {{75, 20000, 576, 25.0}, "--size"},
        {{75, 768, 576, 0.0}, "--fps"},
    };
    // Parsing accepts this line, since a video may fill every gap; the errors below come from
    // CompleteRenderArgs.
    const RenderArgs bare = ParseRenderArgs(Split("p.so --input clip.mov --out o"));
    for (const auto& [f, option] : silent) {
        facts = f;
        try {
            CompleteRenderArgs(bare, probe);
            ADD_FAILURE() << "accepted " << option;
        } catch (const UsageError& e) {
            EXPECT_NE(std::string(e.what()).find(option), std::string::npos) << e.what();
        }
    }
}

TEST(RenderArgs, VideoFactsFromFfprobe) {
    struct Case {
        const char* output;
        VideoFacts facts;
    };
    // The lines may come in any order and with either kind of line ending. A decoded count wins
    // over the container's, so 12 is taken and not 10, and a rate is a fraction: 25/2 gives 12.5.
    // Whatever cannot be used, such as "12x", a zero divisor or a missing '=', becomes 0, which
    // CompleteRenderArgs reports as not known when it needs that value.
    const Case cases[] = {
        {"width=96\nheight=54\navg_frame_rate=25/2\nr_frame_rate=25/2\nnb_frames=N/A\n"
         "nb_read_frames=7\n",
         {7, 96, 54, 12.5}},
        // No average rate (some streams): the nominal one; no decoded count: the container's.
        {"width=768\r\nheight=576\r\navg_frame_rate=0/0\r\nr_frame_rate=30000/1001\r\n"
         "nb_frames=75\r\n",
         {75, 768, 576, 30000.0 / 1001.0}},
        {"nb_read_frames=12\nnb_frames=10\nwidth=8\nheight=8\navg_frame_rate=30\n", {12, 8, 8, 30}},
        {"width=-5\nheight=12x\navg_frame_rate=1/0\nnb_frames=99999999999\n", {0, 0, 0, 0}},
        {"", {0, 0, 0, 0}},
        {"[STREAM]\nwidth\nheight=4=4\n", {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        const VideoFacts v = ParseProbeOutput(c.output);
        EXPECT_EQ(v.frames, c.facts.frames) << c.output;
        EXPECT_EQ(v.width, c.facts.width) << c.output;
        EXPECT_EQ(v.height, c.facts.height) << c.output;
        EXPECT_DOUBLE_EQ(v.fps, c.facts.fps) << c.output;
    }
}

TEST(RenderArgs, PresetOption) {
    EXPECT_EQ(ParseRenderArgs(Split("p.so --source figure --frames 1 --size 8x8 --out o "
                                    "--preset look.json --set Grid=4"))
                  .preset,
              "look.json");
    EXPECT_EQ(ParseBenchArgs(Split("p.so --preset look.json")).preset, "look.json");
    // A second preset is refused and does not silently replace the first.
    EXPECT_THROW(ParseBenchArgs(Split("p.so --preset a.json --preset b.json")), UsageError);
    EXPECT_THROW(ParseBenchArgs(Split("p.so --preset")), UsageError);
}

TEST(ParamValues, NumbersAndOptionLabels) {
    ParamInfo grid;
    grid.name = "Grid";
    grid.type = ffgl::kParamStandard;
    EXPECT_FLOAT_EQ(ResolveParamValue(grid, "40"), 40.0f);
    EXPECT_FLOAT_EQ(ResolveParamValue(grid, "-0.5"), -0.5f);
    // ResolveParamValue throws HostError, not UsageError; ResolveSetting catches it and adds the
    // "--set: " prefix. Infinity is refused here too, although the C library's number readers
    // accept "inf".
    EXPECT_THROW(ResolveParamValue(grid, "forty"), HostError);
    EXPECT_THROW(ResolveParamValue(grid, ""), HostError);
    EXPECT_THROW(ResolveParamValue(grid, "inf"), HostError);

    ParamInfo material;
    material.name = "Material";
    material.type = ffgl::kParamOption;
    // The third entry has the value 7, so the check below would fail if a label gave its position,
    // 2, instead of its value.
    material.options = {{"None", 0.0f}, {"Auto", 1.0f}, {"Gas Fire", 7.0f}};
    EXPECT_FLOAT_EQ(ResolveParamValue(material, "Gas Fire"), 7.0f);
    EXPECT_FLOAT_EQ(ResolveParamValue(material, "1"), 1.0f);
    try {
        ResolveParamValue(material, "gas fire");
        ADD_FAILURE() << "labels are matched exactly";
    } catch (const HostError& e) {
        // The message has to quote the real label, so that the user can copy it with the right
        // letter case. Parameter names are more lenient: LookupParameter ignores case.
        EXPECT_NE(std::string(e.what()).find("\"Gas Fire\""), std::string::npos) << e.what();
    }
}

// --bpm, --audio, --time-unit and --clock, the same for render, bench and play.
TEST(TimingArgs, CommandLine) {
    // The space at the end lets `render` append options directly; with nothing appended, Split
    // drops it.
    const std::string base = "p.so --source figure --frames 1 --size 8x8 --out o ";
    auto render = [&](const std::string& rest) { return ParseRenderArgs(Split(base + rest)); };
    const RenderArgs d = render("");
    // Zero means that no tempo was given, which is unambiguous because "--bpm 0" is refused below.
    EXPECT_EQ(d.timing.bpm, 0);
    EXPECT_TRUE(d.timing.audio.empty());
    EXPECT_EQ(d.timing.timeUnit, TimeUnit::Seconds);
    // No clock chosen is a state of its own, apart from both Wall and Frozen.
    EXPECT_FALSE(d.timing.clock);
    const RenderArgs r = render("--bpm 128.5 --audio song.ogg --time-unit ms --clock wall");
    EXPECT_EQ(r.timing.bpm, 128.5);
    EXPECT_EQ(r.timing.audio, "song.ogg");
    EXPECT_EQ(r.timing.timeUnit, TimeUnit::Milliseconds);
    EXPECT_EQ(r.timing.clock, ClockMode::Wall);
    EXPECT_EQ(render("--clock frozen").timing.clock, ClockMode::Frozen);
    // A tempo must be a positive number below 1000 and may be given once. Unit and clock names are
    // matched exactly, so "Frozen" fails where "frozen" is accepted.
    for (const std::string bad :
         {"--bpm 0", "--bpm -120", "--bpm fast", "--bpm nan", "--bpm 1000", "--bpm 120 --bpm 90",
          "--time-unit us", "--time-unit", "--clock real", "--clock Frozen"}) {
        EXPECT_THROW(render(bad), UsageError) << bad;
    }
    // bench and play take the same options.
    EXPECT_EQ(ParseBenchArgs({"p.so", "--bpm", "90", "--clock", "frozen"}).timing.bpm, 90);
    const CommandLine play = ParseCommandLine({"play", "p.so", "--time-unit", "ms"});
    EXPECT_EQ(play.play.timing.timeUnit, TimeUnit::Milliseconds);
}

}  // namespace
}  // namespace fxhost
