/*
 * Expands gl_functions.inc once each to define, clear and resolve the pointers, so the three stay
 * in step. One mutex guards the recorded outcome and every write to the table. The inline gl
 * wrappers read the pointers without it, so loading must finish before drawing starts.
 */
#include <mutex>

#include "platform/platform.h"
#include "sdk/gl/fx_gl.h"

namespace fx::gl {
namespace entry {
#define FX_GL_FUNCTION(ret, name, params, args) name##Fn fxgl##name = nullptr;
#include "gl_functions.inc"
#undef FX_GL_FUNCTION
}  // namespace entry

namespace {

std::mutex gLoaderMutex;
bool gAttempted = false;
bool gSucceeded = false;
// Points at a string literal, so it stays valid after the lock is released.
const char* gFirstMissing = nullptr;
Resolver gResolver = nullptr;

void ClearAll() noexcept {
#define FX_GL_FUNCTION(ret, name, params, args) entry::fxgl##name = nullptr;
#include "gl_functions.inc"
#undef FX_GL_FUNCTION
}

// Call with gLoaderMutex held. Stops at the first null: if the third name fails, two pointers are
// already set and the caller must clear them.
bool ResolveAll() noexcept {
    const Resolver resolve = gResolver != nullptr ? gResolver : &fx::platform::LookupGLProc;
#define FX_GL_FUNCTION(ret, name, params, args)                                 \
    entry::fxgl##name = reinterpret_cast<entry::name##Fn>(resolve("gl" #name)); \
    if (entry::fxgl##name == nullptr) {                                         \
        gFirstMissing = "gl" #name;                                             \
        return false;                                                           \
    }
#include "gl_functions.inc"
#undef FX_GL_FUNCTION
    return true;
}

}  // namespace

bool LoadEntryPoints() noexcept {
    std::lock_guard<std::mutex> lock(gLoaderMutex);
    if (gAttempted) return gSucceeded;
    gAttempted = true;
    gFirstMissing = nullptr;
    gSucceeded = ResolveAll();
    // A partial table would let a later call jump through a null pointer.
    if (!gSucceeded) ClearAll();
    return gSucceeded;
}

bool EntryPointsLoaded() noexcept {
    std::lock_guard<std::mutex> lock(gLoaderMutex);
    return gSucceeded;
}

const char* FirstMissingEntryPoint() noexcept {
    std::lock_guard<std::mutex> lock(gLoaderMutex);
    return gFirstMissing;
}

void ResetLoaderForTesting(Resolver resolver) noexcept {
    std::lock_guard<std::mutex> lock(gLoaderMutex);
    gAttempted = false;
    gSucceeded = false;
    gFirstMissing = nullptr;
    // Stays in use for later loads until the next reset.
    gResolver = resolver;
    // Until the next successful load, any gl call would jump through null.
    ClearAll();
}

}  // namespace fx::gl
