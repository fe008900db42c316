#include "sdk/ffglex/shader.h"

#include <cstring>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <utility>

#include "platform/platform.h"
#include "sdk/ffglex/never_destroyed.h"

namespace ffglex {
namespace {

struct SharedProgram {
    void* context;
    size_t hash;
    std::string vertex;
    std::string fragment;
    GLuint program;
    int references;
    // The context behind the handle is gone (the handle now names a newer context): the name
    // means nothing, or something else, there. Never shared again, never deleted.
    bool stale = false;
};

// Entries never move in a std::list, and the list is only touched under the lock. An empty list
// holds no memory.
std::mutex gSharedMutex;
std::list<SharedProgram>& SharedPrograms() {
    static NeverDestroyed<std::list<SharedProgram>> list;
    return list.Get();
}

size_t HashTexts(std::string_view vs, std::string_view fs) {
    const size_t a = std::hash<std::string_view>{}(vs);
    const size_t b = std::hash<std::string_view>{}(fs);
    return a ^ (b + 0x9e3779b97f4a7c15ull + (a << 6) + (a >> 2));
}

void Report(std::string_view label, std::string_view program, std::string_view log,
            std::span<const std::string_view> files = {}) {
    fx::platform::DebugAndStderr(FormatShaderLog(label, program, log, files).c_str());
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// The number written from `at` on (at most 9 digits); `digits` says how many there are (0: none,
// or too many to be a source or line number).
size_t ReadNumber(std::string_view text, size_t at, size_t& digits) {
    digits = 0;
    size_t value = 0;
    while (at + digits < text.size() && IsDigit(text[at + digits])) {
        value = value * 10 + static_cast<size_t>(text[at + digits] - '0');
        ++digits;
    }
    if (digits > 9) digits = 0;
    return value;
}

// One message line with the file and the line inside it in place of "S:L" / "S(L)".
void AppendMessage(std::string& out, std::string_view line,
                   std::span<const std::string_view> files) {
    size_t at = 0;
    for (std::string_view severity : {std::string_view("ERROR: "), std::string_view("WARNING: ")}) {
        if (line.substr(0, severity.size()) == severity) at = severity.size();
    }
    size_t sourceDigits = 0;
    size_t source = ReadNumber(line, at, sourceDigits);
    const size_t separator = at + sourceDigits;
    // "S:L" (Mesa, AMD) or "S(L)" (NVIDIA): a source number, then a line number.
    size_t lineDigits = 0;
    size_t number = 0;
    if (sourceDigits > 0 && separator < line.size() &&
        (line[separator] == ':' || line[separator] == '(')) {
        number = ReadNumber(line, separator + 1, lineDigits);
    }
    // A piece's lines count from its number times kPieceLineBase: the line number says the
    // piece even where the compiler reports every message under source 0 (Mesa does).
    if (number >= kPieceLineBase) {
        source = number / kPieceLineBase;
        number %= kPieceLineBase;
    }
    if (lineDigits > 0 && source < files.size() && !files[source].empty()) {
        out.append(line.substr(0, at));
        out.append(files[source]);
        out.push_back(line[separator]);
        out.append(std::to_string(number));
        out.append(line.substr(separator + 1 + lineDigits));
    } else {
        out.append(line);
    }
}

GLuint CompileNamed(GLenum stage, std::string_view source, std::string_view label,
                    std::string_view program, std::span<const std::string_view> files) {
    const GLuint shader = glCreateShader(stage);
    if (shader == 0) {
        Report(label, program, "glCreateShader failed");
        return 0;
    }
    const GLchar* text = source.data();
    const GLint length = static_cast<GLint>(source.size());
    glShaderSource(shader, 1, &text, &length);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok == 0) {
        Report(label, program, ShaderLog(shader), files);
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}

GLuint Link(std::string_view vs, std::string_view fs, std::string_view name,
            std::span<const std::string_view> fragmentFiles) {
    const GLuint vertex = CompileNamed(GL_VERTEX_SHADER, vs, "Vertex Shader error: ", name, {});
    if (vertex == 0) return 0;
    const GLuint fragment =
        CompileNamed(GL_FRAGMENT_SHADER, fs, "Fragment Shader error: ", name, fragmentFiles);
    if (fragment == 0) {
        glDeleteShader(vertex);
        return 0;
    }
    GLuint program = glCreateProgram();
    glAttachShader(program, vertex);
    glAttachShader(program, fragment);
    glBindAttribLocation(program, 0, "vPosition");
    glBindAttribLocation(program, 1, "vUV");
    glLinkProgram(program);
    GLint linked = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    glDetachShader(program, vertex);
    glDetachShader(program, fragment);
    glDeleteShader(vertex);
    glDeleteShader(fragment);
    if (linked == 0) {
        Report("Shader link error: ", name, ProgramLog(program));
        glDeleteProgram(program);
        return 0;
    }
    return program;
}

// Whether `program` is still the program this list linked, in the context current now: a
// context that replaced a destroyed one behind the same handle knows none of its names, or
// has given them to objects of its own. Ours are linked and keep no shader attached.
bool StillOurs(GLuint program) {
    if (glIsProgram(program) == GL_FALSE) return false;
    GLint linked = 0;
    GLint attached = -1;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    glGetProgramiv(program, GL_ATTACHED_SHADERS, &attached);
    return linked != 0 && attached == 0;
}

}  // namespace

std::string ShaderLog(GLuint shader) {
    GLint length = 0;
    glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
    std::string log(length > 0 ? static_cast<size_t>(length) : 0, '\0');
    if (length > 0) {
        GLsizei written = 0;
        glGetShaderInfoLog(shader, length, &written, log.data());
        log.resize(static_cast<size_t>(written));
    }
    return log;
}

std::string ProgramLog(GLuint program) {
    GLint length = 0;
    glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
    std::string log(length > 0 ? static_cast<size_t>(length) : 0, '\0');
    if (length > 0) {
        GLsizei written = 0;
        glGetProgramInfoLog(program, length, &written, log.data());
        log.resize(static_cast<size_t>(written));
    }
    return log;
}

GLuint CompileStage(GLenum stage, std::string_view source, const char* label) {
    return CompileNamed(stage, source, label != nullptr ? label : "", {}, {});
}

std::string FormatShaderLog(std::string_view label, std::string_view program, std::string_view log,
                            std::span<const std::string_view> files) {
    std::string text(label);
    if (!program.empty()) {
        text.append(program);
        text.append(":\n");
    }
    size_t from = 0;
    while (from < log.size()) {
        const size_t end = log.find('\n', from);
        const size_t stop = end == std::string_view::npos ? log.size() : end + 1;
        AppendMessage(text, log.substr(from, stop - from), files);
        from = stop;
    }
    if (text.empty() || text.back() != '\n') text += '\n';
    return text;
}

FFGLShader::~FFGLShader() {
    FreeGLResources();
}

FFGLShader::FFGLShader(FFGLShader&& other) noexcept
    : name_(other.name_),
      fragmentFiles_(other.fragmentFiles_),
      program_(std::exchange(other.program_, 0)),
      context_(std::exchange(other.context_, nullptr)),
      entry_(std::exchange(other.entry_, nullptr)),
      uniforms_(std::move(other.uniforms_)) {}

FFGLShader& FFGLShader::operator=(FFGLShader&& other) noexcept {
    if (this != &other) {
        FreeGLResources();
        name_ = other.name_;
        fragmentFiles_ = other.fragmentFiles_;
        program_ = std::exchange(other.program_, 0);
        context_ = std::exchange(other.context_, nullptr);
        entry_ = std::exchange(other.entry_, nullptr);
        uniforms_ = std::move(other.uniforms_);
    }
    return *this;
}

bool FFGLShader::Compile(std::string_view vertexSource, std::string_view fragmentSource) {
    FreeGLResources();
    void* context = fx::platform::CurrentGLContext();
    const size_t hash = HashTexts(vertexSource, fragmentSource);
    std::lock_guard<std::mutex> lock(gSharedMutex);
    for (SharedProgram& entry : SharedPrograms()) {
        if (!entry.stale && entry.context == context && entry.hash == hash &&
            entry.vertex == vertexSource && entry.fragment == fragmentSource) {
            if (!StillOurs(entry.program)) {
                entry.stale = true;
                continue;
            }
            ++entry.references;
            program_ = entry.program;
            context_ = context;
            entry_ = &entry;
            return true;
        }
    }
    const GLuint program = Link(vertexSource, fragmentSource, name_, fragmentFiles_);
    if (program == 0) return false;
    auto& list = SharedPrograms();
    // GL never hands out a name that is in use: an older entry of this handle with the same
    // name belongs to a context that is gone.
    for (SharedProgram& entry : list) {
        if (entry.context == context && entry.program == program) entry.stale = true;
    }
    list.push_back(SharedProgram{context, hash, std::string(vertexSource),
                                 std::string(fragmentSource), program, 1});
    program_ = program;
    context_ = context;
    entry_ = &list.back();
    return true;
}

void FFGLShader::FreeGLResources() {
    uniforms_.clear();
    if (program_ == 0) return;
    std::lock_guard<std::mutex> lock(gSharedMutex);
    auto& list = SharedPrograms();
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (&*it == entry_) {
            if (--it->references <= 0) {
                if (!it->stale) glDeleteProgram(it->program);
                list.erase(it);
            }
            break;
        }
    }
    program_ = 0;
    context_ = nullptr;
    entry_ = nullptr;
}

GLint FFGLShader::FindUniform(const char* name) {
    if (program_ == 0 || name == nullptr) return -1;
    for (const CachedUniform& u : uniforms_) {
        if (u.name == name) return u.location;
    }
    const GLint location = glGetUniformLocation(program_, name);
    uniforms_.push_back(CachedUniform{name, location});
    return location;
}

size_t SharedProgramCount(void* context) {
    std::lock_guard<std::mutex> lock(gSharedMutex);
    size_t n = 0;
    for (const SharedProgram& e : SharedPrograms()) {
        if (!e.stale && (context == nullptr || e.context == context)) ++n;
    }
    return n;
}

int SharedProgramReferences(void* context, GLuint program) {
    std::lock_guard<std::mutex> lock(gSharedMutex);
    for (const SharedProgram& e : SharedPrograms()) {
        if (!e.stale && e.context == context && e.program == program) return e.references;
    }
    return 0;
}

}  // namespace ffglex
