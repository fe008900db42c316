// Between the shared GL object bookkeeping (gl_watch.cpp) and the per-system way the
// plugin's calls reach it (gl_watch_linux.cpp, gl_watch_windows.cpp).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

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

// The current context as the system says (per system), and as everyone is shown it (a
// disguise from ShowContextAs applied).
void* RealCurrentContext();
void* ShownCurrentContext();

// One way a plugin gets GL entry points: `lookup` gives what a plugin going that way gets for a
// GL function's name (null when it gets nothing).
struct LookupPath {
    std::string name;  // "eglGetProcAddress", "dlsym on libGL.so.1" ...
    std::function<void*(const char*)> lookup;
};
// The ways this system's plugins look GL up that can be tried in this process (per system);
// `problems` gets a line for a way that should be there and is not.
std::vector<LookupPath> LookupPaths(std::vector<std::string>& problems);
// Creates and deletes one object of every counted kind through each of `paths` inside a
// PluginCallScope (needs a current context) and takes them back out of the counts; one line
// "cannot count KIND: why" per kind missed on some path. WatchProblems() runs it on LookupPaths.
std::vector<std::string> ProbeKinds(const std::vector<LookupPath>& paths);
// Whether the self-check probes the GL 4.5 creation entry points (FXV_FOR_EACH_CREATE,
// glCreateShaderProgramv): this system's watch wraps them and the current context offers them.
bool ProbesCreateCalls();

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

// The GL 4.5 entry points that make objects of one kind without a name given first (deleted by
// the kind's glDelete*), as X(create, kind): FXV_FOR_EACH_CREATE for (n, names),
// FXV_FOR_EACH_CREATE_TARGET for (target, n, names).
#define FXV_FOR_EACH_CREATE(X)                                            \
    X(glCreateFramebuffers, ::fxhost::validate::kFramebuffer)             \
    X(glCreateRenderbuffers, ::fxhost::validate::kRenderbuffer)           \
    X(glCreateBuffers, ::fxhost::validate::kBuffer)                       \
    X(glCreateVertexArrays, ::fxhost::validate::kVertexArray)             \
    X(glCreateSamplers, ::fxhost::validate::kSampler)                     \
    X(glCreateTransformFeedbacks, ::fxhost::validate::kTransformFeedback) \
    X(glCreateProgramPipelines, ::fxhost::validate::kPipeline)
#define FXV_FOR_EACH_CREATE_TARGET(X)                 \
    X(glCreateTextures, ::fxhost::validate::kTexture) \
    X(glCreateQueries, ::fxhost::validate::kQuery)
