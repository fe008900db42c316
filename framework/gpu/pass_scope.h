// One pass as a named scope: the fixed-function state its draw depends on, set when it begins
// (ffglex::ApplyPassDrawState: whatever state a host left, the pass draws as in a fresh
// context), the texture units it binds (ffglex::ScopedTextureUnits: checked against the
// context's limit, each with its sampler, put back when the pass ends) and, where GL error
// checks are on, a check after the pass that names it. Under the entry's
// ffglex::HostStateGuard all of it is tracked without a state query; a pass run without one
// (a test driving a stage by itself) holds the state in a guard of its own.
//
// GL error checks are on from the start in debug builds (reports go to the standard error
// stream) and off in release builds, so the release plugin stays silent; tests switch them on
// with their own sink. A check reads and reports every error pending when the pass ends
// (bounded), so an error a host left before the frame is reported at the first pass.
//
// Needs the host's GL context current for its whole lifetime. No allocation.
#pragma once

#include "sdk/ffglex/scoped_bindings.h"
#include "sdk/gl/fx_gl.h"

namespace fx::gpu {

// Receives the name of a pass that ended with `error` pending.
using PassErrorSink = void (*)(const char* pass, GLenum error);
// The sink in force; nullptr switches the checks off. Set it only while no other thread
// renders.
void SetPassErrorSink(PassErrorSink sink) noexcept;
PassErrorSink CurrentPassErrorSink() noexcept;
// The debug builds' sink: one line "GL error 0x0502 after pass <name>" on the standard error
// stream.
void WritePassErrorToStderr(const char* pass, GLenum error);

class PassScope {
  public:
    // `sampler`: the sampler object every unit the pass binds a texture on gets unless
    // BindSampler names another (0: the texture's own sampling state).
    explicit PassScope(const char* name, GLuint sampler = 0) : name_(name) {
        ffglex::ApplyPassDrawState();
        units_.SetDefaultSampler(sampler);
    }
    ~PassScope() {
        units_.Restore();
        CheckErrors();
    }
    PassScope(const PassScope&) = delete;
    PassScope& operator=(const PassScope&) = delete;

    // See ffglex::ScopedTextureUnits::Bind.
    bool Bind(int unit, GLuint texture, GLint samplerLocation = -1) {
        return units_.Bind(unit, texture, samplerLocation);
    }
    // See ffglex::ScopedTextureUnits::BindSampler.
    bool BindSampler(int unit, GLuint sampler) { return units_.BindSampler(unit, sampler); }
    const char* Name() const { return name_; }

  private:
    void CheckErrors() const;
    const char* name_;
    ffglex::HostStateGuard guard_;  // inert under the entry's guard
    ffglex::ScopedTextureUnits units_;
};

}  // namespace fx::gpu
