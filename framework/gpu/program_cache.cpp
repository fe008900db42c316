/*
 * Builds shader programs across several frames instead of waiting for them in one. AsyncProgram
 * hands both texts to the driver and leaves the outcome unread until its Poll; ProgramCache holds
 * one per key in a vector whose index is the handle, and inFlight_ names the one being compiled.
 * Control runs from Advance into Start and Poll, then through PrimeTargetFor, a draw and
 * MarkPrimed, which turns a linked form into a ready one. A failure ends in kFailed, which Advance
 * passes over because it starts only kNone forms.
 */
#include "framework/gpu/program_cache.h"

#include <cstring>
#include <string>
#include <utility>

#include "framework/gpu/render_target.h"
#include "platform/platform.h"
#include "sdk/ffglex/shader.h"

namespace fx::gpu {
namespace {

void Report(std::string_view label, std::string_view name, std::string_view log,
            std::span<const std::string_view> files) {
    fx::platform::DebugAndStderr(ffglex::FormatShaderLog(label, name, log, files).c_str());
}

// The length goes along with the text because a string_view need not end in NUL. The compile
// status is not read here: asking for it would make the caller wait for the driver, so Poll does
// it later.
GLuint CompileStage(GLenum stage, std::string_view source) {
    const GLuint shader = glCreateShader(stage);
    if (shader == 0) return 0;
    const GLchar* text = source.data();
    const GLint length = static_cast<GLint>(source.size());
    glShaderSource(shader, 1, &text, &length);
    glCompileShader(shader);
    return shader;
}

}  // namespace

AsyncProgram::AsyncProgram(AsyncProgram&& other) noexcept
    : program_(std::exchange(other.program_, 0)),
      vertex_(std::exchange(other.vertex_, 0)),
      fragment_(std::exchange(other.fragment_, 0)),
      status_(std::exchange(other.status_, Status::kEmpty)) {}

AsyncProgram& AsyncProgram::operator=(AsyncProgram&& other) noexcept {
    if (this != &other) {
        Release();
        program_ = std::exchange(other.program_, 0);
        vertex_ = std::exchange(other.vertex_, 0);
        fragment_ = std::exchange(other.fragment_, 0);
        status_ = std::exchange(other.status_, Status::kEmpty);
    }
    return *this;
}

AsyncProgram::Status AsyncProgram::Start(std::string_view vertexSource,
                                         std::string_view fragmentSource) {
    Release();
    vertex_ = CompileStage(GL_VERTEX_SHADER, vertexSource);
    fragment_ = CompileStage(GL_FRAGMENT_SHADER, fragmentSource);
    program_ = glCreateProgram();
    // Release deletes whichever of the three objects were made and sets kEmpty, so kFailed has to
    // be written after it.
    if (vertex_ == 0 || fragment_ == 0 || program_ == 0) {
        Release();
        status_ = Status::kFailed;
        return status_;
    }
    glAttachShader(program_, vertex_);
    glAttachShader(program_, fragment_);
    // Attribute locations take effect at the next link, so both must be set before glLinkProgram.
    glBindAttribLocation(program_, 0, "vPosition");
    glBindAttribLocation(program_, 1, "vUV");
    // Linked without looking at the compile results: a stage that did not compile makes the link
    // fail too, and Poll finds out which step was the cause.
    glLinkProgram(program_);
    status_ = Status::kCompiling;
    return status_;
}

AsyncProgram::Status AsyncProgram::Poll(bool parallel, std::string_view name,
                                        std::span<const std::string_view> files) {
    if (status_ != Status::kCompiling) return status_;
    // The completion query returns at once, while the status queries below wait for the driver to
    // finish. Without the extension its enum is not valid, so it is skipped and those queries do
    // any waiting.
    if (parallel) {
        GLint done = 0;
        glGetProgramiv(program_, GL_COMPLETION_STATUS_KHR, &done);
        if (done == 0) return status_;
    }
    GLint compiled = 0;
    glGetShaderiv(fragment_, GL_COMPILE_STATUS, &compiled);
    GLint vertexCompiled = 0;
    glGetShaderiv(vertex_, GL_COMPILE_STATUS, &vertexCompiled);
    GLint linked = 0;
    glGetProgramiv(program_, GL_LINK_STATUS, &linked);
    // Only the earliest cause is reported. With a broken fragment text both compiled and linked
    // are 0, and the fragment log alone is written.
    if (vertexCompiled == 0) {
        Report("Vertex Shader error: ", name, ffglex::ShaderLog(vertex_), {});
    } else if (compiled == 0) {
        Report("Fragment Shader error: ", name, ffglex::ShaderLog(fragment_), files);
    } else if (linked == 0) {
        Report("Shader link error: ", name, ffglex::ProgramLog(program_), {});
    }
    // The logs are read by now. A shader that is still attached is only marked for deletion and
    // lives on with its program, so both are detached first.
    glDetachShader(program_, vertex_);
    glDetachShader(program_, fragment_);
    glDeleteShader(vertex_);
    glDeleteShader(fragment_);
    vertex_ = 0;
    fragment_ = 0;
    if (linked == 0 || compiled == 0 || vertexCompiled == 0) {
        glDeleteProgram(program_);
        program_ = 0;
        status_ = Status::kFailed;
    } else {
        status_ = Status::kLinked;
    }
    return status_;
}

// Zeroing the names makes a second call harmless, which the destructor relies on after an explicit
// Release or a move.
void AsyncProgram::Release() {
    if (vertex_ != 0) glDeleteShader(vertex_);
    if (fragment_ != 0) glDeleteShader(fragment_);
    if (program_ != 0) glDeleteProgram(program_);
    vertex_ = 0;
    fragment_ = 0;
    program_ = 0;
    status_ = Status::kEmpty;
}

bool ParallelShaderCompileAvailable() {
    GLint count = 0;
    glGetIntegerv(GL_NUM_EXTENSIONS, &count);
    for (GLint i = 0; i < count; ++i) {
        const auto* name = reinterpret_cast<const char*>(glGetStringi(GL_EXTENSIONS, i));
        if (name == nullptr) continue;
        if (std::strcmp(name, "GL_KHR_parallel_shader_compile") == 0 ||
            std::strcmp(name, "GL_ARB_parallel_shader_compile") == 0) {
            return true;
        }
    }
    return false;
}

// A known key gives back its old handle. Entries are never erased, so a handle stays right, but
// push_back may move the entries: hold no Entry reference across this call. The third distinct key
// gets handle 2.
int ProgramCache::Add(ProgramKey key) {
    const int found = Find(key);
    if (found >= 0) return found;
    entries_.push_back(Entry{std::move(key), AsyncProgram{}, Stage::kNone});
    return static_cast<int>(entries_.size()) - 1;
}

int ProgramCache::Find(const ProgramKey& key) const {
    for (size_t k = 0; k < entries_.size(); ++k) {
        if (entries_[k].key == key) return static_cast<int>(k);
    }
    return -1;
}

ProgramCache::Stage ProgramCache::StageOf(int handle) const {
    return Valid(handle) ? entries_[Index(handle)].stage : Stage::kNone;
}

// An out-of-range handle has stage kNone and returns 0 here, before entries_ is indexed.
GLuint ProgramCache::Program(int handle) const {
    const Stage stage = StageOf(handle);
    if (stage != Stage::kLinked && stage != Stage::kReady) return 0;
    return entries_[Index(handle)].program.GetGLID();
}

void ProgramCache::Start(int handle, const ProgramTexts& texts) {
    // Asked at the first compile rather than at construction, because the query needs a current
    // context.
    if (parallel_ < 0) parallel_ = ParallelShaderCompileAvailable() ? 1 : 0;
    Entry& entry = entries_[Index(handle)];
    // On failure inFlight_ stays -1, so the Poll that follows in Advance returns -1 and a later
    // frame can start another form.
    if (entry.program.Start(texts.vertex, texts.fragment) == AsyncProgram::Status::kFailed) {
        entry.stage = Stage::kFailed;
        return;
    }
    entry.stage = Stage::kCompiling;
    inFlight_ = handle;
    // Only the span is kept, so the array it views must outlive the compile. The texts themselves
    // may go, as glShaderSource has copied them.
    inFlightFiles_ = texts.files;
}

int ProgramCache::Poll() {
    if (inFlight_ < 0) return -1;
    Entry& entry = entries_[Index(inFlight_)];
    const auto status = entry.program.Poll(parallel_ == 1, entry.key.program, inFlightFiles_);
    if (status == AsyncProgram::Status::kCompiling) return -1;
    // The handle is saved and the slot emptied on success and failure alike; otherwise Advance
    // would never start the next form.
    const int handle = inFlight_;
    inFlight_ = -1;
    inFlightFiles_ = {};
    if (status != AsyncProgram::Status::kLinked) {
        Fail(handle);
        return -1;
    }
    entry.stage = Stage::kLinked;
    return handle;
}

void ProgramCache::Fail(int handle) {
    if (!Valid(handle)) return;
    // A form may be failed while it still compiles; the slot is freed so that Poll does not go
    // back to a released program.
    if (handle == inFlight_) {
        inFlight_ = -1;
        inFlightFiles_ = {};
    }
    Entry& entry = entries_[Index(handle)];
    entry.program.Release();
    entry.stage = Stage::kFailed;
}

const ffglex::FFGLFBO* ProgramCache::PrimeTargetFor(int handle) {
    if (StageOf(handle) != Stage::kLinked) return nullptr;
    if (!PrimeTargetReady()) {
        Fail(handle);
        return nullptr;
    }
    return &primeTarget_;
}

void ProgramCache::MarkPrimed(int handle) {
    // Only kLinked moves on, so a call for a form that has failed or is already ready changes
    // nothing.
    if (StageOf(handle) == Stage::kLinked) entries_[Index(handle)].stage = Stage::kReady;
}

bool ProgramCache::PrimeTargetReady() {
    return primeTarget_.Exists() || RecreateTarget(primeTarget_, 1, 1, GL_RGBA8);
}

void ProgramCache::Clean() {
    for (Entry& entry : entries_) {
        entry.program.Release();
        entry.stage = Stage::kNone;
    }
    inFlight_ = -1;
    inFlightFiles_ = {};
    // Another context may answer differently, so the old answer is dropped.
    parallel_ = -1;
    primeTarget_.Release();
}

}  // namespace fx::gpu
