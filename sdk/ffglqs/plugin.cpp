/*
 * Runs a shader plugin from GL set-up to each drawn frame. InitGL compiles the program, looks up
 * its uniform locations and calls Init; ProcessOpenGL then advances the clock and the phases,
 * uploads the uniforms with the program bound, and hands over to Update and Render. Phase
 * locations are matched to phases by index, so a phase has to be added before InitGL to reach the
 * shader. Effect hooks into the same path to supply the uniforms of its input texture.
 */
#include "sdk/ffglqs/plugin.h"

#include <cmath>

#include "platform/platform.h"
#include "sdk/ffglex/scoped_bindings.h"

namespace ffglqs {
namespace {

// Accepts ASCII letters, digits and underscores, with no digit in front: "beat2" passes, "2beat"
// does not. The prefix "gl_" is refused because GLSL reserves it.
bool IsGlslIdentifier(std::string_view name) {
    if (name.empty()) return false;
    const auto letter = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    };
    if (!letter(name[0])) return false;
    for (char c : name) {
        if (!letter(c) && !(c >= '0' && c <= '9')) return false;
    }
    return name.substr(0, 3) != "gl_";
}

constexpr std::string_view kStandardUniformNames[] = {
    "resolution", "time", "deltaTime", "frame", "bpm", "phase", "maxUV", "inputTexture"};

}  // namespace

void PhaseAccumulator::Advance(double deltaSeconds, double value, double rate) noexcept {
    const double step = deltaSeconds * value * rate;
    // A step that is infinite or not a number is dropped whole; once added, it would stay in
    // value_ and spoil every later frame.
    if (!std::isfinite(step)) return;
    // The step's whole cycles first, so that a huge step keeps its fraction.
    double next = value_ + (step - std::trunc(step));
    // Brings a negative sum back into [0, 1): from 0.25, a step of -2.5 leaves -0.25 after its
    // whole cycles are removed, and 0.75 here.
    next -= std::floor(next);
    value_ = next < 1.0 ? next : 0.0;  // floor can round a tiny negative up to exactly 1
}

float PhaseAccumulator::UniformValue() const noexcept {
    const float f = static_cast<float>(value_);
    // A double just below 1, such as 0.99999999, rounds to 1.0f; the largest float below 1 is
    // returned instead, so the shader never sees a full cycle.
    return f < 1.0f ? f : std::nextafter(1.0f, 0.0f);
}

Plugin::Plugin() : clock_(fx::platform::SystemClockNanoseconds()) {}

void Plugin::AddParam(std::shared_ptr<Param> param) {
    AddParamToTable(std::move(param));
}

std::optional<float> Plugin::GetParamValue(std::string_view name) const {
    const auto p = FindParam(name);
    if (!p) return std::nullopt;
    return p->GetValue();
}

void Plugin::SetParamDisplayName(const std::shared_ptr<Param>& param, std::string displayName,
                                 bool raiseEvent) {
    if (param) param->SetDisplayName(std::move(displayName), raiseEvent);
}

// The driving parameter must already be in the table. It is looked up once and then held by shared
// pointer, so each frame reads its current value without a search by name. On false, nothing has
// been added.
bool Plugin::AddPhase(std::string_view uniformName, std::string_view parameterName, double rate) {
    if (!IsGlslIdentifier(uniformName) || !std::isfinite(rate)) return false;
    for (std::string_view reserved : kStandardUniformNames) {
        if (uniformName == reserved) return false;
    }
    // One uniform name can have only one source, or two uploads would overwrite each other.
    if (FindParam(uniformName) != nullptr || PhaseValue(uniformName).has_value()) return false;
    std::shared_ptr<Param> param = FindParam(parameterName);
    if (param == nullptr) return false;
    phases_.push_back(Phase{std::string(uniformName), std::move(param), rate, {}});
    return true;
}

std::optional<double> Plugin::PhaseValue(std::string_view uniformName) const {
    for (const Phase& p : phases_) {
        if (p.uniform == uniformName) return p.accumulator.Value();
    }
    return std::nullopt;
}

std::string Plugin::BuildFragmentSource(std::string_view programText) const {
    std::vector<std::string_view> names;
    names.reserve(GetParams().size());
    // These are views into the parameters' own name strings, so no text is copied. Phase names are
    // not passed on, only parameter names.
    for (const auto& p : GetParams()) names.emplace_back(p->GetName());
    return FragmentSource(FragmentHeader(), std::span<const std::string_view>(names), programText);
}

uint32_t Plugin::InitGL(const ffgl::Viewport& viewport) {
    // The quad is not tried when compiling fails, yet both failure paths go through DeInitGL.
    // Clean can therefore run without Init having run, or after Init failed, and has to cope with
    // that.
    if (!shader_.Compile(VertexShader(), BuildFragmentSource(fragmentText_)) ||
        !quad_.Initialise()) {
        DeInitGL();
        return ffgl::kFailure;
    }
    locations_ = ResolveStandardLocations(shader_.GetGLID());
    ResolveExtraUniforms();
    if (Init() != ffgl::kSuccess) {
        DeInitGL();
        return ffgl::kFailure;
    }
    StoreViewport(viewport);
    return ffgl::kSuccess;
}

