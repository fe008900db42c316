// Lets a test play a host whose driver hands out the handle of a destroyed GL context again for
// a new context (EGL, GLX and WGL handles are pointers, which an allocator may well reuse).
// The binary that links fx_context_alias answers eglGetCurrentContext itself: while an alias is
// set, everyone in the process who asks (the plugin under test included) is told `shown` when
// `actual` is current, and the real answer otherwise. The binary must export its symbols
// (ENABLE_EXPORTS) so that a plugin looking the function up at run time finds this one first.
#pragma once

namespace fxtest {

// From now on, while `actual` is current, the current context is reported as `shown`.
void ShowContextAs(void* actual, void* shown);
// Back to the real answer.
void StopShowingContextAs();

}  // namespace fxtest
