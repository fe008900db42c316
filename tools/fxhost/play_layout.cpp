/*
 * Pure arithmetic for window layout, render size and clip timing, with no state between calls.
 * LayOut takes the panel's width off the framebuffer and has FitInside centre the picture in the
 * rest; RenderSizeFor reuses the same fit for its size alone.
 */
#include "play_layout.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace fxhost {

PixelRect FitInside(uint32_t width, uint32_t height, int boxW, int boxH) {
    boxW = std::max(1, boxW);
    boxH = std::max(1, boxH);
    PixelRect r;
    if (width == 0 || height == 0) {
        r.w = boxW;
        r.h = boxH;
        return r;
    }
    // The tighter side decides: 1920x1080 in 860x720 gives min(0.448, 0.667), so 860x484 with 118
    // pixels above and below.
    const double fit = std::min(double(boxW) / width, double(boxH) / height);
    r.w = std::clamp(static_cast<int>(std::lround(width * fit)), 1, boxW);
    r.h = std::clamp(static_cast<int>(std::lround(height * fit)), 1, boxH);
    r.x = (boxW - r.w) / 2;
    r.y = (boxH - r.h) / 2;
    return r;
}

PlayLayout LayOut(int fbw, int fbh, double scale, uint32_t renderW, uint32_t renderH,
                  bool outputOnly) {
    fbw = std::max(1, fbw);
    fbh = std::max(1, fbh);
    PlayLayout out;
    int panelW = 0;
    if (!outputOnly) {
        const int wanted = static_cast<int>(std::lround(kPanelWidth * (scale > 0 ? scale : 1.0)));
        // At scale 1 a 1280 wide window gives the panel its full 420, as 860 remain; at 800 only
        // 380 would, so it gets 400.
        panelW = fbw - wanted >= wanted ? wanted : fbw / 2;
        out.panel = PixelRect{fbw - panelW, 0, panelW, fbh};
    }
    out.picture = FitInside(renderW, renderH, fbw - panelW, fbh);
    return out;
}

void RenderSizeFor(uint32_t clipW, uint32_t clipH, uint32_t boxW, uint32_t boxH, uint32_t& w,
                   uint32_t& h) {
    w = boxW;
    h = boxH;
    if (clipW == 0 || clipH == 0) return;
    const PixelRect r = FitInside(clipW, clipH, static_cast<int>(boxW), static_cast<int>(boxH));
    w = static_cast<uint32_t>(r.w);
    h = static_cast<uint32_t>(r.h);
}

double ParseFrameRate(const std::string& text) {
    const char* s = text.c_str();
    char* end = nullptr;
    const double num = std::strtod(s, &end);
    if (end == s) return 0;
    double den = 1;
    if (*end == '/') {
        const char* d = end + 1;
        den = std::strtod(d, &end);
        if (end == d) return 0;
    }
    while (*end == ' ' || *end == '\n' || *end == '\r' || *end == ',') ++end;
    // Written as !(den > 0) so that a NaN denominator is refused along with zero and negative
    // ones.
    if (*end != '\0' || !(den > 0)) return 0;
    const double rate = num / den;
    return std::isfinite(rate) && rate > 0 ? rate : 0;
}

uint64_t ClipFrameAt(double seconds, double rate) {
    if (!(seconds > 0) || !(rate > 0)) return 0;
    // A hair over the exact boundary counts as the next frame (30 * (1/30) may land below 1).
    return static_cast<uint64_t>(std::floor(seconds * rate + 1e-9));
}

}  // namespace fxhost
