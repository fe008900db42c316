// The SDK's GL utilities on a headless context: shared programs, render targets, the screen
// quad and the scoped bindings.
#include <array>
#include <cmath>
#include <optional>
#include <utility>

#include "gl_fixture.h"
#include "platform/platform.h"
#include "sdk/ffglex/fbo.h"
#include "sdk/ffglex/scoped_bindings.h"
#include "sdk/ffglex/screen_quad.h"
#include "sdk/ffglex/shader.h"
#include "sdk/ffglqs/plugin.h"

namespace {

using sdktest::GetInt;
using sdktest::GLTest;

// The vertex shader that most tests here compile with. It takes a maxUV uniform, which the screen
// quad test sets before it draws.
const std::string kVS(ffglqs::Effect::kVertexShader);
// One vec4 uniform is enough for the setter test to write and read back. Tests that need a
// separate program append a trailing GLSL comment to this text, which changes the text but not
// what the program does.
const std::string kFS =
    "#version 410 core\nout vec4 fragColor;\nuniform vec4 colour;\n"
    "void main() { fragColor = colour; }\n";

using SdkSharedPrograms = GLTest;

// Three shader objects use two distinct texts, so the context gains two programs and the common
// one counts two references. The test then visits a second context, returns to the first and
// releases the holders one by one, checking after each step whether the GL program still exists.
TEST_F(SdkSharedPrograms, SameTextSharesPerContextAndLastReleaseDeletes) {
    void* contextA = fx::platform::CurrentGLContext();
    ASSERT_NE(contextA, nullptr);
    // Counts are compared with this starting value, so the test does not depend on the context's
    // list being empty when it begins.
    const size_t baseline = ffglex::SharedProgramCount(contextA);

    ffglex::FFGLShader first, second, other;
    ASSERT_TRUE(first.Compile(kVS, kFS));
    ASSERT_TRUE(second.Compile(kVS, kFS));
    // Only a GLSL comment differs, so the separate program shows that sharing goes by the text
    // itself and not by what the text compiles to.
    ASSERT_TRUE(other.Compile(kVS, kFS + "// a different text\n"));
    EXPECT_EQ(first.GetGLID(), second.GetGLID());
    EXPECT_NE(first.GetGLID(), other.GetGLID());
    EXPECT_EQ(ffglex::SharedProgramReferences(contextA, first.GetGLID()), 2);
    EXPECT_EQ(ffglex::SharedProgramCount(contextA), baseline + 2);

    // Another context never shares, even for the same text.
    fxhost::GLContext contextB;
    std::string error;
    // Creating the context also makes it current, so the compile below lands in context B. Program
    // names from two contexts may be equal by chance, so the checks use each context's own counts
    // instead of comparing names.
    ASSERT_TRUE(contextB.Create(error)) << error;
    {
        ffglex::FFGLShader inB;
        ASSERT_TRUE(inB.Compile(kVS, kFS));
        EXPECT_EQ(ffglex::SharedProgramCount(contextB.Handle()), 1u);
        EXPECT_EQ(ffglex::SharedProgramReferences(contextB.Handle(), inB.GetGLID()), 1);
        // Released while B is still current, because GL deletes a program name in the current
        // context.
        inB.FreeGLResources();
        EXPECT_EQ(ffglex::SharedProgramCount(contextB.Handle()), 0u);
    }
    // The glIsProgram checks and the releases below concern names of context A, so A has to be
    // current again first.
    ASSERT_TRUE(context_.MakeCurrent());
    EXPECT_EQ(ffglex::SharedProgramReferences(contextA, first.GetGLID()), 2);

    // The name is copied because the checks below still need it after both holders have let go of
    // it.
    const GLuint shared = first.GetGLID();
    first.FreeGLResources();
    first.FreeGLResources();  // idempotent: must not drop the other holder's reference
    EXPECT_EQ(ffglex::SharedProgramReferences(contextA, shared), 1);
    EXPECT_TRUE(glIsProgram(shared));
    // This drops the last reference. GL only marks a program for deletion while it is current, so
    // the glIsProgram check below relies on this test never having bound it.
    second.FreeGLResources();
    EXPECT_FALSE(glIsProgram(shared));
    other.FreeGLResources();
    EXPECT_EQ(ffglex::SharedProgramCount(contextA), baseline);
}

// Each case breaks one stage with an undeclared name and keeps the other stage valid, so the
// prefix in the log can only come from the broken one.
TEST_F(SdkSharedPrograms, CompileFailureLogsTheStageAndTheGLLog) {
    struct Case {
        std::string vs, fs;
        const char* prefix;
    };
    const Case cases[] = {
        {kVS, "#version 410 core\nout vec4 fragColor;\nvoid main() { fragColor = nope; }\n",
         "Fragment Shader error: "},
        {"#version 410 core\nvoid main() { gl_Position = nope; }\n", kFS, "Vertex Shader error: "},
    };
    for (const Case& c : cases) {
        ffglex::FFGLShader shader;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(shader.Compile(c.vs, c.fs));
        const std::string log = testing::internal::GetCapturedStderr();
        // Searching backwards from position 0 can match only at the start, so this requires the
        // log to begin with the prefix, with nothing printed before it.
        EXPECT_EQ(log.rfind(c.prefix, 0), 0u) << log;
        EXPECT_NE(log.find("nope"), std::string::npos) << "the GL log names the fault: " << log;
        EXPECT_FALSE(shader.IsReady());
    }
    // A failed compile must leave no entry behind. The check is against zero, so it also needs a
    // context in which nothing else holds a shared program.
    EXPECT_EQ(ffglex::SharedProgramCount(fx::platform::CurrentGLContext()), 0u);
}

// A program assembled from pieces, each behind its "#line" marker (piece_lines.h): the report
// names the program, then the file of the broken piece and the line inside it.
TEST_F(SdkSharedPrograms, CompileFailureNamesTheProgramAndThePieceFileAndLine) {
    const std::string fs =
        "#version 410 core\nout vec4 fragColor;\n"
        "#line 100001 1\nfloat helper() { return 1.0; }\n"
        "#line 200001 2\n// first line of the broken piece\n\n"
        "void main() { fragColor = vec4(nope); }\n";
    // The position in this array is the piece's index, so index 2 gives effects/b.glsl. The text
    // before the first marker belongs to index 0.
    constexpr std::string_view files[] = {"head", "shaders/a.glsl", "effects/b.glsl"};
    ffglex::FFGLShader shader("probe program");
    shader.SetFragmentFiles(files);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(shader.Compile(kVS, fs));
    const std::string log = testing::internal::GetCapturedStderr();
    // The match stops at the opening bracket, so whatever the GL log writes after the line number
    // is left open.
    EXPECT_EQ(log.rfind("Fragment Shader error: probe program:\neffects/b.glsl:3(", 0), 0u) << log;
    EXPECT_NE(log.find("nope"), std::string::npos) << log;
    EXPECT_EQ(log.find("shaders/a.glsl"), std::string::npos) << log;
    // The name and the files stay with the object for the next compile.
    EXPECT_EQ(shader.Name(), "probe program");
}

// Writes a uniform through the setter, then reads it back from the GL program itself, so the check
// does not depend on anything the shader object remembers.
TEST_F(SdkSharedPrograms, UniformSettersReachTheProgram) {
    ffglex::FFGLShader shader;
    ASSERT_TRUE(shader.Compile(kVS, kFS));
    // glUniform calls write to whichever program is current, so the program stays bound while the
    // setters run.
    ffglex::ScopedShaderBinding bind(shader.GetGLID());
    EXPECT_EQ(shader.FindUniform("missing"), -1);
    shader.Set("colour", 0.25f, 0.5f, 0.75f, 1.0f);
    shader.Set("missing", 1.0f);  // ignored, no GL error
    std::string name = "colour";  // a different pointer to the same text hits the cache
    const GLint location = shader.FindUniform(name.c_str());
    ASSERT_GE(location, 0);
    // glGetUniformfv writes as many floats as the uniform has components, so reading a vec4 needs
    // room for four.
    GLfloat v[4] = {};
    glGetUniformfv(shader.GetGLID(), location, v);
    EXPECT_EQ(v[0], 0.25f);
    EXPECT_EQ(v[3], 1.0f);
}

using SdkRenderTarget = GLTest;

// Targets and quads own their GL objects: the destructor and moving another object in delete
// them; a borrowed target never deletes what it wraps.
TEST_F(SdkRenderTarget, OwnedObjectsAreDeletedBorrowedOnesNever) {
    // The names are kept outside the scope so that GL can be asked about them once the object that
    // owned them is gone.
    GLuint texture = 0, framebuffer = 0;
    {
        ffglex::FFGLFBO scoped;
        ASSERT_TRUE(scoped.Create(4, 4, GL_RGBA8));
        texture = scoped.GetTextureID();
        framebuffer = scoped.GetGLID();
    }
    EXPECT_FALSE(glIsTexture(texture));
    EXPECT_FALSE(glIsFramebuffer(framebuffer));

    // The two targets differ in size and format, so a width of 2 after the move shows that the
    // description travelled along with the GL names.
    ffglex::FFGLFBO live, incoming;
    ASSERT_TRUE(live.Create(4, 4, GL_RGBA8));
    ASSERT_TRUE(incoming.Create(2, 2, GL_RGBA16F));
    const GLuint replacedTexture = live.GetTextureID();
    const GLuint incomingTexture = incoming.GetTextureID();
    live = std::move(incoming);
    EXPECT_FALSE(glIsTexture(replacedTexture));
    EXPECT_FALSE(incoming.Exists());
    EXPECT_EQ(live.GetTextureID(), incomingTexture);
    EXPECT_EQ(live.GetWidth(), 2);

    {
        // The view wraps names that `live` still owns. It ends its hold in two ways, by an
        // explicit Release and by its destructor, and neither may delete them.
        ffglex::FFGLFBO view =
            ffglex::FFGLFBO::Borrow(live.GetGLID(), live.GetTextureID(), 2, 2, GL_RGBA16F);
        EXPECT_TRUE(view.IsBorrowed());
        EXPECT_EQ(view.GetTextureID(), incomingTexture);
        view.Release();
        EXPECT_FALSE(view.Exists());
        // After the Release the view is empty. Borrowing again gives the destructor at the end of
        // the scope something it must leave alone.
        view = ffglex::FFGLFBO::Borrow(live.GetGLID(), live.GetTextureID(), 2, 2, GL_RGBA16F);
    }
    EXPECT_TRUE(glIsTexture(incomingTexture));
    EXPECT_TRUE(glIsFramebuffer(live.GetGLID()));
    // Only the owner's release deletes the texture, which the earlier checks showed alive after
    // both views had ended.
    live.Release();
    EXPECT_FALSE(glIsTexture(incomingTexture));

    GLuint firstArray = 0, firstBuffer = 0, secondArray = 0, secondBuffer = 0;
    {
        ffglex::FFGLScreenQuad quad, other;
        ASSERT_TRUE(quad.Initialise());
        ASSERT_TRUE(other.Initialise());
        firstArray = quad.VertexArray();
        firstBuffer = quad.VertexBuffer();
        secondArray = other.VertexArray();
        secondBuffer = other.VertexBuffer();
        // After the move `other` must hold nothing. Otherwise the second quad's objects would have
        // two owners when the scope ends.
        quad = std::move(other);  // the first quad's objects go
        EXPECT_FALSE(other.IsReady());
        EXPECT_FALSE(glIsVertexArray(firstArray));
        EXPECT_FALSE(glIsBuffer(firstBuffer));
        // GL reports a generated vertex array name as existing only once it has been bound, so
        // this also relies on Initialise having bound it.
        EXPECT_TRUE(glIsVertexArray(secondArray));
        EXPECT_EQ(quad.VertexArray(), secondArray);
    }
    EXPECT_FALSE(glIsVertexArray(secondArray));
    EXPECT_FALSE(glIsBuffer(secondBuffer));
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// Sets up bindings that are not GL's defaults, then creates one target per format and checks that
// creation left them all as they were. Each round has to put the bystander texture back itself,
// because the next round checks for it again.
TEST_F(SdkRenderTarget, CreatesFilterableTargetsAndRestoresBindings) {
    struct Case {
        GLenum format;
        float value;  // what a clear stores and reads back
        float tolerance;
    };
    // A half stored in 8 bits becomes 127/255 or 128/255, about 0.002 off and so within 1/255. 2.5
    // and -3.125 are exact in their float formats, and being outside 0 to 1 they would show any
    // clamping.
    const Case cases[] = {
        {GL_RGBA8, 0.5f, 1.0f / 255.0f}, {GL_RGBA16F, 2.5f, 0.0f}, {GL_RGBA32F, -3.125f, 0.0f}};
    ffglex::FFGLFBO host;
    ASSERT_TRUE(host.Create(2, 2, GL_RGBA8));
    // Only the draw binding is set and the read binding stays 0, so a creation that put one name
    // back on both would be caught by the read check below.
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, host.GetGLID());
    // With a unit other than 0 active, a creation that switched units without switching back would
    // show.
    glActiveTexture(GL_TEXTURE2);
    GLuint bystander = sdktest::MakeFloatTexture(1, 1, {0, 0, 0, 0});
    glBindTexture(GL_TEXTURE_2D, bystander);

    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        ffglex::FFGLFBO target;
        ASSERT_TRUE(target.Create(3, 2, c.format));
        // The refused second Create must also leave the bindings alone, since the checks below run
        // after it.
        EXPECT_FALSE(target.Create(3, 2, c.format)) << "creating over an existing target";
        EXPECT_EQ(GetInt(GL_DRAW_FRAMEBUFFER_BINDING), static_cast<GLint>(host.GetGLID()));
        EXPECT_EQ(GetInt(GL_READ_FRAMEBUFFER_BINDING), 0);
        EXPECT_EQ(GetInt(GL_TEXTURE_BINDING_2D), static_cast<GLint>(bystander));
        EXPECT_EQ(GetInt(GL_ACTIVE_TEXTURE), static_cast<GLint>(GL_TEXTURE2));

        glBindTexture(GL_TEXTURE_2D, target.GetTextureID());
        GLint internal = 0, minFilter = 0, magFilter = 0, wrapS = 0, wrapT = 0;
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &internal);
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &minFilter);
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &magFilter);
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &wrapS);
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, &wrapT);
        // Puts the bystander back on unit 2, where the next round's binding check expects it.
        glBindTexture(GL_TEXTURE_2D, bystander);
        EXPECT_EQ(internal, static_cast<GLint>(c.format));
        // None of these are GL's defaults except the magnification filter. By default a texture
        // repeats and its minification filter wants mipmaps, without which a single-level texture
        // is incomplete.
        EXPECT_EQ(minFilter, static_cast<GLint>(GL_LINEAR));
        EXPECT_EQ(magFilter, static_cast<GLint>(GL_LINEAR));
        EXPECT_EQ(wrapS, static_cast<GLint>(GL_CLAMP_TO_EDGE));
        EXPECT_EQ(wrapT, static_cast<GLint>(GL_CLAMP_TO_EDGE));

        const ffgl::TextureStruct info = target.GetTextureInfo();
        EXPECT_EQ(info.width, 3u);
        EXPECT_EQ(info.hardwareHeight, 2u);
        EXPECT_EQ(info.handle, target.GetTextureID());

        {
            // Both scopes end before the next round, so the host framebuffer is bound for drawing
            // again when the next target is created.
            ffglex::ScopedFBOBinding bind(target.GetGLID());
            ffglex::ScopedViewport viewport(0, 0, 3, 2);
            glClearColor(c.value, 0.0f, 0.0f, 1.0f);
            glClear(GL_COLOR_BUFFER_BIT);
            glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
        }
        const std::vector<float> texels = sdktest::ReadTarget(target);
        // An 8-bit normalised format holds only 0 to 1, so the expected value is clamped for it.
        // The float formats must return the value unchanged.
        const float expected =
            c.format == GL_RGBA8 ? std::fmin(std::fmax(c.value, 0.f), 1.f) : c.value;
        EXPECT_NEAR(texels[0], expected, c.tolerance);
        // Four floats per texel, so index 20 is the red channel of texel 5, the last one of the 3
        // x 2 target. Together with texel 0 it shows the clear reached both ends.
        EXPECT_NEAR(texels[4 * 5], expected, c.tolerance);

        target.Release();
        EXPECT_FALSE(target.Exists());
        EXPECT_EQ(target.GetWidth(), 0);
        EXPECT_EQ(target.GetTextureID(), 0u);
        target.Release();  // releasing what does not exist does nothing
    }
    EXPECT_FALSE(ffglex::FFGLFBO().Create(0, 4, GL_RGBA8));
    // A size GL cannot allocate fails before any GL call, so no error is left for the host.
    const GLint most = GetInt(GL_MAX_TEXTURE_SIZE);
    // One case exceeds the limit in width alone and one in height alone. In the third both sides
    // are the largest 32-bit int, so a product of the two would overflow 32 bits.
    const GLint tooLarge[][2] = {{most + 1, 4}, {4, most + 1}, {0x7FFFFFFF, 0x7FFFFFFF}};
    for (const auto& size : tooLarge) {
        ffglex::FFGLFBO target;
        EXPECT_FALSE(target.Create(size[0], size[1], GL_RGBA16F)) << size[0] << " x " << size[1];
        EXPECT_FALSE(target.Exists());
        // glGetError also resets the flag it returns, so an error in one round is not counted
        // again in the next.
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << size[0] << " x " << size[1];
    }
    // Unit 2 is still active here, so this clears the bystander's binding before unit 0 becomes
    // active again.
    glBindTexture(GL_TEXTURE_2D, 0);
    glDeleteTextures(1, &bystander);
    glActiveTexture(GL_TEXTURE0);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    host.Release();
}

