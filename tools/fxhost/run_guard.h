// What fxhost does when a run does not end well.
//
// Outputs: the files and folders a run makes are noted here while it runs; a failure, an
// interrupt (SIGINT, SIGTERM; on Windows Ctrl-C, Ctrl-Break or a closed console, taken at the
// run's next plugin call or after two seconds), a plugin crash or hang removes them again (and
// stops the ffmpeg children the run started), so that a run either completes or leaves nothing
// of its own behind. Only what was noted is removed, and a folder only when it is empty: nothing
// a user made goes.
//
// Plugin calls: every call into a plugin is marked (Plugin::Call does it), so that a crash
// inside one is reported with the call's name, what went wrong and the frame, and a call that
// does not return within the timeout is reported as a hang (a watch thread looks every 50 ms);
// fxhost then exits with code 1. What went wrong is the signal on Linux ("SIGSEGV
// (segmentation fault) at address 0x0"), the exception on Windows ("exception 0xC0000005
// (access violation) writing address 0x0", caught by a vectored exception handler: a fault a
// plugin means to handle itself with structured exception handling counts as a crash too). On
// Linux a crash at address 0 in a plugin that never looked up a GL entry point gets the hint
// that its GL loader never ran (Windows does not see the plugin's look-ups outside validate and
// bench, so it gives no hint).
#pragma once

#include <cstdint>
#include <string>

namespace fxhost {

// --- What a run made --------------------------------------------------------------------------

// Notes a file (or a folder) the run created. Folders are removed after the files, the last
// noted first, and only when empty. At most 64 folders and 4096 files are kept track of; paths
// longer than 4095 bytes are not noted (HostError: the run refuses to start rather than risk
// leaving them).
void NoteMadeFile(const std::string& path);
void NoteMadeFolder(const std::string& path);
// The file is finished and stays (or was removed by its owner): no longer removed on failure.
void KeepMadeFile(const std::string& path);
// Numbered frames (frame_0001.png ...) the run writes into `folder`: frames 1 to `count` are
// removed on failure. SetFramesWritten before each frame is written.
void NoteFramesFolder(const std::string& folder);
void SetFramesWritten(uint64_t count) noexcept;
// A child process of the run (ffmpeg): killed before the files are removed.
void NoteChild(int pid);
void ForgetChild(int pid);
// Removes every noted file and empty folder and kills the noted children. Async-signal-safe.
void RemoveMadeOutputs() noexcept;
// The run succeeded: everything noted stays.
void KeepMadeOutputs() noexcept;
// SIGINT and SIGTERM remove what the run made, say so, and end fxhost with the signal.
void RemoveOutputsOnInterrupt();

// --- Plugin calls -----------------------------------------------------------------------------

// Marks the lifetime of one call into the plugin (nested calls restore the outer mark).
// `code` is the function code, or kLoadingLibrary while the library loads.
inline constexpr uint32_t kLoadingLibrary = 0xFFFFFFFFu;
class PluginCallMark {
  public:
    explicit PluginCallMark(uint32_t code) noexcept;
    ~PluginCallMark();
    PluginCallMark(const PluginCallMark&) = delete;
    PluginCallMark& operator=(const PluginCallMark&) = delete;

  private:
    uint32_t previousCode_;
    bool previousInCall_;
    int64_t previousStart_;
};

// True while the calling code runs inside a plugin call.
bool InPluginCall() noexcept;
// The frame the host is on (1-based; 0: not rendering frames), named in crash reports.
void SetCurrentFrame(uint64_t frame) noexcept;
// A GL entry point was looked up (eglGetProcAddress, glXGetProcAddress...): counted when it
// happens inside a plugin call, for the hint about a loader that never ran.
void NoteGlLookup() noexcept;

// Installs the crash report and the hang watch for the rest of the process: `command` names
// what fxhost was doing ("render", "bench", "info"). A crash outside a plugin call is left to
// the system as before.
void WatchPluginCalls(const char* command, int timeoutSeconds);

}  // namespace fxhost
