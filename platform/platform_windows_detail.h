// Windows-only pieces of the platform layer, exposed so that the Windows unit tests can check
// them directly. Not part of the portable interface (platform/platform.h).
#pragma once

#if defined(_WIN32)

namespace fx::platform::detail {

// True when an answer of wglGetProcAddress means "not found". Besides NULL, some drivers answer
// the small values 1, 2 or 3, or -1, for names they do not know; such a value must never be
// called, so the lookup falls back to opengl32.dll's own exports instead.
bool IsWglLookupFailure(const void* answer) noexcept;

}  // namespace fx::platform::detail

#endif
