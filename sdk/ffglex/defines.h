// A program's compile-time switches, and the one place their "#define" lines are written. A
// program text that takes switches is compiled with a Defines value put behind its version line
// (WithDefines) or, for the assembled main program, at the head of its text. Two values are equal
// when they hold the same switches with the same values in the same order, so a value names one
// form of a program (the program-variant cache keys on it). Pure text, no GL.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ffglex {

class Defines {
  public:
    // "#define NAME": a switch tested with #ifdef.
    Defines& Flag(std::string_view name);
    // The same, only when `on`.
    Defines& FlagIf(bool on, std::string_view name) { return on ? Flag(name) : *this; }
    // "#define NAME 1" or "#define NAME 0": a switch tested with #if.
    Defines& Switch(std::string_view name, bool on);
    // "#define NAME VALUE" with the integer in decimal.
    Defines& Set(std::string_view name, int value);
    // "#define NAME VALUE" with the shortest decimal text that reads back as exactly `value`
    // (always with a '.' or an exponent, so GLSL takes it as a float). GLSL has no literal for
    // a value that is not finite: such a value leaves the switch out, and the text's own
    // #ifndef fallback (or its compile error) shows it.
    Defines& Set(std::string_view name, float value);

    bool Empty() const { return lines_.empty(); }
    // The value written for `name`, or nullptr when it is not set ("" for a flag).
    const std::string* Find(std::string_view name) const;
    // Every switch as a "#define" line, each ending in a line break; "" when empty.
    std::string Text() const;

    friend bool operator==(const Defines&, const Defines&) = default;

  private:
    Defines& Add(std::string_view name, std::string value);
    std::vector<std::pair<std::string, std::string>> lines_;  // name, value ("" for a flag)
};

// `text` with `defines` right behind its first line, the version line, which must stay first:
// how a program text is compiled with compile-time switches. A "#line 2" follows the defines,
// so that compile logs give the text's own line numbers. Pure text.
std::string WithDefines(std::string_view text, const Defines& defines);

}  // namespace ffglex
