#include "run_guard.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "plugin.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>

#include <csignal>
#endif

namespace fxhost {
namespace {

// --- What a run made: fixed tables a signal handler can walk ----------------------------------

constexpr size_t kPathBytes = 4096;
constexpr size_t kMaxFiles = 4096;
constexpr size_t kMaxFolders = 64;
constexpr size_t kMaxChildren = 8;

struct PathSlot {
    std::atomic<bool> used{false};
    char path[kPathBytes] = {};
};

PathSlot gFiles[kMaxFiles];
PathSlot gFolders[kMaxFolders];
std::atomic<size_t> gFileCount{0}, gFolderCount{0};
std::atomic<int> gChildren[kMaxChildren];
std::atomic<bool> gRemoving{false};
PathSlot gFramesFolder;
std::atomic<uint64_t> gFramesWritten{0};

void Note(PathSlot* slots, std::atomic<size_t>& count, size_t max, const std::string& path,
          const char* what) {
    if (path.size() >= kPathBytes) {
        throw HostError(std::string("the ") + what + " path is too long: '" + path + "'");
    }
    // Reuse a free slot first (frames kept one by one free theirs).
    size_t n = count.load();
    for (size_t i = 0; i < n; ++i) {
        if (!slots[i].used.load()) {
            std::memcpy(slots[i].path, path.c_str(), path.size() + 1);
            slots[i].used.store(true);
            return;
        }
    }
    if (n >= max) throw HostError(std::string("too many ") + what + "s made by one run");
    std::memcpy(slots[n].path, path.c_str(), path.size() + 1);
    slots[n].used.store(true);
    count.store(n + 1);
}

// --- Plugin calls -----------------------------------------------------------------------------

std::atomic<uint32_t> gCallCode{0};
std::atomic<bool> gInCall{false};
std::atomic<int64_t> gCallStart{0};  // steady clock, nanoseconds
std::atomic<uint64_t> gFrame{0};
std::atomic<uint64_t> gGlLookups{0};
const char* gCommand = "fxhost";
int gTimeoutSeconds = 10;

int64_t Now() noexcept {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Small async-signal-safe text building.
struct Text {
    char buf[kPathBytes + 128] = {};
    size_t len = 0;
    Text& operator<<(const char* s) {
        while (*s != '\0' && len + 1 < sizeof buf) buf[len++] = *s++;
        buf[len] = '\0';
        return *this;
    }
    Text& Number(uint64_t v, unsigned base = 10) {
        char digits[24];
        size_t n = 0;
        do {
            digits[n++] = "0123456789abcdef"[v % base];
            v /= base;
        } while (v != 0);
        if (base == 16) *this << "0x";
        while (n > 0 && len + 1 < sizeof buf) buf[len++] = digits[--n];
        buf[len] = '\0';
        return *this;
    }
};

#if defined(_WIN32)

// Where reports go: the standard error handle as it was when the watch started.
HANDLE gReportHandle = nullptr;

void Write(const char* text) noexcept {
    HANDLE out = gReportHandle != nullptr ? gReportHandle : ::GetStdHandle(STD_ERROR_HANDLE);
    if (out == nullptr || out == INVALID_HANDLE_VALUE) return;
    size_t left = std::strlen(text);
    while (left > 0) {
        DWORD written = 0;
        const DWORD chunk = left > 65536 ? 65536 : static_cast<DWORD>(left);
        if (!::WriteFile(out, text, chunk, &written, nullptr) || written == 0) return;
        text += written;
        left -= written;
    }
}

// The run ends here: what it made goes, and nothing of the plugin runs again (no DLL detach,
// no static destructors: the plugin's state cannot be trusted).
[[noreturn]] void EndRun() noexcept {
    RemoveMadeOutputs();
    ::TerminateProcess(::GetCurrentProcess(), 1);
    for (;;) ::Sleep(INFINITE);
}

#else

// Where reports go: the standard error stream as it was when the watch started (bench
// captures the plugin's stream meanwhile).
int gReportFd = 2;

void Write(const char* text) noexcept {
    size_t left = std::strlen(text);
    while (left > 0) {
        const ssize_t n = ::write(gReportFd, text, left);
        if (n <= 0) return;
        text += n;
        left -= static_cast<size_t>(n);
    }
}

[[noreturn]] void EndRun() noexcept {
    RemoveMadeOutputs();
    ::_exit(1);
}

#endif

const char* CallName(uint32_t code) {
    return code == kLoadingLibrary ? "loading the library" : FunctionName(code);
}

void CallAndFrame(Text& t, uint32_t code) {
    t << CallName(code);
    if (code != kLoadingLibrary) {
        t << " (code ";
        t.Number(code) << ")";
    }
    if (const uint64_t frame = gFrame.load()) {
        t << " at frame ";
        t.Number(frame);
    }
}

#if defined(_WIN32)
void ReportKeptCrash();
#endif

void WatchForHangs() {
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
#if defined(_WIN32)
        ReportKeptCrash();
#endif
        if (!gInCall.load()) continue;
        const int64_t start = gCallStart.load();
        if (Now() - start < int64_t{gTimeoutSeconds} * 1000000000) continue;
        if (!gInCall.load() || gCallStart.load() != start) continue;
        Text t;
        t << "fxhost " << gCommand << ": the plugin hangs: ";
        CallAndFrame(t, gCallCode.load());
        t << " did not return within ";
        t.Number(static_cast<uint64_t>(gTimeoutSeconds));
        t << " s (--timeout sets the limit)\n";
        Write(t.buf);
        EndRun();
    }
}

#if !defined(_WIN32)

const char* SignalName(int sig) {
    switch (sig) {
        case SIGSEGV:
            return "SIGSEGV (segmentation fault)";
        case SIGBUS:
            return "SIGBUS (bus error)";
        case SIGILL:
            return "SIGILL (illegal instruction)";
        case SIGFPE:
            return "SIGFPE (arithmetic fault)";
        case SIGABRT:
            return "SIGABRT (abort)";
        case SIGINT:
            return "SIGINT";
        case SIGTERM:
            return "SIGTERM";
        default:
            return "a signal";
    }
}

// The instruction that faulted, where this system says it.
uintptr_t ProgramCounter(void* context) {
#if defined(__x86_64__) && defined(__linux__)
    return static_cast<uintptr_t>(static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__) && defined(__linux__)
    return static_cast<uintptr_t>(static_cast<ucontext_t*>(context)->uc_mcontext.pc);
#else
    (void)context;
    return 1;  // unknown: never taken for a call to address 0
#endif
}

constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

void OnCrash(int sig, siginfo_t* info, void* context) {
    if (!gInCall.load()) {
        // fxhost's own fault: the system's report, as without this handler.
        std::signal(sig, SIG_DFL);
        ::raise(sig);
        return;
    }
    const uint32_t code = gCallCode.load();
    const bool faultAddress = sig == SIGSEGV || sig == SIGBUS;
    const uintptr_t address = faultAddress ? reinterpret_cast<uintptr_t>(info->si_addr) : 0;
    Text t;
    t << "fxhost " << gCommand << ": the plugin crashed in ";
    CallAndFrame(t, code);
    t << ": " << SignalName(sig);
    if (faultAddress) {
        t << " at address ";
        t.Number(address, 16);
    }
    t << "\n";
    Write(t.buf);
    if (faultAddress && address == 0 && ProgramCounter(context) == 0 && gGlLookups.load() == 0) {
        Write(
            "fxhost: hint: the plugin called a function at address 0 and never looked up a GL "
            "entry point (glXGetProcAddress, eglGetProcAddress): its GL loader never ran (an "
            "uninitialised GLEW leaves every GL function pointer NULL; call glewInit once a "
            "context is current, in instantiate GL)\n");
    }
    EndRun();
}

void OnInterrupt(int sig) {
    RemoveMadeOutputs();
    Text t;
    t << "fxhost: interrupted by " << SignalName(sig) << ": the partial output was removed\n";
    Write(t.buf);
    std::signal(sig, SIG_DFL);
    ::raise(sig);
}

#else

// The exceptions that end a program unless someone handles them: a plugin's faults. Others
// pass untouched (C++ exceptions, debugger and thread-naming notices, guard pages).
const char* ExceptionName(DWORD code) {
    switch (code) {
        case EXCEPTION_ACCESS_VIOLATION:
            return "access violation";
        case EXCEPTION_IN_PAGE_ERROR:
            return "in-page error";
        case EXCEPTION_ILLEGAL_INSTRUCTION:
            return "illegal instruction";
        case EXCEPTION_PRIV_INSTRUCTION:
            return "privileged instruction";
        case EXCEPTION_INT_DIVIDE_BY_ZERO:
            return "integer division by zero";
        case EXCEPTION_INT_OVERFLOW:
            return "integer overflow";
        case EXCEPTION_STACK_OVERFLOW:
            return "stack overflow";
        case EXCEPTION_ARRAY_BOUNDS_EXCEEDED:
            return "array bounds exceeded";
        case EXCEPTION_DATATYPE_MISALIGNMENT:
            return "misaligned data";
        case EXCEPTION_NONCONTINUABLE_EXCEPTION:
            return "non-continuable exception";
        case EXCEPTION_FLT_DIVIDE_BY_ZERO:
            return "floating-point division by zero";
        case EXCEPTION_FLT_INVALID_OPERATION:
            return "invalid floating-point operation";
        case EXCEPTION_FLT_OVERFLOW:
            return "floating-point overflow";
        case EXCEPTION_FLT_UNDERFLOW:
            return "floating-point underflow";
        case EXCEPTION_FLT_STACK_CHECK:
            return "floating-point stack check";
        case EXCEPTION_FLT_DENORMAL_OPERAND:
            return "floating-point denormal operand";
        case EXCEPTION_FLT_INEXACT_RESULT:
            return "inexact floating-point result";
        case 0xC0000374u:  // STATUS_HEAP_CORRUPTION
            return "heap corruption";
        default:
            return nullptr;
    }
}

// "0xC0000005": exception codes as Windows writes them.
void Code32(Text& t, uint32_t code) {
    t << "0x";
    for (int shift = 28; shift >= 0; shift -= 4) {
        const char digit[2] = {"0123456789ABCDEF"[(code >> shift) & 0xF], '\0'};
        t << digit;
    }
}

// A fault inside a plugin call, kept by the exception handler for the watch thread to report.
// The handler itself does next to nothing: after a stack overflow the faulting thread has
// almost no stack left, so the report is written from the watch thread's own.
struct Crash {
    uint32_t exception = 0;
    uint32_t callCode = 0;
    uint64_t frame = 0;
    bool hasAddress = false;
    uint64_t access = 0;  // 0 read, 1 write, 8 execute
    uint64_t address = 0;
};
Crash gCrash;
std::atomic<int> gCrashState{0};  // 0 none, 1 being kept, 2 kept

// First in line for every exception of the process. Only a fault inside a plugin call is
// taken: it is kept for the report and the faulting thread waits for the run to end;
// everything else goes on to the handlers after.
LONG CALLBACK OnException(EXCEPTION_POINTERS* pointers) {
    const EXCEPTION_RECORD* record = pointers->ExceptionRecord;
    if (!gInCall.load() || ExceptionName(record->ExceptionCode) == nullptr) {
        return EXCEPTION_CONTINUE_SEARCH;
    }
    int none = 0;
    if (gCrashState.compare_exchange_strong(none, 1)) {
        gCrash.exception = static_cast<uint32_t>(record->ExceptionCode);
        gCrash.callCode = gCallCode.load();
        gCrash.frame = gFrame.load();
        gCrash.hasAddress = (record->ExceptionCode == EXCEPTION_ACCESS_VIOLATION ||
                             record->ExceptionCode == EXCEPTION_IN_PAGE_ERROR) &&
                            record->NumberParameters >= 2;
        if (gCrash.hasAddress) {
            gCrash.access = record->ExceptionInformation[0];
            gCrash.address = record->ExceptionInformation[1];
        }
        gCrashState.store(2);
    }
    for (;;) YieldProcessor();  // the watch thread ends the process within 50 ms
}

// Called by the watch thread: reports a kept crash and ends the run.
void ReportKeptCrash() {
    if (gCrashState.load() != 2) return;
    Text t;
    t << "fxhost " << gCommand << ": the plugin crashed in ";
    gFrame.store(gCrash.frame);
    CallAndFrame(t, gCrash.callCode);
    t << ": exception ";
    Code32(t, gCrash.exception);
    t << " (" << ExceptionName(gCrash.exception) << ")";
    if (gCrash.hasAddress) {
        t << (gCrash.access == 1   ? " writing"
              : gCrash.access == 8 ? " executing"
                                   : " reading")
          << " address ";
        t.Number(gCrash.address, 16);
    }
    t << "\n";
    Write(t.buf);
    EndRun();
}

// An interrupt arrives on a thread of its own while the run goes on writing. It is taken where
// the run calls the plugin next (PluginCallMark), so that no output file is half-written or
// made after the removal; a run that does not get there within two seconds (a plugin call that
// takes long) is ended by the handler itself.
std::atomic<const char*> gInterrupt{nullptr};

[[noreturn]] void EndInterrupted(const char* what) noexcept {
    RemoveMadeOutputs();
    Text t;
    t << "fxhost: interrupted by " << what << ": the partial output was removed\n";
    Write(t.buf);
    ::TerminateProcess(::GetCurrentProcess(), 0xC000013Au);  // STATUS_CONTROL_C_EXIT
    for (;;) ::Sleep(INFINITE);
}

BOOL WINAPI OnConsoleControl(DWORD event) {
    const char* what = event == CTRL_C_EVENT       ? "Ctrl-C"
                       : event == CTRL_BREAK_EVENT ? "Ctrl-Break"
                       : event == CTRL_CLOSE_EVENT ? "closing the console"
                                                   : nullptr;
    if (what == nullptr) return FALSE;
    gInterrupt.store(what);
    ::Sleep(2000);
    EndInterrupted(what);
}

#endif

}  // namespace

void NoteMadeFile(const std::string& path) {
    Note(gFiles, gFileCount, kMaxFiles, path, "file");
}

void NoteMadeFolder(const std::string& path) {
    Note(gFolders, gFolderCount, kMaxFolders, path, "folder");
}

void KeepMadeFile(const std::string& path) {
    const size_t n = gFileCount.load();
    for (size_t i = n; i-- > 0;) {
        if (gFiles[i].used.load() && path == gFiles[i].path) {
            gFiles[i].used.store(false);
            return;
        }
    }
}

void NoteFramesFolder(const std::string& folder) {
    if (folder.size() + 32 >= kPathBytes) {
        throw HostError("the output folder path is too long: '" + folder + "'");
    }
    gFramesWritten.store(0);
    std::memcpy(gFramesFolder.path, folder.c_str(), folder.size() + 1);
    gFramesFolder.used.store(true);
}

void SetFramesWritten(uint64_t count) noexcept {
    gFramesWritten.store(count);
}

void NoteChild(int pid) {
    for (auto& slot : gChildren) {
        int expected = 0;
        if (slot.compare_exchange_strong(expected, pid)) return;
    }
}

void ForgetChild(int pid) {
    for (auto& slot : gChildren) {
        int expected = pid;
        if (slot.compare_exchange_strong(expected, 0)) return;
    }
}

namespace {

// A file or an empty folder removed by the system's call, without the heap.
void RemoveFileNow(const char* path) noexcept {
#if !defined(_WIN32)
    ::unlink(path);
#else
    ::DeleteFileA(path);
#endif
}
void RemoveFolderNow(const char* path) noexcept {
#if !defined(_WIN32)
    ::rmdir(path);
#else
    ::RemoveDirectoryA(path);  // if empty
#endif
}

}  // namespace

void RemoveMadeOutputs() noexcept {
    if (gRemoving.exchange(true)) return;  // one at a time (a signal during a removal)
#if !defined(_WIN32)
    for (auto& slot : gChildren) {
        const int pid = slot.exchange(0);
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            int status = 0;
            ::waitpid(pid, &status, 0);
        }
    }
#endif
    // Without the heap: on Windows this runs on the watch thread while a crashed plugin thread
    // may hold the heap's lock.
    for (size_t i = gFileCount.load(); i-- > 0;) {
        if (gFiles[i].used.exchange(false)) RemoveFileNow(gFiles[i].path);
    }
    if (gFramesFolder.used.exchange(false)) {
        for (uint64_t n = gFramesWritten.exchange(0); n > 0; --n) {
            Text t;
            t << gFramesFolder.path << "/frame_";
            for (uint64_t d = 1000; d > 1 && n < d; d /= 10) t << "0";
            t.Number(n) << ".png";
            RemoveFileNow(t.buf);
        }
    }
    for (size_t i = gFolderCount.load(); i-- > 0;) {
        if (gFolders[i].used.exchange(false)) RemoveFolderNow(gFolders[i].path);
    }
    gFileCount.store(0);
    gFolderCount.store(0);
    gRemoving.store(false);
}

