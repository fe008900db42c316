// fxhost play in builds without a desktop window library (the Windows build): the command is
// known but says plainly that it is not there.
#include "cli.h"
#include "play.h"

namespace fxhost {

int Play(const PlayArgs&) {
    throw HostError(
        "play is not in the Windows build of fxhost yet (it needs GLFW and Dear ImGui); use "
        "render to write frames");
}

std::string MissingDisplayReason() {
    return "play is not in this build";
}

}  // namespace fxhost
