/*
 * Keeps two copies of GL state per outermost guard: one frozen as the host left it, one updated as
 * the setters and scopes change things. A per-thread pointer leads to the live copy; the setters
 * write through it after each GL call, and the scopes read their previous values from it, falling
 * back to GL queries when it is null. The live copy is right only while changes under a guard go
 * through these functions or the scoped classes, since nothing rereads GL to correct it. Scopes
 * hold pointers into the guard, so they have to end before it does.
 */
#include "sdk/ffglex/scoped_bindings.h"

namespace ffglex {
namespace {

// Points into the current_ member of the active guard, so it is valid only while that guard lives.
// It is per thread because a GL context is current on one thread at a time.
thread_local TrackedGLState* tCurrent = nullptr;

bool IsOn(GLenum capability) {
    return glIsEnabled(capability) == GL_TRUE;
}

void SetCapability(GLenum capability, bool on) {
    if (on) {
        glEnable(capability);
    } else {
        glDisable(capability);
    }
}

// Sets a tracked capability, skipping the call when it is already so.
void Ensure(GLenum capability, bool& tracked, bool on) {
    // The skip trusts the flag: a raw glEnable or glDisable under a guard leaves it stale, and a
    // needed call would then be dropped here.
    if (tracked == on) return;
    SetCapability(capability, on);
    tracked = on;
}

}  // namespace

// The returned pointer aliases the live record, so writing through it updates what later scopes
// and ApplyPassDrawState see. A capability added here also needs its read in the guard's
// constructor and its write in the destructor.
bool* TrackedGLState::Capability(GLenum capability) {
    switch (capability) {
        case GL_SCISSOR_TEST:
            return &scissorTest;
        case GL_BLEND:
            return &blend;
        case GL_COLOR_LOGIC_OP:
            return &logicOp;
        case GL_DEPTH_TEST:
            return &depthTest;
        case GL_STENCIL_TEST:
            return &stencilTest;
        case GL_CULL_FACE:
            return &cullFace;
        case GL_FRAMEBUFFER_SRGB:
            return &framebufferSrgb;
        case GL_PROGRAM_POINT_SIZE:
            return &programPointSize;
        default:
            return nullptr;
    }
}

TrackedGLState* TrackedState() noexcept {
    return tCurrent;
}

// Fills host_ from GL, copies it to current_, corrects the copy for what the constructor itself
// changed, and publishes the pointer last, so no reader meets a half-filled record.
HostStateGuard::HostStateGuard() {
    if (tCurrent != nullptr) return;  // an outer guard holds the state
    active_ = true;
    TrackedGLState& h = host_;
    h.drawFramebuffer = static_cast<GLuint>(detail::GetInt(GL_DRAW_FRAMEBUFFER_BINDING));
    h.readFramebuffer = static_cast<GLuint>(detail::GetInt(GL_READ_FRAMEBUFFER_BINDING));
    glGetIntegerv(GL_VIEWPORT, h.viewport);
    glGetIntegerv(GL_SCISSOR_BOX, h.scissorBox);
    h.program = static_cast<GLuint>(detail::GetInt(GL_CURRENT_PROGRAM));
    h.vertexArray = static_cast<GLuint>(detail::GetInt(GL_VERTEX_ARRAY_BINDING));
    h.arrayBuffer = static_cast<GLuint>(detail::GetInt(GL_ARRAY_BUFFER_BINDING));
    h.pixelUnpackBuffer = static_cast<GLuint>(detail::GetInt(GL_PIXEL_UNPACK_BUFFER_BINDING));
    // Has to be read before the loop below, which moves the active unit.
    h.activeTexture = static_cast<GLenum>(detail::GetInt(GL_ACTIVE_TEXTURE));
    for (int unit = 0; unit < TrackedGLState::kUnits; ++unit) {
        // Both binding queries answer for the active unit only, so each unit is made active in
        // turn.
        glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
        h.texture2D[unit] = static_cast<GLuint>(detail::GetInt(GL_TEXTURE_BINDING_2D));
        h.sampler[unit] = static_cast<GLuint>(detail::GetInt(GL_SAMPLER_BINDING));
    }
    // Unit 0 active while we run: a binding made on the active unit is then a tracked one.
    glActiveTexture(GL_TEXTURE0);
    h.scissorTest = IsOn(GL_SCISSOR_TEST);
    h.blend = IsOn(GL_BLEND);
    h.logicOp = IsOn(GL_COLOR_LOGIC_OP);
    h.depthTest = IsOn(GL_DEPTH_TEST);
    h.stencilTest = IsOn(GL_STENCIL_TEST);
    h.cullFace = IsOn(GL_CULL_FACE);
    h.framebufferSrgb = IsOn(GL_FRAMEBUFFER_SRGB);
    h.programPointSize = IsOn(GL_PROGRAM_POINT_SIZE);
    h.logicOpMode = static_cast<GLenum>(detail::GetInt(GL_LOGIC_OP_MODE));
    glGetBooleanv(GL_COLOR_WRITEMASK, h.colourMask);
    GLint polygon[2] = {GL_FILL, GL_FILL};  // front and back; core contexts keep them equal
    glGetIntegerv(GL_POLYGON_MODE, polygon);
    h.polygonMode = static_cast<GLenum>(polygon[0]);
    glGetFloatv(GL_COLOR_CLEAR_VALUE, h.clearColour);
    h.maxTextureSize = detail::GetInt(GL_MAX_TEXTURE_SIZE);

    // Set before the copy so that current_ carries it too; UseProgram changes program but leaves
    // this field, which lets ScopedShaderBinding still recognise the host's program.
    h.hostProgram = h.program;
    current_ = host_;
    // host_ still names the host's unit for the destructor, while the live copy has to say what is
    // active now, or Activate could skip a call that is needed.
    current_.activeTexture = GL_TEXTURE0;
    if (current_.pixelUnpackBuffer != 0) {
        glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
        current_.pixelUnpackBuffer = 0;
    }
    tCurrent = &current_;
}

HostStateGuard::~HostStateGuard() {
    // A nested guard saved nothing, so its host_ holds only defaults; writing those back would
    // wipe the state the outer guard is tracking.
    if (!active_) return;
    // Cleared first because current_ is about to go away; the restore below works from host_ with
    // direct GL calls.
    tCurrent = nullptr;
    const TrackedGLState& h = host_;
    // Everything is written back whatever the plugin did, so that a call made past the
    // tracking (a failure half way, a helper binding by hand) still hands the host its state.
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, h.drawFramebuffer);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, h.readFramebuffer);
    glViewport(h.viewport[0], h.viewport[1], h.viewport[2], h.viewport[3]);
    glScissor(h.scissorBox[0], h.scissorBox[1], h.scissorBox[2], h.scissorBox[3]);
    // A host program deleted while current is gone once ours was bound (the one query of the
    // restore, made only when the host had a program current).
    glUseProgram(h.program != 0 && glIsProgram(h.program) == GL_TRUE ? h.program : 0);
    glBindVertexArray(h.vertexArray);
    // The GL_ARRAY_BUFFER binding is not part of a vertex array object, so binding the array above
    // does not bring it back.
    glBindBuffer(GL_ARRAY_BUFFER, h.arrayBuffer);
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, h.pixelUnpackBuffer);
    for (int unit = TrackedGLState::kUnits - 1; unit >= 0; --unit) {
        glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
        glBindTexture(GL_TEXTURE_2D, h.texture2D[unit]);
        glBindSampler(static_cast<GLuint>(unit), h.sampler[unit]);
    }
    // Comes after the loop, which ends on unit 0. The host's unit may lie past the saved ones, for
    // example unit 20: its bindings are not saved, but it becomes active again.
    glActiveTexture(h.activeTexture);
    SetCapability(GL_SCISSOR_TEST, h.scissorTest);
    SetCapability(GL_BLEND, h.blend);
    SetCapability(GL_COLOR_LOGIC_OP, h.logicOp);
    SetCapability(GL_DEPTH_TEST, h.depthTest);
    SetCapability(GL_STENCIL_TEST, h.stencilTest);
    SetCapability(GL_CULL_FACE, h.cullFace);
    SetCapability(GL_FRAMEBUFFER_SRGB, h.framebufferSrgb);
    SetCapability(GL_PROGRAM_POINT_SIZE, h.programPointSize);
    glLogicOp(h.logicOpMode);
    glColorMask(h.colourMask[0], h.colourMask[1], h.colourMask[2], h.colourMask[3]);
    glPolygonMode(GL_FRONT_AND_BACK, h.polygonMode);
    glClearColor(h.clearColour[0], h.clearColour[1], h.clearColour[2], h.clearColour[3]);
}

