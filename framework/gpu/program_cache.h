// The program-variant cache: the cheaper forms of a program, each named by its program and its
// set of compile-time switches, built ahead of need, primed and remembered when they fail. The
// main-program variants (framework/pipeline/main_variants.h) and the debris render's one-shape
// programs (debris/debris_drive.h) are built through it.
//
// A form goes through kNone -> kCompiling -> kLinked -> kReady, or ends in kFailed. At most one
// form is in the works at a time: Advance starts the first missing form of the list a frame
// wants built and, where the driver compiles in the background (GL_KHR_parallel_shader_compile
// or the ARB one), a later frame only asks whether it is done; elsewhere the compile runs inside
// that frame. A linked form is then primed: drawn once into the cache's 1 x 1 target, so that a
// driver that makes its machine code at the first draw (Mesa's llvmpipe does, for a few hundred
// milliseconds) does it in a frame that does not draw with the form yet. Only a ready form
// draws frames; until then the program's full form draws the same picture, so a setting that
// crosses a threshold never waits for a compile. A form that failed is not tried again until
// Clean: a text that failed once fails again, and compiling every frame would stall the host.
//
// Entries are found by handle, an index that stays valid for the cache's life (Clean keeps the
// keys), so a frame looks nothing up by key and allocates nothing once its forms exist. Every
// member that touches GL needs the host's GL context current. Construction touches no GL.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sdk/ffglex/defines.h"
#include "sdk/ffglex/fbo.h"
#include "sdk/ffglex/scoped_bindings.h"
#include "sdk/gl/fx_gl.h"

namespace fx::gpu {

// A program linked without waiting: Start hands the texts to the driver and returns; Poll
// says when the program can be used. With parallel compilation Poll only asks whether the
// driver is done, so no frame waits on a compile; without it the driver compiles inside Start
// and Poll answers at once. Move-only; owns its program and, while compiling, its two shader
// objects.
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

// True when the current context offers GL_KHR_parallel_shader_compile or
// GL_ARB_parallel_shader_compile.
bool ParallelShaderCompileAvailable();

// What a form is: its program's name (as compile logs call it; a static text) and its switches.
struct ProgramKey {
    std::string_view program;
    ffglex::Defines defines;
    friend bool operator==(const ProgramKey&, const ProgramKey&) = default;
};

// The texts of a form, made only when its compile starts.
struct ProgramTexts {
    std::string_view vertex;
    std::string fragment;
    std::span<const std::string_view> files;  // piece files of the fragment text, for its log
};

class ProgramCache {
  public:
    enum class Stage : uint8_t { kNone, kCompiling, kLinked, kReady, kFailed };

    ProgramCache() = default;
    ProgramCache(const ProgramCache&) = delete;
    ProgramCache& operator=(const ProgramCache&) = delete;
    ProgramCache(ProgramCache&&) noexcept = default;
    ProgramCache& operator=(ProgramCache&&) noexcept = default;

    // The handle of `key`'s form, added (kNone) when it is new. Allocates only then.
    int Add(ProgramKey key);
    // The handle of `key`'s form, or -1 when it was never added.
    int Find(const ProgramKey& key) const;
    const ProgramKey& Key(int handle) const { return entries_[Index(handle)].key; }
    // kNone for a handle out of range.
    Stage StageOf(int handle) const;
    bool Ready(int handle) const { return StageOf(handle) == Stage::kReady; }
    // The linked program of a form that is linked or ready, else 0.
    GLuint Program(int handle) const;
    // The form whose compile is in flight, or -1.
    int InFlight() const { return inFlight_; }
    size_t Size() const { return entries_.size(); }

    // One step of building ahead, for a frame that wants the forms of `wanted` (in the order
    // they are needed; -1 entries are skipped): the first of them that is linked and waits for
    // its priming is returned at once. Otherwise, with no compile in flight, the first of them
    // without a program starts, with the texts `textsFor(handle)` gives (called only then);
    // then the compile in flight is asked whether it is done. Returns the handle that is linked
    // and must be primed in this frame (Prime), or -1.
    template <class TextsFor>
    int Advance(std::span<const int> wanted, TextsFor&& textsFor) {
        for (const int h : wanted) {
            if (StageOf(h) == Stage::kLinked) return h;
        }
        if (inFlight_ < 0) {
            for (const int h : wanted) {
                if (!Valid(h) || StageOf(h) != Stage::kNone) continue;
                Start(h, textsFor(h));
                break;
            }
        }
        return Poll();
    }

    // Primes a linked form: binds the 1 x 1 target (made on first need) with a 1 x 1 viewport
    // and the form's program, calls `draw()` to set what the form reads and draw, and marks
    // the form ready; the bindings come back when it returns. A form that is not linked is left
    // as it is (false); when the target cannot be made the form fails (false).
    template <class Draw>
    bool Prime(int handle, Draw&& draw) {
        const ffglex::FFGLFBO* target = PrimeTargetFor(handle);
        if (target == nullptr) return false;
        {
            ffglex::ScopedFBOBinding framebuffer(target->GetGLID());
            ffglex::ScopedViewport viewport(0, 0, 1, 1);
            ffglex::ScopedShaderBinding program(Program(handle));
            draw();
        }
        MarkPrimed(handle);
        return true;
    }

    // For a caller that primes a linked form with a draw of its own (a pass runner): the 1 x 1
    // target to draw it over (made on first need), or nullptr when it cannot be made, and then
    // the form fails; and marking the form ready once that draw is made. A form that is not
    // linked gets nullptr and is left as it is.
    const ffglex::FFGLFBO* PrimeTargetFor(int handle);
    void MarkPrimed(int handle);

    // A form the caller cannot use (its uniforms or inputs are missing): failed, its program
    // given back, not tried again until Clean.
    void Fail(int handle);

    // GL teardown: every program and the prime target given back, every form back to kNone
    // (failures forgotten) and the driver asked again at the next compile; keys and handles
    // stay. Safe before any GL work and any number of times.
    void Clean();

  private:
    struct Entry {
        ProgramKey key;
        AsyncProgram program;
        Stage stage = Stage::kNone;
    };
    static size_t Index(int handle) { return static_cast<size_t>(handle); }
    bool Valid(int handle) const { return handle >= 0 && Index(handle) < entries_.size(); }
    void Start(int handle, const ProgramTexts& texts);
    int Poll();
    bool PrimeTargetReady();

    std::vector<Entry> entries_;
    int inFlight_ = -1;
    std::span<const std::string_view> inFlightFiles_;
    int parallel_ = -1;            // the driver compiles in the background: 1 / 0, -1 not asked yet
    ffglex::FFGLFBO primeTarget_;  // 1 x 1 GL_RGBA8
};

}  // namespace fx::gpu
