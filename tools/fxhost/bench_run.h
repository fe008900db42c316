// fxhost bench: a plugin timed against baselines at each size, GL objects and allocations
// counted over the timed frames.
#pragma once

#include "cli.h"

namespace fxhost {

// Runs `fxhost bench` as the command line asked; the exit code.
int Bench(const BenchArgs& b);

}  // namespace fxhost
