// The shared target pool on real GL contexts: sharing within a context, never across
// contexts, moving a reference on a size change, deletion with the last reference, and a
// failed creation that never enters the list.
#include <utility>

#include "framework/gpu/render_target.h"
#include "framework/gpu/target_pool.h"
#include "gl_context.h"
#include "gl_fixture.h"
#include "platform/platform.h"

namespace {

using fx::gpu::PoolAcquire;
using fx::gpu::PooledTarget;
using fx::gpu::PoolEntryCount;
using fx::gpu::PoolReferenceCount;
using fx::gpu::PoolRelease;

bool gFailCreation = false;
bool FailingHook(int, int, GLenum) {
    return !gFailCreation;
}

class PoolGL : public sdktest::GLTest {
  protected:
    void SetUp() override {
        GLTest::SetUp();
        handle_ = fx::platform::CurrentGLContext();
        ASSERT_EQ(PoolEntryCount(handle_), 0u) << "an earlier test left pool entries";
    }
    void TearDown() override {
        fx::gpu::SetCreationHookForTesting(nullptr);
        gFailCreation = false;
        GLTest::TearDown();
    }
    fxhost::GLContext& HostContext() { return sdktest::GLTest::context_; }
    const void* handle_ = nullptr;
};

TEST_F(PoolGL, TwoReferencesOfOneSizeShareOneEntryUntilTheLastGoes) {
    PooledTarget a, b;
    ASSERT_TRUE(PoolAcquire(a, 1440, 810));
    ASSERT_TRUE(PoolAcquire(b, 1440, 810));
    EXPECT_EQ(a.Target(), b.Target());
    EXPECT_EQ(PoolEntryCount(handle_), 1u);
    EXPECT_EQ(PoolReferenceCount(handle_, 1440, 810), 2);
    const ffglex::FFGLFBO& t = *a.Target();
    EXPECT_EQ(t.GetWidth(), 1440);
    EXPECT_EQ(t.GetHeight(), 810);
    EXPECT_EQ(t.GetInternalFormat(), GL_RGBA8);
    const GLuint texture = t.GetTextureID();
    const GLuint framebuffer = t.GetGLID();

    ASSERT_TRUE(PoolAcquire(a, 1440, 810));  // already held: no count change
    EXPECT_EQ(PoolReferenceCount(handle_, 1440, 810), 2);

    PoolRelease(a);
    EXPECT_TRUE(a.Empty());
    EXPECT_EQ(PoolReferenceCount(handle_, 1440, 810), 1);
    EXPECT_TRUE(glIsTexture(texture));
    PoolRelease(b);
    PoolRelease(b);  // already empty: nothing happens
    EXPECT_EQ(PoolEntryCount(handle_), 0u);
    EXPECT_FALSE(glIsTexture(texture));
    EXPECT_FALSE(glIsFramebuffer(framebuffer));
}

// A reference gives itself back: when it goes out of scope, and when another reference is
// moved into it (the moved-from one is left empty and counts no more).
TEST_F(PoolGL, AReferenceGivesItselfBackWhenDestroyedOrReplaced) {
    {
        PooledTarget scoped;
        ASSERT_TRUE(PoolAcquire(scoped, 64, 32));
        EXPECT_EQ(PoolReferenceCount(handle_, 64, 32), 1);
    }
    EXPECT_EQ(PoolEntryCount(handle_), 0u);

    PooledTarget kept, other;
    ASSERT_TRUE(PoolAcquire(kept, 64, 32));
    ASSERT_TRUE(PoolAcquire(other, 48, 16));
    kept = std::move(other);
    EXPECT_TRUE(other.Empty());
    EXPECT_EQ(PoolReferenceCount(handle_, 64, 32), 0);
    EXPECT_EQ(PoolReferenceCount(handle_, 48, 16), 1);
    PooledTarget moved(std::move(kept));
    EXPECT_TRUE(kept.Empty());
    EXPECT_EQ(PoolReferenceCount(handle_, 48, 16), 1);
    PoolRelease(moved);
    EXPECT_EQ(PoolEntryCount(handle_), 0u);
}

TEST_F(PoolGL, ASizeChangeMovesTheReference) {
    PooledTarget a, b;
    ASSERT_TRUE(PoolAcquire(a, 1440, 810));
    ASSERT_TRUE(PoolAcquire(b, 1440, 810));
    ASSERT_TRUE(PoolAcquire(a, 1920, 1080));
    EXPECT_EQ(PoolReferenceCount(handle_, 1440, 810), 1);
    EXPECT_EQ(PoolReferenceCount(handle_, 1920, 1080), 1);
    const GLuint small = b.Target()->GetTextureID();
    ASSERT_TRUE(PoolAcquire(b, 1920, 1080));  // the old entry loses its last reference
    EXPECT_FALSE(glIsTexture(small));
    EXPECT_EQ(PoolEntryCount(handle_), 1u);
    EXPECT_EQ(PoolReferenceCount(handle_, 1920, 1080), 2);
    EXPECT_EQ(a.Target(), b.Target());
    PoolRelease(a);
    PoolRelease(b);
    EXPECT_EQ(PoolEntryCount(handle_), 0u);
}

TEST_F(PoolGL, FailedCreationNeverEntersTheList) {
    PooledTarget held, failed;
    ASSERT_TRUE(PoolAcquire(held, 64, 32));
    fx::gpu::SetCreationHookForTesting(&FailingHook);
    gFailCreation = true;
    EXPECT_FALSE(PoolAcquire(failed, 96, 48));
    EXPECT_TRUE(failed.Empty());
    EXPECT_EQ(PoolEntryCount(handle_), 1u);
    EXPECT_EQ(PoolReferenceCount(handle_, 96, 48), 0);
    // A size that exists is still shared while creation fails.
    EXPECT_TRUE(PoolAcquire(failed, 64, 32));
    EXPECT_EQ(PoolReferenceCount(handle_, 64, 32), 2);
    // A reference whose new size cannot be made gives its old entry back and ends empty.
    EXPECT_FALSE(PoolAcquire(failed, 96, 48));
    EXPECT_TRUE(failed.Empty());
    EXPECT_EQ(PoolReferenceCount(handle_, 64, 32), 1);
    gFailCreation = false;
    EXPECT_TRUE(PoolAcquire(failed, 96, 48));
    EXPECT_EQ(PoolEntryCount(handle_), 2u);
    PoolRelease(held);
    PoolRelease(failed);
    EXPECT_EQ(PoolEntryCount(handle_), 0u);
}

TEST_F(PoolGL, DifferentContextsNeverShare) {
    PooledTarget inFirst, inSecond;
    ASSERT_TRUE(PoolAcquire(inFirst, 32, 16));
    fxhost::GLContext second;
    std::string error;
    ASSERT_TRUE(second.Create(error)) << error;  // now current
    const void* secondContext = fx::platform::CurrentGLContext();
    ASSERT_NE(secondContext, handle_);
    ASSERT_TRUE(PoolAcquire(inSecond, 32, 16));
    EXPECT_NE(inFirst.Target(), inSecond.Target());
    EXPECT_EQ(PoolEntryCount(handle_), 1u);
    EXPECT_EQ(PoolEntryCount(secondContext), 1u);
    EXPECT_EQ(PoolReferenceCount(handle_, 32, 16), 1);
    EXPECT_EQ(PoolReferenceCount(secondContext, 32, 16), 1);
    // Holding a reference made in the other context and asking again in this one moves it.
    PooledTarget moving;
    ASSERT_TRUE(PoolAcquire(moving, 32, 16));
    EXPECT_EQ(PoolReferenceCount(secondContext, 32, 16), 2);
    PoolRelease(moving);
    PoolRelease(inSecond);
    EXPECT_EQ(PoolEntryCount(secondContext), 0u);
    ASSERT_TRUE(handle_ != nullptr);
    ASSERT_TRUE(HostContext().MakeCurrent());
    PoolRelease(inFirst);
    EXPECT_EQ(PoolEntryCount(handle_), 0u);
}

}  // namespace
