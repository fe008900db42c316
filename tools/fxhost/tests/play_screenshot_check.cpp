// Checks a screenshot of the `fxhost play` window (see play_xvfb_test.sh):
//   picture area: the effect is visible, i.e. it differs clearly from the same frame through the
//                 pass-through plugin, which itself shows the input (not an empty area);
//   panel:        one widget frame per parameter, in the panel's own frame colour, and none of
//                 that colour outside the panel.
// usage: play_screenshot_check EFFECT.png PASSTHROUGH.png PX PY PW PH PANELX PARAMS
// (picture rectangle and panel left edge in pixels from the top-left, as play prints them).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "image.h"
#include "plugin.h"

namespace {

using fxhost::Image;

// The panel's widget frame colour (play.cpp kFrameBg) in 8 bits.
constexpr int kFrame[3] = {51, 82, 115};

// Top-down access to a bottom-up image.
const uint8_t* Px(const Image& im, int x, int y) {
    return im.At(static_cast<uint32_t>(x), im.height - 1 - static_cast<uint32_t>(y));
}

bool IsFrame(const uint8_t* p) {
    for (int c = 0; c < 3; ++c) {
        if (std::abs(p[c] - kFrame[c]) > 3) return false;
    }
    return true;
}

// Rows of the region with a run of frame colour at least `minRun` wide, grouped into bands.
int FrameBands(const Image& im, int x0, int x1, int minRun) {
    int bands = 0;
    bool inBand = false;
    for (int y = 0; y < static_cast<int>(im.height); ++y) {
        int run = 0, best = 0;
        for (int x = x0; x < x1; ++x) {
            run = IsFrame(Px(im, x, y)) ? run + 1 : 0;
            best = std::max(best, run);
        }
        const bool row = best >= minRun;
        if (row && !inBand) ++bands;
        inBand = row;
    }
    return bands;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 9) {
        std::fprintf(stderr, "usage: %s EFFECT.png PASSTHROUGH.png PX PY PW PH PANELX PARAMS\n",
                     argv[0]);
        return 2;
    }
    try {
        const Image effect = fxhost::ReadPng(argv[1]);
        const Image plain = fxhost::ReadPng(argv[2]);
        const int px = std::atoi(argv[3]), py = std::atoi(argv[4]), pw = std::atoi(argv[5]),
                  ph = std::atoi(argv[6]), panelX = std::atoi(argv[7]), params = std::atoi(argv[8]);
        if (effect.width != plain.width || effect.height != plain.height || pw < 16 || ph < 16 ||
            px + pw > static_cast<int>(effect.width) || py + ph > static_cast<int>(effect.height) ||
            panelX <= px + pw - 1 || panelX >= static_cast<int>(effect.width)) {
            std::fprintf(stderr, "screenshots and rectangles do not fit together\n");
            return 1;
        }
        bool ok = true;

        // The input shows through the pass-through plugin: not one flat colour.
        const uint8_t* corner = Px(plain, px + 2, py + 2);
        size_t inputPixels = 0, changed = 0, total = 0;
        for (int y = py; y < py + ph; ++y) {
            for (int x = px; x < px + pw; ++x) {
                const uint8_t* a = Px(effect, x, y);
                const uint8_t* b = Px(plain, x, y);
                int diff = 0, fromCorner = 0;
                for (int c = 0; c < 3; ++c) {
                    diff = std::max(diff, std::abs(a[c] - b[c]));
                    fromCorner = std::max(fromCorner, std::abs(b[c] - corner[c]));
                }
                changed += diff > 8 ? 1 : 0;
                inputPixels += fromCorner > 24 ? 1 : 0;
                ++total;
            }
        }
        const double changedShare = double(changed) / double(total);
        const double inputShare = double(inputPixels) / double(total);
        std::printf("picture %dx%d at %d,%d: input covers %.1f%%, the effect changes %.1f%%\n", pw,
                    ph, px, py, 100 * inputShare, 100 * changedShare);
        if (inputShare < 0.02) {
            std::printf("FAIL: the pass-through window shows no input in the picture area\n");
            ok = false;
        }
        // Thin lines drawn by their coverage change about 13 % of the picture at "Grid" 40 and
        // 320x180; the pass-through changes none.
        if (changedShare < 0.10) {
            std::printf("FAIL: the effect is not visible in the picture area\n");
            ok = false;
        }

        // One framed widget per parameter, and the preset file box above them.
        const int width = static_cast<int>(effect.width);
        const int effectRows = FrameBands(effect, panelX, width, 60);
        const int plainRows = FrameBands(plain, panelX, width, 60);
        const int outside = FrameBands(effect, 0, panelX, 8);
        std::printf(
            "panel: %d framed rows (expected %d), pass-through panel %d (expected 2), "
            "%d outside the panel\n",
            effectRows, params + 1, plainRows, outside);
        if (effectRows != params + 1 || plainRows != 2 || outside != 0) {
            std::printf("FAIL: the panel does not list one widget per parameter\n");
            ok = false;
        }
        std::printf("%s\n", ok ? "screenshot check: ok" : "screenshot check: FAILED");
        return ok ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
