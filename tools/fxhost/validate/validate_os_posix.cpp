/*
 * Runs a child process to its end and classifies how it ended, and shares memory between processes
 * through mapped files. RunChildProcess forks and execs, then polls the child while asking the
 * caller's callback whether it hangs; the outcome comes back as a ChildEnd that is hung, exited
 * with a code, or crashed with a text. Failures to start or follow the child throw HostError,
 * while the mapping functions report theirs through a null result and an error string.
 */
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "plugin.h"
#include "validate_os.h"

namespace fxhost::validate {

namespace {

// Gives nullptr for a signal not listed, and RunChildProcess then leaves the name out of its crash
// text.
const char* SignalName(int sig) {
    switch (sig) {
        case SIGSEGV:
            return "SIGSEGV";
        case SIGBUS:
            return "SIGBUS";
        case SIGABRT:
            return "SIGABRT";
        case SIGFPE:
            return "SIGFPE";
        case SIGILL:
            return "SIGILL";
        case SIGTRAP:
            return "SIGTRAP";
        case SIGKILL:
            return "SIGKILL";
        case SIGTERM:
            return "SIGTERM";
        case SIGSYS:
            return "SIGSYS";
        case SIGPIPE:
            return "SIGPIPE";
        default:
            return nullptr;
    }
}

}  // namespace

ChildEnd RunChildProcess(const std::vector<std::string>& argvIn, bool stdoutToStderr,
                         const std::function<bool()>& hung) {
    // execv takes writable char pointers, so the arguments are copied. argv points into the
    // strings of args, which must not change or move before the exec.
    std::vector<std::string> args = argvIn;
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    // Flushing first puts text already printed ahead of whatever the child writes to the same
    // streams.
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = fork();
    if (pid < 0) throw HostError("cannot start a child process");
    if (pid == 0) {
        if (stdoutToStderr) dup2(2, 1);
        execv(argv[0], argv.data());
        // Reached when execv fails. The parent sees an ordinary exit with code 127, not a
        // HostError. _exit skips exit handlers and stdio buffers that belong to the parent.
        _exit(127);
    }
    ChildEnd end;
    int status = 0;
    for (;;) {
        // WNOHANG returns 0 while the child still runs, so hung() is asked about every 20 ms.
        const pid_t w = waitpid(pid, &status, WNOHANG);
        if (w == pid) break;
        if (w < 0 && errno != EINTR) throw HostError("lost the child process");
        if (hung()) {
            // SIGKILL cannot be caught or ignored, so the blocking wait that follows ends and
            // reaps the child.
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            end.hung = true;
            return end;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (WIFEXITED(status)) {
        end.exited = true;
        end.exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        const int sig = WTERMSIG(status);
        const char* text = strsignal(sig);
        const char* name = SignalName(sig);
        // On Linux, signal 11 gives "signal 11, SIGSEGV, Segmentation fault".
        end.crash = "signal " + std::to_string(sig) + (name ? std::string(", ") + name : "") +
                    ", " + (text ? text : "?");
    } else {
        end.crash = "ended abnormally";
    }
    return end;
}

void PrepareChildProcess() {}

void* MapSharedFile(const std::string& path, size_t size, bool create, std::string& error) {
    const int fd =
        create ? open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600) : open(path.c_str(), O_RDWR);
    // Just the creating side sets the length, and the new bytes read as zero. The opening side
    // must ask for a size the file already has.
    if (fd < 0 || (create && ftruncate(fd, static_cast<off_t>(size)) != 0)) {
        error = "cannot " + std::string(create ? "create" : "open") + " '" + path + "'";
        if (fd >= 0) close(fd);
        return nullptr;
    }
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    // The mapping stays valid after its descriptor is closed, so no descriptor has to be kept for
    // UnmapSharedFile.
    close(fd);
    if (p == MAP_FAILED) {
        error = "cannot map '" + path + "'";
        return nullptr;
    }
    return p;
}

void UnmapSharedFile(void* memory, size_t size) {
    if (memory != nullptr) munmap(memory, size);
}

void* KeepLibraryLoaded(const std::string& path) {
    // RTLD_NODELETE keeps the library mapped even after dlclose. RTLD_NOW resolves its symbols
    // here, so an unresolved one gives null now instead of a failure at a later call.
    return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
}

}  // namespace fxhost::validate
