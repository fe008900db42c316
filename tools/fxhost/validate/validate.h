// `fxhost validate PLUGIN [--level 1..10] [--seed N] [--json] [--group NAME] [--timeout S]
// [--strict]`: loads any FFGL 2.x plugin and uses it the way real hosts do, in check groups that
// each run in a child process of their own, so that a crashing or hanging plugin is reported
// (with the calls that led there and the seed) instead of taking the validator down. Effects get
// one input per frame, mixers two, sources none. Contract failures (what real hosts meet) decide
// the verdict; robustness findings (out-of-contract use) are listed apart and count only with
// --strict.
#pragma once

#include "cli.h"

namespace fxhost::validate {

// The options come from fxhost's command line (cli.h).
using ValidateOptions = ValidateArgs;

// Runs the validation and prints the outcome. Returns the process exit code: 0 when no contract
// failure was found (with --strict: no finding at all), 1 otherwise.
int RunValidate(const ValidateOptions& options);

}  // namespace fxhost::validate
