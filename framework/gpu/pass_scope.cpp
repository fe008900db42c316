/*
 * Keeps one process-wide error sink and, when a PassScope ends, hands it the GL errors then
 * pending with that pass's name, so a sink change takes effect from the next scope that ends.
 */
#include "framework/gpu/pass_scope.h"

#include <atomic>
#include <cstdio>

namespace fx::gpu {
namespace {

#ifdef NDEBUG
constexpr PassErrorSink kDefaultSink = nullptr;
#else
constexpr PassErrorSink kDefaultSink = &WritePassErrorToStderr;
#endif

std::atomic<PassErrorSink> gSink{kDefaultSink};

}  // namespace

void SetPassErrorSink(PassErrorSink sink) noexcept {
    gSink.store(sink, std::memory_order_relaxed);
}

PassErrorSink CurrentPassErrorSink() noexcept {
    return gSink.load(std::memory_order_relaxed);
}

void WritePassErrorToStderr(const char* pass, GLenum error) {
    std::fprintf(stderr, "GL error 0x%04X after pass %s\n", static_cast<unsigned>(error), pass);
}

void PassScope::CheckErrors() const {
    // Read once, so a check that has begun sends its errors to one sink.
    const PassErrorSink sink = gSink.load(std::memory_order_relaxed);
    if (sink == nullptr) return;
    // Bounded: a lost context can report errors forever.
    for (int i = 0; i < 16; ++i) {
        const GLenum error = glGetError();
        if (error == GL_NO_ERROR) break;
        sink(name_, error);
    }
}

}  // namespace fx::gpu
