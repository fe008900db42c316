// What fxhost needs from the operating system beyond the plugin library (plugin.cpp) and the GL
// context (gl_context.h): where its own executable is, and what a plugin file is called.
// host_os_posix.cpp and host_os_windows.cpp implement it.
#pragma once

#include <filesystem>

namespace fxhost {

// The full path of the running fxhost executable; empty when the system does not say.
std::filesystem::path ExecutablePath();

// This process's id.
unsigned long ProcessId();

// How plugin libraries end here: ".so" on Linux, ".dll" on Windows, ".bundle" on macOS.
const char* PluginFileSuffix();

}  // namespace fxhost
