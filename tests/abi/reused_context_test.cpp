// A host that destroys a GL context without destroying the instances made for it, and then gets
// the same handle back for a new context (handles are pointers; drivers reuse them). The
// plugin's process-wide lists (shared programs, shared targets) are keyed by that handle, so
// the new context's instances must get objects of their own, not the dead context's names.
// Run with the host clock (FX_DEMO_CLOCK set), so that both contexts draw the same frames.
#define GL_GLEXT_PROTOTYPES 1
#include <EGL/egl.h>
#include <GL/glcorearb.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "abi_common.h"
#include "context_alias.h"

namespace fxtest {
namespace {

using Settings = std::vector<std::pair<std::string, std::string>>;

constexpr uint32_t kW = 64, kH = 48;
constexpr int kFrames = 6;

std::unique_ptr<fxhost::FrameRunner> MakeRunner(const fxhost::Plugin& plugin,
                                                const Settings& settings) {
    fxhost::RunnerOptions o;
    o.width = kW;
    o.height = kH;
    auto runner = std::make_unique<fxhost::FrameRunner>(plugin, o);
    const std::vector<fxhost::ParamInfo> params = plugin.Parameters(runner->PluginInstance().Id());
    for (const auto& [name, value] : settings) {
        fxhost::SetParameterByName(runner->PluginInstance(), params, name, value);
    }
    return runner;
}

std::vector<fxhost::Image> RunFrames(fxhost::FrameRunner& runner) {
    std::vector<fxhost::Image> frames;
    for (int f = 0; f < kFrames; ++f) {
        const double t = f / 30.0;
        runner.Render(fxhost::RenderFigure(kW, kH, t, 1.0), t);
        EXPECT_EQ(fxhost::DrainGlErrors(), 0u) << "frame " << f;
        frames.push_back(runner.Read());
    }
    return frames;
}

// Objects of the host's own in the new context, so that the old context's names are taken
// here by things that are not the plugin's: framebuffers with textures, and programs that keep
// their shaders attached, as hosts' programs often do.
struct HostClutter {
    std::vector<GLuint> framebuffers, textures, programs, shaders;
    HostClutter() {
        for (int i = 0; i < 96; ++i) {
            GLuint tex = 0, fbo = 0;
            glGenTextures(1, &tex);
            glBindTexture(GL_TEXTURE_2D, tex);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
            glGenFramebuffers(1, &fbo);
            glBindFramebuffer(GL_FRAMEBUFFER, fbo);
            glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
            textures.push_back(tex);
            framebuffers.push_back(fbo);
        }
        glBindTexture(GL_TEXTURE_2D, 0);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        const char* source = "#version 410 core\nvoid main() { gl_Position = vec4(0.0); }\n";
        for (int i = 0; i < 96; ++i) {
            const GLuint shader = glCreateShader(GL_VERTEX_SHADER);
            glShaderSource(shader, 1, &source, nullptr);
            glCompileShader(shader);
            const GLuint program = glCreateProgram();
            glAttachShader(program, shader);
            glLinkProgram(program);
            shaders.push_back(shader);
            programs.push_back(program);
        }
    }
    ~HostClutter() {
        for (GLuint p : programs) glDeleteProgram(p);
        for (GLuint s : shaders) glDeleteShader(s);
        glDeleteFramebuffers(static_cast<GLsizei>(framebuffers.size()), framebuffers.data());
        glDeleteTextures(static_cast<GLsizei>(textures.size()), textures.data());
    }
};

class ReusedContextTest : public MeshglobusTest {};

TEST_F(ReusedContextTest, NewContextBehindTheSameHandleDrawsCorrectlyAndCleanly) {
    const Settings settingsCases[] = {
        {{"Scope", "Person"}, {"Render_Scale", "50%"}},                  // a shared scaled target
        {{"Scope", "Person"}, {"Material", "Sparks"}, {"Debris", "1"}},  // the debris source
    };
    for (const Settings& settings : settingsCases) {
        SCOPED_TRACE(settings[1].first);
        std::string error;
        if (!gl_.Valid()) {
            ASSERT_TRUE(gl_.Create(error)) << error;
        }
        void* const oldHandle = gl_.Handle();

        // The first context: an instance draws its frames, then the host loses the context
        // without destroying the instance.
        std::unique_ptr<fxhost::FrameRunner> orphan = MakeRunner(P(), settings);
        const std::vector<fxhost::Image> expected = RunFrames(*orphan);
        gl_ = fxhost::GLContext();

        // The new context, under the old handle, with objects of the host's own in it.
        fxhost::GLContext second;
        ASSERT_TRUE(second.Create(error)) << error;
        ShowContextAs(second.Handle(), oldHandle);
        ASSERT_EQ(eglGetCurrentContext(), oldHandle);
        {
            HostClutter clutter;
            std::unique_ptr<fxhost::FrameRunner> fresh = MakeRunner(P(), settings);
            const std::vector<fxhost::Image> frames = RunFrames(*fresh);
            for (int f = 0; f < kFrames; ++f) {
                EXPECT_TRUE(ImagesNear(expected[f], frames[f], 0)) << "frame " << f;
            }
            // The host's objects are still what the host made.
            for (size_t i = 0; i < clutter.programs.size(); ++i) {
                ASSERT_TRUE(glIsProgram(clutter.programs[i]));
                GLint attached = 0;
                glGetProgramiv(clutter.programs[i], GL_ATTACHED_SHADERS, &attached);
                EXPECT_EQ(attached, 1);
            }
            for (size_t i = 0; i < clutter.framebuffers.size(); ++i) {
                ASSERT_TRUE(glIsFramebuffer(clutter.framebuffers[i]));
                glBindFramebuffer(GL_FRAMEBUFFER, clutter.framebuffers[i]);
                GLint attached = 0;
                glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0,
                                                      GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME,
                                                      &attached);
                EXPECT_EQ(static_cast<GLuint>(attached), clutter.textures[i]);
            }
            glBindFramebuffer(GL_FRAMEBUFFER, 0);
            fresh.reset();
            EXPECT_EQ(fxhost::DrainGlErrors(), 0u);
        }
        StopShowingContextAs();

        // Much later the host destroys the orphaned instance, in some context of its own.
        fxhost::GLContext throwaway;
        ASSERT_TRUE(throwaway.Create(error)) << error;
        orphan.reset();
        throwaway = fxhost::GLContext();
        second = fxhost::GLContext();
        ASSERT_TRUE(gl_.Create(error)) << error;
    }
}

}  // namespace
}  // namespace fxtest