// Costs GL calls only for values that differ from the record, so a second pass with the same
// settings makes none.
void ApplyPassDrawState(bool logicOpOn, GLenum logicOpMode) {
    TrackedGLState* s = tCurrent;
    if (s == nullptr) return;  // no guard to give the host its values back
    Ensure(GL_SCISSOR_TEST, s->scissorTest, false);
    Ensure(GL_BLEND, s->blend, false);
    Ensure(GL_DEPTH_TEST, s->depthTest, false);
    Ensure(GL_STENCIL_TEST, s->stencilTest, false);
    Ensure(GL_CULL_FACE, s->cullFace, false);
    Ensure(GL_FRAMEBUFFER_SRGB, s->framebufferSrgb, false);
    Ensure(GL_COLOR_LOGIC_OP, s->logicOp, logicOpOn);
    // The mode matters only while the logic op is on, so it stays as it was otherwise. After a
    // GL_XOR pass and a plain one, the record still says GL_XOR, and a further GL_XOR pass only
    // has to enable the test.
    if (logicOpOn && s->logicOpMode != logicOpMode) {
        glLogicOp(logicOpMode);
        s->logicOpMode = logicOpMode;
    }
    GLboolean* m = s->colourMask;
    // glColorMask sets all four channels together, so a single masked one is enough to send the
    // whole mask again.
    if (m[0] != GL_TRUE || m[1] != GL_TRUE || m[2] != GL_TRUE || m[3] != GL_TRUE) {
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        m[0] = m[1] = m[2] = m[3] = GL_TRUE;
    }
    if (s->polygonMode != GL_FILL) {
        glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
        s->polygonMode = GL_FILL;
    }
}

