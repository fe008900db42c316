/*
 * Runs GLSL programs as full-target passes between textures on one headless context that the whole
 * process shares. EnsureContext() creates that context and the quad on first use and makes it
 * current; the GL calls of the other functions depend on this. A test fills textures, builds a
 * program, draws with the textures bound as inputs and reads the target back as floats. Bad
 * arguments and GL errors become gtest failures, with an empty object returned where nothing
 * usable was made. Drawing ends with its bindings back at 0, so one pass does not inherit textures
 * or targets from the one before.
 */
#include "gl_harness.h"

// Must come before the GL header, which declares the functions themselves only when this is set.
// The harness then links to them directly and needs no loader.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>

#include <mutex>
#include <utility>

#include "gl_context.h"

namespace fxtest {
namespace {

// The error text is kept beside the context because creation is tried only once, and later tests
// have to report the same reason.
struct SharedContext {
    fxhost::GLContext context;
    std::string error;
    unsigned quadVao = 0;
    unsigned quadVbo = 0;
};

// Made once and kept until exit: destroying a context from a static destructor during unload is
// not worth the risk, and the process ends right after the tests.
SharedContext& Shared() {
    static SharedContext* shared = new SharedContext;
    return *shared;
}

// Needs a current context. The four corners run bottom left, bottom right, top left, top right,
// which a strip turns into two triangles covering the target, with UV (0, 0) at the bottom left.
void MakeQuad(SharedContext& s) {
    // Triangle strip; per vertex vPosition (x, y, 0, 1) then vUV (u, v).
    const float vertices[] = {
        -1.f, -1.f, 0.f, 1.f, 0.f, 0.f,  //
        1.f,  -1.f, 0.f, 1.f, 1.f, 0.f,  //
        -1.f, 1.f,  0.f, 1.f, 0.f, 1.f,  //
        1.f,  1.f,  0.f, 1.f, 1.f, 1.f,
    };
    glGenVertexArrays(1, &s.quadVao);
    glBindVertexArray(s.quadVao);
    glGenBuffers(1, &s.quadVbo);
    glBindBuffer(GL_ARRAY_BUFFER, s.quadVbo);
    glBufferData(GL_ARRAY_BUFFER, sizeof(vertices), vertices, GL_STATIC_DRAW);
    // Six floats make 24 bytes per vertex, and the UV starts after the four position floats, at
    // byte 16.
    constexpr GLsizei stride = 6 * sizeof(float);
    glEnableVertexAttribArray(0);
    // The vertex array records the buffer bound at this moment, so the buffer must be bound before
    // this call and may be unbound afterwards. Locations 0 and 1 match the ones TryBuildProgram()
    // gives to vPosition and vUV.
    glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, stride, nullptr);
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, stride,
                          reinterpret_cast<const void*>(4 * sizeof(float)));
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

GLenum InternalFormat(Format format) {
    switch (format) {
        case Format::kRGBA8:
            return GL_RGBA8;
        case Format::kRGBA16F:
            return GL_RGBA16F;
        case Format::kRGBA32F:
            return GL_RGBA32F;
        case Format::kR16F:
            return GL_R16F;
    }
    // Reached only by a value outside the enumeration, since each listed format returns above.
    return GL_RGBA32F;
}

// The shader name is handed out even when compiling fails, so deleting it is up to the caller.
// Messages are appended to the log, which lets the errors of both stages stand together.
bool CompileStage(GLenum stage, std::string_view source, GLuint& shader, std::string& log) {
    shader = glCreateShader(stage);
    const char* text = source.data();
    const auto length = static_cast<GLint>(source.size());
    // A string_view need not end in a null character, so the length is passed explicitly.
    glShaderSource(shader, 1, &text, &length);
    glCompileShader(shader);
    GLint ok = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok == GL_TRUE) return true;
    GLint size = 0;
    glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &size);
    // The length GL reports includes the terminating null and is 0 when there is no log; the
    // buffer then still gets one byte.
    std::string info(static_cast<size_t>(size > 0 ? size : 1), '\0');
    glGetShaderInfoLog(shader, size, nullptr, info.data());
    log += (stage == GL_VERTEX_SHADER ? "vertex stage: " : "fragment stage: ") + info;
    return false;
}

}  // namespace

