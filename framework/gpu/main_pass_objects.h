// The GL objects of the main pass beyond the plugin's own main program: the program variants
// built for the settings a frame can have (each leaves out the stages those settings switch
// off), and the small targets and programs of the inertia block marks. Owned by FrameResources,
// so that GL teardown releases them with everything else; the output stage decides what to
// build and when (framework/pipeline/main_variants.h).
//
// Every member function needs the host's GL context current. Construction touches no GL.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "sdk/ffglex/fbo.h"
#include "sdk/ffglex/shader.h"
#include "sdk/gl/fx_gl.h"

namespace fx::gpu {

// A program linked without waiting: Start hands the texts to the driver and returns; Poll
// says when the program can be used. With parallel compilation (GL_KHR_parallel_shader_compile
// or the ARB one) Poll only asks whether the driver is done, so no frame waits on a compile;
// without it the driver compiles inside Start and Poll answers at once. Move-only; owns its
// program and, while compiling, its two shader objects.
class AsyncProgram {
  public:
    enum class Status { kEmpty, kCompiling, kLinked, kFailed };

    AsyncProgram() = default;
    ~AsyncProgram() { Release(); }
    AsyncProgram(const AsyncProgram&) = delete;
    AsyncProgram& operator=(const AsyncProgram&) = delete;
    AsyncProgram(AsyncProgram&& other) noexcept;
    AsyncProgram& operator=(AsyncProgram&& other) noexcept;

    // Creates both stages and the program, binds attribute 0 to "vPosition" and 1 to "vUV",
    // compiles and links; releases what it held before. kFailed when GL gave no object.
    Status Start(std::string_view vertexSource, std::string_view fragmentSource);
    // kCompiling while the driver works (only asked when `parallel`), then kLinked or kFailed
    // (logged as "Fragment Shader error: " / "Shader link error: " with `name`, the piece files
    // naming the fragment text's pieces). The shader objects are deleted once it is known.
    Status Poll(bool parallel, std::string_view name, std::span<const std::string_view> files);
    Status State() const { return status_; }
    GLuint GetGLID() const { return status_ == Status::kLinked ? program_ : 0; }
    void Release();

  private:
    GLuint program_ = 0;
    GLuint vertex_ = 0;
    GLuint fragment_ = 0;
    Status status_ = Status::kEmpty;
};

// How far one main-program variant got. A variant draws frames only once primed: drawn once
// off screen with the frame's textures, so that a driver that makes its machine code at the
// first draw (Mesa's llvmpipe) does it in a frame that does not need the variant yet.
enum class VariantStage : uint8_t { kNone, kCompiling, kLinked, kReady, kFailed };

// One slot per combination of switched-off stages: generic inertia (off, taps, field) x blend
// x volume x studio relief x motion reveal. The bound on how many variants an instance can hold.
inline constexpr int kMainVariantSlots = 48;

struct MainPassObjects {
    std::array<AsyncProgram, kMainVariantSlots> variants;
    std::array<VariantStage, kMainVariantSlots> stages{};
    int compiling = -1;            // the slot whose compile is in flight, -1: none
    bool parallelCompile = false;  // the driver compiles in the background (asked at Init)

    // The inertia block marks: the hot blocks of the physics field (|D| at or above the rest
    // gate somewhere in an 8 x 8 block), then the marks (hot blocks widened by the taps' reach).
    // GL_RGBA8, ceil(field width / 8) x ceil(field height / 8); made when that size changes.
    ffglex::FFGLShader blockProgram{"inertia blocks"};
    ffglex::FFGLShader markProgram{"inertia marks"};
    GLint blockPhysTex = -1, blockThreshold = -1, markBlockTex = -1, markReach = -1;
    ffglex::FFGLFBO blocks;
    ffglex::FFGLFBO marks;
    // 1 x 1 GL_RGBA8: where a variant is primed.
    ffglex::FFGLFBO primeTarget;
};

// True when the current context offers GL_KHR_parallel_shader_compile or
// GL_ARB_parallel_shader_compile.
bool ParallelShaderCompileAvailable();

}  // namespace fx::gpu
