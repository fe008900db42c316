// Between the shared GL object bookkeeping (gl_watch.cpp) and the system-specific way the
// plugin's calls reach it (gl_watch_linux.cpp, gl_watch_windows.cpp).
#pragma once

#include <cstdint>
#include <string>

namespace fxhost::validate {

enum Kind : int {
    kTexture,
    kFramebuffer,
    kRenderbuffer,
    kBuffer,
    kVertexArray,
    kQuery,
    kSampler,
    kTransformFeedback,
    kPipeline,
    kShader,
    kProgram,
    kSync,
    kKinds
};

// An object was made or is about to be deleted in the current context (by the plugin when
// inside a PluginCallScope).
void Created(Kind kind, uint64_t name);
void Deleted(Kind kind, uint64_t name);

// The current context as the system says (system-specific), and as everyone is shown it (a
// disguise from ShowContextAs applied).
void* RealCurrentContext();
void* ShownCurrentContext();

// After a probe object was made and deleted inside a PluginCallScope: true when it was counted
// (the count since `createdBefore` grew by one), and takes it back out of the count.
bool ForgetProbe(uint64_t createdBefore);

}  // namespace fxhost::validate

// The entry points that make and delete objects of one kind in pairs, as X(gen, del, kind):
// every platform's watch wraps the same list.
#define FXV_FOR_EACH_GEN_DELETE(X)                                                                 \
    X(glGenTextures, glDeleteTextures, ::fxhost::validate::kTexture)                               \
    X(glGenFramebuffers, glDeleteFramebuffers, ::fxhost::validate::kFramebuffer)                   \
    X(glGenRenderbuffers, glDeleteRenderbuffers, ::fxhost::validate::kRenderbuffer)                \
    X(glGenBuffers, glDeleteBuffers, ::fxhost::validate::kBuffer)                                  \
    X(glGenVertexArrays, glDeleteVertexArrays, ::fxhost::validate::kVertexArray)                   \
    X(glGenQueries, glDeleteQueries, ::fxhost::validate::kQuery)                                   \
    X(glGenSamplers, glDeleteSamplers, ::fxhost::validate::kSampler)                               \
    X(glGenTransformFeedbacks, glDeleteTransformFeedbacks, ::fxhost::validate::kTransformFeedback) \
    X(glGenProgramPipelines, glDeleteProgramPipelines, ::fxhost::validate::kPipeline)
