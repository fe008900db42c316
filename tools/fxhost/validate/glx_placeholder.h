// Linux only: between the look-ups that hand out fxhost's entry points (gl_watch_linux.cpp) and
// the GLX display answers for a context that has no X display (glx_placeholder_linux.cpp).
#pragma once

namespace fxhost::validate {

// The system GLX library's own entry point `name`, never fxhost's (null when there is none).
void* SystemGlxEntry(const char* name);
// fxhost's own GLX entry point for `name` (glXGetCurrentDisplay, glXQueryVersion ...), null for
// the GLX names that stay the system's.
void* OwnGlxEntry(const char* name);
// The display glXGetCurrentDisplay answers while an EGL context and no GLX context is current.
void* PlaceholderDisplay();

}  // namespace fxhost::validate
