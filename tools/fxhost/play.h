// fxhost play: the plugin live in a desktop window (GLFW, OpenGL 4.1 core) with a control panel
// (Dear ImGui) built from the plugin's own parameter table.
#pragma once

#include <string>

#include "cli.h"

namespace fxhost {

// Runs the window until it is closed (Esc), or for `args.frames` frames. Throws HostError when
// there is no display or no OpenGL 4.1 core window, and for the plugin's failures.
int Play(const PlayArgs& args);

// Why play cannot open a window here, or "" when a display is named (DISPLAY or
// WAYLAND_DISPLAY set and not empty).
std::string MissingDisplayReason();

}  // namespace fxhost
