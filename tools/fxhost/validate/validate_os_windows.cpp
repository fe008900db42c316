/*
 * Does the child process and shared memory work with Win32 calls. The two process functions form a
 * pair: PrepareChildProcess, run inside the child, makes an unhandled exception end the process
 * with the exception code as its exit code, and RunChildProcess in the parent reads that code back
 * to tell a crash from a normal exit. Arguments are UTF-8 strings that are widened and quoted into
 * one command line, because CreateProcessW takes no argument vector.
 */
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "plugin.h"
#include "validate_os.h"

namespace fxhost::validate {
namespace {

// The first call measures and the second converts. Empty input returns early because
// MultiByteToWideChar treats a length of 0 as an error.
std::wstring Widen(const std::string& s) {
    if (s.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
    return w;
}

// One argument quoted the way the C runtime's command-line parser splits it back apart.
void AppendQuoted(std::wstring& line, const std::wstring& arg) {
    if (!line.empty()) line += L' ';
    // An empty argument must still be quoted, or it would vanish from the command line and shift
    // the ones after it.
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += arg;
        return;
    }
    line += L'"';
    for (size_t i = 0;; ++i) {
        size_t backslashes = 0;
        // Backslashes are counted before they are written, because their meaning to the parser
        // depends on what follows the run: a quote, the end of the argument or another character.
        while (i < arg.size() && arg[i] == L'\\') {
            ++i;
            ++backslashes;
        }
        if (i == arg.size()) {
            line.append(backslashes * 2, L'\\');
            break;
        }
        if (arg[i] == L'"') {
            // Doubling keeps the backslashes literal and one more escapes the quote, so one
            // backslash before a quote becomes three.
            line.append(backslashes * 2 + 1, L'\\');
        } else {
            // Backslashes not followed by a quote are literal and stay as they are.
            line.append(backslashes, L'\\');
        }
        line += arg[i];
    }
    line += L'"';
}

const char* ExceptionName(DWORD code) {
    switch (code) {
        case EXCEPTION_ACCESS_VIOLATION:
            return "access violation";
        case EXCEPTION_STACK_OVERFLOW:
            return "stack overflow";
        case EXCEPTION_ILLEGAL_INSTRUCTION:
            return "illegal instruction";
        case EXCEPTION_INT_DIVIDE_BY_ZERO:
            return "integer division by zero";
        case EXCEPTION_IN_PAGE_ERROR:
            return "in-page error";
        case 0xC0000409:  // STATUS_STACK_BUFFER_OVERRUN: also how abort() may end a process
            return "fast fail";
        default:
            return nullptr;
    }
}

// Ends the process at once with the exception code as exit code. Without a record it uses
// EXCEPTION_NONCONTINUABLE_EXCEPTION, whose top digit is also 0xC, so RunChildProcess still
// reports a crash.
LONG WINAPI EndWithException(EXCEPTION_POINTERS* info) {
    const DWORD code = info != nullptr && info->ExceptionRecord != nullptr
                           ? info->ExceptionRecord->ExceptionCode
                           : EXCEPTION_NONCONTINUABLE_EXCEPTION;
    TerminateProcess(GetCurrentProcess(), code);
    return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

void PrepareChildProcess() {
    // With these modes Windows shows no error dialog, which would otherwise keep a crashed child
    // waiting for a click.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    SetUnhandledExceptionFilter(EndWithException);
}

ChildEnd RunChildProcess(const std::vector<std::string>& argv, bool stdoutToStderr,
                         const std::function<bool()>& hung) {
    std::wstring line;
    for (const std::string& a : argv) AppendQuoted(line, Widen(a));
    // at() throws std::out_of_range when argv is empty, before a process is started.
    const std::wstring program = Widen(argv.at(0));
    STARTUPINFOW si{};
    si.cb = sizeof si;
    // With this flag all three standard handles must be filled in; sending output to stderr just
    // reuses the error handle.
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    si.hStdOutput = stdoutToStderr ? si.hStdError : GetStdHandle(STD_OUTPUT_HANDLE);
    PROCESS_INFORMATION pi{};
    std::fflush(stdout);
    std::fflush(stderr);
    // CreateProcessW may write into the command line, so it gets the mutable buffer of line. TRUE
    // lets the child inherit the standard handles set above.
    if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &si, &pi)) {
        throw HostError("cannot start a child process (Windows error " +
                        std::to_string(GetLastError()) + ")");
    }
    CloseHandle(pi.hThread);
    ChildEnd end;
    // The 20 ms timeout serves as the pause between two calls of hung().
    while (WaitForSingleObject(pi.hProcess, 20) == WAIT_TIMEOUT) {
        if (!hung()) continue;
        TerminateProcess(pi.hProcess, 1);
        // TerminateProcess returns before the process is gone, so this waits for the real end. The
        // exit code 1 given above is not reported; end.hung tells the caller.
        WaitForSingleObject(pi.hProcess, INFINITE);
        CloseHandle(pi.hProcess);
        end.hung = true;
        return end;
    }
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    // An unhandled exception ends a process with the exception code (0xC... NTSTATUS values).
    if ((code & 0xF0000000u) == 0xC0000000u) {
        // An exit code of 0xC0000005 masks to 0xC0000000 and becomes "exception 0xC0000005, access
        // violation". Codes without a name say "unhandled".
        char text[96];
        const char* name = ExceptionName(code);
        std::snprintf(text, sizeof text, "exception 0x%08lX, %s", static_cast<unsigned long>(code),
                      name ? name : "unhandled");
        end.crash = text;
    } else {
        end.exited = true;
        end.exitCode = static_cast<int>(code);
    }
    return end;
}

void* MapSharedFile(const std::string& path, size_t size, bool create, std::string& error) {
    HANDLE file =
        CreateFileW(Widen(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    create ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = "cannot " + std::string(create ? "create" : "open") + " '" + path + "'";
        return nullptr;
    }
    // The size is passed as two 32-bit halves: 0x100001000 gives high 1 and low 0x1000. Widening
    // first keeps the shift by 32 defined where size_t has 32 bits.
    const auto high = static_cast<DWORD>(static_cast<uint64_t>(size) >> 32);
    const auto low = static_cast<DWORD>(size & 0xFFFFFFFFu);
    // A file shorter than size is extended to it here, so a newly created, empty file needs no
    // separate resize. The mapping object holds the file, so the handle can be closed right away.
    HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READWRITE, high, low, nullptr);
    CloseHandle(file);
    void* p =
        mapping != nullptr ? MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, size) : nullptr;
    if (mapping != nullptr) CloseHandle(mapping);  // the view keeps the mapping alive
    if (p == nullptr) error = "cannot map '" + path + "'";
    return p;
}

// UnmapViewOfFile needs just the base address; the size is there for the signature shared with the
// POSIX version.
void UnmapSharedFile(void* memory, size_t) {
    if (memory != nullptr) UnmapViewOfFile(memory);
}

void* KeepLibraryLoaded(const std::string& path) {
    // The load adds a reference to the module, so it stays loaded when others free theirs, as long
    // as this handle is not freed.
    return reinterpret_cast<void*>(LoadLibraryA(path.c_str()));
}

}  // namespace fxhost::validate
