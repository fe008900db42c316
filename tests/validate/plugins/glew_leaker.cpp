// A small FFGL 2.1 effect that gets GL as public SDK plugins on Linux do: through GLEW
// (glewExperimental on, glewInit at GL initialisation; GLEW looks everything past OpenGL 1.1 up
// with glXGetProcAddressARB). It copies its input to the output with a blit and, by FX_GLEW_MODE:
//   1 leaks one framebuffer, one buffer, one vertex array and one shader per frame;
//   2 makes and deletes 2 framebuffers, 2 renderbuffers and 2 textures per frame;
//   3 grows a heap pool by 16 KiB per frame over its first 70 frames, then keeps it as it is;
//   4 grows a heap pool by 16 KiB every frame;
//   5 leaks one texture, one buffer and one framebuffer per frame made with GL 4.5's glCreate*.
// Like most public plugins it makes no instance unless glewInit answers GLEW_OK.
#include <GL/glew.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "guest_plugin.h"

#ifndef FX_GLEW_MODE
#define FX_GLEW_MODE 1
#endif
#ifndef FX_GLEW_ID
#define FX_GLEW_ID "TGL1"
#endif

namespace {

using namespace ffgl;

std::mutex gMutex;
std::vector<GLuint> gLeaked;  // names only: the objects stay alive in GL

bool LoadGL() {
    glewExperimental = GL_TRUE;
    const GLenum status = glewInit();
    return status == GLEW_OK && glGenFramebuffers != nullptr && glBlitFramebuffer != nullptr &&
           (FX_GLEW_MODE != 5 || (glCreateTextures != nullptr && glCreateBuffers != nullptr &&
                                  glCreateFramebuffers != nullptr));
}

class GlewGuest : public guest::Instance {
  public:
    explicit GlewGuest(const Viewport& vp) : Instance(vp) { glGenFramebuffers(1, &readFbo_); }
    ~GlewGuest() override { glDeleteFramebuffers(1, &readFbo_); }

    FFMixed Process(const ProcessOpenGLStruct* frame) override {
        if (frame == nullptr || frame->numInputTextures < 1 || frame->inputTextures == nullptr ||
            frame->inputTextures[0] == nullptr) {
            return MixedFailure();
        }
        const TextureStruct& input = *frame->inputTextures[0];
        if (input.width == 0 || input.height == 0 || glIsTexture(input.handle) != GL_TRUE) {
            return MixedFailure();
        }
        GLint read = 0, draw = 0;
        glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
        glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw);
        GLint vp[4] = {};
        glGetIntegerv(GL_VIEWPORT, vp);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, readFbo_);
        glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                               input.handle, 0);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, frame->hostFbo);
        glBlitFramebuffer(0, 0, static_cast<GLint>(input.width), static_cast<GLint>(input.height),
                          vp[0], vp[1], vp[0] + vp[2], vp[1] + vp[3], GL_COLOR_BUFFER_BIT,
                          GL_NEAREST);
        glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(read));
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(draw));
        MakeObjects();
        return guest::Ok();
    }

  private:
    void MakeObjects() {
        if (FX_GLEW_MODE == 1) {
            GLuint fbo = 0, buffer = 0, vao = 0;
            glGenFramebuffers(1, &fbo);
            glGenBuffers(1, &buffer);
            glGenVertexArrays(1, &vao);
            const GLuint shader = glCreateShader(GL_FRAGMENT_SHADER);
            std::lock_guard<std::mutex> lock(gMutex);
            gLeaked.insert(gLeaked.end(), {fbo, buffer, vao, shader});
        }
        if (FX_GLEW_MODE == 5) {
            GLuint texture = 0, buffer = 0, fbo = 0;
            glCreateTextures(GL_TEXTURE_2D, 1, &texture);
            glCreateBuffers(1, &buffer);
            glCreateFramebuffers(1, &fbo);
            std::lock_guard<std::mutex> lock(gMutex);
            gLeaked.insert(gLeaked.end(), {texture, buffer, fbo});
        }
        if (FX_GLEW_MODE == 2) {
            GLuint fbos[2] = {}, renderbuffers[2] = {}, textures[2] = {};
            glGenFramebuffers(2, fbos);
            glGenRenderbuffers(2, renderbuffers);
            glGenTextures(2, textures);
            glDeleteTextures(2, textures);
            glDeleteRenderbuffers(2, renderbuffers);
            glDeleteFramebuffers(2, fbos);
        }
        const bool grows = FX_GLEW_MODE == 4 || (FX_GLEW_MODE == 3 && frames_ < 70);
        if (grows) {
            constexpr size_t kBlock = 16 * 1024;
            pool_.push_back(std::make_unique<char[]>(kBlock));
            std::memset(pool_.back().get(), 1, kBlock);  // touched, as a pool in use is
        }
        ++frames_;
    }

    GLuint readFbo_ = 0;
    uint64_t frames_ = 0;
    std::vector<std::unique_ptr<char[]>> pool_;
};

guest::Instance* Create(const Viewport& vp) {
    return LoadGL() ? new GlewGuest(vp) : nullptr;
}

}  // namespace

const guest::Description guest::kPlugin{
    .id = FX_GLEW_ID,
    .name = "GLEW Test",
    .about = "validator test plugin loading GL through GLEW",
    .setTime = false,
    .unanswered = {kGetPluginShortName},
    .create = &Create,
};
