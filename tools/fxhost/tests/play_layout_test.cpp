// fxhost play's geometry and clip timing, without a window.
#include "play_layout.h"

#include <gtest/gtest.h>

namespace fxhost {
namespace {

TEST(PlayLayout, PictureKeepsItsAspectAndTheWindowAtEverySize) {
    struct Case {
        int fbw, fbh;
        double scale;
        bool outputOnly;
        int panelW;  // expected
    };
    const Case cases[] = {
        {1280, 720, 1.0, false, 420},   // the default window
        {720, 405, 1.0, false, 360},    // the minimum: the panel gives way to half
        {300, 200, 1.0, false, 150},    // below it (before the window grows back)
        {2560, 1440, 2.0, false, 840},  // a high-density screen: the panel in screen units
        {1, 1, 1.0, false, 0},          // degenerate
        {1600, 900, 1.0, true, 0},      // full screen, output only
        {4000, 300, 1.0, false, 420},   // very wide and low
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.fbw << "x" << c.fbh << " scale " << c.scale);
        const PlayLayout l = LayOut(c.fbw, c.fbh, c.scale, 640, 360, c.outputOnly);
        EXPECT_EQ(l.panel.w, c.panelW);
        if (c.panelW > 0) {
            EXPECT_EQ(l.panel.x + l.panel.w, c.fbw);
            EXPECT_EQ(l.panel.h, c.fbh);
        }
        const PixelRect& p = l.picture;
        EXPECT_GE(p.x, 0);
        EXPECT_GE(p.y, 0);
        EXPECT_GE(p.w, 1);
        EXPECT_GE(p.h, 1);
        EXPECT_LE(p.x + p.w, c.fbw - l.panel.w);
        EXPECT_LE(p.y + p.h, c.fbh);
        if (p.w > 16 && p.h > 16) {
            EXPECT_NEAR(double(p.w) / p.h, 16.0 / 9.0, 16.0 / 9.0 / p.h * 2);
        }
    }
}

TEST(PlayLayout, FitInsideCentresAndLetterboxes) {
    const PixelRect tall = FitInside(768, 576, 640, 360);  // a 4:3 clip in a 16:9 frame
    EXPECT_EQ(tall.w, 480);
    EXPECT_EQ(tall.h, 360);
    EXPECT_EQ(tall.x, 80);
    EXPECT_EQ(tall.y, 0);
    const PixelRect wide = FitInside(1920, 800, 640, 360);  // 2.4:1 in 16:9: bars top and bottom
    EXPECT_EQ(wide.w, 640);
    EXPECT_EQ(wide.h, 267);
    EXPECT_EQ(wide.x, 0);
    EXPECT_EQ(wide.y, 46);
    const PixelRect sliver = FitInside(10000, 1, 100, 100);  // never empty
    EXPECT_EQ(sliver.w, 100);
    EXPECT_EQ(sliver.h, 1);
    const PixelRect unknown = FitInside(0, 0, 50, 40);  // no size of its own: the whole box
    EXPECT_EQ(unknown.w, 50);
    EXPECT_EQ(unknown.h, 40);
}

TEST(PlayLayout, RenderSizeTakesTheClipsAspect) {
    struct Case {
        uint32_t clipW, clipH, w, h;
    };
    const Case cases[] = {
        {768, 576, 480, 360},    // 4:3
        {1920, 1080, 640, 360},  // 16:9, shrunk
        {320, 180, 640, 360},    // 16:9, grown to the box
        {1080, 1920, 203, 360},  // portrait
        {0, 0, 640, 360},        // the figure: no size of its own
    };
    for (const Case& c : cases) {
        uint32_t w = 0, h = 0;
        RenderSizeFor(c.clipW, c.clipH, 640, 360, w, h);
        EXPECT_EQ(w, c.w) << c.clipW << "x" << c.clipH;
        EXPECT_EQ(h, c.h) << c.clipW << "x" << c.clipH;
    }
}

TEST(PlayLayout, FrameRatesAsFfprobePrintsThem) {
    EXPECT_DOUBLE_EQ(ParseFrameRate("10/1"), 10.0);
    EXPECT_DOUBLE_EQ(ParseFrameRate("30000/1001"), 30000.0 / 1001.0);
    EXPECT_DOUBLE_EQ(ParseFrameRate("25"), 25.0);
    EXPECT_DOUBLE_EQ(ParseFrameRate("24/1\n"), 24.0);
    for (const char* bad : {"0/0", "", "abc", "10/0", "-5/1", "10/x", "nan", "inf", "5/1x"}) {
        EXPECT_EQ(ParseFrameRate(bad), 0.0) << bad;
    }
}

TEST(PlayLayout, ClipFrameFollowsHostTimeAtTheClipsRate) {
    EXPECT_EQ(ClipFrameAt(0.0, 10), 0u);
    EXPECT_EQ(ClipFrameAt(0.099, 10), 0u);
    EXPECT_EQ(ClipFrameAt(0.1, 10), 1u);  // exactly on the boundary: the next frame
    EXPECT_EQ(ClipFrameAt(1.0, 30), 30u);
    EXPECT_EQ(ClipFrameAt(3.5, 10), 35u);
    EXPECT_EQ(ClipFrameAt(1001.0 / 30000.0 * 7, 30000.0 / 1001.0), 7u);
    EXPECT_EQ(ClipFrameAt(-1.0, 10), 0u);  // before the start
    EXPECT_EQ(ClipFrameAt(5.0, 0), 0u);    // no rate
}

}  // namespace
}  // namespace fxhost