using SdkScopedBindings = GLTest;

// Captures the host's state, changes it through nested scopes and compares snapshots once they
// have ended. A draw-only framebuffer scope and a program deleted inside a scope follow as
// separate cases.
TEST_F(SdkScopedBindings, EveryBindingIsRestoredOnScopeExit) {
    ffglex::FFGLFBO draw, read;
    ASSERT_TRUE(draw.Create(1, 1, GL_RGBA8));
    ASSERT_TRUE(read.Create(1, 1, GL_RGBA8));
    ffglex::FFGLShader program;
    ASSERT_TRUE(program.Compile(kVS, kFS));
    GLuint texA = sdktest::MakeFloatTexture(1, 1, {0, 0, 0, 0});
    GLuint texB = sdktest::MakeFloatTexture(1, 1, {0, 0, 0, 0});

    // Unusual host state: different draw and read framebuffers, unit 3 active with a texture,
    // an odd viewport.
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, draw.GetGLID());
    glBindFramebuffer(GL_READ_FRAMEBUFFER, read.GetGLID());
    glActiveTexture(GL_TEXTURE3);
    glBindTexture(GL_TEXTURE_2D, texA);
    glViewport(1, 2, 3, 4);
    const fxhost::GlStateSnapshot before = fxhost::GlStateSnapshot::Capture();
    {
        ffglex::ScopedFBOBinding fbo(0);
        ffglex::ScopedShaderBinding shader(program.GetGLID());
        // The unit scope has to come before the texture scope, because a texture binds on the
        // active unit. Scopes end in reverse order, so unit 7 gets its old texture back first and
        // only then is unit 3 active again.
        ffglex::ScopedActiveTextureUnit unit(7);
        ffglex::Scoped2DTextureBinding texture(texB);
        ffglex::ScopedViewport viewport(0, 0, 1, 1);
        EXPECT_EQ(GetInt(GL_DRAW_FRAMEBUFFER_BINDING), 0);
        EXPECT_EQ(GetInt(GL_READ_FRAMEBUFFER_BINDING), 0);
        EXPECT_EQ(GetInt(GL_CURRENT_PROGRAM), static_cast<GLint>(program.GetGLID()));
        EXPECT_EQ(GetInt(GL_ACTIVE_TEXTURE), static_cast<GLint>(GL_TEXTURE7));
        EXPECT_EQ(GetInt(GL_TEXTURE_BINDING_2D), static_cast<GLint>(texB));
    }
    sdktest::ExpectSameState(before, fxhost::GlStateSnapshot::Capture(), "after the scopes");
    {
        // Draw-only must leave the read framebuffer alone, which shows here because the host had a
        // different one bound there.
        ffglex::ScopedFBOBinding drawOnly(0, ffglex::ScopedFBOBinding::Bind::DrawOnly);
        EXPECT_EQ(GetInt(GL_READ_FRAMEBUFFER_BINDING), static_cast<GLint>(read.GetGLID()));
    }
    sdktest::ExpectSameState(before, fxhost::GlStateSnapshot::Capture(), "after a draw-only scope");

    // A program deleted while bound by a scope is not re-bound by the outer scope's restore.
    {
        ffglex::FFGLShader temporary;
        // The text must differ from that of `program`. With the same text the two would share one
        // GL program, and freeing this object would only drop a reference instead of deleting it.
        ASSERT_TRUE(temporary.Compile(kVS, kFS + "// temporary\n"));
        glUseProgram(temporary.GetGLID());
        {
            // Binding 0 makes the temporary program no longer current, so freeing it deletes it at
            // once. The scope still remembers its name and must not bind it on exit, which leaves
            // 0 current.
            ffglex::ScopedShaderBinding scope(0);
            temporary.FreeGLResources();
        }
        EXPECT_EQ(GetInt(GL_CURRENT_PROGRAM), 0);
    }

    glActiveTexture(GL_TEXTURE3);
    glBindTexture(GL_TEXTURE_2D, 0);
    glActiveTexture(GL_TEXTURE0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    GLuint textures[2] = {texA, texB};
    glDeleteTextures(2, textures);
    draw.Release();
    read.Release();
}

