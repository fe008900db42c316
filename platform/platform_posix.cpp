// POSIX implementation of the pieces Linux and macOS share.
#if !defined(_WIN32)

#include <sys/stat.h>
#include <time.h>

#include <cstdlib>

#include "platform.h"

namespace fx::platform {

std::optional<std::string> GetEnv(const char* name) {
    if (name == nullptr) return std::nullopt;
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    // Copied because a later change to the environment may overwrite or move the text getenv
    // points to.
    return std::string(value);
}

bool FileExists(const std::string& utf8Path) noexcept {
    if (utf8Path.empty()) return false;
    struct stat st {};
    // stat follows symbolic links, so a dangling link counts as absent, as does a path that cannot
    // be searched.
    return ::stat(utf8Path.c_str(), &st) == 0;
}

std::FILE* OpenForAppend(const std::string& utf8Path) noexcept {
    if (utf8Path.empty()) return nullptr;
    // Creates a missing file, but not a missing folder.
    return std::fopen(utf8Path.c_str(), "ab");
}

void DebuggerOutput(const char*) noexcept {}

bool LocalTime(std::time_t when, std::tm& out) noexcept {
    return ::localtime_r(&when, &out) != nullptr;
}

}  // namespace fx::platform

#endif
