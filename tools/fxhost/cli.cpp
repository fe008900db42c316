#include "cli.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <tuple>

#include "plugin.h"

namespace fxhost {
namespace {

uint32_t ParseCount(const std::string& flag, const std::string& text, uint32_t min, uint32_t max) {
    char* end = nullptr;
    errno = 0;
    const unsigned long long v = std::strtoull(text.c_str(), &end, 10);
    if (text.empty() || text[0] == '-' || end == nullptr || *end != '\0' || errno != 0 || v < min ||
        v > max) {
        throw HostError(flag + " needs a whole number from " + std::to_string(min) + " to " +
                        std::to_string(max) + ", got '" + text + "'");
    }
    return static_cast<uint32_t>(v);
}

// Walks "--flag value" pairs; every flag here takes exactly one value.
template <typename Handler>
void ForEachFlag(const std::vector<std::string>& args, std::string& positional, Handler handle) {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a.rfind("--", 0) != 0) {
            if (!positional.empty()) throw HostError("unexpected argument '" + a + "'");
            positional = a;
            continue;
        }
        if (i + 1 >= args.size()) throw HostError(a + " needs a value");
        handle(a, args[++i]);
    }
}

}  // namespace

std::pair<uint32_t, uint32_t> ParseSize(const std::string& text) {
    const size_t x = text.find('x');
    if (x == std::string::npos || x == 0 || x + 1 >= text.size()) {
        throw HostError("--size needs WIDTHxHEIGHT, e.g. 1280x720, got '" + text + "'");
    }
    return {ParseCount("--size width", text.substr(0, x), 1, 16384),
            ParseCount("--size height", text.substr(x + 1), 1, 16384)};
}

RenderArgs ParseRenderArgs(const std::vector<std::string>& args) {
    RenderArgs r;
    bool haveSize = false;
    ForEachFlag(args, r.plugin, [&](const std::string& flag, const std::string& value) {
        if (flag == "--input") {
            r.input = value;
        } else if (flag == "--source") {
            if (value != "figure")
                throw HostError("--source knows only 'figure', got '" + value + "'");
            r.figure = true;
        } else if (flag == "--frames") {
            r.frames = ParseCount(flag, value, 1, 1000000);
        } else if (flag == "--size") {
            std::tie(r.width, r.height) = ParseSize(value);
            haveSize = true;
        } else if (flag == "--fps") {
            char* end = nullptr;
            const double fps = std::strtod(value.c_str(), &end);
            if (value.empty() || *end != '\0' || !std::isfinite(fps) || fps <= 0 || fps > 1000) {
                throw HostError("--fps needs a number above 0 and up to 1000, got '" + value + "'");
            }
            r.fps = fps;
        } else if (flag == "--set") {
            const size_t eq = value.find('=');
            if (eq == std::string::npos || eq == 0) {
                throw HostError("--set needs Name=value, got '" + value + "'");
            }
            r.sets.emplace_back(value.substr(0, eq), value.substr(eq + 1));
        } else if (flag == "--out") {
            r.outDir = value;
        } else if (flag == "--contact-sheet") {
            r.contactSheet = value;
        } else if (flag == "--sheet-frames") {
            r.sheetFrames = ParseCount(flag, value, 1, 64);
        } else {
            throw HostError("render: unknown option " + flag);
        }
    });
    if (r.plugin.empty()) throw HostError("render: which plugin? (fxhost render PLUGIN ...)");
    if (r.figure == !r.input.empty()) {
        throw HostError("render: give exactly one of --input PATH and --source figure");
    }
    if (r.frames == 0) throw HostError("render: --frames N is required");
    if (!haveSize) throw HostError("render: --size WxH is required");
    if (r.outDir.empty()) throw HostError("render: --out DIR is required");
    return r;
}

BenchArgs ParseBenchArgs(const std::vector<std::string>& args) {
    BenchArgs b;
    ForEachFlag(args, b.plugin, [&](const std::string& flag, const std::string& value) {
        if (flag == "--frames") {
            b.frames = ParseCount(flag, value, 1, 1000000);
        } else if (flag == "--size") {
            std::tie(b.width, b.height) = ParseSize(value);
        } else {
            throw HostError("bench: unknown option " + flag);
        }
    });
    if (b.plugin.empty()) throw HostError("bench: which plugin? (fxhost bench PLUGIN ...)");
    return b;
}

bool PassTimeTable::Add(const std::string& line) {
    static constexpr const char kPrefix[] = "passes ms:";
    if (line.rfind(kPrefix, 0) != 0) return false;
    std::istringstream in(line.substr(sizeof kPrefix - 1));
    std::vector<std::pair<std::string, double>> row;
    std::string name;
    std::string value;
    while (in >> name) {
        if (!(in >> value)) return false;
        char* end = nullptr;
        const double ms = std::strtod(value.c_str(), &end);
        if (end == value.c_str() || *end != '\0' || !std::isfinite(ms)) return false;
        row.emplace_back(name, ms);
    }
    if (row.empty()) return false;
    if (lines_ == 0) {
        for (const auto& [n, ms] : row) {
            names_.push_back(n);
            sums_.push_back(0.0);
        }
    }
    // A line with other passes than the first belongs to something else: keep the table whole.
    if (row.size() != names_.size()) return false;
    for (size_t i = 0; i < row.size(); ++i) {
        if (row[i].first != names_[i]) return false;
    }
    for (size_t i = 0; i < row.size(); ++i) sums_[i] += row[i].second;
    ++lines_;
    return true;
}

std::vector<std::pair<std::string, double>> PassTimeTable::Means() const {
    std::vector<std::pair<std::string, double>> out;
    for (size_t i = 0; i < names_.size() && lines_ > 0; ++i) {
        out.emplace_back(names_[i], sums_[i] / static_cast<double>(lines_));
    }
    return out;
}

std::string PassTimeTable::Format() const {
    if (lines_ == 0) {
        return "per-pass GPU times: none reported (the plugin prints them every 30 frames)\n";
    }
    std::string out = "pass          ms\n";
    double total = 0.0;
    char row[96];
    for (const auto& [name, ms] : Means()) {
        std::snprintf(row, sizeof row, "%-8s %7.3f\n", name.c_str(), ms);
        out += row;
        total += ms;
    }
    std::snprintf(row, sizeof row, "%-8s %7.3f\n", "total", total);
    out += row;
    return out;
}

const char* UsageText() {
    return "usage:\n"
           "  fxhost info PLUGIN\n"
           "      the plugin record, capabilities and parameter table\n"
           "  fxhost render PLUGIN (--input IMAGE|DIR|PATTERN|VIDEO | --source figure)\n"
           "         --frames N --size WxH [--fps F] [--set Name=value ...] --out DIR\n"
           "         [--contact-sheet FILE [--sheet-frames K]]\n"
           "      renders N frames through the plugin into DIR/frame_0001.png ...\n"
           "      --contact-sheet also writes K frames (8 by default) spread over the run\n"
           "      side by side into one PNG, over a dark background\n"
           "      host time advances by 1/F seconds per frame (F defaults to 60);\n"
           "      --set takes a number or, for option parameters, an option label\n"
           "  fxhost bench PLUGIN [--frames N] [--size WxH]\n"
           "      mean frame time of the plugin against a pass-through copy, then the\n"
           "      plugin's GPU time per pass (the plugin runs with FX_PASS_TIMES set)\n";
}

}  // namespace fxhost
