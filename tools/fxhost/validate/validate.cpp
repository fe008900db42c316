// The parent side of `fxhost validate`: each check group in a child process (this executable
// again, with the hidden --child option), and in a fresh one after each probe that ended its
// child; a call journal shared with each child, which the parent watches as the per-call hang
// watchdog; the report each child writes as it goes, read back and folded by kind; a summary
// printed as text or JSON.
#include "validate.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "bench_report.h"
#include "host_os.h"
#include "plugin.h"
#include "session.h"
#include "validate_os.h"

namespace fxhost::validate {
namespace {

// ---- the report a child writes as it goes: one record per line, fields separated by tabs ------
//   note TEXT | finding ID ROBUST CHECK FIRST-CALL MESSAGE CALL... | again ID | counts C F | done

struct ChildReport {
    std::vector<Failure> findings;
    std::vector<std::string> notes;
    bool done = false;
};

ChildReport ReadReport(const std::string& path) {
    ChildReport r;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        std::stringstream ss(line);
        for (std::string part; std::getline(ss, part, '\t');) f.push_back(part);
        if (f.empty()) continue;
        if (f[0] == "note" && f.size() >= 2) {
            r.notes.push_back(f[1]);
        } else if (f[0] == "finding" && f.size() >= 6) {
            // Ids are given in order; a line cut short by a crash is no finding.
            if (std::strtoull(f[1].c_str(), nullptr, 10) != r.findings.size()) continue;
            Failure fail;
            fail.robustness = f[2] == "1";
            fail.check = f[3];
            fail.firstCall = std::strtoull(f[4].c_str(), nullptr, 10);
            fail.message = f[5];
            fail.sequence.assign(f.begin() + 6, f.end());
            r.findings.push_back(std::move(fail));
        } else if (f[0] == "again" && f.size() >= 2) {
            const uint64_t id = std::strtoull(f[1].c_str(), nullptr, 10);
            if (id < r.findings.size()) ++r.findings[id].occurrences;
        } else if (f[0] == "done") {
            r.done = true;
        }
    }
    return r;
}

// ---- children --------------------------------------------------------------------------------

struct GroupRun {
    std::string name;
    GroupResult result;
    double seconds = 0;
    int children = 0;
    std::vector<std::string> keys;  // fold key of each of result.failures
    void Add(const Failure& f) {
        const std::string key = FoldKey(f);
        const auto known = std::find(keys.begin(), keys.end(), key);
        if (known == keys.end()) {
            keys.push_back(key);
            result.failures.push_back(f);
        } else {
            result.failures[static_cast<size_t>(known - keys.begin())].occurrences += f.occurrences;
        }
    }
    void AddNote(const std::string& n) {
        auto& notes = result.notes;
        if (std::find(notes.begin(), notes.end(), n) == notes.end()) notes.push_back(n);
    }
};

std::string SignalText(const std::string& crash) {
    return "the plugin crashed the host process (" + crash + ")";
}

std::string DescribeExit(const ChildEnd& end, bool complete) {
    return "the host process ended with exit code " + std::to_string(end.exitCode) +
           (complete ? " after the group finished (a sanitizer report, or an exit handler)"
                     : " before the group finished (a sanitizer report or an exit call in "
                       "the plugin)");
}

// A journal line "#612 process frame (17) on an instance ..." without its number.
std::string CallText(const std::string& line) {
    const size_t space = line.find(' ');
    return space == std::string::npos ? line : line.substr(space + 1);
}

struct ChildOutcome {
    int probe = -1;  // the probe that ended the child, if one did
};

// One child process of the group. The parent watches the journal: a plugin call that has not
// returned after `timeoutSeconds`, or no progress at all for much longer (the host's work on a
// frame, a thread of the plugin's, exit handlers), counts as a hang.
ChildOutcome RunChild(const ValidateOptions& o, GroupRun& run, const std::string& dir,
                      const std::vector<int>& skipProbes, int timeoutSeconds) {
    ChildOutcome outcome;
    const std::string& group = run.name;
    const std::string base = dir + "/" + group + "." + std::to_string(run.children);
    const std::string journalPath = base + ".journal";
    const std::string reportPath = base + ".report";
    const std::string self = ExecutablePath().string();
    if (self.empty()) throw HostError("cannot find this program's own file to run the groups");
    ++run.children;
    std::error_code ec;
    {
        Journal journal;
        std::string error;
        if (!journal.Create(journalPath, error)) throw HostError(error);
        std::filesystem::remove(reportPath, ec);

        std::vector<std::string> args = {self,
                                         "validate",
                                         o.plugin,
                                         "--level",
                                         std::to_string(o.level),
                                         "--seed",
                                         std::to_string(o.seed),
                                         "--group",
                                         group,
                                         "--child",
                                         "--journal",
                                         journalPath,
                                         "--report",
                                         reportPath};
        if (!skipProbes.empty()) {
            std::string list;
            for (int k : skipProbes) list += (list.empty() ? "" : ",") + std::to_string(k);
            args.push_back("--skip-probes");
            args.push_back(list);
        }
        const auto limit = std::chrono::seconds(timeoutSeconds);
        const auto idleLimit = std::chrono::seconds(std::max(60, 6 * timeoutSeconds));
        uint64_t activity = ~uint64_t{0};
        auto lastChange = std::chrono::steady_clock::now();
        bool callHung = false;
        auto watch = [&] {
            const Journal::Progress p = journal.Read();
            const auto now = std::chrono::steady_clock::now();
            if (p.activity != activity) {
                activity = p.activity;
                lastChange = now;
                return false;
            }
            callHung = p.openCalls > 0;
            return now - lastChange > (callHung ? limit : idleLimit);
        };
        const auto start = std::chrono::steady_clock::now();
        // The plugin's own prints must not mix into a JSON document on the standard output.
        const ChildEnd end = RunChildProcess(args, o.json, watch);
        run.seconds +=
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const ChildReport report = ReadReport(reportPath);
        for (const Failure& f : report.findings) run.Add(f);
        for (const std::string& n : report.notes) run.AddNote(n);
        const Journal::Progress p = journal.Read();
        run.result.calls += p.calls;
        run.result.frames += p.frames;
        const bool cleanExit = !end.hung && end.exited && end.exitCode == 0;
        if (!report.done || !cleanExit) {
            const std::vector<std::string> last = journal.Last(10);
            Failure f;
            f.sequence = last;
            f.firstCall = last.empty() ? 0 : std::strtoull(last.back().c_str() + 1, nullptr, 10);
            if (end.hung) {
                f.check = "hang";
                if (callHung && !last.empty()) {
                    f.message = CallText(last.back()) + " did not return within " +
                                std::to_string(timeoutSeconds) + " s";
                } else {
                    const std::string idle =
                        std::to_string(std::max(60, 6 * timeoutSeconds)) + " s";
                    f.message = report.done
                                    ? "the host process did not end within " + idle +
                                          " after the group finished (the plugin's exit "
                                          "handlers or threads)"
                                    : "no progress for " + idle +
                                          " between plugin calls (the host's GL work on the "
                                          "plugin's commands, or a thread of the plugin's)";
                }
            } else if (!p.ending.empty()) {
                f.check = "exception";
                f.message = "the plugin threw " + p.ending + " and nothing caught it (" +
                            (end.exited ? "the process exited" : end.crash) + ")";
            } else if (!end.exited) {
                f.check = "crash";
                f.message = SignalText(end.crash);
            } else {
                f.check = "crash";
                f.message = DescribeExit(end, report.done);
            }
            if (p.probe >= 0 && !report.done) {
                f.message = "probe " + p.probeName + ": " + f.message;
                f.robustness = p.probeRobustness;
                outcome.probe = p.probe;
            }
            run.Add(f);
        }
    }
    // After the journal is unmapped: a mapped file cannot be removed everywhere.
    std::filesystem::remove(journalPath, ec);
    std::filesystem::remove(reportPath, ec);
    return outcome;
}

// A group in as many children as it takes: after a probe ends a child, a fresh one goes on
// past it (see Session::RunProbe).
GroupRun RunGroupChildren(const ValidateOptions& o, const std::string& group,
                          const std::string& dir, int timeoutSeconds) {
    constexpr int kMostChildren = 100;
    GroupRun run;
    run.name = group;
    std::vector<int> skip;
    for (;;) {
        const ChildOutcome c = RunChild(o, run, dir, skip, timeoutSeconds);
        if (c.probe < 0 || std::find(skip.begin(), skip.end(), c.probe) != skip.end()) break;
        skip.push_back(c.probe);
        if (run.children >= kMostChildren) {
            run.AddNote("the rest of the group not run: " + std::to_string(kMostChildren) +
                        " of its probes ended their process");
            break;
        }
    }
    return run;
}

// ---- printing --------------------------------------------------------------------------------

// A word the shell passes on as it is, or the word in single quotes.
std::string ShellWord(const std::string& w) {
    const bool plain = !w.empty() && std::all_of(w.begin(), w.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0 ||
               std::strchr("_-./+:=,@%", c) != nullptr;
    });
    if (plain) return w;
    std::string out = "'";
    for (char c : w) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::string Reproduce(const ValidateOptions& o, const std::string& group, int timeout) {
    return "fxhost validate " + ShellWord(o.plugin) + " --level " + std::to_string(o.level) +
           " --seed " + std::to_string(o.seed) + " --group " + group + " --timeout " +
           std::to_string(timeout) + (o.strict ? " --strict" : "");
}

struct Tally {
    uint64_t kinds = 0, times = 0;
    void Add(const Failure& f) {
        ++kinds;
        times += f.occurrences;
    }
};

Tally Count(const GroupRun& r, bool robustness) {
    Tally t;
    for (const Failure& f : r.result.failures) {
        if (f.robustness == robustness) t.Add(f);
    }
    return t;
}

bool Passed(const GroupRun& r, bool strict) {
    return Count(r, false).kinds == 0 && (!strict || Count(r, true).kinds == 0);
}

std::string Times(uint64_t n) {
    return n == 1 ? "once" : std::to_string(n) + " times";
}

std::string Kinds(const Tally& t, const char* what) {
    if (t.times == 0) return std::string("no ") + what + "s";
    return std::to_string(t.times) + " " + what + (t.times == 1 ? "" : "s") + " (" +
           std::to_string(t.kinds) + (t.kinds == 1 ? " kind" : " kinds") + ")";
}

void PrintFindings(const ValidateOptions& o, const std::vector<GroupRun>& runs, bool robustness,
                   int timeout) {
    // By check first, with counts: what kinds of fault, at a glance.
    std::vector<std::pair<std::string, Tally>> byCheck;
    for (const GroupRun& r : runs) {
        for (const Failure& f : r.result.failures) {
            if (f.robustness != robustness) continue;
            auto it = std::find_if(byCheck.begin(), byCheck.end(),
                                   [&f](const auto& c) { return c.first == f.check; });
            if (it == byCheck.end()) it = byCheck.insert(byCheck.end(), {f.check, {}});
            it->second.Add(f);
        }
    }
    if (byCheck.empty()) return;
    std::printf("\n%s:", robustness ? "robustness findings (out-of-contract use; they fail the "
                                      "run only with --strict)"
                                    : "contract failures");
    for (size_t i = 0; i < byCheck.size(); ++i) {
        std::printf("%s %s %llu", i ? "," : "", byCheck[i].first.c_str(),
                    static_cast<unsigned long long>(byCheck[i].second.times));
        if (byCheck[i].second.kinds > 1) {
            std::printf(" in %llu kinds", static_cast<unsigned long long>(byCheck[i].second.kinds));
        }
    }
    std::printf("\n");
    for (const GroupRun& r : runs) {
        for (const Failure& f : r.result.failures) {
            if (f.robustness != robustness) continue;
            std::printf("  %s [%s] %s\n", r.name.c_str(), f.check.c_str(), f.message.c_str());
            std::printf(
                "      %s, first at call #%llu; seed %llu, group %s; the calls that led "
                "there:\n",
                Times(f.occurrences).c_str(), static_cast<unsigned long long>(f.firstCall),
                static_cast<unsigned long long>(o.seed), r.name.c_str());
            for (const std::string& c : f.sequence) std::printf("        %s\n", c.c_str());
            std::printf("      reproduce: %s\n", Reproduce(o, r.name, timeout).c_str());
        }
    }
}

std::string JsonFindings(const ValidateOptions& o, const GroupRun& r, bool robustness,
                         int timeout) {
    std::string out = "[";
    bool first = true;
    for (const Failure& f : r.result.failures) {
        if (f.robustness != robustness) continue;
        out += (first ? "" : ", ") + std::string("{\"check\": ") + JsonString(f.check) +
               ", \"message\": " + JsonString(f.message) +
               ", \"occurrences\": " + std::to_string(f.occurrences) +
               ", \"first_call\": " + std::to_string(f.firstCall) +
               ", \"seed\": " + std::to_string(o.seed) +
               ", \"reproduce\": " + JsonString(Reproduce(o, r.name, timeout)) + ", \"calls\": [";
        first = false;
        for (size_t c = 0; c < f.sequence.size(); ++c) {
            out += (c ? ", " : "") + JsonString(f.sequence[c]);
        }
        out += "]}";
    }
    return out + "]";
}

Journal* childJournal = nullptr;

// An exception nothing catches (thrown on a thread of the plugin's, or through a call that
// cannot pass it) ends the process: the journal says which, for the parent to report.
[[noreturn]] void EndWithException() {
    if (childJournal != nullptr && std::current_exception() != nullptr) {
        try {
            std::rethrow_exception(std::current_exception());
        } catch (...) {
            childJournal->SetEnding(CurrentExceptionText());
        }
    }
    std::abort();
}

}  // namespace

