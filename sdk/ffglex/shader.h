// GLSL programs: compile, share, look up uniforms.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "sdk/gl/fx_gl.h"

namespace ffglex {

// One linked program (vertex + fragment stage). Identical texts compiled in the same GL
// context share one GL program: a process-wide, reference-counted list under a lock; the last
// holder to free it deletes it. Entries are keyed by the context handle, and a host may destroy
// a context and get the same handle for a new one: an entry is shared only while its program
// is still a linked program of ours in the current context, otherwise it is made again (the
// old entry then stays with its holders and is never deleted in the new context). Compile failures
// are reported on the debugger output and the standard error stream as "Vertex Shader error: " or
// "Fragment Shader error: " + the GL log.
//
// Move-only. Every member that touches GL needs the context the program was compiled in to be
// current. Free it with FreeGLResources() while that context is current; the destructor frees
// a program still held as a last resort (which needs the context, too).
class FFGLShader {
  public:
    FFGLShader() = default;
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

// Compiles one stage; on failure writes "<label>" + the GL log to the debugger output and the
// standard error stream and returns 0. Exposed for callers that link their own programs.
GLuint CompileStage(GLenum stage, std::string_view source, const char* label);

}  // namespace ffglex
