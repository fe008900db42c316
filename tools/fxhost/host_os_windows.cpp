/*
 * Answers the same questions through the Windows API.
 */
#include <windows.h>

#include <vector>

#include "host_os.h"

namespace fxhost {

std::filesystem::path ExecutablePath() {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        // A result as long as the buffer means a truncated path, so the buffer doubles from 260 up
        // to 33280 characters before giving up.
        const DWORD n =
            GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return {};
        if (n < buffer.size()) return std::filesystem::path(std::wstring(buffer.data(), n));
        if (buffer.size() >= 32768) return {};
        buffer.resize(buffer.size() * 2);
    }
}

unsigned long ProcessId() {
    return GetCurrentProcessId();
}

const char* PluginFileSuffix() {
    return ".dll";
}

}  // namespace fxhost
