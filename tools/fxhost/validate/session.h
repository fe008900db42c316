// The child side of `fxhost validate`: one check group runs in its own process against a freshly
// loaded plugin. Every plugMain call goes through Session::Call, which records it in the journal
// (a ring of the last calls in a file the parent reads even when the plugin crashed) and, while a
// GL context is current, checks the GL state contract and pending GL errors after it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ffgl_abi.h"
#include "fold.h"
#include "gl_context.h"
#include "gl_host.h"
#include "plugin.h"

namespace fxhost::validate {

// The last calls of a run, in a file shared between the parent and the child (or in memory),
// and the child's progress: the plugin calls in flight (for the parent's per-call watchdog), the
// calls and frames counted so far, the probe running and, when the child knows it, what is
// ending the process. All of it survives the child's crash.
class Journal {
  public:
    static constexpr int kSlots = 64;
    static constexpr int kSlotBytes = 384;

    Journal();
    ~Journal();
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    // Creates (parent) or maps (child) the file. False with `error` set on failure.
    bool Create(const std::string& path, std::string& error);
    bool Map(const std::string& path, std::string& error, bool create = false);

    void Record(uint64_t index, const std::string& text);
    // The last `n` calls recorded, oldest first, each "#index text".
    std::vector<std::string> Last(int n) const;

    // A plugin call begins (recorded like Record) or has returned.
    void BeginCall(uint64_t index, const std::string& text);
    void EndCall();
    void Count(uint64_t calls, uint64_t frames);
    // The probe running: its index in the group's order, name and kind; -1 outside probes.
    void EnterProbe(int index, const std::string& name, bool robustness);
    void LeaveProbe();
    void SetEnding(const std::string& what);

    struct Progress {
        uint64_t activity = 0;  // changes at every call's start and end
        int openCalls = 0;
        uint64_t calls = 0, frames = 0;
        int probe = -1;
        bool probeRobustness = false;
        std::string probeName;
        std::string ending;
    };
    Progress Read() const;

  private:
    struct Shared;
    Shared* Get();
    Shared* shared_ = nullptr;
    bool mapped_ = false;
};

struct Failure {
    std::string check;    // "state", "gl-error", "output", "gl-objects", "memory", ...
    std::string message;  // what was wrong
    std::vector<std::string> sequence;  // the calls that led to it, oldest first
    uint64_t occurrences = 1;
    uint64_t firstCall = 0;  // the index of the last call made when it was first found
    // Found only by out-of-contract use (NULL structs and arrays, stale or foreign ids, values
    // out of range, odd host state, lying texture records): reported apart from the contract.
    bool robustness = false;
};

// What folds findings of one kind together (see fold.h).
inline std::string FoldKey(const Failure& f) {
    return FindingKind(f.check, f.message, f.robustness);
}

struct GroupResult {
    uint64_t calls = 0;
    uint64_t frames = 0;
    std::vector<Failure> failures;
    std::vector<std::string> notes;  // what the group could not do here (no larger sizes ...)
};

// The output size of most frames: small, and wide rather than tall, as a small preview layer.
inline constexpr uint32_t kStageWidth = 128;
inline constexpr uint32_t kStageHeight = 8;

// Budgets of one group at one level.
struct Budget {
    uint64_t frames = 0;
    uint64_t calls = 0;  // random calls beyond the frames'
};
Budget GroupBudget(const std::string& group, int level);

// How a child runs its group: the report it writes as it goes, and the probes that ended earlier
// children of this group.
struct GroupRunOptions {
    std::string reportPath;       // empty: the findings stay in the returned result only
    std::vector<int> skipProbes;  // never run again; the run is quiet until the last of them
};

// Thrown by Session::Call when an exception escaped the plugin's plugMain: it ends the probe
// (or, outside probes, the group); the finding is recorded already.
struct PluginThrew {
    std::string what;
};

// "std::runtime_error: \"text\"": the type and message of the exception being handled.
std::string CurrentExceptionText();

// What Session::Call checks after a call while a GL context is current. The state contract: an
// item handed over at its default must be at its default again (a contract failure otherwise);
// an item the host handed over at a value of its own (unit 5 active, its input bound, scissor
// on ...) may come back at the default, as plugins reset bindings to 0 on purpose, so whether
// the host's own value came back is a robustness finding. The host's framebuffer and viewport
// must always come back.
struct CallOptions {
    bool checkState = true;        // compare the GL state before and after
    bool hostLeavesError = false;  // the host leaves GL_INVALID_ENUM pending at the call
    // The call is out of contract (a frame record that lies, a time that is not a number ...):
    // whatever it shows (a GL error, state, the output of such a frame) is a robustness finding,
    // since a real host never makes it.
    bool outOfContract = false;
    // The call goes to this loaded copy of the plugin's library instead of the session's (a
    // host's folder scan loads and unloads the file on its own).
    const Plugin* library = nullptr;
    std::string what;  // appended to failure messages: " (what the host did)"
};

class Session {
  public:
    Session(const std::string& pluginPath, const std::string& group, uint64_t seed, int level,
            Journal& journal, const GroupRunOptions& run = {});
    ~Session();

    const Plugin& P() const { return plugin_; }
    const std::string& Group() const { return group_; }
    std::mt19937_64& Rng() { return rng_; }
    int Level() const { return level_; }
    Budget GetBudget() const { return GroupBudget(group_, level_); }
    GroupResult& Result() { return result_; }

