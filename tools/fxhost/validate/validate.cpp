// The parent side of `fxhost validate`: one child process per check group (this executable
// again, with the hidden --child option), a call journal shared with each child, the report
// read back, a summary printed as text or JSON.
#include "validate.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// ---- the report a child writes: one record per line, fields separated by tabs ----------------

std::string Escape(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '\t' || c == '\n' || c == '\r') {
            out += ' ';
        } else {
            out += c;
        }
    }
    return out;
}

// A group passes when it shows no contract failure; robustness findings are listed beside.
bool Passed(const GroupResult& r) {
    return std::none_of(r.failures.begin(), r.failures.end(),
                        [](const Failure& f) { return !f.robustness; });
}

void WriteReport(const std::string& path, const GroupResult& r) {
    std::ofstream out(path, std::ios::trunc);
    out << "counts\t" << r.calls << '\t' << r.frames << '\n';
    for (const std::string& n : r.notes) out << "note\t" << Escape(n) << '\n';
    for (const Failure& f : r.failures) {
        out << (f.robustness ? "robustness\t" : "failure\t") << Escape(f.check) << '\t'
            << f.occurrences << '\t' << Escape(f.message);
        for (const std::string& c : f.sequence) out << '\t' << Escape(c);
        out << '\n';
    }
    out << "done\n";
}

bool ReadReport(const std::string& path, GroupResult& r) {
    std::ifstream in(path);
    std::string line;
    bool done = false;
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        std::stringstream ss(line);
        for (std::string part; std::getline(ss, part, '\t');) f.push_back(part);
        if (f.empty()) continue;
        if (f[0] == "counts" && f.size() >= 3) {
            r.calls = std::strtoull(f[1].c_str(), nullptr, 10);
            r.frames = std::strtoull(f[2].c_str(), nullptr, 10);
        } else if (f[0] == "note" && f.size() >= 2) {
            r.notes.push_back(f[1]);
        } else if ((f[0] == "failure" || f[0] == "robustness") && f.size() >= 4) {
            Failure fail;
            fail.robustness = f[0] == "robustness";
            fail.check = f[1];
            fail.occurrences = std::strtoull(f[2].c_str(), nullptr, 10);
            fail.message = f[3];
            fail.sequence.assign(f.begin() + 4, f.end());
            r.failures.push_back(std::move(fail));
        } else if (f[0] == "done") {
            done = true;
        }
    }
    return done;
}

// ---- children --------------------------------------------------------------------------------

struct GroupRun {
    std::string name;
    GroupResult result;
    double seconds = 0;
};

std::string DescribeEnd(const ChildEnd& end, bool complete) {
    if (!end.exited) return "the plugin crashed the host process (" + end.crash + ")";
    return "the host process ended with exit code " + std::to_string(end.exitCode) +
           (complete ? " after the group finished (a sanitizer report, or an exit handler)"
                     : " before the group finished (a sanitizer report or an exit call in "
                       "the plugin)");
}

GroupRun RunChild(const ValidateOptions& o, const std::string& group, const std::string& dir,
                  int timeoutSeconds) {
    GroupRun run;
    run.name = group;
    const std::string journalPath = dir + "/" + group + ".journal";
    const std::string reportPath = dir + "/" + group + ".report";
    const std::string self = ExecutablePath().string();
    if (self.empty()) throw HostError("cannot find this program's own file to run the groups");
    std::error_code ec;
    {
        Journal journal;
        std::string error;
        if (!journal.Create(journalPath, error)) throw HostError(error);
        std::filesystem::remove(reportPath, ec);

        const std::vector<std::string> args = {self,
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
        const auto start = std::chrono::steady_clock::now();
        // The plugin's own prints must not mix into a JSON document on the standard output.
        const ChildEnd end = RunChildProcess(args, o.json, timeoutSeconds);
        run.seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const bool complete = ReadReport(reportPath, run.result);
        const bool cleanExit = !end.hung && end.exited && end.exitCode == 0;
        if (!complete || !cleanExit) {
            Failure f;
            f.check = end.hung ? "hang" : "crash";
            f.message = end.hung ? "the group did not finish within " +
                                       std::to_string(timeoutSeconds) + " seconds"
                                 : DescribeEnd(end, complete);
            f.sequence = journal.Last(10);
            run.result.failures.insert(run.result.failures.begin(), f);
        }
    }
    // After the journal is unmapped: a mapped file cannot be removed everywhere.
    std::filesystem::remove(journalPath, ec);
    std::filesystem::remove(reportPath, ec);
    return run;
}

// ---- printing --------------------------------------------------------------------------------

std::string Reproduce(const ValidateOptions& o, const std::string& group) {
    return "fxhost validate " + o.plugin + " --level " + std::to_string(o.level) + " --seed " +
           std::to_string(o.seed) + " --group " + group;
}

}  // namespace

