// The messages between fxhost play's window and the plugin's process.
#include "play_wire.h"

#include <gtest/gtest.h>

#include <cstring>

namespace fxhost {
namespace {

std::vector<ParamInfo> SampleParams() {
    ParamInfo slider;
    slider.index = 0;
    slider.name = "Grid";
    slider.displayName = "Grid lines";
    slider.type = ffgl::kParamStandard;
    slider.defaultValue = 0.25f;
    slider.min = 2;
    slider.max = 64;
    ParamInfo option;
    option.index = 3;
    option.name = "Material";
    option.type = ffgl::kParamOption;
    option.visible = false;
    option.options = {{"Glass", 0.0f}, {"", 1.0f}, {std::string("nul\0inside", 10), 2.0f}};
    return {slider, option};
}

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
    for (size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<char>(i * 7);
    const std::string stream =
        hello.Message(PlayMsg::kHello) + WireWriter().Message(PlayMsg::kFrame) +
        WireWriter().Bytes(picture.data(), picture.size()).Message(PlayMsg::kPicture);
    for (size_t piece : {size_t{1}, size_t{3}, size_t{97}, size_t{4096}, stream.size()}) {
        SCOPED_TRACE(piece);
        WireInbox inbox;
        std::vector<std::pair<PlayMsg, std::string>> got;
        for (size_t at = 0; at < stream.size(); at += piece) {
            inbox.Append(stream.data() + at, std::min(piece, stream.size() - at));
            PlayMsg type{};
            std::string payload;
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
        WireReader r(got[0].second);
        EXPECT_EQ(r.Str(), "Qori");
        EXPECT_EQ(r.U32(), 7u);
        EXPECT_EQ(r.F64(), 1.5);
        std::vector<ParamInfo> params;
        EXPECT_TRUE(ReadParams(r, params));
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
    for (size_t cut = 0; cut < whole.size(); cut += 5) {
        const std::string part = whole.substr(0, cut);
        WireReader r(part);
        std::vector<ParamInfo> params;
        EXPECT_FALSE(ReadParams(r, params)) << "cut at " << cut;
    }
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
    const Header bad[] = {{0, 0}, {99, 0}, {uint32_t(PlayMsg::kPicture), kMaxPlayPayload + 1}};
    for (const Header& h : bad) {
        std::string raw(12, '\0');
        std::memcpy(raw.data(), &h.type, 4);
        std::memcpy(raw.data() + 4, &h.length, 8);
        WireInbox inbox;
        inbox.Append(raw.data(), raw.size());
        EXPECT_FALSE(inbox.Next(type, payload));
        EXPECT_TRUE(inbox.Broken()) << h.type << " " << h.length;
        EXPECT_TRUE(inbox.HasMessage()) << "a reader waiting on it would wait for ever";
    }
}

}  // namespace
}  // namespace fxhost
