/*
 * Turns the measurements of a bench run into one string, either an aligned table for reading or a
 * JSON document for scripts. Both formatters only read the report and share the ratio helper, so
 * the two outputs divide the same times in the same way. They differ on missing values: the table
 * shows a dash where a count was not taken, JSON shows null. Text placed in the JSON as a key or
 * string value goes through one escaping function, while numbers are rounded to fixed decimals.
 */
#include "bench_report.h"

#include <cmath>
#include <cstdio>

namespace fxhost {
namespace {

// JSON has no literal for NaN or infinity, so those become null and the document still parses.
// Four decimals keep a time in milliseconds to a tenth of a microsecond.
std::string Number(double v) {
    if (!std::isfinite(v)) return "null";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.4f", v);
    return buf;
}

// A baseline of zero or less gives 0 instead of a division by zero, so a ratio of 0 can mean that
// there was nothing to divide by. With 3.0 ms against 1.5 ms it gives 2.0.
double Ratio(double a, double b) {
    return b > 0 ? a / b : 0.0;
}

// A per-frame count, or "-" when it was not counted.
std::string Count(double v) {
    if (v < 0) return "-";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", v);
    return buf;
}

// Gives only the members of a JSON object; the caller adds the braces, so an empty list becomes
// {}. Values are written as strings even when they look like numbers: a = 1 becomes "a": "1".
std::string Settings(const std::vector<ParamSetting>& sets) {
    std::string out;
    for (size_t i = 0; i < sets.size(); ++i) {
        out += (i ? ", " : "") + JsonString(sets[i].first) + ": " + JsonString(sets[i].second);
    }
    return out;
}

}  // namespace

std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (const char ch : text) {
        // Bytes from 0x80 up would be negative where char is signed and would fall into the
        // control character branch below; as unsigned they pass through unchanged, which keeps
        // UTF-8 text whole.
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out += ch;
                }
        }
    }
    return out + "\"";
}

std::string FormatBenchText(const BenchReport& r) {
    std::string out;
    char line[256];
    std::snprintf(line, sizeof line, "%s, %u frames per run on %s\n", r.name.c_str(), r.frames,
                  r.renderer.c_str());
    out += line;
    for (const auto& [name, value] : r.sets) out += "  " + name + " = " + value + "\n";
    if (r.walk) out += "  input: the figure walking across\n";
    out += "ms per finished frame; the ratios divide the plugin's time by each baseline's\n";
    std::snprintf(line, sizeof line, "%-11s %10s %14s %9s %17s %9s %8s %8s\n", "size", "plugin",
                  "pass-through", "blit", "x pass-through", "x blit", "GL/frm", "new/frm");
    out += line;
    for (const BenchSizeResult& s : r.sizes) {
        const std::string size = std::to_string(s.width) + "x" + std::to_string(s.height);
        // The widths must match those of the heading above, or the columns drift apart. A plugin
        // at 2.0 ms with a pass-through of 0.5 ms and a blit of 0.25 ms shows ratios of 4.00 and
        // 8.00.
        std::snprintf(line, sizeof line, "%-11s %10.3f %14.3f %9.3f %17.2f %9.2f %8s %8s\n",
                      size.c_str(), s.pluginMs, s.passThroughMs, s.blitMs,
                      Ratio(s.pluginMs, s.passThroughMs), Ratio(s.pluginMs, s.blitMs),
                      Count(s.glObjectsPerFrame).c_str(), Count(s.allocationsPerFrame).c_str());
        out += line;
    }
    // Either kind of change, parameters or environment, is enough for the second table.
    if (!r.versus.empty() || !r.versusEnv.empty()) {
        out += "\nversus: the same";
        for (const auto& [name, value] : r.versus) out += ", " + name + " = " + value;
        for (const auto& [name, value] : r.versusEnv) out += ", environment " + name + "=" + value;
        out += "\n";
        std::snprintf(line, sizeof line, "%-11s %10s %10s %17s\n", "size", "plugin", "versus",
                      "plugin / versus");
        out += line;
        for (const BenchSizeResult& s : r.sizes) {
            // The section depends on what was asked for, each row on whether that size has a
            // second measurement.
            if (!s.hasVersus) continue;
            const std::string size = std::to_string(s.width) + "x" + std::to_string(s.height);
            std::snprintf(line, sizeof line, "%-11s %10.3f %10.3f %17.2f\n", size.c_str(),
                          s.pluginMs, s.versusMs, Ratio(s.pluginMs, s.versusMs));
            out += line;
        }
    }
    for (const BenchSizeResult& s : r.sizes) {
        // Appended piece by piece: GCC 12 warns wrongly (-Wrestrict) on "\n" + std::string.
        out += '\n';
        out += std::to_string(s.width) + "x" + std::to_string(s.height) + ": ";
        if (s.passes.Lines() > 0) {
            std::snprintf(line, sizeof line,
                          "GPU time per pass, mean of %zu reports of 30 frames:\n",
                          s.passes.Lines());
            out += line;
        }
        out += s.passes.Format();
        if (s.hasVersus && s.versusPasses.Lines() > 0) {
            out += "  versus:\n";
            out += s.versusPasses.Format();
        }
    }
    return out;
}

