/*
 * Keeps an ordered list of names and values and writes it out as #define lines for GLSL text.
 * Flag, Switch and both Set overloads turn their argument into text and store it through Add,
 * which keeps one entry per name. Text prints the entries in that order, and WithDefines splices
 * the result into a program's source.
 */
#include "sdk/ffglex/defines.h"

#include <charconv>
#include <cmath>

namespace ffglex {

Defines& Defines::Add(std::string_view name, std::string value) {
    for (auto& [existing, old] : lines_) {
        if (existing == name) {
            old = std::move(value);  // set again: the new value, in its first place
            return *this;
        }
    }
    lines_.emplace_back(std::string(name), std::move(value));
    return *this;
}

Defines& Defines::Flag(std::string_view name) {
    return Add(name, {});
}

Defines& Defines::Switch(std::string_view name, bool on) {
    return Add(name, on ? "1" : "0");
}

Defines& Defines::Set(std::string_view name, int value) {
    return Add(name, std::to_string(value));
}

Defines& Defines::Set(std::string_view name, float value) {
    if (!std::isfinite(value)) return *this;
    char buffer[32];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof(buffer), value);
    std::string text(buffer, error == std::errc() ? end : buffer);
    // The shortest text for 1.0f is "1", an integer in GLSL, so it becomes "1.0"; "0.5" and
    // "1e+10" stay as they are.
    if (text.find_first_of(".e") == std::string::npos) text += ".0";
    return Add(name, std::move(text));
}

const std::string* Defines::Find(std::string_view name) const {
    for (const auto& [existing, value] : lines_) {
        // Points into the list, so adding a new name later can leave it dangling.
        if (existing == name) return &value;
    }
    return nullptr;
}

std::string Defines::Text() const {
    std::string out;
    for (const auto& [name, value] : lines_) {
        out += "#define ";
        out += name;
        if (!value.empty()) {
            out += ' ';
            out += value;
        }
        out += '\n';
    }
    return out;
}

std::string WithDefines(std::string_view text, const Defines& defines) {
    const size_t lineEnd = text.find('\n');
    const size_t at = lineEnd == std::string_view::npos ? text.size() : lineEnd + 1;
    std::string out(text.substr(0, at));
    // A text that is only a version line without a break would otherwise run into the first
    // #define.
    if (lineEnd == std::string_view::npos && !text.empty()) out += '\n';
    out += defines.Text();
    // Compile logs go on numbering the text's own lines as in the text.
    if (!defines.Empty()) out += "#line 2\n";
    out += text.substr(at);
    return out;
}

}  // namespace ffglex
