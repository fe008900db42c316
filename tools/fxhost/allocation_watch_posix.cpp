/*
 * Replaces the global operator new and delete so that heap allocations can be counted while a flag
 * is on. The new forms go through Allocate, which adds to one shared atomic counter and takes the
 * memory from malloc; the delete forms hand it to free. Starting resets the counter, and stopping
 * reads it.
 */
#include <atomic>
#include <cstdlib>
#include <new>

#include "allocation_watch.h"

// The project builds with hidden visibility; these must be seen by the plugin.
#define FXHOST_EXPORT __attribute__((visibility("default")))

namespace {

std::atomic<bool> gCounting{false};
std::atomic<uint64_t> gAllocations{0};

// The flag and counter are atomic because allocations come from many threads. Relaxed order is
// enough: the count orders no other memory.
void* Allocate(std::size_t size) {
    if (gCounting.load(std::memory_order_relaxed))
        gAllocations.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, which would look like a failure here, so an empty request asks
    // for one byte.
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}

}  // namespace

// They pair malloc with free; GCC, seeing one inlined next to a `new` expression, would take the
// pair for a mismatch.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
FXHOST_EXPORT void* operator new(std::size_t size) {
    return Allocate(size);
}
FXHOST_EXPORT void* operator new[](std::size_t size) {
    return Allocate(size);
}
// This form must report failure as nullptr, so the exception from Allocate ends here.
FXHOST_EXPORT void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return Allocate(size);
    } catch (...) {
        return nullptr;
    }
}
FXHOST_EXPORT void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return Allocate(size);
    } catch (...) {
        return nullptr;
    }
}
FXHOST_EXPORT void operator delete(void* p) noexcept {
    std::free(p);
}
FXHOST_EXPORT void operator delete[](void* p) noexcept {
    std::free(p);
}
FXHOST_EXPORT void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
FXHOST_EXPORT void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
FXHOST_EXPORT void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
FXHOST_EXPORT void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}

namespace fxhost {

bool AllocationsCountable() {
    return true;
}

void StartCountingAllocations() {
    // Reset before the flag goes on, so no counted allocation is wiped.
    gAllocations.store(0, std::memory_order_relaxed);
    gCounting.store(true, std::memory_order_relaxed);
}

uint64_t StopCountingAllocations() {
    gCounting.store(false, std::memory_order_relaxed);
    return gAllocations.load(std::memory_order_relaxed);
}

}  // namespace fxhost
