// A small FFGL 2.1 effect written straight against the binary interface (no SDK), built once
// well-behaved and once per fault with FX_FAULT set, so that the tests can show that
// `fxhost validate` passes a good guest and names the rule each faulty one breaks:
//   0 none, 1 leaves its input texture bound, 2 leaks a framebuffer per frame (and keeps its name
//   in a heap allocation of its own, so that benchmarks see a plugin allocate), 3 leaves a GL
//   error, 4 dereferences a NULL set-parameter struct, 5 leaves blending on at 1x1, 6 writes NaN.
// It draws its input scaled by "Gain" (premultiplied in, premultiplied out); "Mode" is an
// option parameter that changes nothing.
#if defined(_WIN32)
#include <windows.h>
#endif
#if !defined(_WIN32)
// Has to come before glcorearb.h, which declares the GL functions as linkable prototypes only when
// this is set. Windows goes without it, because the same names are pointer variables there.
#define GL_GLEXT_PROTOTYPES 1
#endif
#include <GL/glcorearb.h>

#include <memory>
#include <vector>

#include "guest_plugin.h"

#ifndef FX_FAULT
// Must be an integer constant: the preprocessor tests it in Answer, and ordinary ifs test it in
// Process.
#define FX_FAULT 0
#endif
#ifndef FX_RULE_ID
#define FX_RULE_ID "TRB0"
#endif

namespace {

using namespace ffgl;

#if defined(_WIN32)
// Windows: opengl32.dll exports OpenGL 1.1 only. The entry points are looked up the way Windows
// plugins do, once a context is current: wglGetProcAddress, and opengl32's own exports for 1.1.
PFNGLACTIVETEXTUREPROC glActiveTexture = nullptr;
PFNGLATTACHSHADERPROC glAttachShader = nullptr;
PFNGLBINDTEXTUREPROC glBindTexture = nullptr;
PFNGLBINDVERTEXARRAYPROC glBindVertexArray = nullptr;
PFNGLCOMPILESHADERPROC glCompileShader = nullptr;
PFNGLCREATEPROGRAMPROC glCreateProgram = nullptr;
PFNGLCREATESHADERPROC glCreateShader = nullptr;
PFNGLDELETEPROGRAMPROC glDeleteProgram = nullptr;
PFNGLDELETESHADERPROC glDeleteShader = nullptr;
PFNGLDELETEVERTEXARRAYSPROC glDeleteVertexArrays = nullptr;
PFNGLDRAWARRAYSPROC glDrawArrays = nullptr;
PFNGLENABLEPROC glEnable = nullptr;
PFNGLGENFRAMEBUFFERSPROC glGenFramebuffers = nullptr;
PFNGLGENVERTEXARRAYSPROC glGenVertexArrays = nullptr;
PFNGLGETINTEGERVPROC glGetIntegerv = nullptr;
PFNGLGETPROGRAMIVPROC glGetProgramiv = nullptr;
PFNGLGETSHADERIVPROC glGetShaderiv = nullptr;
PFNGLGETUNIFORMLOCATIONPROC glGetUniformLocation = nullptr;
PFNGLISTEXTUREPROC glIsTexture = nullptr;
PFNGLLINKPROGRAMPROC glLinkProgram = nullptr;
PFNGLSHADERSOURCEPROC glShaderSource = nullptr;
PFNGLUNIFORM1FPROC glUniform1f = nullptr;
PFNGLUNIFORM1IPROC glUniform1i = nullptr;
PFNGLUNIFORM2FPROC glUniform2f = nullptr;
PFNGLUSEPROGRAMPROC glUseProgram = nullptr;

// Needs a current context, since wglGetProcAddress gives nothing without one. Some drivers report
// failure as 1, 2, 3 or -1 rather than null, so those count as not found too.
void* LookUp(const char* name) {
    PROC p = wglGetProcAddress(name);
    const auto v = reinterpret_cast<intptr_t>(p);
    if (v == 0 || v == 1 || v == 2 || v == 3 || v == -1) {
        // Takes no reference on the module, so there is nothing to release.
        HMODULE gl = GetModuleHandleW(L"opengl32.dll");
        p = gl != nullptr ? GetProcAddress(gl, name) : nullptr;
    }
    return reinterpret_cast<void*>(p);
}

template <typename Fn>
bool Load(Fn& fn, const char* name) {
    // A pointer already found is kept, so later instances skip the lookup.
    if (fn == nullptr) fn = reinterpret_cast<Fn>(LookUp(name));
    return fn != nullptr;
}

// Stops at the first entry point that is missing. Those found before it stay set, so a later call
// picks up where this one failed.
bool LoadGL() {
    return Load(glActiveTexture, "glActiveTexture") && Load(glAttachShader, "glAttachShader") &&
           Load(glBindTexture, "glBindTexture") && Load(glBindVertexArray, "glBindVertexArray") &&
           Load(glCompileShader, "glCompileShader") && Load(glCreateProgram, "glCreateProgram") &&
           Load(glCreateShader, "glCreateShader") && Load(glDeleteProgram, "glDeleteProgram") &&
           Load(glDeleteShader, "glDeleteShader") &&
           Load(glDeleteVertexArrays, "glDeleteVertexArrays") &&
           Load(glDrawArrays, "glDrawArrays") && Load(glEnable, "glEnable") &&
           Load(glGenFramebuffers, "glGenFramebuffers") &&
           Load(glGenVertexArrays, "glGenVertexArrays") && Load(glGetIntegerv, "glGetIntegerv") &&
           Load(glGetProgramiv, "glGetProgramiv") && Load(glGetShaderiv, "glGetShaderiv") &&
           Load(glGetUniformLocation, "glGetUniformLocation") && Load(glIsTexture, "glIsTexture") &&
           Load(glLinkProgram, "glLinkProgram") && Load(glShaderSource, "glShaderSource") &&
           Load(glUniform1f, "glUniform1f") && Load(glUniform1i, "glUniform1i") &&
           Load(glUniform2f, "glUniform2f") && Load(glUseProgram, "glUseProgram");
}
#else
bool LoadGL() {
    return true;  // linked
}
#endif

}  // namespace

