// setenv/unsetenv for tests written against POSIX, when they are built for Windows, where the C
// runtime has neither. Force-included by the Windows test build only.
//
// The process environment block is what the platform layer reads (GetEnvironmentVariableW), and
// unlike _putenv_s it can hold a variable set to the empty string.
#pragma once

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

inline int setenv(const char* name, const char* value, int overwrite) {
    if (!overwrite && ::GetEnvironmentVariableA(name, nullptr, 0) != 0) return 0;
    return ::SetEnvironmentVariableA(name, value) ? 0 : -1;
}

inline int unsetenv(const char* name) {
    return ::SetEnvironmentVariableA(name, nullptr) || ::GetLastError() == ERROR_ENVVAR_NOT_FOUND
               ? 0
               : -1;
}
#endif
