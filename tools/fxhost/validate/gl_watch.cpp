// The bookkeeping of GL objects per context for `fxhost validate`, shared by every system, and
// its self-check. How the plugin's creation and deletion calls reach it differs:
// gl_watch_linux.cpp exports the entry points from the executable and hands them out from every
// look-up, gl_watch_windows.cpp hands the plugin wrapped ones where it looks them up.
#if defined(_WIN32)
#include <windows.h>
#endif
#include <GL/glcorearb.h>

#include <array>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "gl_watch.h"
#include "gl_watch_internal.h"

namespace fxhost::validate {
namespace {

// Indexed by Kind, as kDeleteOf below is: both tables must keep the order of that enum.
constexpr const char* kKindNames[kKinds] = {
    "texture", "framebuffer",        "renderbuffer",     "buffer", "vertex array", "query",
    "sampler", "transform feedback", "program pipeline", "shader", "program",      "sync object"};

// Per thread, so an object made on a thread with no PluginCallScope open counts as the host's. A
// depth rather than a flag, so that the end of a nested scope does not end the outer one.
thread_local int tPluginDepth = 0;

// One mutex guards all the fields. Objects are filed under the shown context handle, not the real
// one.
struct Registry {
    std::mutex mutex;
    // Per context, per kind: name -> made by the plugin.
    std::map<void*, std::array<std::unordered_map<uint64_t, bool>, kKinds>> objects;
    // Running totals: a deletion does not lower them, only TakeProbe does, for its own probes.
    uint64_t pluginCreated = 0;
    std::array<uint64_t, kKinds> pluginCreatedByKind{};
    std::map<void*, void*> shownAs;  // real context -> the handle everyone sees
    std::vector<std::string> hostDeleted;
};

Registry& Reg() {
    static auto* r = new Registry;  // never destroyed: GL calls may come during exit
    return *r;
}

}  // namespace

// Takes the registry's mutex, which is not recursive, so no caller may hold it already. A context
// without an entry in shownAs is shown as itself.
void* ShownCurrentContext() {
    void* current = RealCurrentContext();
    if (current == nullptr) return current;
    Registry& r = Reg();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.shownAs.find(current);
    return it == r.shownAs.end() ? current : it->second;
}

void Created(Kind kind, uint64_t name) {
    // GL uses 0 for no object, so a creation that failed leaves no entry.
    if (name == 0) return;
    void* context = ShownCurrentContext();  // before the lock: it takes the lock itself
    Registry& r = Reg();
    std::lock_guard<std::mutex> lock(r.mutex);
    const bool plugin = tPluginDepth > 0;
    // Assigned rather than inserted: if GL gives out a name again whose deletion was not seen, the
    // latest maker owns it.
    r.objects[context][kind][name] = plugin;
    if (plugin) {
        ++r.pluginCreated;
        ++r.pluginCreatedByKind[kind];
    }
}

// Forgets an object of the current context. Names that were never recorded are ignored, and the
// totals of objects created stay as they are.
void Deleted(Kind kind, uint64_t name) {
    if (name == 0) return;
    void* context = ShownCurrentContext();
    Registry& r = Reg();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto ctx = r.objects.find(context);
    if (ctx == r.objects.end()) return;
    auto& names = ctx->second[kind];
    auto it = names.find(name);
    if (it == names.end()) return;
    // Only a plugin deleting what the host made is noted. The owner is read here, before the erase
    // below invalidates the iterator.
    if (tPluginDepth > 0 && !it->second) {
        r.hostDeleted.push_back(std::string("the host's ") + kKindNames[kind] + " " +
                                std::to_string(name));
    }
    names.erase(it);
}

// While one is open, what this thread creates is the plugin's, and its deletions are checked
// against the host's objects.
PluginCallScope::PluginCallScope() {
    ++tPluginDepth;
}
PluginCallScope::~PluginCallScope() {
    --tPluginDepth;
}

// Sums over every context still recorded, so equal names in two contexts count as two objects.
// Kinds with nothing alive are left out, and an empty result means no plugin object remains.
std::vector<LiveObjects> PluginObjectsAlive() {
    Registry& r = Reg();
    std::lock_guard<std::mutex> lock(r.mutex);
    std::array<size_t, kKinds> counts{};
    for (const auto& [ctx, kinds] : r.objects) {
        for (int k = 0; k < kKinds; ++k) {
            for (const auto& [name, plugin] : kinds[k]) counts[k] += plugin ? 1 : 0;
        }
    }
    std::vector<LiveObjects> out;
    for (int k = 0; k < kKinds; ++k) {
        if (counts[k] > 0) out.push_back({kKindNames[k], counts[k]});
    }
    return out;
}

// Counts what was made, including objects deleted since.
uint64_t PluginObjectsCreated() {
    Registry& r = Reg();
    std::lock_guard<std::mutex> lock(r.mutex);
    return r.pluginCreated;
}

std::vector<std::string> TakeHostObjectsDeleted() {
    Registry& r = Reg();
    std::lock_guard<std::mutex> lock(r.mutex);
    // Read and emptied under one lock, so each message is handed out once.
    return std::exchange(r.hostDeleted, {});
}

// Takes the shown handle, the key objects are filed under. Without this, a later context given the
// same handle would inherit the old names. The shownAs entry is kept; ShowContextAs with a null
// `shown` removes that.
void ForgetContext(void* context) {
    Registry& r = Reg();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.objects.erase(context);
}

// Objects already recorded are not moved to the new handle, so the mapping has to be set before
// any are made in the context.
void ShowContextAs(void* real, void* shown) {
    Registry& r = Reg();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (shown == nullptr) {
        r.shownAs.erase(real);
    } else {
        r.shownAs[real] = shown;
    }
}

namespace {

uint64_t PluginCreatedOfKind(Kind kind) {
    Registry& r = Reg();
    std::lock_guard<std::mutex> lock(r.mutex);
    return r.pluginCreatedByKind[kind];
}

// After a probe object `name` of `kind` was made and deleted inside a PluginCallScope: what was
// not seen of it ("" when both its making and its deletion were), and the probe taken back out
// of the counts whatever was seen.
std::string TakeProbe(Kind kind, uint64_t name, uint64_t createdBefore, const char* create,
                      const char* destroy) {
    // Fetched before the lock, as in Created, since the call locks the same mutex.
    void* context = ShownCurrentContext();
    Registry& r = Reg();
    std::lock_guard<std::mutex> lock(r.mutex);
    const uint64_t made = r.pluginCreatedByKind[kind] - createdBefore;
    bool alive = false;
    auto ctx = r.objects.find(context);
    // The erase is both the test and the clean-up: it finds an entry only if the deletion went
    // unseen, and then the probe no longer shows up as alive.
    if (ctx != r.objects.end()) alive = ctx->second[kind].erase(name) > 0;
    if (made > 0) {
        r.pluginCreatedByKind[kind] -= made;
        r.pluginCreated -= made;
    }
    // Exactly one is right: 0 means the creation bypassed the watch, 2 that it was recorded twice.
    if (made != 1) return std::string(create) + " is not counted";
    if (alive) return std::string(destroy) + " is not seen";
    return "";
}

// kCreate, kCreateTarget and kShaderProgram are GL 4.5's ways to make an object.
enum class Shape { kGenDelete, kShader, kProgram, kSync, kCreate, kCreateTarget, kShaderProgram };

// The two names are what gets looked up; the shape tells MakeAndDelete which signatures to call
// them with.
struct KindProbe {
    Kind kind;
    const char* create;
    const char* destroy;
    Shape shape;
};

// The glDelete* of each kind that glCreate* makes.
constexpr const char* kDeleteOf[kKinds] = {"glDeleteTextures",         "glDeleteFramebuffers",
                                           "glDeleteRenderbuffers",    "glDeleteBuffers",
                                           "glDeleteVertexArrays",     "glDeleteQueries",
                                           "glDeleteSamplers",         "glDeleteTransformFeedbacks",
                                           "glDeleteProgramPipelines", "glDeleteShader",
                                           "glDeleteProgram",          "glDeleteSync"};

// Each macro ends in a comma, so that the FXV_FOR_EACH lists expand straight into the array
// initialisers below.
#define FXV_PROBE(gen, del, kind) {kind, #gen, #del, Shape::kGenDelete},
#define FXV_PROBE_CREATE(fn, kind) {kind, #fn, kDeleteOf[kind], Shape::kCreate},
#define FXV_PROBE_CREATE_TARGET(fn, kind) {kind, #fn, kDeleteOf[kind], Shape::kCreateTarget},
constexpr KindProbe kProbes[] = {
    FXV_FOR_EACH_GEN_DELETE(FXV_PROBE){kShader, "glCreateShader", "glDeleteShader", Shape::kShader},
    {kProgram, "glCreateProgram", "glDeleteProgram", Shape::kProgram},
    {kSync, "glFenceSync", "glDeleteSync", Shape::kSync},
};
constexpr KindProbe kCreateProbes[] = {
    FXV_FOR_EACH_CREATE(FXV_PROBE_CREATE) FXV_FOR_EACH_CREATE_TARGET(FXV_PROBE_CREATE_TARGET){
        kProgram, "glCreateShaderProgramv", "glDeleteProgram", Shape::kShaderProgram},
};
#undef FXV_PROBE_CREATE_TARGET
#undef FXV_PROBE_CREATE
#undef FXV_PROBE

// Tells ProbeKinds which missing entry points are acceptable.
bool IsCreateProbe(const KindProbe& probe) {
    return probe.shape == Shape::kCreate || probe.shape == Shape::kCreateTarget ||
           probe.shape == Shape::kShaderProgram;
}

// The target a glCreate*(target, ...) probe of `kind` makes.
GLenum CreateTarget(Kind kind) {
    // Queries and textures take different targets. With a wrong one GL raises an error and makes
    // no name, which the self-check would report as "made none".
    return kind == kQuery ? GL_TIME_ELAPSED : GL_TEXTURE_2D;
}

// `Fn` must match the entry point exactly, APIENTRY included, because the cast removes all
// checking by the compiler.
template <typename Fn>
Fn As(void* entry) {
    return reinterpret_cast<Fn>(entry);
}

// Makes one object through `create` and deletes it through `destroy`; its name (0: none made).
uint64_t MakeAndDelete(const KindProbe& probe, void* create, void* destroy) {
    // Calls go through the looked-up pointers and never by name, so what is tested is the route a
    // plugin's own calls take. A GL context must be current.
    switch (probe.shape) {
        case Shape::kGenDelete: {
            GLuint name = 0;
            As<void(APIENTRY*)(GLsizei, GLuint*)>(create)(1, &name);
            if (name != 0) As<void(APIENTRY*)(GLsizei, const GLuint*)>(destroy)(1, &name);
            return name;
        }
        case Shape::kShader:
        case Shape::kProgram: {
            const GLuint name = probe.shape == Shape::kShader
                                    ? As<GLuint(APIENTRY*)(GLenum)>(create)(GL_VERTEX_SHADER)
                                    : As<GLuint(APIENTRY*)()>(create)();
            if (name != 0) As<void(APIENTRY*)(GLuint)>(destroy)(name);
            return name;
        }
        case Shape::kSync: {
            GLsync sync =
                As<GLsync(APIENTRY*)(GLenum, GLbitfield)>(create)(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
            if (sync != nullptr) As<void(APIENTRY*)(GLsync)>(destroy)(sync);
            // A sync object has a pointer, not a number; as an integer it fits the same tables,
            // and null becomes the 0 that means none made.
            return reinterpret_cast<uintptr_t>(sync);
        }
        case Shape::kCreate:
        case Shape::kCreateTarget: {
            GLuint name = 0;
            if (probe.shape == Shape::kCreate) {
                As<void(APIENTRY*)(GLsizei, GLuint*)>(create)(1, &name);
            } else {
                As<void(APIENTRY*)(GLenum, GLsizei, GLuint*)>(create)(CreateTarget(probe.kind), 1,
                                                                      &name);
            }
            if (name != 0) As<void(APIENTRY*)(GLsizei, const GLuint*)>(destroy)(1, &name);
            return name;
        }
        case Shape::kShaderProgram: {
            // This call compiles and links in one step, so it needs real source. It returns a
            // program, hence the kProgram kind and glDeleteProgram.
            const GLchar* text = "#version 410 core\nout vec4 c;\nvoid main() { c = vec4(1.0); }\n";
            const GLuint name = As<GLuint(APIENTRY*)(GLenum, GLsizei, const GLchar* const*)>(
                create)(GL_FRAGMENT_SHADER, 1, &text);
            if (name != 0) As<void(APIENTRY*)(GLuint)>(destroy)(name);
            return name;
        }
    }
    return 0;
}

}  // namespace

// Makes and deletes one object per probe through every look-up path and checks that the registry
// saw both. Misses are gathered by kind, so a kind that fails on two paths gives one line with the
// reasons joined by "; ".
std::vector<std::string> ProbeKinds(const std::vector<LookupPath>& paths) {
    std::vector<std::string> problems;
    std::array<std::string, kKinds> missed;
    auto miss = [&](Kind kind, const std::string& why) {
        missed[kind] += (missed[kind].empty() ? "" : "; ") + why;
    };
    std::vector<KindProbe> probes(std::begin(kProbes), std::end(kProbes));
    if (ProbesCreateCalls()) {
        probes.insert(probes.end(), std::begin(kCreateProbes), std::end(kCreateProbes));
    }
    for (const LookupPath& path : paths) {
        for (const KindProbe& probe : probes) {
            void* create = path.lookup(probe.create);
            void* destroy = path.lookup(probe.destroy);
            // A way that gives no GL 4.5 creation call is no way for a plugin to make one.
            if (create == nullptr && IsCreateProbe(probe)) continue;
            if (create == nullptr || destroy == nullptr) {
                miss(probe.kind,
                     path.name + " gives no " + (create == nullptr ? probe.create : probe.destroy));
                continue;
            }
            // TakeProbe works on the difference from this value, so nothing else may create plugin
            // objects of this kind until it has run.
            const uint64_t before = PluginCreatedOfKind(probe.kind);
            uint64_t name = 0;
            {
                // Open only around the probe's own calls, so that they are recorded as the
                // plugin's.
                PluginCallScope scope;
                name = MakeAndDelete(probe, create, destroy);
            }
            // With no object made there is nothing to take back out of the counts.
            if (name == 0) {
                miss(probe.kind, std::string(probe.create) + " from " + path.name + " made none");
                continue;
            }
            const std::string unseen =
                TakeProbe(probe.kind, name, before, probe.create, probe.destroy);
            if (!unseen.empty()) miss(probe.kind, unseen + " through " + path.name);
        }
    }
    for (int k = 0; k < kKinds; ++k) {
        if (!missed[k].empty())
            problems.push_back("cannot count " + std::string(kKindNames[k]) + ": " + missed[k]);
    }
    return problems;
}

// Problems met while collecting the paths come first, then those of the probes. An empty list
// means that every kind probed was counted.
std::vector<std::string> WatchProblems() {
    std::vector<std::string> problems;
    const std::vector<LookupPath> paths = LookupPaths(problems);
    for (std::string& p : ProbeKinds(paths)) problems.push_back(std::move(p));
    return problems;
}

// Runs the whole self-check again on each call, creating and deleting real GL objects, so it is no
// cheap flag to poll.
bool WatchWorks() {
    return WatchProblems().empty();
}

}  // namespace fxhost::validate