#include "guest_gl.h"

namespace {

// One factor scales all four channels, which keeps premultiplied colour premultiplied. Poison
// reaches only the leftmost pixel column: pixel centres lie at x = 0.5, 1.5 and so on, and only
// 0.5 is below 1.0.
constexpr const char* kFragment = R"(#version 410 core
in vec2 uv;
out vec4 colour;
uniform sampler2D inputTexture;
uniform vec2 maxUV;
uniform float gain;
uniform int poison;
void main() {
    colour = texture(inputTexture, uv * maxUV) * clamp(gain, 0.0, 1.0);
    if (poison != 0 && gl_FragCoord.x < 1.0) colour = vec4(uintBitsToFloat(0x7fc00000u));
}
)";

// Passing guarantees non-zero hardware sizes no smaller than the picture, so the divisions in
// Process are defined and give at most 1.
bool Usable(const TextureStruct* t) {
    if (t == nullptr || t->width == 0 || t->height == 0 || t->hardwareWidth < t->width ||
        t->hardwareHeight < t->height) {
        return false;
    }
    // Stays 0 if the query fails, and then every texture is refused.
    GLint maxSize = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    if (t->hardwareWidth > static_cast<uint32_t>(maxSize) ||
        t->hardwareHeight > static_cast<uint32_t>(maxSize)) {
        return false;
    }
    // Asking raises no GL error for an unknown name, where binding one in a core profile would. A
    // name generated but never bound is not a texture yet and fails here.
    return glIsTexture(t->handle) == GL_TRUE;
}

class RuleBreaker : public guest::Instance {
  public:
    // Takes ownership of the program. The vertex array is needed even without attributes, because
    // a core profile refuses to draw with none bound.
    RuleBreaker(const Viewport& vp, GLuint program) : Instance(vp), program_(program) {
        locMaxUV_ = glGetUniformLocation(program, "maxUV");
        locGain_ = glGetUniformLocation(program, "gain");
        locPoison_ = glGetUniformLocation(program, "poison");
        locInput_ = glGetUniformLocation(program, "inputTexture");
        glGenVertexArrays(1, &vao_);
    }
    // Needs the instance's own context current: vertex arrays are not shared between contexts.
    ~RuleBreaker() override {
        if (program_ != 0) glDeleteProgram(program_);
        if (vao_ != 0) glDeleteVertexArrays(1, &vao_);
    }

