/*
 * Saves a plugin instance's parameter values as a small JSON document and applies such a document
 * to an instance again. Saving runs CapturePreset, FormatPreset and SavePresetFile in turn;
 * loading runs LoadPresetFile, which hands the text to ParsePreset, then PresetSettings, which
 * checks the values against the plugin's parameter table before they are applied. Parsing knows
 * nothing of the plugin: it checks the document's shape, and PresetSettings checks names, types
 * and labels. Both directions share the size limits and PresetKeeps, so changes to those affect
 * saving and loading alike. Refusals are thrown as HostError with the preset's path or origin in
 * the message.
 */
#include "preset.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

#include "bench_report.h"
#include "settings.h"

namespace fxhost {
namespace {

// Written into each preset and required to match exactly on reading.
constexpr int kPresetVersion = 1;
// 1048576 bytes, checked against the file's size before reading and again against the text in
// ParsePreset.
constexpr size_t kMaxPresetBytes = 1 << 20;
// 65536 bytes. Bounds both how far CapturePreset reads into a plugin's string and how long a text
// value ParsePreset accepts.
constexpr size_t kMaxTextValue = 64 * 1024;

// The float 0.1f comes out as 0.100000001, which reads back as the same float.
std::string JsonNumber(double v) {
    char buf[40];
    // Nine significant digits bring every float back exactly.
    std::snprintf(buf, sizeof buf, "%.9g", v);
    return buf;
}

// A strict reader of the one document shape presets have: an object of strings, numbers and
// one nested object of strings and numbers.
class Reader {
  public:
    // Keeps references, not copies: both strings must outlive the reader.
    Reader(const std::string& text, const std::string& origin) : s_(text), origin_(origin) {}

    // Counts line and column from the start of the text, as this happens once per failed parse.
    // Both start at 1 and columns count bytes: in "{\n  x" with pos_ at the x, the place is 2:3.
    // Callers rely on it not returning.
    [[noreturn]] void Fail(const std::string& what) const {
        size_t line = 1, column = 1;
        for (size_t i = 0; i < pos_ && i < s_.size(); ++i) {
            if (s_[i] == '\n') {
                ++line;
                column = 1;
            } else {
                ++column;
            }
        }
        throw HostError("preset " + origin_ + ":" + std::to_string(line) + ":" +
                        std::to_string(column) + ": " + what);
    }

    void Space() {
        while (pos_ < s_.size() &&
               (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r')) {
            ++pos_;
        }
    }
    // Skips white space, so pos_ may move, but the character itself is not consumed; Expect does
    // that.
    bool At(char c) {
        Space();
        return pos_ < s_.size() && s_[pos_] == c;
    }
    void Expect(char c, const char* what) {
        if (!At(c)) Fail(std::string("expected ") + what);
        ++pos_;
    }
    bool AtEnd() {
        Space();
        return pos_ >= s_.size();
    }
    bool AtString() { return At('"'); }

    // Expect skips white space before the opening quote; from there on each byte counts as
    // content. Returns the decoded text with pos_ just past the closing quote.
    std::string String() {
        Expect('"', "a string");
        std::string out;
        while (true) {
            if (pos_ >= s_.size()) Fail("unterminated string");
            // Unsigned, so that UTF-8 bytes from 0x80 up do not turn negative and get caught by
            // the control-character test below.
            const auto c = static_cast<unsigned char>(s_[pos_]);
            if (c == '"') break;
            if (c < 0x20) Fail("a control character inside a string (write it as \\u00XX)");
            if (c != '\\') {
                out += static_cast<char>(c);
                ++pos_;
                continue;
            }
            ++pos_;
            if (pos_ >= s_.size()) Fail("unterminated string");
            const char e = s_[pos_++];
            switch (e) {
                case '"':
                    out += '"';
                    break;
                case '\\':
                    out += '\\';
                    break;
                case '/':
                    out += '/';
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'u':
                    Utf8(CodePoint(), out);
                    break;
                default:
                    // Steps back so that the reported column is that of the bad escape letter.
                    --pos_;
                    Fail(std::string("unknown escape '\\") + e + "'");
            }
        }
        ++pos_;
        return out;
    }

    // Checks the JSON grammar by hand before converting, because strtod alone would also take
    // forms such as "0x10", "inf" or "+1".
    double Number() {
        Space();
        const size_t start = pos_;
        auto digits = [&] {
            const size_t from = pos_;
            while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
            return pos_ - from;
        };
        if (pos_ < s_.size() && s_[pos_] == '-') ++pos_;
        const size_t intStart = pos_;
        const size_t intDigits = digits();
        // Words such as true or null, and a minus sign with nothing after it, end up here.
        if (intDigits == 0) Fail("expected a number or a string");
        // intStart lies after the sign, so "-012" is refused like "012", while "0" and "0.5" have
        // a single integer digit and pass.
        if (intDigits > 1 && s_[intStart] == '0') Fail("a number with a leading zero");
        if (pos_ < s_.size() && s_[pos_] == '.') {
            ++pos_;
            if (digits() == 0) Fail("expected digits after the decimal point");
        }
        if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
            ++pos_;
            if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
            if (digits() == 0) Fail("expected digits in the exponent");
        }
        const std::string text = s_.substr(start, pos_ - start);
        const double v = std::strtod(text.c_str(), nullptr);
        // A well-formed number such as 1e999 overflows to infinity. pos_ goes back so that the
        // message points at the number's start.
        if (!std::isfinite(v)) {
            pos_ = start;
            Fail("the number " + text + " is out of range");
        }
        return v;
    }