int RunValidate(const ValidateOptions& options) {
    ValidateOptions o = options;
    if (o.child) {
        PrepareChildProcess();
        Journal journal;
        std::string error;
        if (!journal.Map(o.journal, error)) throw HostError(error);
        const GroupResult r = RunGroup(o.plugin, o.groups[0], o.seed, o.level, journal);
        WriteReport(o.report, r);
        // Failures travel in the report: any other exit code (a sanitizer's at exit) is news.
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
    const int timeout = o.timeoutSeconds > 0 ? o.timeoutSeconds : 120 + 60 * o.level * o.level;
    const char* type = record.type == 0 ? "effect" : record.type == 1 ? "source" : "mixer";
    if (!o.json) {
        std::printf("validating %s: \"%s\" (%s, %s), level %d, seed %llu\n", o.plugin.c_str(),
                    record.name.c_str(), record.id.c_str(), type, o.level,
                    static_cast<unsigned long long>(o.seed));
        std::fflush(stdout);
    }
    std::error_code ec;
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("fxhost_validate_" + std::to_string(ProcessId()));
    std::filesystem::create_directories(dir, ec);
    std::vector<GroupRun> runs;
    uint64_t calls = 0, frames = 0, failures = 0;
    double seconds = 0;
    for (const std::string& g : o.groups) {
        GroupRun run = RunChild(o, g, dir.string(), timeout);
        calls += run.result.calls;
        frames += run.result.frames;
        seconds += run.seconds;
        for (const Failure& f : run.result.failures) failures += f.robustness ? 0 : f.occurrences;
        if (!o.json) {
            std::printf("  %-11s %s  %8llu calls %7llu frames %7.1f s", g.c_str(),
                        Passed(run.result) ? "pass" : "FAIL",
                        static_cast<unsigned long long>(run.result.calls),
                        static_cast<unsigned long long>(run.result.frames), run.seconds);
            for (const std::string& n : run.result.notes) std::printf("  (%s)", n.c_str());
            std::printf("\n");
            for (const Failure& f : run.result.failures) {
                std::printf("    %s[%s] %s", f.robustness ? "robustness " : "", f.check.c_str(),
                            f.message.c_str());
                if (f.occurrences > 1) {
                    std::printf(" (%llu times)", static_cast<unsigned long long>(f.occurrences));
                }
                std::printf("\n      seed %llu, group %s; the calls that led there:\n",
                            static_cast<unsigned long long>(o.seed), g.c_str());
                for (const std::string& c : f.sequence) std::printf("        %s\n", c.c_str());
                std::printf("      reproduce: %s\n", Reproduce(o, g).c_str());
            }
            std::fflush(stdout);
        }
        runs.push_back(std::move(run));
    }
    std::filesystem::remove_all(dir, ec);
    size_t passed = 0;
    for (const GroupRun& r : runs) passed += Passed(r.result) ? 1 : 0;
    const bool ok = passed == runs.size();
    if (o.json) {
        std::string out =
            "{\"plugin\": " + JsonString(o.plugin) + ", \"name\": " + JsonString(record.name) +
            ", \"id\": " + JsonString(record.id) + ", \"type\": " + JsonString(type) +
            ", \"level\": " + std::to_string(o.level) + ", \"seed\": " + std::to_string(o.seed) +
            ", \"passed\": " + (ok ? "true" : "false") + ", \"calls\": " + std::to_string(calls) +
            ", \"frames\": " + std::to_string(frames) +
            ", \"failures\": " + std::to_string(failures) + ", \"seconds\": ";
        char secs[32];
        std::snprintf(secs, sizeof secs, "%.2f", seconds);
        out += secs;
        out += ", \"groups\": [";
        for (size_t i = 0; i < runs.size(); ++i) {
            const GroupRun& r = runs[i];
            std::snprintf(secs, sizeof secs, "%.2f", r.seconds);
            out += (i ? ", " : "") + std::string("{\"name\": ") + JsonString(r.name) +
                   ", \"passed\": " + (Passed(r.result) ? "true" : "false") +
                   ", \"calls\": " + std::to_string(r.result.calls) +
                   ", \"frames\": " + std::to_string(r.result.frames) + ", \"seconds\": " + secs +
                   ", \"notes\": [";
            for (size_t k = 0; k < r.result.notes.size(); ++k) {
                out += (k ? ", " : "") + JsonString(r.result.notes[k]);
            }
            out += "], \"failures\": [";
            for (size_t k = 0; k < r.result.failures.size(); ++k) {
                const Failure& f = r.result.failures[k];
                out += (k ? ", " : "") + std::string("{\"check\": ") + JsonString(f.check) +
                       ", \"message\": " + JsonString(f.message) +
                       ", \"robustness\": " + (f.robustness ? "true" : "false") +
                       ", \"occurrences\": " + std::to_string(f.occurrences) +
                       ", \"seed\": " + std::to_string(o.seed) +
                       ", \"reproduce\": " + JsonString(Reproduce(o, r.name)) + ", \"calls\": [";
                for (size_t c = 0; c < f.sequence.size(); ++c) {
                    out += (c ? ", " : "") + JsonString(f.sequence[c]);
                }
                out += "]}";
            }
            out += "]}";
        }
        out += "]}\n";
        std::fputs(out.c_str(), stdout);
    } else {
        std::printf(
            "%s: %zu of %zu groups passed; %llu calls, %llu frames, %llu failures, %.1f s\n",
            ok ? "PASS" : "FAIL", passed, runs.size(), static_cast<unsigned long long>(calls),
            static_cast<unsigned long long>(frames), static_cast<unsigned long long>(failures),
            seconds);
    }
    return ok ? 0 : 1;
}

}  // namespace fxhost::validate