std::string FormatBenchJson(const BenchReport& r) {
    std::string out = "{\n";
    out += "  \"plugin\": " + JsonString(r.plugin) + ",\n";
    out += "  \"name\": " + JsonString(r.name) + ",\n";
    out += "  \"renderer\": " + JsonString(r.renderer) + ",\n";
    out += "  \"frames\": " + std::to_string(r.frames) + ",\n";
    out += "  \"settings\": {" + Settings(r.sets) + "},\n";
    // The std::string is needed because two character pointers cannot be joined with +.
    out += "  \"walk\": " + std::string(r.walk ? "true" : "false") + ",\n";
    out += "  \"versus\": {" + Settings(r.versus) + "},\n";
    out += "  \"versus_env\": {" + Settings(r.versusEnv) + "},\n";
    out += "  \"sizes\": [";
    for (size_t i = 0; i < r.sizes.size(); ++i) {
        const BenchSizeResult& s = r.sizes[i];
        // The comma goes before each entry but the first, so none trails after the last, which
        // JSON forbids.
        out += i ? ",\n    {" : "\n    {";
        out += "\"width\": " + std::to_string(s.width) +
               ", \"height\": " + std::to_string(s.height) +
               ", \"plugin_ms\": " + Number(s.pluginMs) +
               ", \"passthrough_ms\": " + Number(s.passThroughMs) +
               ", \"blit_ms\": " + Number(s.blitMs) +
               ", \"ratio_to_passthrough\": " + Number(Ratio(s.pluginMs, s.passThroughMs)) +
               ", \"ratio_to_blit\": " + Number(Ratio(s.pluginMs, s.blitMs)) +
               ", \"pass_reports\": " + std::to_string(s.passes.Lines()) + ", \"passes_ms\": {";
        const auto means = s.passes.Means();
        for (size_t k = 0; k < means.size(); ++k) {
            out += (k ? ", " : "") + JsonString(means[k].first) + ": " + Number(means[k].second);
        }
        out += "}";
        // A negative count means not counted and becomes null, so a script can tell it from a
        // measured 0.
        out += ", \"gl_objects_per_frame\": " +
               (s.glObjectsPerFrame < 0 ? std::string("null") : Number(s.glObjectsPerFrame));
        out += ", \"allocations_per_frame\": " +
               (s.allocationsPerFrame < 0 ? std::string("null") : Number(s.allocationsPerFrame));
        // Without a second run these fields are left out, not set to null; the versus and
        // versus_env objects above are written either way.
        if (s.hasVersus) {
            out += ", \"versus_ms\": " + Number(s.versusMs) +
                   ", \"ratio_to_versus\": " + Number(Ratio(s.pluginMs, s.versusMs)) +
                   ", \"versus_passes_ms\": {";
            const auto versusMeans = s.versusPasses.Means();
            for (size_t k = 0; k < versusMeans.size(); ++k) {
                out += (k ? ", " : "") + JsonString(versusMeans[k].first) + ": " +
                       Number(versusMeans[k].second);
            }
            out += "}";
        }
        out += "}";
    }
    // With no sizes the bracket closes on its own line, giving "sizes": [].
    out += r.sizes.empty() ? "]\n}\n" : "\n  ]\n}\n";
    return out;
}

}  // namespace fxhost
