// Our OpenGL 4.1 core declarations and entry-point loader.
//
// The plugin links no GL library: every entry point is looked up at run time in the GL the
// host process already loaded (fx::platform::LookupGLProc) and kept in a hidden, prefixed
// function pointer. Code calls GL by its usual names (glBindTexture ...): these are inline C++
// functions over those pointers, so they never clash with the host's exported C symbols.
//
// Do not include a system GL header in the same translation unit: the names would collide.
// Every glXxx call needs a current GL context and a successful fx::gl::LoadEntryPoints().
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__gl_h_) || defined(__GL_H__) || defined(__glcorearb_h_) || defined(__gl_glcorearb_h_)
#error "sdk/gl/fx_gl.h replaces the system GL headers: include only one of them"
#endif

#if defined(_WIN32)
#define FX_GLAPI __stdcall
#else
#define FX_GLAPI
#endif

using GLenum = unsigned int;
using GLboolean = unsigned char;
using GLbitfield = unsigned int;
using GLvoid = void;
using GLbyte = signed char;
using GLubyte = unsigned char;
using GLshort = short;
using GLushort = unsigned short;
using GLint = int;
using GLuint = unsigned int;
using GLsizei = int;
using GLfloat = float;
using GLclampf = float;
using GLdouble = double;
using GLchar = char;
using GLintptr = std::ptrdiff_t;
using GLsizeiptr = std::ptrdiff_t;
using GLint64 = int64_t;
using GLuint64 = uint64_t;

#define FX_GL_CONSTANT(name, value) inline constexpr GLenum GL_##name = value;
#include "gl_constants.inc"
#undef FX_GL_CONSTANT

namespace fx::gl {

// Pointers to the entry points: hidden and prefixed, never exported from the plugin.
namespace entry {
#define FX_GL_FUNCTION(ret, name, params, args) \
    using name##Fn = ret(FX_GLAPI*) params;     \
    extern name##Fn fxgl##name;
#include "gl_functions.inc"
#undef FX_GL_FUNCTION
}  // namespace entry

using Resolver = void (*(*)(const char* name))();

// Resolves every entry point of gl_functions.inc, once per process: later calls return the
// first outcome without looking anything up again (a failed load is not retried). Needs the
// host's GL context current (some platforms resolve per context). Thread-safe.
bool LoadEntryPoints() noexcept;

// True after a successful LoadEntryPoints().
bool EntryPointsLoaded() noexcept;

// Name of the first entry point that could not be resolved by the failed load, or nullptr.
const char* FirstMissingEntryPoint() noexcept;

// Test seam: forget the outcome of the previous load so that the next LoadEntryPoints() runs
// again, resolving names through `resolver` (nullptr: the platform's lookup). Not for plugin
// code; never call it while another thread may be loading or drawing.
void ResetLoaderForTesting(Resolver resolver = nullptr) noexcept;

}  // namespace fx::gl

#define FX_GL_FUNCTION(ret, name, params, args)  \
    inline ret gl##name params {                 \
        return ::fx::gl::entry::fxgl##name args; \
    }
#include "gl_functions.inc"
#undef FX_GL_FUNCTION