  private:
    // Expects pos_ at the first digit, just after the 'u', and leaves it after the fourth. Each
    // digit shifts the value by four bits, so "00e9" gives 0xE9.
    unsigned Hex4() {
        if (pos_ + 4 > s_.size()) Fail("a \\u escape needs four hex digits");
        unsigned v = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = s_[pos_++];
            v <<= 4;
            if (c >= '0' && c <= '9') {
                v |= static_cast<unsigned>(c - '0');
            } else if (c >= 'a' && c <= 'f') {
                v |= static_cast<unsigned>(c - 'a' + 10);
            } else if (c >= 'A' && c <= 'F') {
                v |= static_cast<unsigned>(c - 'A' + 10);
            } else {
                Fail("a \\u escape needs four hex digits");
            }
        }
        return v;
    }
    unsigned CodePoint() {
        const unsigned hi = Hex4();
        if (hi >= 0xDC00 && hi <= 0xDFFF) Fail("a lone low surrogate in a \\u escape");
        if (hi < 0xD800 || hi > 0xDBFF) return hi;
        if (pos_ + 2 > s_.size() || s_[pos_] != '\\' || s_[pos_ + 1] != 'u') {
            Fail("a high surrogate without its low half");
        }
        pos_ += 2;
        const unsigned lo = Hex4();
        if (lo < 0xDC00 || lo > 0xDFFF) Fail("a high surrogate without its low half");
        return 0x10000 + ((hi - 0xD800) << 10) + (lo - 0xDC00);
    }
    // Takes code points from CodePoint, so at most 0x10FFFF and no surrogates. 0xE9 becomes the
    // bytes C3 A9, and 0x1F600 becomes F0 9F 98 80.
    static void Utf8(unsigned cp, std::string& out) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }

    const std::string& s_;
    const std::string& origin_;
    // Byte offset of the next unread character; error positions are worked out from it.
    size_t pos_ = 0;
};

// Calls `member` for each key of an object, the reader placed at its value; repeated keys are
// refused.
template <class Fn>
void Members(Reader& in, Fn&& member) {
    // The callback has to consume exactly one value, since a comma or the closing brace is
    // expected straight after it.
    in.Expect('{', "'{'");
    // Local to one object, so a parameter called "plugin" does not clash with the top-level key of
    // that name.
    std::set<std::string> seen;
    // An empty object needs its own case because the loop starts by reading a key. That is also
    // why a trailing comma, as in {"a":1,}, is refused.
    if (in.At('}')) {
        in.Expect('}', "'}'");
        return;
    }
    while (true) {
        const std::string key = in.String();
        if (!seen.insert(key).second) in.Fail("the key \"" + key + "\" appears twice");
        in.Expect(':', "':'");
        member(key);
        if (in.At(',')) {
            in.Expect(',', "','");
            continue;
        }
        in.Expect('}', "',' or '}'");
        return;
    }
}

}  // namespace

// Used for capturing and for loading, so what one leaves out the other refuses.
bool PresetKeeps(const ParamInfo& param) {
    return param.type != ffgl::kParamEvent && param.type != ffgl::kParamBuffer &&
           param.type != ffgl::kParamFile;
}

