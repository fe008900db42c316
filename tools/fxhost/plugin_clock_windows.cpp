// The frozen clocks are not built for Windows yet: a plugin there reads the system's clocks.
#include "plugin_clock.h"

namespace fxhost {

bool FrozenPluginClock::Install(void*, std::string& why) {
    why = "the Windows build of fxhost does not freeze a plugin's clock yet";
    return false;
}

void FrozenPluginClock::Release() noexcept {
    count_ = 0;
}

}  // namespace fxhost
