#include "framework/gpu/target_pool.h"

#include <list>

#include "framework/gpu/render_target.h"
#include "platform/platform.h"

namespace fx::gpu {

struct PoolEntry {
    const void* context = nullptr;
    int width = 0;
    int height = 0;
    GLenum format = GL_RGBA8;
    int references = 0;
    ffglex::FFGLFBO target;
};

namespace {

// A list keeps entries in insertion order and never moves them, so references stay valid.
// Never destroyed: the GL objects can only be deleted with their context current, not at unload.
std::list<PoolEntry>& Entries() {
    static auto* entries = new std::list<PoolEntry>();
    return *entries;
}

bool Matches(const PoolEntry& e, const void* context, int width, int height) {
    return e.context == context && e.width == width && e.height == height && e.format == GL_RGBA8 &&
           e.target.Exists();
}

}  // namespace

PooledTarget& PooledTarget::operator=(PooledTarget&& other) noexcept {
    if (this != &other) {
        entry_ = other.entry_;
        other.entry_ = nullptr;
    }
    return *this;
}

const ffglex::FFGLFBO* PooledTarget::Target() const {
    return entry_ != nullptr ? &entry_->target : nullptr;
}

bool PoolAcquire(PooledTarget& ref, int width, int height) {
    const void* context = fx::platform::CurrentGLContext();
    if (ref.entry_ != nullptr && Matches(*ref.entry_, context, width, height)) return true;
    PoolRelease(ref);
    auto& entries = Entries();
    for (PoolEntry& e : entries) {
        if (Matches(e, context, width, height)) {
            ++e.references;
            ref.entry_ = &e;
            return true;
        }
    }
    // Made aside and spliced in only on success: a failed entry never enters the list.
    std::list<PoolEntry> fresh(1);
    PoolEntry& e = fresh.front();
    e.context = context;
    e.width = width;
    e.height = height;
    e.format = GL_RGBA8;
    e.references = 1;
    if (!RecreateTarget(e.target, width, height, GL_RGBA8)) {
        e.target.Release();
        return false;
    }
    entries.splice(entries.end(), fresh);
    ref.entry_ = &entries.back();
    return true;
}

void PoolRelease(PooledTarget& ref) {
    PoolEntry* entry = ref.entry_;
    if (entry == nullptr) return;
    ref.entry_ = nullptr;
    if (--entry->references >= 1) return;
    auto& entries = Entries();
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        if (&*it == entry) {
            it->target.Release();
            entries.erase(it);
            return;
        }
    }
}

size_t PoolEntryCount(const void* context) {
    size_t n = 0;
    for (const PoolEntry& e : Entries()) {
        if (context == nullptr || e.context == context) ++n;
    }
    return n;
}

int PoolReferenceCount(const void* context, int width, int height) {
    for (const PoolEntry& e : Entries()) {
        if (e.context == context && e.width == width && e.height == height) return e.references;
    }
    return 0;
}

}  // namespace fx::gpu