// The scissor guard limits drawing to exactly its box, whatever box and test the host had (a
// host's scissor never cuts our draws), and hands back the test's state and the host's box; the
// capability guard hands back the capability. The same outside a host-state guard and inside
// one, where both read what they hand back from the guard's tracking.
TEST_F(SdkScopedBindings, ScissorAndCapabilityGuardsRestoreTheHostsState) {
    // Reads the box from GL itself, so the checks see what the context holds and not what a guard
    // has tracked.
    auto box = [] {
        std::array<GLint, 4> b{};
        glGetIntegerv(GL_SCISSOR_BOX, b.data());
        return b;
    };
    struct Case {
        bool hostScissor;
        std::array<GLint, 4> hostBox, asked;
        bool guarded;
    };
    // The box {15, 5, 100, 30} spans x 15 to 115 and y 5 to 35, and the asked one x 10 to 40 and y
    // 20 to 60. Intersecting them would give {15, 20, 25, 15}, but the guard must set exactly the
    // asked box, also where the two are disjoint.
    for (const Case& c : {
             Case{false, {1, 2, 3, 4}, {10, 20, 30, 40}, false},
             Case{true, {15, 5, 100, 30}, {10, 20, 30, 40}, false},
             Case{true, {50, 70, 10, 10}, {10, 20, 30, 40}, false},  // disjoint
             Case{false, {1, 2, 3, 4}, {10, 20, 30, 40}, true},
             Case{true, {15, 5, 100, 30}, {10, 20, 30, 40}, true},
         }) {
        SCOPED_TRACE(testing::PrintToString(c.hostBox) + (c.guarded ? " guarded" : ""));
        glScissor(c.hostBox[0], c.hostBox[1], c.hostBox[2], c.hostBox[3]);
        // The test is only switched on here. The glDisable at the end of each round provides the
        // off state for the cases that need it.
        if (c.hostScissor) glEnable(GL_SCISSOR_TEST);
        const fxhost::GlStateSnapshot before = fxhost::GlStateSnapshot::Capture();
        {
            // The optional lets one body serve both kinds of case. The guard is made before the
            // scoped guards and ends after them, so they run wholly inside it.
            std::optional<ffglex::HostStateGuard> guard;
            if (c.guarded) guard.emplace();
            {
                ffglex::ScopedScissor scissor(c.asked[0], c.asked[1], c.asked[2], c.asked[3]);
                ffglex::ScopedCapability points(GL_PROGRAM_POINT_SIZE, true);
                EXPECT_TRUE(glIsEnabled(GL_SCISSOR_TEST));
                EXPECT_EQ(box(), c.asked);
                EXPECT_TRUE(glIsEnabled(GL_PROGRAM_POINT_SIZE));
            }
            // Inside a guard the scoped guards hand back the guard's tracked values.
            EXPECT_EQ(glIsEnabled(GL_SCISSOR_TEST) == GL_TRUE, c.hostScissor);
            EXPECT_EQ(box(), c.hostBox);
        }
        EXPECT_EQ(glIsEnabled(GL_SCISSOR_TEST) == GL_TRUE, c.hostScissor);
        EXPECT_EQ(box(), c.hostBox);
        EXPECT_FALSE(glIsEnabled(GL_PROGRAM_POINT_SIZE));
        sdktest::ExpectSameState(before, fxhost::GlStateSnapshot::Capture(), "after the guards");
        glDisable(GL_SCISSOR_TEST);
    }
    // A capability the host had on stays on.
    glEnable(GL_PROGRAM_POINT_SIZE);
    { ffglex::ScopedCapability off(GL_PROGRAM_POINT_SIZE, false); }
    EXPECT_TRUE(glIsEnabled(GL_PROGRAM_POINT_SIZE));
    glDisable(GL_PROGRAM_POINT_SIZE);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// The texture-unit guard: binds on the units asked for, refuses units beyond the context's
// limit or its capacity without a GL error, and puts every touched unit and the active unit back.
TEST_F(SdkScopedBindings, TextureUnitGuardIsBoundedAndRestoresEveryTouchedUnit) {
    ffglex::FFGLShader program;
    // Both samplers contribute to the output, so the linker keeps them and each has a location to
    // ask for.
    ASSERT_TRUE(program.Compile(kVS,
                                "#version 410 core\nout vec4 fragColor;\n"
                                "uniform sampler2D a;\nuniform sampler2D b;\n"
                                "void main() { fragColor = texture(a, vec2(0.5)) + "
                                "texture(b, vec2(0.5)); }\n"));
    const GLint locA = program.FindUniform("a");
    const GLint locB = program.FindUniform("b");
    ASSERT_NE(locA, -1);
    ASSERT_NE(locB, -1);
    GLuint host[3] = {sdktest::MakeFloatTexture(1, 1, {0, 0, 0, 0}),
                      sdktest::MakeFloatTexture(1, 1, {0, 0, 0, 0}),
                      sdktest::MakeFloatTexture(1, 1, {0, 0, 0, 0})};
    const GLuint ours = sdktest::MakeFloatTexture(1, 1, {1, 1, 1, 1});
    const GLint limit = GetInt(GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS);
    ASSERT_GE(limit, ffglex::ScopedTextureUnits::kCapacity + 1);

    // Host textures on units 0, 2 and 5; unit 4 active.
    const int hostUnits[3] = {0, 2, 5};
    // The guard will take over units 2 and 5, whose textures must come back. Unit 0 is never bound
    // through it and must keep its texture throughout.
    for (int k = 0; k < 3; ++k) {
        glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(hostUnits[k]));
        glBindTexture(GL_TEXTURE_2D, host[k]);
    }
    // Unit 4 is not bound through the guard at all, so finding it active afterwards means it was
    // restored on purpose.
    glActiveTexture(GL_TEXTURE4);
    ASSERT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    {
        ffglex::ScopedShaderBinding bound(program.GetGLID());
        ffglex::ScopedTextureUnits units;
        EXPECT_EQ(units.Limit(), limit);
        // Passing a location also points that sampler uniform at the unit, which is why the
        // program is bound first. Without a location, as in the third call, the uniform keeps its
        // value.
        EXPECT_TRUE(units.Bind(2, ours, locA));
        EXPECT_TRUE(units.Bind(5, ours, locB));
        EXPECT_TRUE(units.Bind(2, ours));  // the same unit again: recorded once
        EXPECT_EQ(GetInt(GL_ACTIVE_TEXTURE), static_cast<GLint>(GL_TEXTURE2));
        EXPECT_EQ(GetInt(GL_TEXTURE_BINDING_2D), static_cast<GLint>(ours));
        GLint samplerA = -1, samplerB = -1;
        glGetUniformiv(program.GetGLID(), locA, &samplerA);
        glGetUniformiv(program.GetGLID(), locB, &samplerB);
        EXPECT_EQ(samplerA, 2);
        EXPECT_EQ(samplerB, 5);

        // Refused: negative, at the limit, far beyond; nothing bound, no error raised.
        for (int bad : {-1, limit, limit + 1000}) {
            // Units run from 0 to limit - 1, so the limit itself is the first one out of range.
            EXPECT_FALSE(units.Bind(bad, ours)) << bad;
            EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << bad;
        }
        // Capacity: 2 and 5 are taken; 14 more distinct units fit, the next one does not.
        int bound16 = 2;
        // Starts at the two units already recorded and stops at 16, so it binds units 6 to 19. Had
        // the repeated bind of unit 2 taken a second slot, the last of these would be refused.
        for (int unit = 6; bound16 < ffglex::ScopedTextureUnits::kCapacity; ++unit, ++bound16)
            ASSERT_TRUE(units.Bind(unit, ours)) << unit;
        const GLint activeBefore = GetInt(GL_ACTIVE_TEXTURE);
        // With a capacity of 16 this is unit 22, which has not been touched and so would need a
        // slot of its own. The refusal must not move the active unit either.
        EXPECT_FALSE(units.Bind(6 + ffglex::ScopedTextureUnits::kCapacity, ours));
        EXPECT_EQ(GetInt(GL_ACTIVE_TEXTURE), activeBefore);
        EXPECT_TRUE(units.Bind(6, ours));  // an already touched unit still binds
    }
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    EXPECT_EQ(GetInt(GL_ACTIVE_TEXTURE), static_cast<GLint>(GL_TEXTURE4));
    for (int k = 0; k < 3; ++k) {
        glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(hostUnits[k]));
        EXPECT_EQ(GetInt(GL_TEXTURE_BINDING_2D), static_cast<GLint>(host[k])) << hostUnits[k];
    }
    // The host had nothing on these units, so 0 is the value to hand back. The range of 6 to 21
    // covers every unit the filling loop bound.
    for (int unit = 6; unit < 6 + ffglex::ScopedTextureUnits::kCapacity; ++unit) {
        glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
        EXPECT_EQ(GetInt(GL_TEXTURE_BINDING_2D), 0) << unit;
    }

    for (int k = 0; k < 3; ++k) {
        glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(hostUnits[k]));
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    glActiveTexture(GL_TEXTURE0);
    glDeleteTextures(3, host);
    glDeleteTextures(1, &ours);
}