// Asks the live instance for its current values and keeps them in table order. The plugin's id
// goes in too, so that PresetSettings can refuse a preset made for another plugin.
Preset CapturePreset(const Plugin& plugin, const Instance& instance,
                     const std::vector<ParamInfo>& params) {
    Preset preset;
    const PluginRecord record = plugin.Record();
    preset.pluginId = record.id;
    preset.pluginName = record.name;
    for (const ParamInfo& p : params) {
        if (!PresetKeeps(p)) continue;
        PresetValue v;
        v.name = p.name;
        if (p.type == ffgl::kParamText) {
            // Text values come back as a pointer to the plugin's string.
            const ffgl::FFMixed r =
                plugin.Call(ffgl::kGetParameter, ffgl::MixedUInt(p.index), instance.Id());
            // Set before the pointer is checked, so a NULL or failed answer is still recorded as a
            // text value and not as a number.
            v.isText = true;
            if (r.PointerValue != nullptr && !ffgl::IsFailurePointer(r)) {
                const char* s = static_cast<const char*>(r.PointerValue);
                // The length is counted by hand with a limit, so a string with no terminator in
                // its first 64 KiB is cut there and not read further.
                size_t n = 0;
                while (n < kMaxTextValue && s[n] != '\0') ++n;
                v.text.assign(s, n);
            }
        } else {
            const float value = instance.GetParameter(p.index);
            // Stays in place when a label is found below; isText decides which of the two gets
            // written.
            v.number = value;
            // An option is stored by its label when the current value equals an entry's value
            // exactly. With equal values the first label wins, and with no match the number is
            // kept. Other parameter types have no options and skip the loop.
            for (const OptionEntry& o : p.options) {
                if (o.value == value) {
                    v.isText = true;
                    v.text = o.label;
                    break;
                }
            }
        }
        preset.values.push_back(std::move(v));
    }
    return preset;
}

// Produces the shape ParsePreset accepts; a key added here must be added there too, since unknown
// keys are refused.
std::string FormatPreset(const Preset& preset) {
    std::string out = "{\n  \"fxhost preset\": " + std::to_string(kPresetVersion) + ",\n";
    out += "  \"plugin\": " + JsonString(preset.pluginId) + ",\n";
    out += "  \"name\": " + JsonString(preset.pluginName) + ",\n";
    out += "  \"parameters\": {";
    for (size_t i = 0; i < preset.values.size(); ++i) {
        const PresetValue& v = preset.values[i];
        // The comma goes before each entry but the first, which avoids the trailing comma Members
        // would refuse.
        out += (i ? ",\n    " : "\n    ") + JsonString(v.name) + ": " +
               (v.isText ? JsonString(v.text) : JsonNumber(v.number));
    }
    out += preset.values.empty() ? "}\n}\n" : "\n  }\n}\n";
    return out;
}

// Keys may come in any order, so the required ones are noted as they pass and checked at the end.
// "name" may be missing; it serves messages, not matching.
Preset ParsePreset(const std::string& text, const std::string& origin) {
    if (text.size() > kMaxPresetBytes) {
        throw HostError("preset " + origin + ": larger than 1 MiB; not a preset");
    }
    Reader in(text, origin);
    Preset preset;
    bool version = false, plugin = false, parameters = false;
    Members(in, [&](const std::string& key) {
        if (key == "fxhost preset") {
            const double v = in.Number();
            // Compared as a double: 1 and 1.0 are accepted, while 1.5 is refused and not rounded.
            if (v != kPresetVersion) {
                in.Fail("preset version " + JsonNumber(v) + " is not one this fxhost reads (" +
                        std::to_string(kPresetVersion) + ")");
            }
            version = true;
        } else if (key == "plugin") {
            preset.pluginId = in.String();
            plugin = true;
        } else if (key == "name") {
            preset.pluginName = in.String();
        } else if (key == "parameters") {
            // The inner call goes on with the same reader, so it must end just past the inner
            // closing brace for the outer loop to continue.
            Members(in, [&](const std::string& name) {
                PresetValue v;
                v.name = name;
                if (in.AtString()) {
                    v.isText = true;
                    v.text = in.String();
                    // Measured in bytes after escapes are decoded.
                    if (v.text.size() > kMaxTextValue) in.Fail("a text value over 64 KiB");
                } else {
                    v.number = in.Number();
                }
                preset.values.push_back(std::move(v));
            });
            parameters = true;
        } else {
            in.Fail("unknown key \"" + key +
                    "\" (a preset has \"fxhost preset\", \"plugin\", \"name\" and "
                    "\"parameters\")");
        }
    });
    // White space after the closing brace is fine, such as the newline FormatPreset ends with.
    if (!in.AtEnd()) in.Fail("text after the preset's closing '}'");
    if (!version)
        throw HostError("preset " + origin + ": no \"fxhost preset\" version: not a preset");
    if (!plugin) throw HostError("preset " + origin + ": no \"plugin\" id");
    if (!parameters) throw HostError("preset " + origin + ": no \"parameters\"");
    return preset;
}

