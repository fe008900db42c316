// Compares two folders of PNG frames written by `fxhost render` (frame_0001.png ...): the same
// frame names on both sides, the same sizes, and every channel of every pixel within a tolerance
// (in steps of 1/255, on the premultiplied values the plugin returned). Prints the worst
// difference of each frame and over all; exits 0 when all are within the tolerance, 1 when not,
// 2 on a bad command line.
//
//   fxhost_frame_diff DIR_A DIR_B [--tolerance N]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "image.h"
#include "plugin.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::string> FrameNames(const fs::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("frame_", 0) == 0 && entry.path().extension() == ".png") {
            names.push_back(name);
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    int tolerance = 1;
    std::vector<std::string> dirs;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--tolerance" && i + 1 < args.size()) {
            char* end = nullptr;
            const long v = std::strtol(args[++i].c_str(), &end, 10);
            if (*end != '\0' || v < 0 || v > 255) {
                std::fprintf(stderr, "frame_diff: --tolerance takes 0..255\n");
                return 2;
            }
            tolerance = static_cast<int>(v);
        } else {
            dirs.push_back(args[i]);
        }
    }
    if (dirs.size() != 2) {
        std::fprintf(stderr, "usage: fxhost_frame_diff DIR_A DIR_B [--tolerance N]\n");
        return 2;
    }
    const std::vector<std::string> a = FrameNames(dirs[0]), b = FrameNames(dirs[1]);
    if (a.empty() || a != b) {
        std::fprintf(stderr, "frame_diff: %s has %zu frames, %s has %zu; the names must match\n",
                     dirs[0].c_str(), a.size(), dirs[1].c_str(), b.size());
        return 1;
    }
    int worst = 0;
    bool ok = true;
    static const char* kChannels[] = {"red", "green", "blue", "alpha"};
    try {
        for (const std::string& name : a) {
            const fxhost::Image ia = fxhost::ReadPng((fs::path(dirs[0]) / name).string());
            const fxhost::Image ib = fxhost::ReadPng((fs::path(dirs[1]) / name).string());
            const fxhost::ImageDifference d = fxhost::CompareImages(ia, ib);
            if (!d.sameSize) {
                std::printf("%s: sizes differ (%ux%u, %ux%u)\n", name.c_str(), ia.width, ia.height,
                            ib.width, ib.height);
                ok = false;
                continue;
            }
            if (d.worst == 0) {
                std::printf("%s: identical\n", name.c_str());
            } else {
                std::printf("%s: worst difference %d/255 (%s at x %u, y %u from the bottom)\n",
                            name.c_str(), d.worst, kChannels[d.channel], d.x, d.y);
            }
            worst = std::max(worst, d.worst);
            if (d.worst > tolerance) ok = false;
        }
    } catch (const fxhost::HostError& e) {
        std::fprintf(stderr, "frame_diff: %s\n", e.what());
        return 1;
    }
    std::printf("frame_diff: %zu frames, worst difference %d/255, tolerance %d/255: %s\n", a.size(),
                worst, tolerance, ok ? "within" : "EXCEEDED");
    return ok ? 0 : 1;
}
