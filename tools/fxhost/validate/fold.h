// How `fxhost validate` folds findings: one entry per kind, counted, however many object names,
// units, sizes and values the repeats differ in.
#pragma once

#include <string>

namespace fxhost::validate {

// The kind of a finding: its check, whether it is a robustness finding, and its message with
// every number taken out (decimal, hexadecimal, floating point, sizes such as "128x8"). Digits
// inside a name stay ("GL_RGBA32F"), and so does a call code written "(17)": a frame and a
// parameter call are different kinds.
std::string FindingKind(const std::string& check, const std::string& message, bool robustness);

}  // namespace fxhost::validate
