// Several frames side by side in one picture.
#include <algorithm>
#include <cmath>
#include <utility>

#include "image.h"

namespace fxhost {

// Shrinks each frame by a whole-number factor with a box average, then lays the results out row by
// row, with gaps, on an opaque dark background. Straight-colour frames are premultiplied first and
// go through the same function again, which relies on the default of alpha being premultiplied. No
// frames, zero columns or zero width gives an empty image.
Image ContactSheet(const std::vector<Image>& frames, uint32_t columns, uint32_t thumbWidth,
                   Alpha alpha) {
    if (frames.empty() || columns == 0 || thumbWidth == 0) return Image();
    if (alpha == Alpha::kStraight) {
        // Shrunk and laid over the background premultiplied, as any other picture.
        std::vector<Image> premultiplied;
        premultiplied.reserve(frames.size());
        for (const Image& f : frames) premultiplied.push_back(Premultiply(f));
        return ContactSheet(premultiplied, columns, thumbWidth);
    }
    constexpr uint32_t kGap = 4;
    constexpr uint8_t kBackground[3] = {24, 24, 28};
    std::vector<Image> thumbs;
    thumbs.reserve(frames.size());
    uint32_t cellW = 1, cellH = 1;
    for (const Image& f : frames) {
        // Rounded up, so that no thumbnail is wider than thumbWidth: 1000 pixels at 320 give
        // factor 4 and 250 pixels. Narrower frames keep their size.
        const uint32_t factor = std::max<uint32_t>(1, (f.width + thumbWidth - 1) / thumbWidth);
        Image t(std::max<uint32_t>(1, f.width / factor), std::max<uint32_t>(1, f.height / factor));
        for (uint32_t y = 0; y < t.height; ++y)
            for (uint32_t x = 0; x < t.width; ++x) {
                uint32_t sum[4] = {0, 0, 0, 0}, n = 0;
                for (uint32_t sy = y * factor; sy < std::min(f.height, (y + 1) * factor); ++sy)
                    for (uint32_t sx = x * factor; sx < std::min(f.width, (x + 1) * factor); ++sx) {
                        for (int c = 0; c < 4; ++c) sum[c] += f.At(sx, sy)[c];
                        ++n;
                    }
                // Adding n / 2 rounds to the nearest value instead of down.
                for (int c = 0; c < 4; ++c)
                    t.At(x, y)[c] = static_cast<uint8_t>(n ? (sum[c] + n / 2) / n : 0);
            }
        cellW = std::max(cellW, t.width);
        cellH = std::max(cellH, t.height);
        thumbs.push_back(std::move(t));
    }
    const auto count = static_cast<uint32_t>(thumbs.size());
    // Fewer frames than columns leave no empty columns; 5 frames in 3 columns need (5 + 2) / 3 = 2
    // rows.
    const uint32_t cols = std::min(columns, count);
    const uint32_t rows = (count + cols - 1) / cols;
    Image sheet(cols * cellW + (cols + 1) * kGap, rows * cellH + (rows + 1) * kGap);
    for (uint32_t i = 0; i < sheet.width * sheet.height; ++i) {
        for (int c = 0; c < 3; ++c) sheet.rgba[i * 4 + c] = kBackground[c];
        sheet.rgba[i * 4 + 3] = 255;
    }
    for (uint32_t k = 0; k < count; ++k) {
        const Image& t = thumbs[k];
        // Rows are bottom-up: the first frame goes to the top-left cell.
        const uint32_t x0 = kGap + (k % cols) * (cellW + kGap);
        const uint32_t top = kGap + (k / cols) * (cellH + kGap);
        // With two rows of 100-pixel cells the sheet is 212 high; the first thumbnail starts at
        // row 212 - 4 - 100 = 108, leaving the 4-pixel gap above it.
        const uint32_t y0 = sheet.height - top - t.height;
        for (uint32_t y = 0; y < t.height; ++y)
            for (uint32_t x = 0; x < t.width; ++x) {
                const uint8_t* src = t.At(x, y);
                uint8_t* dst = sheet.At(x0 + x, y0 + y);
                for (int c = 0; c < 3; ++c) {  // premultiplied "over" the background
                    // The cap catches pixels whose colour exceeds their alpha, which would wrap
                    // round in a byte.
                    dst[c] = static_cast<uint8_t>(
                        std::min(255L, src[c] + std::lround(dst[c] * (255 - src[3]) / 255.0)));
                }
            }
    }
    return sheet;
}

}  // namespace fxhost
