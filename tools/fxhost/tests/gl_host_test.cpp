// Runs the GL host layer against a real context, checking state snapshots, contract defaults,
// error names, the default framebuffer and the textures and framebuffers handed to plugins. Most
// tests use a fixture that makes a context before the body runs. The state tests capture a
// GlStateSnapshot, change GL, capture again and read the textual diff. The pixel tests write known
// values and read them back through glReadPixels or the framebuffer's own readers. The macro has
// to come before the includes, because glcorearb.h declares the GL functions only when it is
// defined.
#define GL_GLEXT_PROTOTYPES 1
#include "gl_host.h"

#include <GL/glcorearb.h>
#include <gtest/gtest.h>

#include <functional>

#include "gl_context.h"
#include "plugin.h"

namespace fxhost {
namespace {

// googletest builds a fresh fixture for each test, so GL state left by one test does not reach the
// next through gl_.
class GlHost : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        // A fatal failure in SetUp makes googletest skip the test body, so no GL call runs without
        // a context.
        if (!gl_.Create(error)) GTEST_FAIL() << error;
    }
    GLContext gl_;
};

// rfind with position 0 can match only at the start, so this is a prefix test: a diff line may go
// on with other text after the item's name.
bool Mentions(const std::vector<std::string>& diff, const std::string& what) {
    for (const std::string& d : diff)
        if (d.rfind(what, 0) == 0) return true;
    return false;
}

