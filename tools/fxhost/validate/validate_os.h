// What `fxhost validate` needs from the operating system: child processes for the check groups,
// a file shared between the parent and a child (the call journal), and keeping a plugin loaded.
// validate_os_posix.cpp (fork, exec, mmap, dlopen) and validate_os_windows.cpp (CreateProcess,
// file mappings, LoadLibrary) implement it.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace fxhost::validate {

// How a child process ended.
struct ChildEnd {
    bool hung = false;    // killed because `hung` said so
    bool exited = false;  // ended by returning from main or calling exit
    int exitCode = 0;     // when exited
    std::string crash;    // when neither: what ended it ("signal 11, Segmentation fault" ...)
};

// Runs `argv` (argv[0] the program) as a child process with no shell and waits for it, asking
// `hung` about every 20 ms meanwhile: when it answers true the child is killed. With
// `stdoutToStderr` the child's standard output goes to this process's standard error stream.
// Throws fxhost::HostError when it cannot start.
ChildEnd RunChildProcess(const std::vector<std::string>& argv, bool stdoutToStderr,
                         const std::function<bool()>& hung);

// Called first in a child: a crash there ends the process at once with what ended it, for the
// parent to report (on Windows no error dialog and no debugger is started: the process ends
// with the exception code). Nothing to do on POSIX systems, where a signal ends it.
void PrepareChildProcess();

// Maps `size` bytes of the file at `path` into memory, shared with every process that maps it;
// `create` makes (or empties) the file first. Null with `error` set on failure.
void* MapSharedFile(const std::string& path, size_t size, bool create, std::string& error);
void UnmapSharedFile(void* memory, size_t size);

// Loads the library at `path` once more and never unloads it: the plugin stays in the process
// for its whole life, as hosts keep it (what it keeps process-wide stays reachable at exit).
// Returns the library's handle (dlopen's or LoadLibrary's); null when it cannot be loaded.
void* KeepLibraryLoaded(const std::string& path);

}  // namespace fxhost::validate
