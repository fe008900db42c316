// The geometry and timing rules of `fxhost play`, apart from the window so that they can be
// checked without one: where the picture and the panel go at any window size, how a picture
// keeps its aspect, and how a clip's frame follows host time.
#pragma once

#include <cstdint>
#include <string>

namespace fxhost {

// Pixels from the top-left corner.
struct PixelRect {
    int x = 0, y = 0, w = 0, h = 0;
};

// The smallest window play allows (in screen units): a picture area beside a full panel.
inline constexpr int kMinWindowWidth = 720;
inline constexpr int kMinWindowHeight = 405;
inline constexpr int kPanelWidth = 420;  // screen units; scaled on high-density screens

// The largest rectangle of `width`:`height` aspect that fits `boxW` x `boxH`, centred in it
// (at least 1x1, also for an empty box).
PixelRect FitInside(uint32_t width, uint32_t height, int boxW, int boxH);

struct PlayLayout {
    PixelRect picture;  // the render, letterboxed in the area left of the panel
    PixelRect panel;    // empty (w == 0) in the output-only view
};

// The window's layout: `fbw` x `fbh` framebuffer pixels, `scale` pixels per screen unit. The
// panel keeps its width while at least as much is left for the picture, and shrinks to half
// the window below that, so nothing is ever placed outside the window.
PlayLayout LayOut(int fbw, int fbh, double scale, uint32_t renderW, uint32_t renderH,
                  bool outputOnly);

// The render size for a clip of `clipW` x `clipH` when none is given: the clip's aspect within
// `boxW` x `boxH` (the default render size), never larger than the box. The box itself for an
// unknown clip size (0).
void RenderSizeFor(uint32_t clipW, uint32_t clipH, uint32_t boxW, uint32_t boxH, uint32_t& w,
                   uint32_t& h);

// A frame rate as ffprobe prints it: "30", "25/1", "30000/1001". 0 when it is not a positive
// finite rate (ffprobe's "0/0" for an unknown rate).
double ParseFrameRate(const std::string& text);

// The clip frame shown at host time `seconds` for a clip of `rate` frames per second.
uint64_t ClipFrameAt(double seconds, double rate);

}  // namespace fxhost