void KeepMadeOutputs() noexcept {
    gFramesFolder.used.store(false);
    gFramesWritten.store(0);
    for (size_t i = 0; i < gFileCount.load(); ++i) gFiles[i].used.store(false);
    for (size_t i = 0; i < gFolderCount.load(); ++i) gFolders[i].used.store(false);
    gFileCount.store(0);
    gFolderCount.store(0);
}

void RemoveOutputsOnInterrupt() {
#if !defined(_WIN32)
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    sigaddset(&action.sa_mask, SIGINT);
    sigaddset(&action.sa_mask, SIGTERM);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
#else
    ::SetConsoleCtrlHandler(OnConsoleControl, TRUE);
#endif
}

PluginCallMark::PluginCallMark(uint32_t code) noexcept
    : previousCode_(gCallCode.load()),
      previousInCall_(gInCall.load()),
      previousStart_(gCallStart.load()) {
#if defined(_WIN32)
    if (const char* what = gInterrupt.load()) EndInterrupted(what);
#endif
    gCallCode.store(code);
    gCallStart.store(Now());
    gInCall.store(true);
}

PluginCallMark::~PluginCallMark() {
    gInCall.store(previousInCall_);
    gCallCode.store(previousCode_);
    gCallStart.store(previousStart_);
}

bool InPluginCall() noexcept {
    return gInCall.load();
}