// A failed creation is not tried again: each later call finds the context invalid and returns the
// stored error.
bool EnsureContext(std::string& error) {
    static std::once_flag once;
    SharedContext& s = Shared();
    std::call_once(once, [&s] {
        // MakeQuad() issues GL calls at once, so it relies on Create() leaving the new context
        // current.
        if (s.context.Create(s.error)) MakeQuad(s);
    });
    if (!s.context.Valid()) {
        error = "no headless OpenGL 4.1 core context: " + s.error;
        return false;
    }
    // Repeated on each call, because a context made earlier need not be the current one any more.
    if (!s.context.MakeCurrent()) {
        error = "cannot make the headless context current";
        return false;
    }
    return true;
}

void GLTest::SetUp() {
    std::string error;
    // A fatal failure in SetUp() makes gtest skip the test body, so no GL call of the test runs
    // without a context.
    ASSERT_TRUE(EnsureContext(error)) << error;
    ExpectNoGLError("before the test");  // a previous test must not leak an error into this one
}

// Index 3 gives alpha, and so does any index outside 0 to 3.
float Rgba::operator[](int channel) const {
    switch (channel) {
        case 0:
            return r;
        case 1:
            return g;
        case 2:
            return b;
        default:
            return a;
    }
}

// The coordinates are not checked, so they must lie inside the image. Row 0 is the bottom one, as
// glReadPixels delivers it: with a width of 4, At(1, 2) starts at float 4 * (2 * 4 + 1) = 36.
Rgba Image::At(int x, int y) const {
    const size_t i = 4 * (static_cast<size_t>(y) * static_cast<size_t>(width) + x);
    return {rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]};
}

// ---- Texture ----------------------------------------------------------------------------------

Texture::~Texture() {
    Release();
}

// Zeroing the source's names leaves one owner for the GL objects, and the source's destructor then
// has nothing to delete.
Texture::Texture(Texture&& other) noexcept
    : texture_(std::exchange(other.texture_, 0u)),
      framebuffer_(std::exchange(other.framebuffer_, 0u)),
      width_(std::exchange(other.width_, 0)),
      height_(std::exchange(other.height_, 0)),
      format_(other.format_) {}

Texture& Texture::operator=(Texture&& other) noexcept {
    // Without this test, moving a texture onto itself would delete the very objects it is meant to
    // keep.
    if (this != &other) {
        Release();
        texture_ = std::exchange(other.texture_, 0u);
        framebuffer_ = std::exchange(other.framebuffer_, 0u);
        width_ = std::exchange(other.width_, 0);
        height_ = std::exchange(other.height_, 0);
        format_ = other.format_;
    }
    return *this;
}

// Can be called repeatedly, since the names are zeroed. An empty texture makes no GL call here,
// whereas one that owns objects needs its context to be current.
void Texture::Release() noexcept {
    if (framebuffer_ != 0) glDeleteFramebuffers(1, &framebuffer_);
    if (texture_ != 0) glDeleteTextures(1, &texture_);
    framebuffer_ = texture_ = 0;
    width_ = height_ = 0;
}

void Texture::Upload(std::span<const float> rgba) {
    const size_t needed = 4 * static_cast<size_t>(width_) * static_cast<size_t>(height_);
    // GL reads as many floats as the size implies, whatever the span holds, so a short span would
    // be read past its end. A 4 x 2 texture needs 32 floats.
    if (rgba.size() != needed) {
        ADD_FAILURE() << "texture upload of " << rgba.size() << " floats, " << needed
                      << " expected for " << width_ << " x " << height_;
        return;
    }
    glBindTexture(GL_TEXTURE_2D, texture_);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    // GL converts the floats to the texture's format: RGBA8 clamps them to 0..1 and keeps 8 bits,
    // and R16F keeps only the red channel.
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width_, height_, GL_RGBA, GL_FLOAT, rgba.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    ExpectNoGLError("texture upload");
}

