// What the colour of a plugin's output means, as the most widely used host reads it: sources of
// API 2.2 and earlier draw straight colour (0 <= rgb <= 1, alpha apart); effects, mixers and
// every plugin of API 2.3 and later draw premultiplied colour (rgb <= alpha). The validator's
// output check, the PNG writer, contact sheets and videos all follow this one rule.
#pragma once

#include <cstdint>

#include "ffgl_abi.h"

namespace fxhost {

enum class Alpha { kPremultiplied, kStraight };

constexpr Alpha OutputAlpha(uint32_t pluginType, uint32_t apiMajor, uint32_t apiMinor) {
    const bool before23 = apiMajor < 2 || (apiMajor == 2 && apiMinor <= 2);
    return pluginType == ffgl::kTypeSource && before23 ? Alpha::kStraight : Alpha::kPremultiplied;
}

constexpr const char* AlphaName(Alpha alpha) {
    return alpha == Alpha::kStraight ? "straight colour" : "premultiplied colour";
}

}  // namespace fxhost