void SetCurrentFrame(uint64_t frame) noexcept {
    gFrame.store(frame);
}

void NoteGlLookup() noexcept {
    if (gInCall.load()) gGlLookups.fetch_add(1);
}

void WatchPluginCalls(const char* command, int timeoutSeconds) {
    gCommand = command;
    gTimeoutSeconds = timeoutSeconds > 0 ? timeoutSeconds : 10;
#if !defined(_WIN32)
    if (gReportFd == 2) {
        const int fd = ::dup(2);
        if (fd >= 0) gReportFd = fd;
    }
    // Its own stack: a plugin that overflows its stack is still reported.
    static char altStack[64 * 1024];
    stack_t stack{};
    stack.ss_sp = altStack;
    stack.ss_size = sizeof altStack;
    ::sigaltstack(&stack, nullptr);
    struct sigaction action {};
    action.sa_sigaction = OnCrash;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int sig : kCrashSignals) ::sigaction(sig, &action, nullptr);
#else
    if (gReportHandle == nullptr) {
        HANDLE self = ::GetCurrentProcess(), copy = nullptr;
        const HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
        if (err != nullptr && err != INVALID_HANDLE_VALUE &&
            ::DuplicateHandle(self, err, self, &copy, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
            gReportHandle = copy;
        }
    }
    // Stack kept for the exception's dispatch to the handler: a plugin that overflows the stack
    // of this thread (the one that calls it) is still reported (by the watch thread).
    ULONG reserve = 64 * 1024;
    ::SetThreadStackGuarantee(&reserve);
    static std::once_flag handler;
    std::call_once(handler, [] { ::AddVectoredExceptionHandler(1, OnException); });
#endif
    static std::once_flag started;
    std::call_once(started, [] { std::thread(WatchForHangs).detach(); });
}

}  // namespace fxhost