// A pass under the host-state guard draws what it draws in a fresh context whatever the host
// left set (scissor, blending, colour mask, culling, polygon mode, a sampler object of its own
// on the unit), and the host gets all of it back. The pass reads a linear texture between its
// two texels: 0.5 where its own filtering holds, 0 or 1 through the host's nearest sampler.
TEST_F(SdkScopedBindings, APassUnderTheGuardDrawsAsInAFreshContext) {
    ffglex::FFGLShader program;
    ASSERT_TRUE(program.Compile(kVS,
                                "#version 410 core\nout vec4 fragColor;\nuniform sampler2D t;\n"
                                "void main() { fragColor = texture(t, vec2(0.5)); }\n"));
    const GLint loc = program.FindUniform("t");
    const GLuint texture = sdktest::MakeFloatTexture(2, 1, {0, 0, 0, 0, 1, 1, 1, 1});
    glBindTexture(GL_TEXTURE_2D, texture);
    // Linear filtering is set on the texture itself. A sampler object bound to the unit overrides
    // these parameters, which is what the last case relies on.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glBindTexture(GL_TEXTURE_2D, 0);
    ffglex::FFGLFBO target;
    ASSERT_TRUE(target.Create(1, 1, GL_RGBA32F));
    ffglex::FFGLScreenQuad quad;
    ASSERT_TRUE(quad.Initialise());
    GLuint nearest = 0;
    glGenSamplers(1, &nearest);
    glSamplerParameteri(nearest, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glSamplerParameteri(nearest, GL_TEXTURE_MAG_FILTER, GL_NEAREST);

    using HostState = void (*)(GLuint sampler, bool on);
    // Each setter switches one piece of host state on or off. They are stored as plain function
    // pointers, which only lambdas without captures convert to, so the sampler is passed as an
    // argument.
    struct Case {
        const char* what;
        HostState set;
    };
    // Each state that leaked into the pass would change the result from 0.5. The scissor box lies
    // outside the only pixel and would keep the cleared 0.25, additive blending would give 0.25 +
    // 0.5 = 0.75, and the mask would leave three channels at 0.25.
    const Case cases[] = {
        {"default state", [](GLuint, bool) {}},
        {"scissor box beside the pixel",
         [](GLuint, bool on) {
             on ? glEnable(GL_SCISSOR_TEST) : glDisable(GL_SCISSOR_TEST);
             glScissor(on ? 5 : 0, on ? 5 : 0, 1, 1);
         }},
        {"blend ONE, ONE",
         [](GLuint, bool on) {
             on ? glEnable(GL_BLEND) : glDisable(GL_BLEND);
             glBlendFunc(GL_ONE, on ? GL_ONE : GL_ZERO);
         }},
        {"red written only", [](GLuint, bool on) { glColorMask(GL_TRUE, !on, !on, !on); }},
        {"front faces culled",
         [](GLuint, bool on) {
             on ? glEnable(GL_CULL_FACE) : glDisable(GL_CULL_FACE);
             glCullFace(on ? GL_FRONT : GL_BACK);
         }},
        {"polygons as lines",
         [](GLuint, bool on) { glPolygonMode(GL_FRONT_AND_BACK, on ? GL_LINE : GL_FILL); }},
        {"a nearest sampler on unit 0",
         [](GLuint sampler, bool on) { glBindSampler(0, on ? sampler : 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            // The clear comes before the host state is set, because the scissor test and the
            // colour mask apply to clears as well.
            ffglex::ScopedFBOBinding fb(target.GetGLID());
            const GLfloat quarter[4] = {0.25f, 0.25f, 0.25f, 0.25f};
            glClearBufferfv(GL_COLOR, 0, quarter);
        }
        c.set(nearest, true);
        const fxhost::GlStateSnapshot before = fxhost::GlStateSnapshot::Capture();
        {
            // Made first so that it ends last, after the scopes inside it have put back their own
            // bindings.
            ffglex::HostStateGuard guard;
            ffglex::ScopedFBOBinding framebuffer(target.GetGLID());
            ffglex::ScopedViewport viewport(0, 0, 1, 1);
            ffglex::ScopedShaderBinding bound(program.GetGLID());
            ffglex::ApplyPassDrawState();
            ffglex::ScopedTextureUnits units;
            ASSERT_TRUE(units.Bind(0, texture, loc));
            quad.Draw();
        }
        sdktest::ExpectSameState(before, fxhost::GlStateSnapshot::Capture(), "after the pass");
        // The host state is undone only after the snapshots are compared, and before the read-back
        // and the next round so that it affects neither.
        c.set(nearest, false);
        EXPECT_EQ(sdktest::ReadTarget(target), std::vector<float>(4, 0.5f));
    }
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    glDeleteSamplers(1, &nearest);
    glDeleteTextures(1, &texture);
}

// A host that deleted its program while it was current: our pass binds its own, GL then
// deletes the host's, and neither the pass nor the guard binds that name again (a GL error in
// the host's context); a program the host still has comes back.
TEST_F(SdkScopedBindings, GuardNeverBindsAProgramTheHostDeleted) {
    ffglex::FFGLShader ours;
    ASSERT_TRUE(ours.Compile(kVS, kFS));
    // Built without FFGLShader, so the program is not in the shared list and its lifetime is the
    // host's alone.
    auto link = [] {  // the host's own program, made with plain GL
        const GLuint program = glCreateProgram();
        for (const auto& [type, text] :
             {std::pair{GL_VERTEX_SHADER, kVS}, std::pair{GL_FRAGMENT_SHADER, kFS}}) {
            const GLuint shader = glCreateShader(type);
            const char* source = text.c_str();
            glShaderSource(shader, 1, &source, nullptr);
            glCompileShader(shader);
            glAttachShader(program, shader);
            // An attached shader is only marked here. GL frees it once the program it is attached
            // to is deleted.
            glDeleteShader(shader);
        }
        glLinkProgram(program);
        return program;
    };
    for (const bool deleted : {true, false}) {
        SCOPED_TRACE(deleted ? "deleted while current" : "still there");
        const GLuint host = link();
        glUseProgram(host);
        ASSERT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        // GL keeps a deleted program alive while it is current. It goes when our scope binds
        // another one, at a point where the guard was already made with the host's program
        // current.
        if (deleted) glDeleteProgram(host);
        {
            ffglex::HostStateGuard guard;
            ffglex::ScopedShaderBinding bound(ours.GetGLID());
        }
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        EXPECT_EQ(GetInt(GL_CURRENT_PROGRAM), deleted ? 0 : static_cast<GLint>(host));
        // Unbinding first lets the deletion below take effect at once instead of waiting for
        // another program to become current.
        glUseProgram(0);
        if (!deleted) glDeleteProgram(host);
    }
}

using SdkScreenQuad = GLTest;

TEST_F(SdkScreenQuad, CoversTheTargetWithUvFromZeroToOne) {
    // Writes the interpolated uv: at texel centres of a 4 x 2 target it is ((x+.5)/4, (y+.5)/2).
    const std::string fs =
        "#version 410 core\nout vec4 fragColor;\nin vec2 i_uv;\n"
        "void main() { fragColor = vec4(i_uv, 1.0, 1.0); }\n";
    ffglex::FFGLShader shader;
    ASSERT_TRUE(shader.Compile(kVS, fs));
    ffglex::FFGLScreenQuad quad;
    ASSERT_TRUE(quad.Initialise());
    // Initialise must leave neither its vertex array nor its buffer bound, and Draw is held to the
    // same for the vertex array below.
    EXPECT_EQ(GetInt(GL_VERTEX_ARRAY_BINDING), 0);
    EXPECT_EQ(GetInt(GL_ARRAY_BUFFER_BINDING), 0);
    ffglex::FFGLFBO target;
    ASSERT_TRUE(target.Create(4, 2, GL_RGBA32F));
    {
        ffglex::ScopedFBOBinding fbo(target.GetGLID());
        ffglex::ScopedViewport viewport(0, 0, 4, 2);
        ffglex::ScopedShaderBinding bind(shader.GetGLID());
        // Uniforms start at zero after linking, so maxUV has to be set for the uv to span 0 to 1.
        shader.Set("maxUV", 1.0f, 1.0f);
        quad.Draw();
    }
    EXPECT_EQ(GetInt(GL_VERTEX_ARRAY_BINDING), 0);
    const std::vector<float> texels = sdktest::ReadTarget(target);
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 4; ++x) {
            // Rows hold four texels of four floats. Texel (2, 1) starts at (1 * 4 + 2) * 4 = 24
            // and must hold uv (0.625, 0.75).
            const float* t = &texels[static_cast<size_t>((y * 4 + x) * 4)];
            EXPECT_FLOAT_EQ(t[0], (x + 0.5f) / 4.0f) << x << "," << y;
            EXPECT_FLOAT_EQ(t[1], (y + 0.5f) / 2.0f) << x << "," << y;
            // The shader writes a constant 1 to blue, so this shows that the quad covered the
            // texel at all.
            EXPECT_EQ(t[2], 1.0f);
        }
    }
    quad.Release();
    EXPECT_FALSE(quad.IsReady());
    target.Release();
    shader.FreeGLResources();
}

}  // namespace