void SetViewport(GLint x, GLint y, GLsizei width, GLsizei height) {
    glViewport(x, y, width, height);
    if (TrackedGLState* s = tCurrent) {
        s->viewport[0] = x;
        s->viewport[1] = y;
        s->viewport[2] = width;
        s->viewport[3] = height;
    }
}

void BindFramebuffer(GLuint framebuffer) {
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    // GL_FRAMEBUFFER binds both the draw and the read point, so both fields change together.
    if (TrackedGLState* s = tCurrent) s->drawFramebuffer = s->readFramebuffer = framebuffer;
}

void UseProgram(GLuint program) {
    glUseProgram(program);
    if (TrackedGLState* s = tCurrent) s->program = program;
}

void SetClearColour(GLfloat r, GLfloat g, GLfloat b, GLfloat a) {
    glClearColor(r, g, b, a);
    if (TrackedGLState* s = tCurrent) {
        s->clearColour[0] = r;
        s->clearColour[1] = g;
        s->clearColour[2] = b;
        s->clearColour[3] = a;
    }
}

void CurrentViewport(GLint out[4]) {
    // Under a guard this returns what SetViewport last recorded, so a direct glViewport call would
    // not show up here.
    if (const TrackedGLState* s = tCurrent) {
        for (int i = 0; i < 4; ++i) out[i] = s->viewport[i];
    } else {
        glGetIntegerv(GL_VIEWPORT, out);
    }
}

GLint MaxTextureSize() {
    if (const TrackedGLState* s = tCurrent) return s->maxTextureSize;
    return detail::GetInt(GL_MAX_TEXTURE_SIZE);
}

// Keeps the record pointer found now, so the destructor updates the same record this constructor
// read.
ScopedScissor::ScopedScissor(GLint x, GLint y, GLsizei width, GLsizei height) : tracked_(tCurrent) {
    if (tracked_ != nullptr) {
        wasEnabled_ = tracked_->scissorTest;
        for (int i = 0; i < 4; ++i) previous_[i] = tracked_->scissorBox[i];
    } else {
        wasEnabled_ = IsOn(GL_SCISSOR_TEST);
        glGetIntegerv(GL_SCISSOR_BOX, previous_);
    }
    // glScissor raises GL_INVALID_VALUE for a negative size, so a width of -5 becomes 0: an empty
    // box that lets nothing be drawn. The record below stores the clamped size, matching what GL
    // was given.
    glScissor(x, y, width > 0 ? width : 0, height > 0 ? height : 0);
    if (!wasEnabled_) glEnable(GL_SCISSOR_TEST);
    if (tracked_ != nullptr) {
        tracked_->scissorTest = true;
        tracked_->scissorBox[0] = x;
        tracked_->scissorBox[1] = y;
        tracked_->scissorBox[2] = width > 0 ? width : 0;
        tracked_->scissorBox[3] = height > 0 ? height : 0;
    }
}

ScopedScissor::~ScopedScissor() {
    glScissor(previous_[0], previous_[1], previous_[2], previous_[3]);
    // When the test was already on, as inside another ScopedScissor, it stays on and only the box
    // goes back to the outer one.
    if (!wasEnabled_) glDisable(GL_SCISSOR_TEST);
    if (tracked_ != nullptr) {
        tracked_->scissorTest = wasEnabled_;
        for (int i = 0; i < 4; ++i) tracked_->scissorBox[i] = previous_[i];
    }
}

// tracked_ is null both without a guard and for a capability the guard does not hold; the state is
// then queried from GL and no record is updated.
ScopedCapability::ScopedCapability(GLenum capability, bool on)
    : capability_(capability),
      tracked_(tCurrent != nullptr ? tCurrent->Capability(capability) : nullptr) {
    // Read before Set, which overwrites the very flag tracked_ points to.
    wasOn_ = tracked_ != nullptr ? *tracked_ : IsOn(capability);
    Set(on);
}

