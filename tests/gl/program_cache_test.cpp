// The program-variant cache on a real GL context: a form's switches reach the program it
// builds; forms start in the order a frame wants them, one at a time; a linked form is primed
// over the 1 x 1 target with the caller's bindings put back; a failed form is never tried again
// until Clean, which gives every program back and keeps the handles.
#include "framework/gpu/program_cache.h"

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "framework/gpu/render_target.h"
#include "gl_fixture.h"

namespace {

using fx::gpu::ProgramCache;
using fx::gpu::ProgramKey;
using fx::gpu::ProgramTexts;
using Stage = ProgramCache::Stage;

// One triangle over the target from gl_VertexID (no vertex buffer).
constexpr const char* kVertex =
    "#version 410 core\n"
    "void main() {\n"
    "    vec2 p = vec2(float((gl_VertexID & 1) * 4 - 1), float((gl_VertexID & 2) * 2 - 1));\n"
    "    gl_Position = vec4(p, 0.0, 1.0);\n"
    "}\n";
// Writes the switch VALUE (a float) to every channel; FX_BROKEN makes it fail to compile.
constexpr const char* kFragment =
    "#version 410 core\n"
    "out vec4 colour;\n"
    "#ifdef FX_BROKEN\n"
    "not glsl;\n"
    "#endif\n"
    "void main() { colour = vec4(VALUE); }\n";

ffglex::Defines Value(float value) {
    return ffglex::Defines().Set("VALUE", value);
}

bool gFailTargets = false;
bool FailingHook(int, int, GLenum) {
    return !gFailTargets;
}

class ProgramCacheGL : public sdktest::GLTest {
  protected:
    void SetUp() override {
        GLTest::SetUp();
        glGenVertexArrays(1, &vao_);
    }
    void TearDown() override {
        cache_.Clean();
        glDeleteVertexArrays(1, &vao_);
        fx::gpu::SetCreationHookForTesting(nullptr);
        gFailTargets = false;
        GLTest::TearDown();
    }

