// Heap allocations made while a bench counts them. On Linux the fxhost executable exports its own
// operator new (which counts, then takes the memory from malloc), and a plugin's calls reach it
// first in the process; elsewhere nothing is counted.
#pragma once

#include <cstdint>

namespace fxhost {

// True when this build of fxhost counts allocations.
bool AllocationsCountable();
// Counting is on between these two calls (every thread); Stop returns the number made since
// Start.
void StartCountingAllocations();
uint64_t StopCountingAllocations();

}  // namespace fxhost