Texture MakeTexture(int width, int height, Format format, std::span<const float> rgba) {
    Texture t;
    if (width < 1 || height < 1) {
        ADD_FAILURE() << "texture size " << width << " x " << height;
        return t;
    }
    t.width_ = width;
    t.height_ = height;
    t.format_ = format;
    glGenTextures(1, &t.texture_);
    glBindTexture(GL_TEXTURE_2D, t.texture_);
    glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(InternalFormat(format)), width, height, 0,
                 GL_RGBA, GL_FLOAT, nullptr);
    // The default minifying filter expects mipmaps, and a texture with only level 0 would then be
    // incomplete and could not be sampled properly.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glBindTexture(GL_TEXTURE_2D, 0);

    glGenFramebuffers(1, &t.framebuffer_);
    glBindFramebuffer(GL_FRAMEBUFFER, t.framebuffer_);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t.texture_, 0);
    const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    // Storage allocated from a null pointer has undefined contents, so a texture without data is
    // cleared to transparent black to make results repeatable.
    if (rgba.empty()) {
        glClearColor(0.f, 0.f, 0.f, 0.f);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    // The status was stored earlier so that the framebuffer is unbound on the failing path too.
    // Returning an empty texture destroys t, which deletes the objects made so far.
    if (status != GL_FRAMEBUFFER_COMPLETE || !ExpectNoGLError("texture creation")) {
        ADD_FAILURE() << "cannot make a " << width << " x " << height
                      << " render texture (framebuffer status 0x" << std::hex << status << ")";
        return Texture{};
    }
    if (!rgba.empty()) t.Upload(rgba);
    return t;
}

Texture MakeTexture(int width, int height, Format format,
                    const std::function<Rgba(int x, int y)>& fill) {
    // A negative size counts as zero here, because converting it to size_t would ask for a huge
    // buffer. The overload called at the end then reports the bad size.
    std::vector<float> data(4 * static_cast<size_t>(width > 0 ? width : 0) *
                            static_cast<size_t>(height > 0 ? height : 0));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const Rgba v = fill(x, y);
            const size_t i = 4 * (static_cast<size_t>(y) * static_cast<size_t>(width) + x);
            data[i] = v.r;
            data[i + 1] = v.g;
            data[i + 2] = v.b;
            data[i + 3] = v.a;
        }
    }
    return MakeTexture(width, height, format, data);
}

Texture MakeConstant(int width, int height, Format format, Rgba value) {
    return MakeTexture(width, height, format, [value](int, int) { return value; });
}

// ---- Program ----------------------------------------------------------------------------------

Program::~Program() {
    if (id_ != 0) glDeleteProgram(id_);
}

Program::Program(Program&& other) noexcept
    : id_(std::exchange(other.id_, 0u)), name_(std::move(other.name_)) {}

Program& Program::operator=(Program&& other) noexcept {
    if (this != &other) {
        if (id_ != 0) glDeleteProgram(id_);
        id_ = std::exchange(other.id_, 0u);
        name_ = std::move(other.name_);
    }
    return *this;
}

// Gives -1 for an empty program without calling GL, and also for a uniform the compiler removed
// because the shader does not use it.
int Program::Location(const char* name) const {
    return id_ == 0 ? -1 : glGetUniformLocation(id_, name);
}

// The glProgramUniform calls name their program, so nothing has to be bound first. A missing
// uniform is reported only through the result, and the caller decides whether that matters.
bool Program::Set(const char* name, float x) const {
    const int at = Location(name);
    if (at >= 0) glProgramUniform1f(id_, at, x);
    return at >= 0;
}

bool Program::Set(const char* name, float x, float y) const {
    const int at = Location(name);
    if (at >= 0) glProgramUniform2f(id_, at, x, y);
    return at >= 0;
}

bool Program::Set(const char* name, float x, float y, float z) const {
    const int at = Location(name);
    if (at >= 0) glProgramUniform3f(id_, at, x, y, z);
    return at >= 0;
}

bool Program::Set(const char* name, float x, float y, float z, float w) const {
    const int at = Location(name);
    if (at >= 0) glProgramUniform4f(id_, at, x, y, z, w);
    return at >= 0;
}

bool Program::SetInt(const char* name, int value) const {
    const int at = Location(name);
    if (at >= 0) glProgramUniform1i(id_, at, value);
    return at >= 0;
}

