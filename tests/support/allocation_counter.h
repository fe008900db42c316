// Counts heap allocations (every replaceable operator new) made by the process between
// StartCountingAllocations() and StopCountingAllocations(). Linking this library replaces the
// global allocation functions of the test binary; they still allocate with malloc.
#pragma once

namespace fxtest {

void StartCountingAllocations();
// Returns the number of allocations since the matching start.
long StopCountingAllocations();

}  // namespace fxtest