uint32_t Plugin::DeInitGL() {
    shader_.FreeGLResources();
    quad_.Release();
    // Empties the location lists too, so the upload loops have nothing to walk until InitGL
    // resolves them again.
    locations_ = StandardLocations{};
    Clean();
    return ffgl::kSuccess;
}

uint32_t Plugin::ProcessOpenGL(const ffgl::ProcessOpenGLStruct& frame) {
    // The clock goes first because the phases use this frame's delta. Both advance before the
    // readiness check, so time and frame count move on even when the call fails. With a delta of
    // 0.1 s, a value of 0.5 and a rate of 2, a phase gains 0.1 cycle.
    clock_.Advance(ProcessClockMode(), fx::platform::SystemClockNanoseconds(), GetHostTime());
    for (Phase& p : phases_) {
        p.accumulator.Advance(clock_.DeltaSeconds(), p.param->GetValue(), p.rate);
    }
    if (!shader_.IsReady()) return ffgl::kFailure;  // no GL initialisation happened
    // glUniform calls write to the bound program, so the binding has to precede the uploads; it
    // lasts until Render has returned.
    ffglex::ScopedShaderBinding binding(shader_.GetGLID());
    UploadStandardUniforms(locations_);
    UploadExtraUniforms(frame);
    Update();
    return Render(frame);
}

Plugin::StandardLocations Plugin::ResolveStandardLocations(GLuint program) const {
    StandardLocations loc;
    if (program == 0) return loc;
    loc.resolution = glGetUniformLocation(program, "resolution");
    loc.time = glGetUniformLocation(program, "time");
    loc.deltaTime = glGetUniformLocation(program, "deltaTime");
    loc.frame = glGetUniformLocation(program, "frame");
    loc.bpm = glGetUniformLocation(program, "bpm");
    loc.phase = glGetUniformLocation(program, "phase");
    loc.params.reserve(GetNumParams());
    for (const auto& p : GetParams()) {
        // A name the program lacks gives -1, which is stored all the same: it keeps the indices in
        // step with the parameters, and GL ignores uploads to it.
        loc.params.push_back(glGetUniformLocation(program, p->GetName().c_str()));
    }
    loc.phases.reserve(phases_.size());
    for (const Phase& p : phases_) {
        loc.phases.push_back(glGetUniformLocation(program, p.uniform.c_str()));
    }
    return loc;
}

void Plugin::UploadStandardUniforms(const StandardLocations& loc) const {
    const ffgl::Viewport vp = GetViewport().value_or(ffgl::Viewport{0, 0, 0, 0});
    glUniform2f(loc.resolution, static_cast<float>(vp.width), static_cast<float>(vp.height));
    glUniform1f(loc.time, clock_.Time());
    glUniform1f(loc.deltaTime, clock_.DeltaTime());
    glUniform1i(loc.frame, clock_.Frame());
    const ffgl::BeatInfo beat = GetBeat();
    glUniform1f(loc.bpm, beat.bpm);
    glUniform1f(loc.phase, beat.barPhase);
    const auto& params = GetParams();
    for (size_t i = 0; i < params.size() && i < loc.params.size(); ++i) {
        glUniform1f(loc.params[i], params[i]->GetValue());
    }
    // Bounded by both lists, as a phase added after InitGL has no location yet.
    for (size_t i = 0; i < phases_.size() && i < loc.phases.size(); ++i) {
        glUniform1f(loc.phases[i], phases_[i].accumulator.UniformValue());
    }
}

Effect::Effect() {
    SetMinInputs(1);
    SetMaxInputs(1);
}

void Effect::ResolveExtraUniforms() {
    maxUVLocation_ = MainShader().FindUniform("maxUV");
    inputTextureLocation_ = MainShader().FindUniform("inputTexture");
}

void Effect::UploadExtraUniforms(const ffgl::ProcessOpenGLStruct& frame) {
    float u = 1.0f;
    float v = 1.0f;
    if (const ffgl::TextureStruct* input = FirstInputTexture(frame)) MaxUV(*input, u, v);
    // Without a usable input, maxUV stays at 1, 1.
    glUniform2f(maxUVLocation_, u, v);
    // The sampler reads texture unit 0, so that is where the input must be bound for drawing.
    glUniform1i(inputTextureLocation_, 0);
}

// A non-null result has a handle and a non-zero width and height, so callers need not check these
// again.
const ffgl::TextureStruct* FirstInputTexture(const ffgl::ProcessOpenGLStruct& frame) {
    if (frame.numInputTextures == 0 || frame.inputTextures == nullptr) return nullptr;
    const ffgl::TextureStruct* t = frame.inputTextures[0];
    if (t == nullptr || t->handle == 0 || t->width == 0 || t->height == 0) return nullptr;
    return t;
}

// The share of the allocated texture that the image fills: 1920 used of 2048 gives u = 0.9375. A
// hardware size of 0 counts as completely filled, which avoids dividing by zero.
void MaxUV(const ffgl::TextureStruct& texture, float& u, float& v) {
    u = texture.hardwareWidth != 0
            ? static_cast<float>(texture.width) / static_cast<float>(texture.hardwareWidth)
            : 1.0f;
    v = texture.hardwareHeight != 0
            ? static_cast<float>(texture.height) / static_cast<float>(texture.hardwareHeight)
            : 1.0f;
}

}  // namespace ffglqs