// Turns the values into name and text pairs, in the preset's order. One mismatch throws and no
// list is returned; parameters the preset does not mention get no entry.
std::vector<ParamSetting> PresetSettings(const Preset& preset, const PluginRecord& record,
                                         const std::vector<ParamInfo>& params,
                                         const std::string& origin) {
    const std::string where = "preset " + origin + ": ";
    // The id alone decides; the names just make the message readable.
    if (preset.pluginId != record.id) {
        throw HostError(where + "made for the plugin \"" + preset.pluginId + "\" (" +
                        preset.pluginName + "), not \"" + record.id + "\" (" + record.name + ")");
    }
    std::vector<ParamSetting> settings;
    for (const PresetValue& v : preset.values) {
        const ParamInfo* p = FindParam(params, v.name);
        if (p == nullptr) {
            throw HostError(where + "the plugin has no parameter \"" + v.name + "\"");
        }
        if (!PresetKeeps(*p)) {
            throw HostError(where + "\"" + v.name + "\" is a " + ParamTypeName(p->type) +
                            " parameter, which presets do not hold");
        }
        if (p->type == ffgl::kParamText) {
            if (!v.isText) throw HostError(where + "\"" + v.name + "\" needs a text value");
            settings.emplace_back(p->name, v.text);
        } else if (v.isText) {
            // Labels must match exactly. Parameters without options have an empty list, so any
            // text for them is refused here.
            const bool label = std::any_of(p->options.begin(), p->options.end(),
                                           [&](const OptionEntry& o) { return o.label == v.text; });
            if (!label) {
                throw HostError(where + "\"" + v.name + "\" needs a number" +
                                (p->IsOption() ? " or one of its option labels" : "") + ", got \"" +
                                v.text + "\"");
            }
            // Passed on as the label, not as a number, so it still means the same choice if the
            // plugin has renumbered its options.
            settings.emplace_back(p->name, v.text);
        } else {
            // Numbers are parsed as doubles, so 1e39 gets through the reader but would not fit a
            // float. The limit sits just under the largest float, about 3.4028e38.
            if (std::fabs(v.number) > 3.4e38) {
                throw HostError(where + "\"" + v.name + "\" is out of range of a float");
            }
            settings.emplace_back(p->name, JsonNumber(v.number));
        }
    }
    return settings;
}

// The error_code overloads keep the library's own exceptions out, so callers see HostError for a
// missing file, a folder or an unreadable size.
Preset LoadPresetFile(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) {
        throw HostError("preset " + path + ": " +
                        (fs::exists(path, ec) ? "not a regular file" : "no such file"));
    }
    // Checked before reading, so a huge file named by mistake is not pulled into memory.
    const auto size = fs::file_size(path, ec);
    if (ec || size > kMaxPresetBytes) {
        throw HostError("preset " + path + ": " +
                        (ec ? "cannot read its size" : "larger than 1 MiB; not a preset"));
    }
    // Binary mode keeps the bytes as stored; the reader skips carriage returns between tokens
    // itself.
    std::ifstream in(path, std::ios::binary);
    if (!in) throw HostError("preset " + path + ": cannot be read");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Reaching the end of the file is normal here; bad() singles out a real read error, which
    // would otherwise look like a truncated preset.
    if (in.bad()) throw HostError("preset " + path + ": cannot be read");
    return ParsePreset(text, path);
}

// Writes a neighbouring ".part" file and renames it over the target once complete, so a failed
// write leaves an existing preset as it was.
void SavePresetFile(const std::string& path, const Preset& preset, bool overwrite) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (!overwrite && fs::exists(path, ec)) {
        throw HostError("preset " + path + " exists; not overwritten");
    }
    if (fs::is_directory(path, ec)) throw HostError("preset " + path + " is a folder");
    // Next to the target, so that the rename normally stays within one file system. A leftover
    // file of this name is overwritten.
    const std::string part = path + ".part";
    const std::string text = FormatPreset(preset);
    {
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        out << text;
        // Closing flushes the last buffered bytes. Checking the stream before this would miss an
        // error such as a full disk.
        out.close();
        if (!out) {
            fs::remove(part, ec);
            throw HostError("preset " + path + ": cannot be written");
        }
    }
    fs::rename(part, path, ec);
    if (ec) {
        // Copied first because the remove below reuses ec and would replace the rename's error.
        const std::string why = ec.message();
        fs::remove(part, ec);
        throw HostError("preset " + path + ": cannot be written: " + why);
    }
}

// The values are captured before SavePresetFile looks at the path, so the plugin is queried even
// when the save is then refused.
void SavePresetOf(const std::string& path, const Plugin& plugin, const Instance& instance,
                  const std::vector<ParamInfo>& params, bool overwrite) {
    SavePresetFile(path, CapturePreset(plugin, instance, params), overwrite);
}

// Reading, parsing and matching finish before Apply is called, so a preset refused in those steps
// leaves the instance's parameters as they were.
void LoadPresetInto(const std::string& path, const Plugin& plugin, Instance& instance,
                    const std::vector<ParamInfo>& params, std::FILE* warnings) {
    const Preset preset = LoadPresetFile(path);
    ParameterSettings(PresetSettings(preset, plugin.Record(), params, path), warnings)
        .Apply(instance, params);
}

}  // namespace fxhost