    // The texts of a handle's form, counted per handle.
    ProgramTexts Texts(int handle) {
        ++started_[handle];
        ProgramTexts texts;
        texts.vertex = kVertex;
        texts.fragment = ffglex::WithDefines(kFragment, cache_.Key(handle).defines);
        return texts;
    }
    // Advance until a form of `wanted` links (a background compile may take frames), at most
    // 20 s of frames; returns the handle, or -1 when none links.
    int AdvanceUntilLinked(const std::vector<int>& wanted) {
        for (int frame = 0; frame < 20000; ++frame) {
            const int linked = cache_.Advance(wanted, [this](int h) { return Texts(h); });
            if (linked >= 0) return linked;
            bool waiting = cache_.InFlight() >= 0;
            for (int h : wanted) {
                if (h >= 0 && size_t(h) < cache_.Size() && cache_.StageOf(h) == Stage::kNone)
                    waiting = true;
            }
            if (!waiting) return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return -1;
    }
    // What a ready form draws into a fresh 1 x 1 float target.
    float Draws(int handle) {
        ffglex::FFGLFBO target;
        EXPECT_TRUE(target.Create(1, 1, GL_RGBA32F));
        glBindFramebuffer(GL_FRAMEBUFFER, target.GetGLID());
        glViewport(0, 0, 1, 1);
        glUseProgram(cache_.Program(handle));
        glBindVertexArray(vao_);
        glDrawArrays(GL_TRIANGLES, 0, 3);
        glBindVertexArray(0);
        glUseProgram(0);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        return sdktest::ReadTarget(target)[0];
    }
    bool PrimeByDrawing(int handle) {
        return cache_.Prime(handle, [this] {
            ++primeDraws_;
            glBindVertexArray(vao_);
            glDrawArrays(GL_TRIANGLES, 0, 3);
            glBindVertexArray(0);
        });
    }

    ProgramCache cache_;
    GLuint vao_ = 0;
    std::map<int, int> started_;
    int primeDraws_ = 0;
};

TEST_F(ProgramCacheGL, AKeyNamesOneFormAndItsSwitchesReachItsProgram) {
    const int quarter = cache_.Add({"test", Value(0.25f)});
    const int half = cache_.Add({"test", Value(0.5f)});
    EXPECT_NE(quarter, half);
    EXPECT_EQ(cache_.Add({"test", Value(0.25f)}), quarter);
    EXPECT_EQ(cache_.Find({"test", Value(0.5f)}), half);
    EXPECT_EQ(cache_.Find({"other", Value(0.5f)}), -1);  // another program's form
    EXPECT_EQ(cache_.Size(), 2u);
    EXPECT_EQ(cache_.StageOf(quarter), Stage::kNone);
    EXPECT_EQ(cache_.Program(quarter), 0u);
    EXPECT_EQ(cache_.StageOf(99), Stage::kNone);

    for (const auto& [handle, value] : {std::pair{quarter, 0.25f}, std::pair{half, 0.5f}}) {
        SCOPED_TRACE(value);
        ASSERT_EQ(AdvanceUntilLinked({handle}), handle);
        EXPECT_EQ(cache_.StageOf(handle), Stage::kLinked);
        EXPECT_FALSE(cache_.Ready(handle));
        ASSERT_TRUE(PrimeByDrawing(handle));
        EXPECT_TRUE(cache_.Ready(handle));
        EXPECT_EQ(Draws(handle), value);
    }
    EXPECT_EQ(primeDraws_, 2);
    EXPECT_EQ(started_[quarter], 1);
    EXPECT_EQ(started_[half], 1);
}

TEST_F(ProgramCacheGL, FormsStartInTheOrderWantedOneAtATime) {
    const int a = cache_.Add({"test", Value(0.1f)});
    const int b = cache_.Add({"test", Value(0.2f)});
    const int c = cache_.Add({"test", Value(0.3f)});
    // -1 and handles the cache never gave are passed over.
    const std::vector<int> wanted = {-1, 57, c, a, b};
    ASSERT_EQ(AdvanceUntilLinked(wanted), c);
    EXPECT_EQ(started_.size(), 1u);  // nothing else started while c was in the works
    // A linked form waiting for its priming is handed out again, before anything new starts.
    EXPECT_EQ(cache_.Advance(wanted, [this](int h) { return Texts(h); }), c);
    EXPECT_EQ(started_.size(), 1u);
    ASSERT_TRUE(PrimeByDrawing(c));
    ASSERT_EQ(AdvanceUntilLinked(wanted), a);
    ASSERT_TRUE(PrimeByDrawing(a));
    ASSERT_EQ(AdvanceUntilLinked(wanted), b);
    ASSERT_TRUE(PrimeByDrawing(b));
    // Everything wanted is ready: no more work, nothing started again.
    EXPECT_EQ(AdvanceUntilLinked(wanted), -1);
    for (int h : {a, b, c}) EXPECT_EQ(started_[h], 1) << h;
    EXPECT_EQ(cache_.InFlight(), -1);
}

TEST_F(ProgramCacheGL, PrimingDrawsOverItsOwnTargetAndPutsTheCallersBindingsBack) {
    const int h = cache_.Add({"test", Value(1.0f)});
    ffglex::FFGLFBO own;
    ASSERT_TRUE(own.Create(8, 4, GL_RGBA8));
    glBindFramebuffer(GL_FRAMEBUFFER, own.GetGLID());
    glViewport(1, 2, 5, 2);
    glUseProgram(0);
    // Not linked yet: nothing drawn.
    EXPECT_FALSE(PrimeByDrawing(h));
    EXPECT_EQ(primeDraws_, 0);
    ASSERT_EQ(AdvanceUntilLinked({h}), h);

    GLint seenFramebuffer = -1, seenProgram = -1;
    GLint seenViewport[4] = {};
    ASSERT_TRUE(cache_.Prime(h, [&] {
        seenFramebuffer = sdktest::GetInt(GL_DRAW_FRAMEBUFFER_BINDING);
        seenProgram = sdktest::GetInt(GL_CURRENT_PROGRAM);
        glGetIntegerv(GL_VIEWPORT, seenViewport);
    }));
    EXPECT_NE(seenFramebuffer, 0);
    EXPECT_NE(seenFramebuffer, static_cast<GLint>(own.GetGLID()));
    EXPECT_EQ(seenProgram, static_cast<GLint>(cache_.Program(h)));
    EXPECT_EQ(std::vector<GLint>(seenViewport, seenViewport + 4), (std::vector<GLint>{0, 0, 1, 1}));
    EXPECT_EQ(sdktest::GetInt(GL_DRAW_FRAMEBUFFER_BINDING), static_cast<GLint>(own.GetGLID()));
    EXPECT_EQ(sdktest::GetInt(GL_CURRENT_PROGRAM), 0);
    GLint viewport[4] = {};
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(std::vector<GLint>(viewport, viewport + 4), (std::vector<GLint>{1, 2, 5, 2}));
    EXPECT_TRUE(cache_.Ready(h));
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

TEST_F(ProgramCacheGL, AFailedFormIsNotTriedAgainUntilClean) {
    const int broken = cache_.Add({"test", Value(0.5f).Flag("FX_BROKEN")});
    const int good = cache_.Add({"test", Value(0.75f)});
    const std::vector<int> wanted = {broken, good};
    // The broken form fails (its log goes to standard error); the next one is built after it.
    EXPECT_EQ(AdvanceUntilLinked(wanted), good);
    EXPECT_EQ(cache_.StageOf(broken), Stage::kFailed);
    EXPECT_EQ(cache_.Program(broken), 0u);
    ASSERT_TRUE(PrimeByDrawing(good));
    for (int frame = 0; frame < 5; ++frame) AdvanceUntilLinked(wanted);
    EXPECT_EQ(started_[broken], 1);

    // Clean: every program given back, failures forgotten, the handles kept.
    const GLuint program = cache_.Program(good);
    ASSERT_TRUE(glIsProgram(program));
    cache_.Clean();
    EXPECT_FALSE(glIsProgram(program));
    for (int h : {broken, good}) EXPECT_EQ(cache_.StageOf(h), Stage::kNone) << h;
    EXPECT_EQ(cache_.Find({"test", Value(0.75f)}), good);
    EXPECT_EQ(cache_.Size(), 2u);

    // Clean gave the prime target back too: a form whose prime target cannot be made fails.
    const int unprimed = cache_.Add({"test", Value(0.125f)});
    ASSERT_EQ(AdvanceUntilLinked({unprimed}), unprimed);
    fx::gpu::SetCreationHookForTesting(&FailingHook);
    gFailTargets = true;
    EXPECT_FALSE(PrimeByDrawing(unprimed));
    EXPECT_EQ(cache_.StageOf(unprimed), Stage::kFailed);
    EXPECT_EQ(cache_.Program(unprimed), 0u);
    EXPECT_EQ(primeDraws_, 1);
    gFailTargets = false;

    ASSERT_EQ(AdvanceUntilLinked({good}), good);
    ASSERT_TRUE(PrimeByDrawing(good));
    EXPECT_EQ(Draws(good), 0.75f);
    AdvanceUntilLinked({broken});
    EXPECT_EQ(started_[broken], 2);
}

}  // namespace
