// The messages between fxhost play's window and the plugin's process.
#include "play_wire.h"

#include <gtest/gtest.h>

#include <cstring>

namespace fxhost {
namespace {

// Gives four parameter types whose indices (0, 2, 3, 5) differ from their positions in the list,
// so a reader that numbered rows by position would fail the comparison. Fields not set here keep
// their ParamInfo defaults and have to survive the round trip as well.
std::vector<ParamInfo> SampleParams() {
    ParamInfo slider;
    slider.index = 0;
    slider.name = "Grid";
    slider.displayName = "Grid lines";
    slider.type = ffgl::kParamStandard;
    slider.defaultValue = 0.25f;
    slider.min = 2;
    slider.max = 64;
    slider.group = "Shape";
    ParamInfo file;
    file.index = 2;
    file.name = "Image";
    file.type = ffgl::kParamFile;
    file.textDefault = "default.png";
    file.fileExtensions = {"png", "jpg"};
    ParamInfo buffer;
    buffer.index = 5;
    buffer.name = "Bands";
    buffer.type = ffgl::kParamBuffer;
    buffer.usage = 1;
    buffer.bufferSize = 512;
    ParamInfo option;
    option.index = 3;
    option.name = "Material";
    option.type = ffgl::kParamOption;
    option.visible = false;
    // The explicit length 10 (3 + 1 + 6) keeps the bytes behind the nul; built from the bare
    // literal, the label would end after "nul". The empty label checks that a string of length
    // zero still takes its place in the stream.
    option.options = {{"Glass", 0.0f}, {"", 1.0f}, {std::string("nul\0inside", 10), 2.0f}};
    return {slider, file, option, buffer};
}

// An ASSERT leaves only this helper, not the calling test. That is enough to keep the loops from
// indexing past the end of `b` when the sizes differ.
void ExpectSameParams(const std::vector<ParamInfo>& a, const std::vector<ParamInfo>& b) {
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].index, b[i].index);
        EXPECT_EQ(a[i].name, b[i].name);
        EXPECT_EQ(a[i].displayName, b[i].displayName);
        EXPECT_EQ(a[i].type, b[i].type);
        EXPECT_EQ(a[i].defaultValue, b[i].defaultValue);
        EXPECT_EQ(a[i].min, b[i].min);
        EXPECT_EQ(a[i].max, b[i].max);
        EXPECT_EQ(a[i].visible, b[i].visible);
        EXPECT_EQ(a[i].group, b[i].group);
        EXPECT_EQ(a[i].textDefault, b[i].textDefault);
        EXPECT_EQ(a[i].usage, b[i].usage);
        EXPECT_EQ(a[i].bufferSize, b[i].bufferSize);
        EXPECT_EQ(a[i].fileExtensions, b[i].fileExtensions);
        ASSERT_EQ(a[i].options.size(), b[i].options.size());
        for (size_t k = 0; k < a[i].options.size(); ++k) {
            EXPECT_EQ(a[i].options[k].label, b[i].options[k].label);
            EXPECT_EQ(a[i].options[k].value, b[i].options[k].value);
        }
    }
}