void ScopedCapability::Set(bool on) const {
    SetCapability(capability_, on);
    if (tracked_ != nullptr) *tracked_ = on;
}

// The initialisers rely on tracked_ being declared first. Under a guard the limit is kUnits
// because unit numbers index the record's arrays: unit 15 is the last accepted and 16 is refused.
ScopedTextureUnits::ScopedTextureUnits()
    : tracked_(tCurrent),
      previousActive_(tracked_ != nullptr ? tracked_->activeTexture
                                          : static_cast<GLenum>(detail::GetInt(GL_ACTIVE_TEXTURE))),
      limit_(tracked_ != nullptr ? TrackedGLState::kUnits
                                 : detail::GetInt(GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS)) {}

void ScopedTextureUnits::Activate(int unit) {
    const GLenum name = GL_TEXTURE0 + static_cast<GLenum>(unit);
    if (tracked_ != nullptr) {
        if (tracked_->activeTexture == name) return;
        tracked_->activeTexture = name;
    }
    glActiveTexture(name);
}

int ScopedTextureUnits::Touched(int unit) const {
    for (int i = 0; i < count_; ++i)
        if (units_[i] == unit) return i;
    return -1;
}

// Samplers have a list of their own because BindSampler can touch a unit on which no texture is
// bound.
int ScopedTextureUnits::SamplerTouched(int unit) const {
    for (int i = 0; i < samplerCount_; ++i)
        if (samplerUnits_[i] == unit) return i;
    return -1;
}

// Indexes the record without a check; BindSampler has already tested the unit against limit_.
// Without a record the query needs the unit active, and Restore later undoes that move.
GLuint ScopedTextureUnits::SamplerBinding(int unit) {
    if (tracked_ != nullptr) return tracked_->sampler[unit];
    Activate(unit);
    return static_cast<GLuint>(detail::GetInt(GL_SAMPLER_BINDING));
}

void ScopedTextureUnits::SetSampler(int unit, GLuint sampler) {
    if (tracked_ != nullptr) {
        if (tracked_->sampler[unit] == sampler) return;
        tracked_->sampler[unit] = sampler;
    }
    // glBindSampler takes the unit as an index, so the active unit does not matter here.
    glBindSampler(static_cast<GLuint>(unit), sampler);
}

bool ScopedTextureUnits::Bind(int unit, GLuint texture, GLint samplerLocation) {
    if (unit < 0 || unit >= limit_) return false;
    // Only the first bind on a unit saves its texture. Binding A and then B on unit 3 uses one
    // slot, holding what was there before A, and that is what Restore puts back.
    if (Touched(unit) < 0) {
        if (count_ == kCapacity) return false;
        Activate(unit);
        units_[count_] = unit;
        previous_[count_] = tracked_ != nullptr
                                ? tracked_->texture2D[unit]
                                : static_cast<GLuint>(detail::GetInt(GL_TEXTURE_BINDING_2D));
        ++count_;
    } else {
        Activate(unit);
    }
    glBindTexture(GL_TEXTURE_2D, texture);
    if (tracked_ != nullptr) tracked_->texture2D[unit] = texture;
    // The default sampler unless the pass chose one for this unit.
    if (SamplerTouched(unit) < 0 && !BindSampler(unit, defaultSampler_)) return false;
    // glUniform1i writes to the program in use, so the pass's program has to be bound before this.
    // The value is the plain unit number, not GL_TEXTURE0 plus it.
    if (samplerLocation != -1) glUniform1i(samplerLocation, unit);
    return true;
}

bool ScopedTextureUnits::BindSampler(int unit, GLuint sampler) {
    if (unit < 0 || unit >= limit_) return false;
    if (SamplerTouched(unit) < 0) {
        if (samplerCount_ == kCapacity) return false;
        samplerUnits_[samplerCount_] = unit;
        // Saved before SetSampler overwrites the record this may read from.
        previousSamplers_[samplerCount_] = SamplerBinding(unit);
        ++samplerCount_;
    }
    SetSampler(unit, sampler);
    // Under a guard neither call above activates the unit, so this does it.
    Activate(unit);
    return true;
}

void ScopedTextureUnits::Restore() {
    if (restored_) return;
    restored_ = true;
    while (samplerCount_ > 0) {
        --samplerCount_;
        SetSampler(samplerUnits_[samplerCount_], previousSamplers_[samplerCount_]);
    }
    while (count_ > 0) {
        --count_;
        Activate(units_[count_]);
        glBindTexture(GL_TEXTURE_2D, previous_[count_]);
        if (tracked_ != nullptr) tracked_->texture2D[units_[count_]] = previous_[count_];
    }
    // Activate takes an index and adds GL_TEXTURE0 itself, hence the subtraction.
    Activate(static_cast<int>(previousActive_ - GL_TEXTURE0));
}

}  // namespace ffglex