    // Refuses bad input before changing any GL state. It draws into whatever framebuffer and
    // viewport the host has set, and does not read hostFbo.
    FFMixed Process(const ProcessOpenGLStruct* frame) override {
        if (frame == nullptr || frame->numInputTextures < 1 || frame->inputTextures == nullptr) {
            return guest::Fail();
        }
        const TextureStruct* input = frame->inputTextures[0];
        if (!Usable(input)) return guest::Fail();
        GLint program = 0, vao = 0, active = 0, texture = 0;
        glGetIntegerv(GL_CURRENT_PROGRAM, &program);
        glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vao);
        // Read before switching to unit 0, or the host's unit would be lost. The texture query
        // below answers for the active unit, so it has to follow the switch.
        glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
        glActiveTexture(GL_TEXTURE0);
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &texture);

        glUseProgram(program_);
        // The part of the texture that holds the picture: 1920 used of 2048 gives 0.9375.
        glUniform2f(locMaxUV_, static_cast<float>(input->width) / input->hardwareWidth,
                    static_cast<float>(input->height) / input->hardwareHeight);
        glUniform1f(locGain_, values[0]);
        glUniform1i(locPoison_, FX_FAULT == 6 ? 1 : 0);
        glUniform1i(locInput_, 0);
        glBindTexture(GL_TEXTURE_2D, input->handle);
        glBindVertexArray(vao_);
        glDrawArrays(GL_TRIANGLES, 0, 3);

        glBindVertexArray(static_cast<GLuint>(vao));
        // Done while unit 0 is still active. Were the host's unit 3 restored first, unit 0's old
        // texture would land on unit 3.
        if (FX_FAULT != 1) glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(texture));
        glActiveTexture(static_cast<GLenum>(active));
        glUseProgram(static_cast<GLuint>(program));
        if (FX_FAULT == 2) {
            // Shared by all instances. Its destruction frees the heap cells but makes no GL call,
            // so the framebuffer names stay leaked.
            static std::vector<std::unique_ptr<GLuint>> leaked;
            GLuint leak = 0;
            glGenFramebuffers(1, &leak);
            leaked.push_back(std::make_unique<GLuint>(leak));
        }
        // Not a capability, so GL records GL_INVALID_ENUM, which stays pending until glGetError is
        // called.
        if (FX_FAULT == 3) glEnable(0xFFFF);
        // Tests the size last given at instantiation or resize, not GL's current viewport.
        if (FX_FAULT == 5 && viewport.width == 1 && viewport.height == 1) glEnable(GL_BLEND);
        return guest::Ok();
    }

  private:
    GLuint program_ = 0, vao_ = 0;
    GLint locMaxUV_ = -1, locGain_ = -1, locPoison_ = -1, locInput_ = -1;
};

// The entry points come first, because building the program and the constructor both call through
// them.
guest::Instance* Create(const Viewport& vp) {
    if (!LoadGL()) return nullptr;
    const GLuint program = guest::BuildProgram(kFragment);
    return program != 0 ? new RuleBreaker(vp, program) : nullptr;
}

// "Mode" keeps whole options only.
float Store(uint32_t index, float sent, float) {
    // Gain is kept even out of range; the shader clamps it, so 1.5 is stored but draws as 1.
    if (index == 0) return sent;
    // 1.7 becomes 1, while -0.5, 2.0 and NaN become 0. The bound 2 matches the number of options.
    return sent >= 0.0f && sent < 2.0f ? static_cast<float>(static_cast<int>(sent)) : 0.0f;
}

std::optional<FFMixed> Answer([[maybe_unused]] uint32_t code, [[maybe_unused]] FFMixed input,
                              [[maybe_unused]] guest::Instance* in) {
#if FX_FAULT == 4
    if (code == kSetParameter && in != nullptr) {
        // The fault under test: a host's NULL struct is read without a look.
        const auto* s = static_cast<const SetParameterStruct*>(input.PointerValue);
        // The volatile read keeps the compiler from dropping a load whose result is unused. With a
        // valid struct nothing changes, and the glue still stores the value.
        static_cast<void>(*reinterpret_cast<volatile const uint32_t*>(&s->parameterNumber));
    }
#endif
    return std::nullopt;
}

}  // namespace

// Designated initialisers must follow the member order of Description. Mode's default maximum of 1
// fits its two options, valued 0 and 1.
const guest::Description guest::kPlugin{
    .id = FX_RULE_ID,
    .name = "Rule Breaker",
    .params = {{.name = "Gain", .value = 1.0f},
               {.name = "Mode", .type = kParamOption, .options = {"Plain", "Other"}}},
    .zeroForUnknownIndex = true,
    .create = &Create,
    .store = &Store,
    .answer = &Answer,
};