// Every message arrives whole however the socket cuts the stream: byte by byte, in odd pieces,
// or several messages in one read.
TEST(PlayWire, MessagesSurviveAnyCutOfTheStream) {
    WireWriter hello;
    hello.Str("Qori").U32(7).F64(1.5);
    WriteParams(hello, SampleParams());
    std::string picture(640 * 4 * 3, '\0');
    // 7 is odd, so the bytes run through all 256 values before they repeat. Lost, doubled or
    // swapped pieces therefore show up in the comparison, which a picture of equal bytes would
    // hide.
    for (size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<char>(i * 7);
    const std::string stream =
        hello.Message(PlayMsg::kHello) + WireWriter().Message(PlayMsg::kFrame) +
        WireWriter().Bytes(picture.data(), picture.size()).Message(PlayMsg::kPicture);
    // Pieces of 1 and 3 bytes cut inside the 12-byte header, and 97 falls out of step with the
    // fields. 4096 is less than the picture's 7680 bytes, so the picture needs several reads,
    // while the last size delivers all three messages at once.
    for (size_t piece : {size_t{1}, size_t{3}, size_t{97}, size_t{4096}, stream.size()}) {
        SCOPED_TRACE(piece);
        WireInbox inbox;
        std::vector<std::pair<PlayMsg, std::string>> got;
        for (size_t at = 0; at < stream.size(); at += piece) {
            inbox.Append(stream.data() + at, std::min(piece, stream.size() - at));
            PlayMsg type{};
            std::string payload;
            // Drained after each piece, because one Append can complete several messages. When
            // Next returns false the inbox has to keep the partial bytes for the following Append.
            for (;;) {
                // HasMessage says beforehand whether Next will give one.
                const bool has = inbox.HasMessage();
                const bool next = inbox.Next(type, payload);
                EXPECT_EQ(has, next);
                if (!next) break;
                got.emplace_back(type, payload);
            }
        }
        ASSERT_EQ(got.size(), 3u);
        EXPECT_EQ(got[0].first, PlayMsg::kHello);
        EXPECT_EQ(got[1].first, PlayMsg::kFrame);
        EXPECT_TRUE(got[1].second.empty());
        EXPECT_EQ(got[2].first, PlayMsg::kPicture);
        EXPECT_EQ(got[2].second, picture);
        // Fields carry no names here, so they are read in the order they were written: string,
        // number, double, then the parameter table.
        WireReader r(got[0].second);
        EXPECT_EQ(r.Str(), "Qori");
        EXPECT_EQ(r.U32(), 7u);
        EXPECT_EQ(r.F64(), 1.5);
        std::vector<ParamInfo> params;
        EXPECT_TRUE(ReadParams(r, params));
        // Shows that ReadParams consumed exactly what WriteParams produced; a leftover field would
        // otherwise go unnoticed.
        EXPECT_TRUE(r.AtEnd());
        ExpectSameParams(params, SampleParams());
    }
}

// A payload shorter than what is read from it, or a header no peer of ours writes, is
// reported, never read past.
TEST(PlayWire, BrokenPeersAreReportedNotReadPast) {
    WireWriter w;
    WriteParams(w, SampleParams());
    const std::string whole = w.Message(PlayMsg::kHello).substr(12);  // the payload alone
    // The cut stays below the full size, so each part really is incomplete, starting with the
    // empty one.
    for (size_t cut = 0; cut < whole.size(); cut += 5) {
        const std::string part = whole.substr(0, cut);
        WireReader r(part);
        std::vector<ParamInfo> params;
        EXPECT_FALSE(ReadParams(r, params)) << "cut at " << cut;
    }
    // The 1000 stands where Str expects its length, with only three bytes behind it. The message
    // around it is well formed, so the inbox hands it over and the fault has to be found by the
    // reader.
    const std::string shortStr = WireWriter().U32(1000).Bytes("abc", 3).Message(PlayMsg::kNote);
    WireInbox one;
    one.Append(shortStr.data(), shortStr.size());
    PlayMsg type{};
    std::string payload;
    ASSERT_TRUE(one.Next(type, payload));
    WireReader r(payload);
    EXPECT_EQ(r.Str(), "");
    EXPECT_FALSE(r.Ok());
    char out[4] = {1, 1, 1, 1};
    EXPECT_FALSE(r.Bytes(out, 4));

    struct Header {
        uint32_t type;
        uint64_t length;
    };
    // The first two have length 0, so only their type can be the reason for refusal. The third has
    // a valid type and is one byte over the limit.
    const Header bad[] = {{0, 0}, {99, 0}, {uint32_t(PlayMsg::kPicture), kMaxPlayPayload + 1}};
    for (const Header& h : bad) {
        // The fields are copied one by one to offsets 0 and 4. Copying the struct whole would
        // usually carry padding between the two.
        std::string raw(12, '\0');
        std::memcpy(raw.data(), &h.type, 4);
        std::memcpy(raw.data() + 4, &h.length, 8);
        WireInbox inbox;
        // Only the header is given, so an excessive length has to be refused before any payload
        // arrives.
        inbox.Append(raw.data(), raw.size());
        // On a broken stream HasMessage and Next disagree, unlike on a good one: the waiting
        // reader is woken, gets no message and then finds Broken set.
        EXPECT_FALSE(inbox.Next(type, payload));
        EXPECT_TRUE(inbox.Broken()) << h.type << " " << h.length;
        EXPECT_TRUE(inbox.HasMessage()) << "a reader waiting on it would wait for ever";
    }
}

// Every kind of message either end sends is taken as a message (a reader that took one of
// them for a broken stream would end the plugin's process on a text edit).
TEST(PlayWire, EveryMessageTypeIsAccepted) {
    // Relies on the message types being consecutive numbers; a type placed after kLast would not
    // be tested.
    for (uint32_t t = uint32_t(PlayMsg::kConfig); t <= uint32_t(PlayMsg::kLast); ++t) {
        SCOPED_TRACE(t);
        // The type is repeated in the payload, so a header paired with the wrong payload would
        // show.
        const std::string m = WireWriter().U32(t).Str("x").Message(static_cast<PlayMsg>(t));
        WireInbox inbox;
        inbox.Append(m.data(), m.size());
        PlayMsg type{};
        std::string payload;
        ASSERT_TRUE(inbox.Next(type, payload));
        EXPECT_FALSE(inbox.Broken());
        EXPECT_EQ(uint32_t(type), t);
        WireReader r(payload);
        EXPECT_EQ(r.U32(), t);
        EXPECT_EQ(r.Str(), "x");
    }
}

// The plugin's values after a frame: only what changed since the window was last told goes
// (everything the first time), and it arrives as it was sent.
TEST(PlayWire, ReadingsSentWhenChangedAndReadBackWhole) {
    std::vector<ParamReading> now(3);
    now[0] = {0, 0.25f, "", "25 %", true};
    now[1] = {1, 0.0f, std::string("te\0xt", 5), "", false};
    now[2] = {2, -1.5f, "", "", true};
    std::vector<ParamReading> last;
    // ChangedReadings also brings `last` up to date, which is why the same call straight
    // afterwards returns nothing.
    EXPECT_EQ(ChangedReadings(now, last).size(), 3u) << "the first readings go whole";
    EXPECT_TRUE(ChangedReadings(now, last).empty()) << "nothing changed";
    // what changes | the rows sent
    struct Case {
        const char* what;
        void (*change)(std::vector<ParamReading>&);
        std::vector<uint32_t> rows;
    };
    // The changes add up: each case alters the table the previous one left, and `last` holds that
    // earlier state. The case that removes a row must stay at the end, since others index row 2.
    // It changes no remaining row, yet both are sent because the sizes differ.
    const Case cases[] = {
        {"value", [](std::vector<ParamReading>& r) { r[2].value = 3; }, {2}},
        {"text", [](std::vector<ParamReading>& r) { r[1].text = "other"; }, {1}},
        {"display", [](std::vector<ParamReading>& r) { r[0].display = "26 %"; }, {0}},
        {"visibility", [](std::vector<ParamReading>& r) { r[1].visible = true; }, {1}},
        {"two rows",
         [](std::vector<ParamReading>& r) {
             r[0].value = 9;
             r[2].display = "x";
         },
         {0, 2}},
        {"a table of another size", [](std::vector<ParamReading>& r) { r.pop_back(); }, {0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.change(now);
        const std::vector<ParamReading> changed = ChangedReadings(now, last);
        std::vector<uint32_t> rows;
        for (const ParamReading& r : changed) rows.push_back(r.row);
        EXPECT_EQ(rows, c.rows);

        WireWriter w;
        WriteReadings(w, changed);
        const std::string m = w.Message(PlayMsg::kValues);
        const std::string payload = m.substr(12);
        WireReader r(payload);
        std::vector<ParamReading> back;
        ASSERT_TRUE(ReadReadings(r, back));
        EXPECT_TRUE(r.AtEnd());
        EXPECT_EQ(back, changed);
        // Runs after `back` has been compared, because these failing reads reuse it.
        for (size_t cut = 0; cut + 1 < payload.size(); cut += 3) {
            const std::string part = payload.substr(0, cut);
            WireReader shortened(part);
            EXPECT_FALSE(ReadReadings(shortened, back)) << "cut at " << cut;
        }
    }
}

}  // namespace
}  // namespace fxhost