// The state check of the ABI tests is only as good as the snapshot: every item a plugin could
// leave behind must show up in the diff.
TEST_F(GlHost, SnapshotSeesEveryContractItem) {
    GLuint tex = 0, buf = 0, vao = 0, fbo = 0, prog = glCreateProgram();
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
    glGenBuffers(1, &buf);
    glGenVertexArrays(1, &vao);
    glGenFramebuffers(1, &fbo);
    // A name from glGenFramebuffers becomes a framebuffer object only when first bound, so it is
    // bound here before the attachment.
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    // A program that links (an empty one does not) so that glUseProgram takes it.
    const char* vs = "#version 410 core\nvoid main(){gl_Position=vec4(0);}";
    GLuint shader = glCreateShader(GL_VERTEX_SHADER);
    glShaderSource(shader, 1, &vs, nullptr);
    glCompileShader(shader);
    glAttachShader(prog, shader);
    glLinkProgram(prog);

    // The lambdas capture the GL names by reference and run only in the loop below, while those
    // locals are still alive.
    struct Case {
        const char* item;
        std::function<void()> change;
    } cases[] = {
        {"program", [&] { glUseProgram(prog); }},
        {"active texture", [] { glActiveTexture(GL_TEXTURE5); }},
        {"texture unit 0", [&] { glBindTexture(GL_TEXTURE_2D, tex); }},
        {"texture unit 15",
         [&] {
             // glBindTexture acts on the active unit. Going back to unit 0 afterwards keeps the
             // active texture itself out of this case's change.
             glActiveTexture(GL_TEXTURE15);
             glBindTexture(GL_TEXTURE_2D, tex);
             glActiveTexture(GL_TEXTURE0);
         }},
        {"array buffer", [&] { glBindBuffer(GL_ARRAY_BUFFER, buf); }},
        {"uniform buffer", [&] { glBindBuffer(GL_UNIFORM_BUFFER, buf); }},
        {"pixel pack buffer", [&] { glBindBuffer(GL_PIXEL_PACK_BUFFER, buf); }},
        {"pixel unpack buffer", [&] { glBindBuffer(GL_PIXEL_UNPACK_BUFFER, buf); }},
        {"vertex array", [&] { glBindVertexArray(vao); }},
        {"element buffer",
         [&] {
             // The element buffer binding is stored in the bound vertex array, so the vertex array
             // must be bound first. The diff may then name both; the check needs only the one
             // asked for.
             glBindVertexArray(vao);
             glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buf);
         }},
        {"blend", [] { glEnable(GL_BLEND); }},
        {"blend src rgb", [] { glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA); }},
        {"blend equation rgb", [] { glBlendEquation(GL_MAX); }},
        {"depth test", [] { glEnable(GL_DEPTH_TEST); }},
        {"depth func", [] { glDepthFunc(GL_LEQUAL); }},
        {"cull face", [] { glEnable(GL_CULL_FACE); }},
        {"cull mode", [] { glCullFace(GL_FRONT); }},
        {"scissor test", [] { glEnable(GL_SCISSOR_TEST); }},
        {"colour mask 3", [] { glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_FALSE); }},
        {"polygon mode", [] { glPolygonMode(GL_FRONT_AND_BACK, GL_LINE); }},
        {"framebuffer sRGB", [] { glEnable(GL_FRAMEBUFFER_SRGB); }},
        {"draw framebuffer", [&] { glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo); }},
        {"read framebuffer", [&] { glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo); }},
        {"viewport[0]", [] { glViewport(3, 0, 16, 16); }},
    };
    for (const Case& c : cases) {
        // Back to a known state between cases.
        glUseProgram(0);
        glBindVertexArray(0);
        // GL_FRAMEBUFFER sets the draw and the read binding together, which undoes either of the
        // two framebuffer cases.
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        // The viewport case relies on this start value: x goes from 0 to 3 while the other three
        // numbers stay the same.
        glViewport(0, 0, 16, 16);
        // Taken anew for each case, so settings not reset below, such as the blend function or
        // depth function, are part of the baseline and do not count as changes.
        const GlStateSnapshot before = GlStateSnapshot::Capture();
        c.change();
        const std::vector<std::string> diff = before.Diff(GlStateSnapshot::Capture());
        EXPECT_TRUE(Mentions(diff, c.item)) << c.item;
        // Undo the broad switches so later cases start clean.
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, 0);
        for (GLenum target :
             {GL_ARRAY_BUFFER, GL_UNIFORM_BUFFER, GL_PIXEL_PACK_BUFFER, GL_PIXEL_UNPACK_BUFFER})
            glBindBuffer(target, 0);
        glDisable(GL_BLEND), glDisable(GL_DEPTH_TEST), glDisable(GL_CULL_FACE),
            glDisable(GL_SCISSOR_TEST), glDisable(GL_FRAMEBUFFER_SRGB);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    }
    // The opposite check: two captures with no change between them must give no diff, or the
    // checks above would prove little.
    EXPECT_TRUE(GlStateSnapshot::Capture().Diff(GlStateSnapshot::Capture()).empty());
    glUseProgram(0);
    glDeleteProgram(prog);
    glDeleteShader(shader);
    glDeleteTextures(1, &tex);
    glDeleteBuffers(1, &buf);
    glDeleteVertexArrays(1, &vao);
    glDeleteFramebuffers(1, &fbo);
}

// After a plugin broke the contract the validator puts the defaults back, with its own
// framebuffer and viewport: every item the snapshot reads must then equal the contract's.
TEST_F(GlHost, ContractStateAppliedOverOddState) {
    GLuint tex = 0, sampler = 0, fbo = 0;
    glGenTextures(1, &tex);
    glGenSamplers(1, &sampler);
    glGenFramebuffers(1, &fbo);
    // Unit 9 stays active from here on, so the contract has to restore the active unit as well as
    // the binding on it.
    glActiveTexture(GL_TEXTURE9);
    glBindTexture(GL_TEXTURE_2D, tex);
    glBindSampler(4, sampler);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_SCISSOR_TEST);
    glEnable(GL_FRAMEBUFFER_SRGB);
    glEnable(GL_CULL_FACE);
    glFrontFace(GL_CW);
    glColorMask(GL_FALSE, GL_TRUE, GL_TRUE, GL_FALSE);
    glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
    glClearColor(0.5f, 0.25f, 0.0f, 1.0f);
    // Four different numbers, so that a swapped pair would show in the comparison.
    const int viewport[4] = {2, 1, 12, 6};
    ApplyContractState(static_cast<int>(fbo), viewport);
    GlStateSnapshot want = ContractState(static_cast<int>(fbo), viewport);
    const GlStateSnapshot got = GlStateSnapshot::Capture();
    // The scissor box is copied from the captured state, which leaves it out of the comparison;
    // everything else in the diff still counts.
    for (int i = 0; i < 4; ++i) want.scissorBox[i] = got.scissorBox[i];
    // Comparing with an empty list, not just testing for emptiness, makes a failure print the
    // items that differ.
    EXPECT_EQ(want.Diff(got), std::vector<std::string>{});
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &fbo);
    glDeleteSamplers(1, &sampler);
    glDeleteTextures(1, &tex);
}

