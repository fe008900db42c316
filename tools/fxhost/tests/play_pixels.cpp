// Reads pixels of a screenshot for the play window tests (rows from the top):
//   play_pixels FILE at X Y                      -> "R G B"
//   play_pixels FILE count R G B X0 Y0 X1 Y1     -> how many pixels of [X0,X1) x [Y0,Y1) are
//                                                   within 3 of the colour in every channel
//   play_pixels FILE size                        -> "W H"
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "image.h"
#include "plugin.h"

namespace {

const uint8_t* Px(const fxhost::Image& im, int x, int y) {
    return im.At(static_cast<uint32_t>(x), im.height - 1 - static_cast<uint32_t>(y));
}

}  // namespace

int main(int argc, char** argv) {
    try {
        if (argc < 3) throw fxhost::HostError("usage: play_pixels FILE at|count|size ...");
        const fxhost::Image im = fxhost::ReadPng(argv[1]);
        const int w = static_cast<int>(im.width), h = static_cast<int>(im.height);
        const std::string what = argv[2];
        if (what == "size" && argc == 3) {
            std::printf("%d %d\n", w, h);
            return 0;
        }
        if (what == "at" && argc == 5) {
            const int x = std::atoi(argv[3]), y = std::atoi(argv[4]);
            if (x < 0 || y < 0 || x >= w || y >= h) throw fxhost::HostError("outside the image");
            const uint8_t* p = Px(im, x, y);
            std::printf("%d %d %d\n", p[0], p[1], p[2]);
            return 0;
        }
        if (what == "count" && argc == 10) {
            const int c[3] = {std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5])};
            const int x0 = std::max(0, std::atoi(argv[6])), y0 = std::max(0, std::atoi(argv[7]));
            const int x1 = std::min(w, std::atoi(argv[8])), y1 = std::min(h, std::atoi(argv[9]));
            long n = 0;
            for (int y = y0; y < y1; ++y) {
                for (int x = x0; x < x1; ++x) {
                    const uint8_t* p = Px(im, x, y);
                    n += std::abs(p[0] - c[0]) <= 3 && std::abs(p[1] - c[1]) <= 3 &&
                                 std::abs(p[2] - c[2]) <= 3
                             ? 1
                             : 0;
                }
            }
            std::printf("%ld\n", n);
            return 0;
        }
        throw fxhost::HostError("usage: play_pixels FILE at X Y | count R G B X0 Y0 X1 Y1 | size");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "play_pixels: %s\n", e.what());
        return 2;
    }
}
