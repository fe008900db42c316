// The GL object watch of `fxhost validate` and `fxhost bench`, in an executable that exports the
// counting entry points as fxhost does: objects made and deleted every way a plugin reaches GL
// (through a library loaded like a plugin) are counted, and the self-check names a kind it
// cannot count.
#include "gl_watch.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "gl_harness.h"
#include "gl_watch_internal.h"

namespace {

namespace fv = fxhost::validate;

// kCreate (n, names), kCreateTarget (target, n, names) and kShaderProgram: GL 4.5's creation.
enum class Shape { kGenDelete, kShader, kProgram, kSync, kCreate, kCreateTarget, kShaderProgram };

struct KindCase {
    const char* kind;  // as PluginObjectsAlive names it
    const char* create;
    const char* destroy;
    Shape shape;
};

const KindCase kKinds[] = {
    {"texture", "glGenTextures", "glDeleteTextures", Shape::kGenDelete},
    {"framebuffer", "glGenFramebuffers", "glDeleteFramebuffers", Shape::kGenDelete},
    {"renderbuffer", "glGenRenderbuffers", "glDeleteRenderbuffers", Shape::kGenDelete},
    {"buffer", "glGenBuffers", "glDeleteBuffers", Shape::kGenDelete},
    {"vertex array", "glGenVertexArrays", "glDeleteVertexArrays", Shape::kGenDelete},
    {"query", "glGenQueries", "glDeleteQueries", Shape::kGenDelete},
    {"sampler", "glGenSamplers", "glDeleteSamplers", Shape::kGenDelete},
    {"transform feedback", "glGenTransformFeedbacks", "glDeleteTransformFeedbacks",
     Shape::kGenDelete},
    {"program pipeline", "glGenProgramPipelines", "glDeleteProgramPipelines", Shape::kGenDelete},
    {"shader", "glCreateShader", "glDeleteShader", Shape::kShader},
    {"program", "glCreateProgram", "glDeleteProgram", Shape::kProgram},
    {"sync object", "glFenceSync", "glDeleteSync", Shape::kSync},
    {"texture", "glCreateTextures", "glDeleteTextures", Shape::kCreateTarget},
    {"framebuffer", "glCreateFramebuffers", "glDeleteFramebuffers", Shape::kCreate},
    {"renderbuffer", "glCreateRenderbuffers", "glDeleteRenderbuffers", Shape::kCreate},
    {"buffer", "glCreateBuffers", "glDeleteBuffers", Shape::kCreate},
    {"vertex array", "glCreateVertexArrays", "glDeleteVertexArrays", Shape::kCreate},
    {"query", "glCreateQueries", "glDeleteQueries", Shape::kCreateTarget},
    {"sampler", "glCreateSamplers", "glDeleteSamplers", Shape::kCreate},
    {"transform feedback", "glCreateTransformFeedbacks", "glDeleteTransformFeedbacks",
     Shape::kCreate},
    {"program pipeline", "glCreateProgramPipelines", "glDeleteProgramPipelines", Shape::kCreate},
    {"program", "glCreateShaderProgramv", "glDeleteProgram", Shape::kShaderProgram},
};

// The ways a Linux plugin gets entry points, as the library loaded like a plugin takes them.
const char* const kWays[] = {
    "direct linking",
    "eglGetProcAddress",
    "glXGetProcAddress",
    "glXGetProcAddressARB",
    "dlsym on libGL.so.1",
    "dlsym on libOpenGL.so.0",
    "glXGetProcAddressARB from dlsym on libGL.so.1",
    "eglGetProcAddress from dlsym on libEGL.so.1",
    "dlsym with RTLD_NEXT",
};

size_t Alive(const std::string& kind) {
    for (const fv::LiveObjects& live : fv::PluginObjectsAlive()) {
        if (live.kind == kind) return live.count;
    }
    return 0;
}

// GL types spelled out: the test draws nothing and needs no GL header of its own.
using GenFn = void (*)(int, unsigned*);
using DeleteFn = void (*)(int, const unsigned*);

// Makes one object through `create`, inside a plugin call as the plugin would.
uint64_t Make(const KindCase& k, void* create) {
    fv::PluginCallScope scope;
    switch (k.shape) {
        case Shape::kGenDelete: {
            unsigned name = 0;
            reinterpret_cast<GenFn>(create)(1, &name);
            return name;
        }
        case Shape::kShader:
            return reinterpret_cast<unsigned (*)(unsigned)>(create)(0x8B31);  // vertex shader
        case Shape::kProgram:
            return reinterpret_cast<unsigned (*)()>(create)();
        case Shape::kSync:  // GL_SYNC_GPU_COMMANDS_COMPLETE
            return reinterpret_cast<uintptr_t>(
                reinterpret_cast<void* (*)(unsigned, unsigned)>(create)(0x9117, 0));
        case Shape::kCreate: {
            unsigned name = 0;
            reinterpret_cast<GenFn>(create)(1, &name);
            return name;
        }
        case Shape::kCreateTarget: {  // GL_TIME_ELAPSED for a query, else GL_TEXTURE_2D
            unsigned name = 0;
            const unsigned target = std::string(k.kind) == "query" ? 0x88BF : 0x0DE1;
            reinterpret_cast<void (*)(unsigned, int, unsigned*)>(create)(target, 1, &name);
            return name;
        }
        case Shape::kShaderProgram: {  // GL_FRAGMENT_SHADER
            const char* text = "#version 410 core\nout vec4 c;\nvoid main() { c = vec4(1.0); }\n";
            return reinterpret_cast<unsigned (*)(unsigned, int, const char* const*)>(create)(
                0x8B30, 1, &text);
        }
    }
    return 0;
}

void Delete(const KindCase& k, void* destroy, uint64_t name) {
    fv::PluginCallScope scope;
    if (k.shape == Shape::kGenDelete || k.shape == Shape::kCreate ||
        k.shape == Shape::kCreateTarget) {
        const auto n = static_cast<unsigned>(name);
        reinterpret_cast<DeleteFn>(destroy)(1, &n);
    } else if (k.shape == Shape::kSync) {
        reinterpret_cast<void (*)(void*)>(destroy)(reinterpret_cast<void*>(name));
    } else {
        reinterpret_cast<void (*)(unsigned)>(destroy)(static_cast<unsigned>(name));
    }
}

class GlWatch : public fxtest::GLTest {
  protected:
    void SetUp() override {
        fxtest::GLTest::SetUp();
        library_ = dlopen(FXT_LOOKUPS_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library_, nullptr) << dlerror();
        lookUp_ =
            reinterpret_cast<void* (*)(const char*, const char*)>(dlsym(library_, "FxtLookUp"));
        ASSERT_NE(lookUp_, nullptr);
    }
    void* library_ = nullptr;
    void* (*lookUp_)(const char*, const char*) = nullptr;
};

TEST_F(GlWatch, EveryKindIsCountedEveryWayAPluginGetsGL) {
    // Mesa's llvmpipe gives a 4.5 core context for the 4.1 asked for: GL 4.5's creation calls
    // are there to count.
    ASSERT_TRUE(fv::ProbesCreateCalls()) << "the test context offers no GL 4.5";
    for (const char* way : kWays) {
        for (const KindCase& k : kKinds) {
            SCOPED_TRACE(std::string(k.kind) + " through " + way);
            void* create = lookUp_(way, k.create);
            void* destroy = lookUp_(way, k.destroy);
            ASSERT_NE(create, nullptr);
            ASSERT_NE(destroy, nullptr);
            const uint64_t createdBefore = fv::PluginObjectsCreated();
            const size_t aliveBefore = Alive(k.kind);
            const uint64_t name = Make(k, create);
            ASSERT_NE(name, 0u);
            EXPECT_EQ(fv::PluginObjectsCreated(), createdBefore + 1);
            EXPECT_EQ(Alive(k.kind), aliveBefore + 1);
            Delete(k, destroy, name);
            EXPECT_EQ(Alive(k.kind), aliveBefore);
        }
    }
}

TEST_F(GlWatch, SelfCheckFindsEveryKindCountedAndLeavesNoCount) {
    std::vector<std::string> missing;
    std::vector<std::string> names;
    for (const fv::LookupPath& path : fv::LookupPaths(missing)) names.push_back(path.name);
    EXPECT_TRUE(missing.empty()) << missing.front();
    for (const char* way : kWays) {
        EXPECT_NE(std::find(names.begin(), names.end(), way), names.end()) << way;
    }
    const uint64_t created = fv::PluginObjectsCreated();
    const std::vector<std::string> problems = fv::WatchProblems();
    EXPECT_TRUE(problems.empty()) << problems.front();
    EXPECT_TRUE(fv::WatchWorks());
    EXPECT_EQ(fv::PluginObjectsCreated(), created);
    EXPECT_TRUE(fv::PluginObjectsAlive().empty());
}

// Ways the watch does not follow: each kind missed is named with what was not seen, and the
// probe objects leave no count behind.
TEST_F(GlWatch, SelfCheckNamesEachKindItCannotCount) {
    // The system's own entry points, as a loader fxhost does not know would hand them out.
    const auto system = [](const char* name) { return dlsym(RTLD_NEXT, name); };
    const auto watched = [this](const char* name) { return lookUp_("direct linking", name); };
    const auto isDelete = [](const char* name) {
        return std::string(name).rfind("glDelete", 0) == 0;
    };
    struct Case {
        const char* what;
        fv::LookupPath path;
        const char* expect;    // in the line of every kind missed
        const char* onlyKind;  // null: every kind is missed
    };
    const Case cases[] = {
        {"unknown loader",
         {"an unknown loader", system},
         " is not counted through an unknown loader",
         nullptr},
        {"deletions unseen",
         {"a half-watched loader",
          [&](const char* n) { return isDelete(n) ? system(n) : watched(n); }},
         " is not seen through a half-watched loader",
         nullptr},
        {"no samplers",
         {"a loader without samplers",
          [&](const char* n) { return std::string(n) == "glGenSamplers" ? nullptr : watched(n); }},
         "a loader without samplers gives no glGenSamplers",
         "sampler"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const uint64_t created = fv::PluginObjectsCreated();
        const std::vector<std::string> problems = fv::ProbeKinds({c.path});
        for (const KindCase& k : kKinds) {
            const bool missed = c.onlyKind == nullptr || std::string(c.onlyKind) == k.kind;
            const std::string head = std::string("cannot count ") + k.kind + ": ";
            const auto line = std::find_if(problems.begin(), problems.end(),
                                           [&](const auto& p) { return p.rfind(head, 0) == 0; });
            ASSERT_EQ(line != problems.end(), missed) << k.kind;
            if (missed) {
                EXPECT_NE(line->find(c.expect), std::string::npos) << *line;
            }
        }
        EXPECT_EQ(fv::PluginObjectsCreated(), created);
        EXPECT_TRUE(fv::PluginObjectsAlive().empty());
    }
}

// fxhost's dlsym answers watched names itself and hands every other call on untouched: the
// caller's own scope (RTLD_DEFAULT finds a library loaded with RTLD_LOCAL) and RTLD_NEXT still
// depend on who calls. A library asking for the next GL definition after its own gets the
// counting one; the executable's own RTLD_NEXT still skips its exports.
TEST_F(GlWatch, DlsymKeepsTheCallersScope) {
    auto ownDefault = reinterpret_cast<void* (*)(const char*)>(dlsym(library_, "FxtLookUpDefault"));
    auto ownNext = reinterpret_cast<void* (*)(const char*)>(dlsym(library_, "FxtLookUpNext"));
    ASSERT_NE(ownDefault, nullptr);
    ASSERT_NE(ownNext, nullptr);
    EXPECT_EQ(ownDefault("FxtLookUpDefault"), reinterpret_cast<void*>(ownDefault));
    EXPECT_EQ(dlsym(RTLD_DEFAULT, "FxtLookUpDefault"), nullptr);  // not in the global scope
    void* watchedGen = lookUp_("direct linking", "glGenTextures");
    EXPECT_EQ(ownNext("glGenTextures"), watchedGen);
    EXPECT_EQ(ownNext("FxtLookUpDefault"), nullptr);  // no GL name: the system's answer
    EXPECT_EQ(ownNext("glNoSuchEntryPoint"), nullptr);
    void* system = dlsym(RTLD_NEXT, "glGenTextures");
    ASSERT_NE(system, nullptr);
    EXPECT_NE(system, watchedGen);
}

}  // namespace
