// `fxhost validate PLUGIN [--level 1..10] [--seed N] [--json]`: loads any FFGL 2.x plugin and
// uses it the way real hosts do, in check groups that each run in a child process of their own,
// so that a crashing plugin is reported (with the calls that led there and the seed) instead
// of taking the validator down. Effects get one input per frame, mixers two, sources none.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fxhost::validate {

struct ValidateOptions {
    std::string plugin;
    int level = 5;      // 1..10: the number of random calls and frames
    uint64_t seed = 0;  // with hasSeed false a seed is drawn and printed
    bool hasSeed = false;
    bool json = false;                // one JSON document on the standard output instead of text
    std::vector<std::string> groups;  // --group NAME (repeatable): only these groups
    // Internal: run one group in this process (the child side), journal and report files.
    bool child = false;
    std::string journal;
    std::string report;
    // Seconds a group may take before it counts as hung (0: by level).
    int timeoutSeconds = 0;
};

// Parses the arguments after "validate". Throws fxhost::HostError with a message for the user.
ValidateOptions ParseValidateArgs(const std::vector<std::string>& args);

// Runs the validation and prints the outcome. Returns the process exit code: 0 when every check
// passed, 1 otherwise.
int RunValidate(const ValidateOptions& options);

// The usage lines of the command.
const char* ValidateUsage();

}  // namespace fxhost::validate
