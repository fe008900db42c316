// A small FFGL 2.1 effect that gets GL as public SDK plugins on Linux do: through GLEW
// (glewExperimental on, glewInit at GL initialisation; GLEW looks everything past OpenGL 1.1 up
// with glXGetProcAddressARB). It copies its input to the output with a blit and, by FX_GLEW_MODE:
//   1 leaks one framebuffer, one buffer, one vertex array and one shader per frame;
//   2 makes and deletes 2 framebuffers, 2 renderbuffers and 2 textures per frame;
//   3 grows a heap pool by 16 KiB per frame over its first 70 frames, then keeps it as it is;
//   4 grows a heap pool by 16 KiB every frame.
// Like most public plugins it makes no instance unless glewInit answers GLEW_OK.
#include <GL/glew.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "abi/ffgl_abi.h"

#ifndef FX_GLEW_MODE
#define FX_GLEW_MODE 1
#endif
#ifndef FX_GLEW_ID
#define FX_GLEW_ID "TGL1"
#endif

namespace {

using namespace ffgl;

PluginInfo MakeInfo() {
    PluginInfo info{};
    info.apiMajorVersion = 2;
    info.apiMinorVersion = 1;
    std::memcpy(info.pluginUniqueId, FX_GLEW_ID, 4);
    std::strncpy(info.pluginName, "GLEW Test", sizeof info.pluginName);
    info.pluginType = kTypeEffect;
    return info;
}
const PluginInfo gInfo = MakeInfo();
const PluginExtendedInfo gExtended{1,  0, "validator test plugin loading GL through GLEW",
                                   "", 0, nullptr};

struct Instance {
    GLuint readFbo = 0;
    uint64_t frames = 0;
    std::vector<std::unique_ptr<char[]>> pool;
};

std::mutex gMutex;
std::vector<Instance*> gInstances;
std::vector<GLuint> gLeaked;  // names only: the objects stay alive in GL

Instance* Find(void* id) {
    std::lock_guard<std::mutex> lock(gMutex);
    auto it = std::find(gInstances.begin(), gInstances.end(), static_cast<Instance*>(id));
    return it == gInstances.end() ? nullptr : *it;
}

FFMixed Ok() {
    return MixedUInt(kSuccess);
}

bool LoadGL() {
    glewExperimental = GL_TRUE;
    const GLenum status = glewInit();
    return status == GLEW_OK && glGenFramebuffers != nullptr && glBlitFramebuffer != nullptr;
}

FFMixed Instantiate(const Viewport* vp) {
    if (vp == nullptr || !LoadGL()) return MixedFailure();
    auto* in = new Instance;
    glGenFramebuffers(1, &in->readFbo);
    std::lock_guard<std::mutex> lock(gMutex);
    gInstances.push_back(in);
    return MixedPtr(in);
}

FFMixed Deinstantiate(Instance* in) {
    {
        std::lock_guard<std::mutex> lock(gMutex);
        gInstances.erase(std::remove(gInstances.begin(), gInstances.end(), in), gInstances.end());
    }
    glDeleteFramebuffers(1, &in->readFbo);
    delete in;
    return Ok();
}

void MakeObjects(Instance& in) {
    if (FX_GLEW_MODE == 1) {
        GLuint fbo = 0, buffer = 0, vao = 0;
        glGenFramebuffers(1, &fbo);
        glGenBuffers(1, &buffer);
        glGenVertexArrays(1, &vao);
        const GLuint shader = glCreateShader(GL_FRAGMENT_SHADER);
        std::lock_guard<std::mutex> lock(gMutex);
        gLeaked.insert(gLeaked.end(), {fbo, buffer, vao, shader});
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
    const bool grows = FX_GLEW_MODE == 4 || (FX_GLEW_MODE == 3 && in.frames < 70);
    if (grows) {
        constexpr size_t kBlock = 16 * 1024;
        in.pool.push_back(std::make_unique<char[]>(kBlock));
        std::memset(in.pool.back().get(), 1, kBlock);  // touched, as a pool in use is
    }
    ++in.frames;
}

FFMixed Process(Instance* in, const ProcessOpenGLStruct* frame) {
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
    GLint viewport[4] = {};
    glGetIntegerv(GL_VIEWPORT, viewport);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, in->readFbo);
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, input.handle,
                           0);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, frame->hostFbo);
    glBlitFramebuffer(0, 0, static_cast<GLint>(input.width), static_cast<GLint>(input.height),
                      viewport[0], viewport[1], viewport[0] + viewport[2],
                      viewport[1] + viewport[3], GL_COLOR_BUFFER_BIT, GL_NEAREST);
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(read));
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(draw));
    MakeObjects(*in);
    return Ok();
}

FFMixed Global(uint32_t code, FFMixed input) {
    switch (code) {
        case kGetInfo:
            return MixedPtr(&gInfo);
        case kGetExtendedInfo:
            return MixedPtr(&gExtended);
        case kInitialise:
        case kDeinitialise:
            return Ok();
        case kGetNumParameters:
            return MixedUInt(0);
        case kGetPluginCaps:
            switch (input.UIntValue) {
                case kCapMinInputFrames:
                case kCapMaxInputFrames:
                    return MixedUInt(1);
                default:
                    return MixedUInt(0);
            }
        case kInstantiateGL:
            return Instantiate(static_cast<const Viewport*>(input.PointerValue));
        default:
            return MixedFailure();
    }
}

FFMixed OnInstance(uint32_t code, FFMixed input, Instance* in) {
    switch (code) {
        case kGetInputStatus:
            return input.UIntValue == 0 ? MixedUInt(1) : MixedFailure();
        case kProcessOpenGL:
            return Process(in, static_cast<const ProcessOpenGLStruct*>(input.PointerValue));
        case kDeinstantiateGL:
            return Deinstantiate(in);
        case kResize:
            return input.PointerValue != nullptr ? Ok() : MixedFailure();
        case kSetTime:
        case kSetBeatInfo:
        case kSetHostInfo:
            return input.PointerValue != nullptr ? Ok() : MixedFailure();
        case kConnect:
        case kDisconnect:
        case kSetSampleRate:
            return Ok();
        case kGetParameterEvents: {
            auto* e = static_cast<ParamEventsStruct*>(input.PointerValue);
            if (e == nullptr) return MixedFailure();
            e->numEvents = 0;
            return Ok();
        }
        default:
            return Global(code, input);
    }
}

}  // namespace

FFGL_EXPORT FFMixed FFGL_CALL plugMain(uint32_t code, FFMixed input, void* instanceID) {
    if (instanceID == nullptr) return Global(code, input);
    Instance* in = Find(instanceID);
    if (in == nullptr) return MixedFailure();
    return OnInstance(code, input, in);
}

FFGL_EXPORT void FFGL_CALL SetLogCallback(LogFn) {}
