// Windows: WGL entry points, the shell's Documents folder loaded at run time, UTF-16 paths.
#if defined(_WIN32)

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <sys/stat.h>
#include <time.h>
#include <windows.h>

#include <cstdlib>
#include <vector>

#include "platform.h"
#include "platform_windows_detail.h"

namespace fx::platform {
namespace {

std::string Narrow(const wchar_t* wide) {
    if (wide == nullptr || wide[0] == L'\0') return {};
    const int bytes = ::WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    if (bytes <= 1) return {};
    std::string out(static_cast<size_t>(bytes), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide, -1, out.data(), bytes, nullptr, nullptr);
    out.resize(static_cast<size_t>(bytes - 1));
    return out;
}

std::wstring Decode(UINT codePage, DWORD flags, std::string_view text) {
    const int len = static_cast<int>(text.size());
    const int chars = ::MultiByteToWideChar(codePage, flags, text.data(), len, nullptr, 0);
    if (chars <= 0) return {};
    std::wstring out(static_cast<size_t>(chars), L'\0');
    ::MultiByteToWideChar(codePage, flags, text.data(), len, out.data(), chars);
    return out;
}

}  // namespace

void* CurrentGLContext() noexcept {
    return static_cast<void*>(::wglGetCurrentContext());
}

namespace detail {

bool IsWglLookupFailure(const void* answer) noexcept {
    const auto bits = reinterpret_cast<intptr_t>(answer);
    return bits == 0 || bits == 1 || bits == 2 || bits == 3 || bits == -1;
}

}  // namespace detail

GLProc LookupGLProc(const char* name) noexcept {
    if (name == nullptr || name[0] == '\0') return nullptr;
    PROC p = ::wglGetProcAddress(name);
    if (detail::IsWglLookupFailure(reinterpret_cast<const void*>(p))) {
        // OpenGL 1.1 entry points are exported by opengl32.dll itself and never returned by
        // wglGetProcAddress. The plugin imports opengl32.dll, so the module is always loaded.
        HMODULE gl = ::GetModuleHandleW(L"opengl32.dll");
        p = gl != nullptr ? ::GetProcAddress(gl, name) : nullptr;
    }
    return reinterpret_cast<GLProc>(p);
}

std::optional<std::string> GetEnv(const char* name) {
    if (name == nullptr || name[0] == '\0') return std::nullopt;
    const std::wstring wname = WidenPath(name);
    if (wname.empty()) return std::nullopt;
    // The value may change between the size query and the read (another thread of the host):
    // retry until it fits. A successful call leaves the thread's last error as it was, so the
    // error is cleared first: a stale ERROR_ENVVAR_NOT_FOUND must not turn an empty variable
    // into an absent one.
    std::vector<wchar_t> buf(64);
    for (int attempt = 0; attempt < 8; ++attempt) {
        ::SetLastError(ERROR_SUCCESS);
        const DWORD got =
            ::GetEnvironmentVariableW(wname.c_str(), buf.data(), static_cast<DWORD>(buf.size()));
        if (got == 0) {
            if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
            return std::string();
        }
        if (got < buf.size()) return Narrow(buf.data());
        buf.assign(static_cast<size_t>(got) + 1, L'\0');  // got counts the terminator here
    }
    return std::nullopt;
}

std::string DocumentsFolder() {
    // Loaded at run time so that the plugin does not link the shell into every host.
    using SHGetFolderPathWFn = HRESULT(WINAPI*)(HWND, int, HANDLE, DWORD, LPWSTR);
    constexpr int kPersonalFolder = 5;  // CSIDL_PERSONAL
    HMODULE shell = ::LoadLibraryW(L"shell32.dll");
    if (shell == nullptr) return {};
    std::string result;
    auto fn = reinterpret_cast<SHGetFolderPathWFn>(
        reinterpret_cast<void*>(::GetProcAddress(shell, "SHGetFolderPathW")));
    if (fn != nullptr) {
        wchar_t path[MAX_PATH + 1] = {};
        if (SUCCEEDED(fn(nullptr, kPersonalFolder, nullptr, 0, path))) result = Narrow(path);
    }
    ::FreeLibrary(shell);
    while (!result.empty() && (result.back() == '\\' || result.back() == '/')) result.pop_back();
    return result;
}

std::wstring WidenPath(std::string_view utf8Path) {
    if (utf8Path.empty()) return {};
    std::wstring wide = Decode(CP_UTF8, MB_ERR_INVALID_CHARS, utf8Path);
    if (wide.empty()) wide = Decode(CP_ACP, 0, utf8Path);
    return wide;
}

bool FileExists(const std::string& utf8Path) noexcept {
    try {
        const std::wstring wide = WidenPath(utf8Path);
        if (wide.empty()) return false;
        return ::GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES;
    } catch (...) {
        return false;
    }
}

std::FILE* OpenForAppend(const std::string& utf8Path) noexcept {
    try {
        const std::wstring wide = WidenPath(utf8Path);
        if (wide.empty()) return nullptr;
        return ::_wfopen(wide.c_str(), L"ab");
    } catch (...) {
        return nullptr;
    }
}

void DebuggerOutput(const char* text) noexcept {
    if (text != nullptr) ::OutputDebugStringA(text);
}

bool LocalTime(std::time_t when, std::tm& out) noexcept {
    return ::localtime_s(&out, &when) == 0;
}

}  // namespace fx::platform

#endif
