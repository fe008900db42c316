#include "framework/gpu/program_constants.h"

#include <charconv>
#include <string_view>
#include <type_traits>

namespace fx::gpu {
namespace {

template <class T>
void Define(std::string& text, std::string_view name, T value) {
    char digits[32] = {};
    const std::to_chars_result written = std::to_chars(digits, digits + sizeof digits - 1, value);
    if (written.ec != std::errc()) digits[0] = '\0';  // never: 31 digits hold any of these
    // `digits` ends with a zero: read as a C string.
    const std::string_view number(static_cast<const char*>(digits));
    text += "#define ";
    text += name;
    text += ' ';
    text += number;
    // A whole float still reads as a float in the programs.
    if constexpr (!std::is_integral_v<T>) {
        if (number.find_first_of(".e") == std::string_view::npos) text += ".0";
    }
    text += '\n';
}

}  // namespace

std::string ProgramConstantDefines() {
    std::string text;
    Define(text, "FX_REST_GATE", kRestGate);
    Define(text, "FX_TAP_REACH", kTapReach);
    Define(text, "FX_MARK_BLOCK", kMarkBlockSide);
    Define(text, "FX_STAGE_ON", kStageOn);
    Define(text, "FX_OPTION_ON", kOptionOn);
    Define(text, "FX_MASK_WHOLE_FRAME", kMaskModeWholeFrame);
    return text;
}

}  // namespace fx::gpu
