// What differs by operating system, behind one interface: the current GL context, GL entry
// point lookup, environment, the user's Documents folder, path handling, file access,
// debugger output and clocks.
//
// One implementation per platform: platform_posix.cpp (shared POSIX pieces),
// platform_linux.cpp, platform_macos.cpp and platform_windows.cpp. Every function is safe to
// call from any thread unless noted; none throws except where std::string allocation fails.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace fx::platform {

// ---- OpenGL -------------------------------------------------------------------------------

// Opaque handle of the rendering context current on the calling thread (EGLContext, else
// GLXContext on Linux; HGLRC on Windows; CGLContextObj on macOS); nullptr when none is current.
// Used as a key only: never dereferenced.
void* CurrentGLContext() noexcept;

using GLProc = void (*)();

// Address of a GL entry point in the GL library the host process already loaded; nullptr when
// no source knows the name. Some platforms need a current context for entry points above 1.1.
GLProc LookupGLProc(const char* name) noexcept;

// ---- Environment ----------------------------------------------------------------------------

// std::nullopt when the variable is absent; an empty string when it is set to "".
std::optional<std::string> GetEnv(const char* name);

// ---- Folders and paths --------------------------------------------------------------------

// The user's Documents folder as UTF-8, without a trailing separator; empty when unknown.
// POSIX: XDG_DOCUMENTS_DIR from user-dirs.dirs, else $HOME/Documents. Windows: the shell's
// personal folder. Reads the system each call: callers cache it.
std::string DocumentsFolder();

// The separator of native paths: '\\' on Windows, '/' elsewhere.
constexpr char kPathSeparator =
#if defined(_WIN32)
    '\\';
#else
    '/';
#endif

// True when a file or folder exists at the UTF-8 path.
bool FileExists(const std::string& utf8Path) noexcept;

// Opens the UTF-8 path for appending in binary mode ("ab"); nullptr on failure. The caller
// closes the file with std::fclose.
std::FILE* OpenForAppend(const std::string& utf8Path) noexcept;

#if defined(_WIN32)
// UTF-8 to UTF-16 for file-system calls; text that is not valid UTF-8 is decoded with the ANSI
// code page instead. Empty input gives an empty result.
std::wstring WidenPath(std::string_view utf8Path);
#endif

// ---- Diagnostics ----------------------------------------------------------------------------

// The debugger's output window (OutputDebugStringA on Windows; nothing elsewhere).
void DebuggerOutput(const char* text) noexcept;

// The debugger's output and the standard error stream, flushed.
void DebugAndStderr(const char* text) noexcept;

// ---- Clocks -------------------------------------------------------------------------------

// Monotonic clock in nanoseconds from an arbitrary origin: for measuring intervals.
int64_t MonotonicNanoseconds() noexcept;

// System (wall) clock in nanoseconds since the Unix epoch: may jump when the clock is set.
int64_t SystemClockNanoseconds() noexcept;

// Local calendar time of `when`; false when the conversion fails.
bool LocalTime(std::time_t when, std::tm& out) noexcept;

// ---- Pieces exposed for tests ---------------------------------------------------------------
namespace detail {

// The Documents folder named by the text of an XDG user-dirs.dirs file: the value of
// XDG_DOCUMENTS_DIR with a leading "$HOME" replaced by `home`. Empty when the file names none,
// or names $HOME itself (which XDG uses to mean "disabled"), or the value is not absolute.
std::string DocumentsFromUserDirs(std::string_view fileText, std::string_view home);

}  // namespace detail
}  // namespace fx::platform
