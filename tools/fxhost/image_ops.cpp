// Picture operations: premultiplying, comparing, resizing.
#include <algorithm>
#include <cmath>

#include "image.h"

namespace fxhost {

Image Premultiply(const Image& straight) {
    Image out = straight;
    // The bound i + 3 ignores a trailing partial pixel. Alpha itself stays as it is, and alpha 0
    // turns the colour black.
    for (size_t i = 0; i + 3 < out.rgba.size(); i += 4) {
        const unsigned a = out.rgba[i + 3];
        for (int c = 0; c < 3; ++c) {
            // Adding 127 before dividing rounds to nearest: 200 at alpha 128 gives 25727 / 255 =
            // 100.
            out.rgba[i + c] = static_cast<uint8_t>((out.rgba[i + c] * a + 127) / 255);
        }
    }
    return out;
}

ImageDifference CompareImages(const Image& a, const Image& b) {
    ImageDifference d;
    // Checking the buffer sizes too keeps the loop inside both; two empty images pass, but never
    // reach the division by width.
    d.sameSize = a.width == b.width && a.height == b.height && a.rgba.size() == b.rgba.size() &&
                 a.rgba.size() == size_t{a.width} * a.height * 4;
    if (!d.sameSize) return d;
    for (size_t i = 0; i < a.rgba.size(); ++i) {
        const int diff = std::abs(int{a.rgba[i]} - int{b.rgba[i]});
        // Strictly greater, so a tie keeps the earlier pixel and channel.
        if (diff > d.worst) {
            d.worst = diff;
            // With width 4, byte 27 is pixel 6: x 2, y 1, channel 3.
            d.x = static_cast<uint32_t>(i / 4 % a.width);
            d.y = static_cast<uint32_t>(i / 4 / a.width);
            d.channel = static_cast<int>(i % 4);
        }
    }
    return d;
}

Image ResizeImage(const Image& src, uint32_t width, uint32_t height) {
    if (src.width == width && src.height == height) return src;
    Image out(width, height);
    const float sx = static_cast<float>(src.width) / static_cast<float>(width);
    const float sy = static_cast<float>(src.height) / static_cast<float>(height);
    for (uint32_t y = 0; y < height; ++y) {
        // Maps pixel centres: from 4 rows to 2, row 0 lands at 0.5, halfway between source rows 0
        // and 1. Enlarging 2 to 4 gives -0.25, which the clamp lifts to 0 before the unsigned
        // cast.
        const float fy = std::clamp((static_cast<float>(y) + 0.5f) * sy - 0.5f, 0.0f,
                                    static_cast<float>(src.height - 1));
        const auto y0 = static_cast<uint32_t>(fy);
        const uint32_t y1 = std::min(y0 + 1, src.height - 1);
        const float ty = fy - static_cast<float>(y0);
        for (uint32_t x = 0; x < width; ++x) {
            const float fx = std::clamp((static_cast<float>(x) + 0.5f) * sx - 0.5f, 0.0f,
                                        static_cast<float>(src.width - 1));
            const auto x0 = static_cast<uint32_t>(fx);
            const uint32_t x1 = std::min(x0 + 1, src.width - 1);
            const float tx = fx - static_cast<float>(x0);
            for (int c = 0; c < 4; ++c) {
                // Rows run bottom-up, so the higher row y1 is the top.
                const float top = src.At(x0, y1)[c] * (1 - tx) + src.At(x1, y1)[c] * tx;
                const float bottom = src.At(x0, y0)[c] * (1 - tx) + src.At(x1, y0)[c] * tx;
                out.At(x, y)[c] = static_cast<uint8_t>(std::lround(bottom * (1 - ty) + top * ty));
            }
        }
    }
    return out;
}

}  // namespace fxhost