    // The plugin's record and what a host derives from it.
    const PluginRecord& Record() const { return record_; }
    uint32_t InputCount() const { return inputCount_; }
    const std::vector<ParamInfo>& Params() const { return params_; }
    // Reads the record and the parameter table through checked calls; false when the plugin
    // does not even answer those (failures recorded).
    bool ReadPlugin();

    // One plugMain call with the checks. `args` describes the input for the journal.
    ffgl::FFMixed Call(uint32_t code, ffgl::FFMixed input, void* instance, const std::string& args,
                       const CallOptions& options = {});
    uint32_t CallU(uint32_t code, ffgl::FFMixed input, void* instance, const std::string& args,
                   const CallOptions& options = {}) {
        return Call(code, input, instance, args, options).UIntValue;
    }

    // A contract failure: what a real host relies on and meets. Inside a robustness probe, or an
    // out-of-contract call or frame (CallOptions::outOfContract), a robustness finding instead.
    void Fail(const std::string& check, const std::string& message);
    // A robustness finding: what only out-of-contract use shows.
    void Robust(const std::string& check, const std::string& message);
    // True at the levels that run the out-of-contract probes.
    bool RobustnessProbes() const { return level_ >= 3; }
    void Note(const std::string& note);

    // One probe of the group: a named step that a crash, a hang or an escaping exception may
    // end. What ends a probe is reported (a robustness finding when `robustness`, else a contract
    // failure) and the group goes on after it; a probe that ended an earlier run of this group is
    // skipped. Returns false when the probe was skipped or ended by an exception.
    bool RunProbe(const std::string& name, bool robustness, const std::function<void()>& body);

    // Ends the group's report: every finding and count is in it.
    void FinishReport();

    // Host-side helpers (GL context current).
    GLContext MakeContext();
    void* CreateInstance(uint32_t width, uint32_t height, const CallOptions& options = {});
    void DestroyInstance(void* instance, const CallOptions& options = {});

    // The host's objects for one output size: inputs (figure pictures, premultiplied) and a float
    // framebuffer, made in the current context.
    struct Stage {
        uint32_t width = 0, height = 0;
        std::vector<HostTexture> inputs;
        HostFramebuffer output;
    };
    std::unique_ptr<Stage> MakeStage(uint32_t width, uint32_t height, uint32_t hwWidth = 0,
                                     uint32_t hwHeight = 0);

    // A host frame: set time, bind the output (or `hostFbo`), set viewport, clear, code 17 with
    // `records` (the stage's inputs when empty), then the output checks. Returns the plugin's
    // answer. `expectSuccess` makes a failed frame a failure of check "frame".
    struct FrameOptions {
        double seconds = -1.0;  // < 0: no set-time call
        // The host draws into the context's default framebuffer (it must have one of the
        // stage's size): 0 is bound and the frame record says 0.
        bool recordFramebufferZero = false;
        bool checkOutput = true;
        bool expectSuccess = true;
        const std::vector<ffgl::TextureStruct>* records = nullptr;
        CallOptions call;
        std::string what;  // shown in the journal for odd records
        // Run right before code 17, after the host bound and cleared its output: the state a
        // host leaves at the call (Session::Call judges what comes back; what the frame draws
        // is then judged as a robustness finding).
        std::function<void()> hostState;
    };
    uint32_t Frame(void* instance, Stage& stage, const FrameOptions& options);
    void CheckOutput(const Stage& stage, const std::string& after);

    // Ends a group: destroys nothing, checks that the plugin deleted every GL object it made.
    void CheckObjectsReleased(const std::string& when);

    std::vector<std::string> LastCalls(int n = 12) const { return journal_.Last(n); }

  private:
    void Add(const std::string& check, const std::string& message, bool robustness);
    void WriteLine(const std::string& line);
    void PublishCounts();

    std::string group_;
    uint64_t seed_;
    int level_;
    Journal& journal_;
    std::mt19937_64 rng_;
    Plugin plugin_;
    PluginRecord record_;
    uint32_t inputCount_ = 1;
    std::vector<ParamInfo> params_;
    GroupResult result_;
    uint64_t callIndex_ = 0;
    bool watching_ = false;  // the plugin's GL object calls are counted
    // The report written as the group goes, flushed before every plugin call.
    std::FILE* report_ = nullptr;
    bool reportDirty_ = false;
    std::vector<std::string> keys_;  // the fold key of each finding, by id in the report
    // Probes: their count so far, the ones to skip, and whether the run is still repeating what
    // an earlier child reported (quiet: nothing found or counted until past the last skipped).
    int probes_ = 0;
    std::vector<int> skipProbes_;
    bool quiet_ = false;
    bool inProbe_ = false;
    bool probeRobustness_ = false;
    std::string probeName_;
    int outOfContract_ = 0;  // > 0 inside an out-of-contract call or frame
};

// Runs one group in this process; the results are in the returned struct.
GroupResult RunGroup(const std::string& pluginPath, const std::string& group, uint64_t seed,
                     int level, Journal& journal, const GroupRunOptions& run = {});

// The groups in the order they run.
const std::vector<std::string>& GroupNames();

}  // namespace fxhost::validate
