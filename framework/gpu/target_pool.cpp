#include "framework/gpu/target_pool.h"

#include <list>

#include "framework/gpu/render_target.h"
#include "platform/platform.h"
#include "sdk/ffglex/never_destroyed.h"
#include "sdk/ffglex/scoped_bindings.h"

namespace fx::gpu {

struct PoolEntry {
    const void* context = nullptr;
    int width = 0;
    int height = 0;
    GLenum format = GL_RGBA8;
    int references = 0;
    ffglex::FFGLFBO target;
    // The context behind the handle is gone (the handle now names a newer context): its names
    // mean nothing, or something else, there. Never handed out again, never deleted.
    bool stale = false;
};

namespace {

// A list keeps entries in insertion order and never moves them, so references stay valid.
// Never destroyed: the GL objects can only be deleted with their context current, not at unload.
// An empty list holds no memory.
std::list<PoolEntry>& Entries() {
    static ffglex::NeverDestroyed<std::list<PoolEntry>> entries;
    return entries.Get();
}

// Whether the target's names are still our framebuffer with our texture in the context current
// now. A host may destroy a context and get the same handle for a new one, which knows none of
// the names, or has given them to objects of its own.
bool StillOurs(const ffglex::FFGLFBO& target) {
    if (glIsFramebuffer(target.GetGLID()) == GL_FALSE ||
        glIsTexture(target.GetTextureID()) == GL_FALSE) {
        return false;
    }
    GLint attached = 0;
    {
        ffglex::ScopedFBOBinding binding(target.GetGLID());
        glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0,
                                              GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME, &attached);
    }
    return static_cast<GLuint>(attached) == target.GetTextureID();
}

// An entry of `context` and this size that can be handed out; one whose names are gone is
// marked stale on the way.
bool Matches(PoolEntry& e, const void* context, int width, int height) {
    if (e.stale || e.context != context || e.width != width || e.height != height ||
        e.format != GL_RGBA8 || !e.target.Exists()) {
        return false;
    }
    if (!StillOurs(e.target)) {
        e.stale = true;
        return false;
    }
    return true;
}

}  // namespace

PooledTarget::~PooledTarget() {
    PoolRelease(*this);
}

PooledTarget& PooledTarget::operator=(PooledTarget&& other) noexcept {
    if (this != &other) {
        PoolRelease(*this);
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
    // GL never hands out a name that is in use: an older entry of this handle with one of the
    // new names belongs to a context that is gone.
    for (PoolEntry& old : entries) {
        if (old.context == context && (old.target.GetGLID() == e.target.GetGLID() ||
                                       old.target.GetTextureID() == e.target.GetTextureID())) {
            old.stale = true;
        }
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
            // A stale entry's names may belong to other objects now: they are forgotten, not
            // deleted.
            if (it->stale) {
                it->target.Forget();
            } else {
                it->target.Release();
            }
            entries.erase(it);
            return;
        }
    }
}

size_t PoolEntryCount(const void* context) {
    size_t n = 0;
    for (const PoolEntry& e : Entries()) {
        if (!e.stale && (context == nullptr || e.context == context)) ++n;
    }
    return n;
}

int PoolReferenceCount(const void* context, int width, int height) {
    for (const PoolEntry& e : Entries()) {
        if (!e.stale && e.context == context && e.width == width && e.height == height) {
            return e.references;
        }
    }
    return 0;
}

}  // namespace fx::gpu