int RunValidate(const ValidateOptions& options) {
    ValidateOptions o = options;
    if (o.child) {
        PrepareChildProcess();
        Journal journal;
        std::string error;
        if (!journal.Map(o.journal, error)) throw HostError(error);
        childJournal = &journal;
        std::set_terminate(EndWithException);
        GroupRunOptions run;
        run.reportPath = o.report;
        run.skipProbes = o.skipProbes;
        RunGroup(o.plugin, o.groups[0], o.seed, o.level, journal, run);
        // Findings travel in the report: any other exit code (a sanitizer's at exit) is news.
        return 0;
    }
    if (!o.hasSeed) o.seed = std::random_device{}() % 1000000;
    if (o.groups.empty()) o.groups = GroupNames();
    // A first look in this process: a file that is no plugin is a usage problem, not a crash.
    // The library stays loaded here: what a plugin does on unload (a thread of its own left
    // running in code that is gone) must not end the validator. A child tries the unload.
    KeepLibraryLoaded(o.plugin);
    PluginRecord record;
    {
        Plugin plugin = Plugin::Open(o.plugin);
        try {
            record = plugin.Record();
        } catch (const HostError&) {
            record.name = "?";
        }
    }
    const int timeout = o.timeoutSeconds > 0 ? o.timeoutSeconds : kDefaultCallTimeout;
    const char* type = record.type == 0 ? "effect" : record.type == 1 ? "source" : "mixer";
    if (!o.json) {
        std::printf("validating %s: \"%s\" (%s, %s), level %d, seed %llu, call timeout %d s%s\n",
                    o.plugin.c_str(), record.name.c_str(), record.id.c_str(), type, o.level,
                    static_cast<unsigned long long>(o.seed), timeout, o.strict ? ", strict" : "");
        std::fflush(stdout);
    }
    std::error_code ec;
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("fxhost_validate_" + std::to_string(ProcessId()));
    std::filesystem::create_directories(dir, ec);
    std::vector<GroupRun> runs;
    uint64_t calls = 0, frames = 0;
    Tally contract, robust;
    double seconds = 0;
    for (const std::string& g : o.groups) {
        GroupRun run = RunGroupChildren(o, g, dir.string(), timeout);
        calls += run.result.calls;
        frames += run.result.frames;
        seconds += run.seconds;
        const Tally c = Count(run, false), r = Count(run, true);
        contract.kinds += c.kinds;
        contract.times += c.times;
        robust.kinds += r.kinds;
        robust.times += r.times;
        if (!o.json) {
            std::printf("  %-11s %s  %8llu calls %7llu frames %7.1f s", g.c_str(),
                        Passed(run, o.strict) ? "pass" : "FAIL",
                        static_cast<unsigned long long>(run.result.calls),
                        static_cast<unsigned long long>(run.result.frames), run.seconds);
            if (c.kinds > 0) std::printf("  %s", Kinds(c, "contract failure").c_str());
            if (r.kinds > 0) std::printf("  %s", Kinds(r, "robustness finding").c_str());
            if (run.children > 1) {
                const int n = run.children - 1;
                std::printf("  (went on in a fresh process after %d probe%s ended %s)", n,
                            n == 1 ? "" : "s", n == 1 ? "its own" : "theirs");
            }
            std::printf("\n");
            std::fflush(stdout);
        }
        runs.push_back(std::move(run));
    }
    std::filesystem::remove_all(dir, ec);
    size_t passed = 0;
    for (const GroupRun& r : runs) passed += Passed(r, o.strict) ? 1 : 0;
    const bool ok = passed == runs.size();
    if (o.json) {
        char secs[32];
        std::snprintf(secs, sizeof secs, "%.2f", seconds);
        std::string out =
            "{\"plugin\": " + JsonString(o.plugin) + ", \"name\": " + JsonString(record.name) +
            ", \"id\": " + JsonString(record.id) + ", \"type\": " + JsonString(type) +
            ", \"level\": " + std::to_string(o.level) + ", \"seed\": " + std::to_string(o.seed) +
            ", \"timeout\": " + std::to_string(timeout) +
            ", \"strict\": " + (o.strict ? "true" : "false") +
            ", \"passed\": " + (ok ? "true" : "false") + ", \"calls\": " + std::to_string(calls) +
            ", \"frames\": " + std::to_string(frames) +
            ", \"contract_failures\": " + std::to_string(contract.times) +
            ", \"contract_kinds\": " + std::to_string(contract.kinds) +
            ", \"robustness_findings\": " + std::to_string(robust.times) +
            ", \"robustness_kinds\": " + std::to_string(robust.kinds) + ", \"seconds\": " + secs;
        out += ", \"groups\": [";
        for (size_t i = 0; i < runs.size(); ++i) {
            const GroupRun& r = runs[i];
            std::snprintf(secs, sizeof secs, "%.2f", r.seconds);
            out += (i ? ", " : "") + std::string("{\"name\": ") + JsonString(r.name) +
                   ", \"passed\": " + (Passed(r, o.strict) ? "true" : "false") +
                   ", \"calls\": " + std::to_string(r.result.calls) +
                   ", \"frames\": " + std::to_string(r.result.frames) + ", \"seconds\": " + secs +
                   ", \"processes\": " + std::to_string(r.children) + ", \"notes\": [";
            for (size_t k = 0; k < r.result.notes.size(); ++k) {
                out += (k ? ", " : "") + JsonString(r.result.notes[k]);
            }
            out += "], \"failures\": " + JsonFindings(o, r, false, timeout) +
                   ", \"robustness\": " + JsonFindings(o, r, true, timeout) + "}";
        }
        out += "]}\n";
        std::fputs(out.c_str(), stdout);
    } else {
        std::printf("%s: %zu of %zu groups passed; %llu calls, %llu frames, %s, %s%s, %.1f s\n",
                    ok ? "PASS" : "FAIL", passed, runs.size(),
                    static_cast<unsigned long long>(calls), static_cast<unsigned long long>(frames),
                    Kinds(contract, "contract failure").c_str(),
                    Kinds(robust, "robustness finding").c_str(),
                    o.strict ? " (counted: --strict)" : "", seconds);
        PrintFindings(o, runs, false, timeout);
        PrintFindings(o, runs, true, timeout);
        bool any = false;
        for (const GroupRun& r : runs) {
            for (const std::string& n : r.result.notes) {
                if (!any) std::printf("\nnot checked:\n");
                any = true;
                std::printf("  %s: %s\n", r.name.c_str(), n.c_str());
            }
        }
    }
    return ok ? 0 : 1;
}

}  // namespace fxhost::validate
