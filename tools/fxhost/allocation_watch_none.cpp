#include "allocation_watch.h"

// A plugin DLL allocates through its own runtime: there is nothing here to count.
namespace fxhost {

bool AllocationsCountable() {
    return false;
}

void StartCountingAllocations() {}

uint64_t StopCountingAllocations() {
    return 0;
}

}  // namespace fxhost