// A surfaceless context has no framebuffer 0; given a default framebuffer it has one of the
// size asked for, which takes a plugin's drawing and reads back as drawn. The context keeps it
// when made current again.
TEST(GlContextWindow, DefaultFramebufferOnlyWhenAttached) {
    GLContext gl;
    std::string error;
    ASSERT_TRUE(gl.Create(error)) << error;
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER),
              static_cast<GLenum>(GL_FRAMEBUFFER_UNDEFINED));
    ASSERT_TRUE(gl.AttachDefaultFramebuffer(16, 4, error)) << error;
    // Releasing and making current again shows that the attached framebuffer belongs to the
    // context and not to one spell of being current.
    GLContext::ReleaseCurrent();
    ASSERT_TRUE(gl.MakeCurrent());
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER),
              static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
    glViewport(0, 0, 16, 4);
    glClearColor(1.0f, 0.5f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    // The clear above has already used the orange; a new clear colour affects only later clears,
    // so the pixels must still read back orange.
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    // The image needs 16 * 4 * 4 = 256 bytes and the buffer has 272; the last 16 keep the filler 7
    // unless the read runs over.
    std::vector<unsigned char> px(17 * 4 * 4, 7);
    glReadPixels(0, 0, 16, 4, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    for (size_t i = 0; i < 16 * 4; ++i) {
        ASSERT_EQ(px[4 * i], 255) << i;
        // 0.5 * 255 is 127.5, which may be stored as 127 or 128, hence the tolerance of 1.
        ASSERT_NEAR(px[4 * i + 1], 128, 1) << i;
        ASSERT_EQ(px[4 * i + 2], 0) << i;
        ASSERT_EQ(px[4 * i + 3], 255) << i;
    }
    EXPECT_EQ(px[16 * 4 * 4], 7);  // nothing written past the 16 x 4 pixels
}

// The image sits in the lower-left corner of a larger allocation; the rest stays clear, and
// uploading leaves the host's bindings as they were.
// The validator's reports and the GL test harness name errors through this one function: the
// names are GL's own, and anything else is called unknown rather than mistaken for one.
TEST_F(GlHost, ErrorsAreNamedAsGLNamesThem) {
    glEnable(0xFFFF);
    // glGetError also clears the flag it returns, so the provoked error does not linger.
    EXPECT_STREQ(GlErrorName(glGetError()), "GL_INVALID_ENUM");
    // These codes are passed straight in, with no need to provoke them. GL_NO_ERROR names no error
    // and so gets the fallback text too.
    const std::pair<GLenum, const char*> cases[] = {
        {GL_INVALID_VALUE, "GL_INVALID_VALUE"},
        {GL_INVALID_OPERATION, "GL_INVALID_OPERATION"},
        {GL_STACK_OVERFLOW, "GL_STACK_OVERFLOW"},
        {GL_STACK_UNDERFLOW, "GL_STACK_UNDERFLOW"},
        {GL_OUT_OF_MEMORY, "GL_OUT_OF_MEMORY"},
        {GL_INVALID_FRAMEBUFFER_OPERATION, "GL_INVALID_FRAMEBUFFER_OPERATION"},
        {GL_NO_ERROR, "an unknown GL error"},
        {GL_CONTEXT_LOST, "an unknown GL error"},
    };
    for (const auto& [error, name] : cases) EXPECT_STREQ(GlErrorName(error), name) << error;
}

TEST_F(GlHost, InputImageInsideLargerTexture) {
    HostTexture tex;
    // A 3 x 2 image within an 8 x 4 allocation.
    tex.Allocate(3, 2, 8, 4);
    const ffgl::TextureStruct d = tex.Describe();
    EXPECT_EQ(d.width, 3u);
    EXPECT_EQ(d.hardwareHeight, 4u);
    Image img(3, 2);
    // The 24 bytes run from 10 to 33: all different, so a shifted or flipped upload shows, and
    // none is 0, the value expected outside the image.
    for (size_t i = 0; i < img.rgba.size(); ++i) img.rgba[i] = static_cast<uint8_t>(10 + i);
    const GlStateSnapshot before = GlStateSnapshot::Capture();
    tex.Upload(img);
    EXPECT_TRUE(before.Diff(GlStateSnapshot::Capture()).empty());

    GLuint fbo = 0;
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    // glReadPixels reads from a framebuffer, so the texture is attached to one to get at the whole
    // allocation.
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex.Name(), 0);
    std::vector<uint8_t> all(8 * 4 * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, 8, 4, GL_RGBA, GL_UNSIGNED_BYTE, all.data());
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &fbo);
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 8; ++x)
            for (uint32_t c = 0; c < 4; ++c) {
                // Row 0 of the image is compared with row 0 of the read, which GL counts from the
                // bottom.
                const uint8_t expected = (x < 3 && y < 2) ? img.At(x, y)[c] : 0;
                // Pixel (2, 1), the image's last, starts at byte (1 * 8 + 2) * 4 = 40.
                EXPECT_EQ(all[(y * 8 + x) * 4 + c], expected) << x << "," << y;
            }
    // Sizes that do not fit must throw: an image 4 wide for a texture set up for 3, then an image
    // 9 wide in an allocation of 8.
    EXPECT_THROW(tex.Upload(Image(4, 2)), HostError);
    EXPECT_THROW(tex.Allocate(9, 2, 8, 4), HostError);
}

