/*
 * Answers with the POSIX process id, a suffix chosen at compile time, and the target of the
 * /proc/self/exe link, or an empty path when that cannot be read.
 */
#include <unistd.h>

#include "host_os.h"

namespace fxhost {

std::filesystem::path ExecutablePath() {
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : exe;
}

unsigned long ProcessId() {
    return static_cast<unsigned long>(getpid());
}

const char* PluginFileSuffix() {
#if defined(__APPLE__)
    return ".bundle";
#else
    return ".so";
#endif
}

}  // namespace fxhost