// Reports failure through its result and the log, without failing the test, so it also suits
// sources that are expected not to compile.
bool TryBuildProgram(std::string_view name, std::string_view vertex, std::string_view fragment,
                     Program& out, std::string& log) {
    log.clear();
    GLuint vs = 0, fs = 0;
    const bool vsOk = CompileStage(GL_VERTEX_SHADER, vertex, vs, log);
    // Compiled even if the vertex stage has failed, so that one run shows the errors of both.
    const bool fsOk = CompileStage(GL_FRAGMENT_SHADER, fragment, fs, log);
    GLuint program = 0;
    bool linked = false;
    if (vsOk && fsOk) {
        program = glCreateProgram();
        glAttachShader(program, vs);
        glAttachShader(program, fs);
        // The framework's quad feeds these two attributes at fixed locations.
        glBindAttribLocation(program, 0, "vPosition");
        glBindAttribLocation(program, 1, "vUV");
        // Attribute locations take effect when linking, so they have to be bound before this call.
        glLinkProgram(program);
        GLint ok = GL_FALSE;
        glGetProgramiv(program, GL_LINK_STATUS, &ok);
        linked = ok == GL_TRUE;
        if (!linked) {
            GLint size = 0;
            glGetProgramiv(program, GL_INFO_LOG_LENGTH, &size);
            std::string info(static_cast<size_t>(size > 0 ? size : 1), '\0');
            glGetProgramInfoLog(program, size, nullptr, info.data());
            log += "link: " + info;
            glDeleteProgram(program);
            program = 0;
        }
    }
    // The linked program keeps its attached shaders alive until it is deleted itself, so the names
    // can be given up here on success and on failure alike.
    glDeleteShader(vs);
    glDeleteShader(fs);
    if (!linked) {
        log = std::string(name) + " failed to build:\n" + log;
        // Emptied so that a caller who ignores the result cannot go on drawing with a program from
        // an earlier build.
        out = Program{};
        return false;
    }
    out = Program(program, std::string(name));
    return true;
}

// The failure is not fatal: the test continues with an empty program, which Draw() then reports
// and refuses.
Program BuildProgram(std::string_view name, std::string_view vertex, std::string_view fragment) {
    Program program;
    std::string log;
    if (!TryBuildProgram(name, vertex, fragment, program, log)) ADD_FAILURE() << log;
    return program;
}

// ---- Drawing ----------------------------------------------------------------------------------

void BindTexture(int unit, const Texture& texture) {
    glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
    glBindTexture(GL_TEXTURE_2D, texture.Id());
}

void Draw(const Program& program, Texture& target, std::initializer_list<Input> inputs) {
    if (!program || !target) {
        ADD_FAILURE() << "draw with an empty " << (!program ? "program" : "target");
        return;
    }
    int position = 0;
    for (const Input& input : inputs) {
        // An input without its own unit takes its place in the list, and the place advances for
        // explicit ones too. Three inputs of which the second asks for unit 5 end up on units 0, 5
        // and 2.
        const int unit = input.unit >= 0 ? input.unit : position;
        ++position;
        // Sampling the texture being drawn into gives undefined results in GL, so the failure is
        // recorded, although the pass still runs.
        if (input.texture.Id() == target.Id()) {
            ADD_FAILURE() << program.Name() << ": " << input.name << " is also the target";
        }
        BindTexture(unit, input.texture);
        program.SetSampler(input.name, unit);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, target.Framebuffer());
    glViewport(0, 0, target.Width(), target.Height());
    glUseProgram(program.Id());
    glBindVertexArray(Shared().quadVao);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glBindVertexArray(0);
    glUseProgram(0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    // The units are worked out again by the same rule, so exactly those bound above are cleared.
    position = 0;
    for (const Input& input : inputs) {
        const int unit = input.unit >= 0 ? input.unit : position;
        ++position;
        glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    glActiveTexture(GL_TEXTURE0);
    ExpectNoGLError(program.Name());
}

Image ReadBack(const Texture& texture) {
    Image image;
    if (!texture) {
        ADD_FAILURE() << "read back of an empty texture";
        return image;
    }
    image.width = texture.Width();
    image.height = texture.Height();
    image.rgba.resize(4 * static_cast<size_t>(image.width) * static_cast<size_t>(image.height));
    glBindFramebuffer(GL_READ_FRAMEBUFFER, texture.Framebuffer());
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    // Texels arrive as RGBA floats whatever the format. For a red-only texture GL fills in green
    // and blue as 0 and alpha as 1.
    glReadPixels(0, 0, image.width, image.height, GL_RGBA, GL_FLOAT, image.rgba.data());
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    ExpectNoGLError("read back");
    return image;
}

bool ExpectNoGLError(std::string_view where) {
    bool clean = true;
    // GL may hold more than one error flag and returns one per call, so the loop runs until none
    // is left. Otherwise a leftover would be blamed on a later check.
    for (GLenum error = glGetError(); error != GL_NO_ERROR; error = glGetError()) {
        ADD_FAILURE() << where << ": " << fxhost::GlErrorName(error);
        clean = false;
    }
    return clean;
}

}  // namespace fxtest