TEST_F(GlHost, FramebufferClearsToViewportAndReadsBack) {
    for (bool asFloat : {false, true}) {
        HostFramebuffer out;
        out.Allocate(6, 4, asFloat);
        glBindFramebuffer(GL_FRAMEBUFFER, out.Name());
        glClearColor(1, 0.5f, 0.25f, 1);
        // Fills the buffer with colour first, so the zeros read later can only come from
        // BindAndClear.
        glClear(GL_COLOR_BUFFER_BIT);
        out.BindAndClear({2, 1, 3, 2});
        GLint vp[4];
        glGetIntegerv(GL_VIEWPORT, vp);
        EXPECT_EQ(vp[0], 2);
        EXPECT_EQ(vp[3], 2);
        GLint draw = 0, read = 0;
        glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw);
        glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
        EXPECT_EQ(static_cast<GLuint>(draw), out.Name());
        EXPECT_EQ(static_cast<GLuint>(read), out.Name());
        // Clear is not limited by the viewport: the whole buffer is transparent.
        const std::vector<float> f = out.ReadFloat();
        for (float v : f) ASSERT_EQ(v, 0.0f);
        glClearColor(0.5f, 0.25f, 1.0f, 0.75f);
        glClear(GL_COLOR_BUFFER_BIT);
        const std::vector<float> g = out.ReadFloat();
        // In 8 bits 0.25 becomes 64 / 255, about 0.251, within 0.003. Floats hold 0.25 and 0.75
        // exactly, so no tolerance is given there.
        EXPECT_NEAR(g[1], 0.25f, asFloat ? 0.0f : 0.003f);
        EXPECT_NEAR(g[3], 0.75f, asFloat ? 0.0f : 0.003f);
        // (5, 3) is the last pixel of the 6 x 4 buffer, so the clear and the read must both reach
        // the far corner.
        EXPECT_EQ(out.ReadRgba8().At(5, 3)[2], 255);
        // Unbound before out is destroyed at the end of the pass.
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }
}

}  // namespace
}  // namespace fxhost
