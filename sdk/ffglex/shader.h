// GLSL programs: compile, share, look up uniforms.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sdk/ffglex/piece_lines.h"
#include "sdk/gl/fx_gl.h"

namespace ffglex {

// One linked program (vertex + fragment stage). Identical texts compiled in the same GL
// context share one GL program: a process-wide, reference-counted list under a lock; the last
// holder to free it deletes it. Entries are keyed by the context handle, and a host may destroy
// a context and get the same handle for a new one: an entry is shared only while its program
// is still a linked program of ours in the current context, otherwise it is made again (the
// old entry then stays with its holders and is never deleted in the new context).
//
// Compile failures are reported on the debugger output and the standard error stream as
// "Vertex Shader error: " or "Fragment Shader error: ", then the program's name and a colon on
// a line of their own when it has one, then the GL log (FormatShaderLog); link failures as
// "Shader link error: " in the same way.
//
// Move-only. Every member that touches GL needs the context the program was compiled in to be
// current. Free it with FreeGLResources() while that context is current; the destructor frees
// a program still held as a last resort (which needs the context, too).
class FFGLShader {
  public:
    FFGLShader() = default;
    // `name` says which program this is in compile logs ("mask field"); it must outlive the
    // object (a literal).
    explicit FFGLShader(std::string_view name) : name_(name) {}
    ~FFGLShader();
    FFGLShader(const FFGLShader&) = delete;
    FFGLShader& operator=(const FFGLShader&) = delete;
    FFGLShader(FFGLShader&& other) noexcept;
    FFGLShader& operator=(FFGLShader&& other) noexcept;

    // Compiles and links; attribute 0 is bound to "vPosition" and 1 to "vUV" before linking.
    // Frees a program held before. False on any failure (nothing is held then).
    bool Compile(std::string_view vertexSource, std::string_view fragmentSource);
    bool IsReady() const { return program_ != 0; }
    GLuint GetGLID() const { return program_; }
    // Releases this holder's reference; idempotent.
    void FreeGLResources();

    // What compile logs call the program, and the file of each piece of the fragment text
    // (index = the piece's number in its "#line" marker, piece_lines.h; 0 is the text
    // ahead of the first marker). Both views must outlive the object; they survive
    // FreeGLResources and move with the object.
    std::string_view Name() const { return name_; }
    void SetName(std::string_view name) { name_ = name; }
    void SetFragmentFiles(std::span<const std::string_view> files) { fragmentFiles_ = files; }

    // Location of a uniform (-1 when the program has none of that name). Looked up in GL once
    // per name and program, then answered from a cache (a short text comparison per cached
    // name): the first lookup allocates, later ones do not. Hot paths keep the location.
    GLint FindUniform(const char* name);

    // Uniform setters for the program, which must be bound (ScopedShaderBinding). A name the
    // program lacks is ignored, as GL ignores location -1.
    void Set(const char* name, float v) { glUniform1f(FindUniform(name), v); }
    void Set(const char* name, float x, float y) { glUniform2f(FindUniform(name), x, y); }
    void Set(const char* name, float x, float y, float z) {
        glUniform3f(FindUniform(name), x, y, z);
    }
    void Set(const char* name, float x, float y, float z, float w) {
        glUniform4f(FindUniform(name), x, y, z, w);
    }
    void Set(const char* name, int v) { glUniform1i(FindUniform(name), v); }
    void Set(const char* name, bool) = delete;  // ambiguous: say float or int

    // Setters by location, for hot paths that looked the location up once.
    static void SetAt(GLint location, float v) { glUniform1f(location, v); }
    static void SetAt(GLint location, float x, float y) { glUniform2f(location, x, y); }
    static void SetAt(GLint location, int v) { glUniform1i(location, v); }

  private:
    struct CachedUniform {
        std::string name;
        GLint location;
    };
    std::string_view name_;
    std::span<const std::string_view> fragmentFiles_;
    GLuint program_ = 0;
    void* context_ = nullptr;
    const void* entry_ = nullptr;  // this holder's entry in the shared list
    std::vector<CachedUniform> uniforms_;
};

// Introspection of the shared-program list, for tests and diagnostics.
// Number of entries held for `context` (all contexts when nullptr), and the reference count
// of `program` in `context` (0 when not listed); entries of a context that is gone are left out.
size_t SharedProgramCount(void* context = nullptr);
int SharedProgramReferences(void* context, GLuint program);

// The GL info log of a shader or program (empty when there is none). Allocates.
std::string ShaderLog(GLuint shader);
std::string ProgramLog(GLuint program);

// Compiles one stage; on failure writes "<label>" + the GL log to the debugger output and the
// standard error stream and returns 0. Exposed for callers that link their own programs.
GLuint CompileStage(GLenum stage, std::string_view source, const char* label);

// The report of a failed compile or link: `label` (the exact prefix, "Fragment Shader error: "),
// then `program` and ":" on a line of their own when a name is given, then `log` with every
// message that starts with a place ("S:L(c): error" as Mesa writes it, "S(L) : error" and
// "ERROR: S:L:" as other drivers do) pointed at its file: the piece is L / kPieceLineBase when L
// is that large, S otherwise, and the place becomes its file from `files` (indexed by piece)
// and the line inside the piece: "shaders/library/common.glsl:12(5): error". Messages of a
// piece without a file, and all others, stay as they are. Ends with a line break. Pure text.
std::string FormatShaderLog(std::string_view label, std::string_view program, std::string_view log,
                            std::span<const std::string_view> files = {});

}  // namespace ffglex
