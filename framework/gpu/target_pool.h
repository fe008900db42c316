// The shared target pool: render-size GL_RGBA8 targets shared by every instance that renders at
// the same size in the same GL context. Several instances of one size then cost one offscreen
// picture. Process-wide, created on first use and never freed; entries are matched on GL
// context, size and format, looked up in the order they were added, and reference-counted.
// An entry is handed out only while its framebuffer and texture are still ours in the current
// context: a host may destroy a context and get the same handle for a new one, and the new
// context then gets targets of its own (the old entry stays with its holders, and its names
// are never deleted in the new context).
//
// No lock: the pool is touched only from Render and Clean, which hosts call on their render
// thread. Sharing is safe because each instance draws into a pooled target and reads it back
// within one of its own Render calls.
#pragma once

#include <cstddef>

#include "sdk/ffglex/fbo.h"

namespace fx::gpu {

struct PoolEntry;

// An instance's reference to a pooled target: empty, or naming one entry (counted in that
// entry's reference count). Move-only and owning: the destructor and moving another reference
// in give the held reference back (PoolRelease), so the context the entry was made in must be
// current then; an empty reference touches nothing.
class PooledTarget {
  public:
    PooledTarget() = default;
    ~PooledTarget();
    PooledTarget(const PooledTarget&) = delete;
    PooledTarget& operator=(const PooledTarget&) = delete;
    PooledTarget(PooledTarget&& other) noexcept : entry_(other.entry_) { other.entry_ = nullptr; }
    PooledTarget& operator=(PooledTarget&& other) noexcept;

    bool Empty() const { return entry_ == nullptr; }
    // The target named, or nullptr when empty.
    const ffglex::FFGLFBO* Target() const;

  private:
    friend bool PoolAcquire(PooledTarget&, int, int);
    friend void PoolRelease(PooledTarget&);
    PoolEntry* entry_ = nullptr;
};

// Afterwards `ref` names an existing GL_RGBA8 width x height target of the current GL context
// (true), or it is empty (false: the target could not be made). Keeps a matching reference
// without a count change; otherwise gives the old reference back first. Context current.
bool PoolAcquire(PooledTarget& ref, int width, int height);

// Empties `ref`; the entry's GL objects are deleted when its last reference goes. Does nothing
// for an empty reference. The context the entry was made in must be current.
void PoolRelease(PooledTarget& ref);

// Introspection for tests and diagnostics: entries made in `context` (all when nullptr), and the
// reference count of the first entry of `context` and size (0 when there is none); entries of a
// context that is gone are left out.
size_t PoolEntryCount(const void* context = nullptr);
int PoolReferenceCount(const void* context, int width, int height);

}  // namespace fx::gpu
