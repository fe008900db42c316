#include "framework/fx_base.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "debris/debris_stage.h"
#include "framework/assembly.h"
#include "sdk/ffglex/scoped_bindings.h"

namespace {

// Samples the visible part of the input (i_uv already spans 0..maxUV) and keeps its
// premultiplied colour. Also the main text of an effect that was never configured, so that
// such an effect still compiles and shows its input.
constexpr const char kPassThroughFS[] =
    "void main() {\n"
    "    fragColor = texture(inputTexture, i_uv);\n"
    "}\n";

bool PositiveFinite(double v) {
    return std::isfinite(v) && v > 0.0;
}

}  // namespace

FXBase::FXBase() {
    SetFragmentShader(kPassThroughFS);
}

float FXBase::ParamOr(std::string_view name, float fallback) const noexcept {
    // Walks the list by reference: FindParam would copy a shared_ptr per call.
    for (const auto& p : GetParams()) {
        if (p->GetName() == name) return p->GetValue();
    }
    return fallback;
}

uint32_t FXBase::Init() {
    // Compile logs name the file of every piece of the assembled pre and state texts.
    gpu_.preProgram.SetFragmentFiles(programFiles_);
    gpu_.stateProgram.SetFragmentFiles(programFiles_);
    const fx::gpu::PluginPrograms texts{this, preProgramText_, stateProgramText_};
    const uint32_t result = gpu_.Init(config_, texts);
    if (result != ffgl::kSuccess) return result;
    // The main-program variant of the current settings is started now; a failure here only
    // leaves the full program drawing every frame.
    fx::pipeline::MainVariants& variants = output_.Variants();
    variants.Init(gpu_, *this, fx::pipeline::ReadStageSettings(variants.Plan(), config_, false));
    return result;
}

uint32_t FXBase::Render(const ffgl::ProcessOpenGLStruct& frame) {
    const bool debrisWanted = debris_ != nullptr && debris_->WantedThisFrame();
    if (fx::pipeline::RunAnalysis(gpu_, config_, *this, frame, hooks_, analysis_, debrisWanted) !=
        ffgl::kSuccess) {
        return ffgl::kFailure;
    }
    return output_.Run(gpu_, config_, *this, analysis_, hooks_, hooks_, debris_.get());
}

void FXBase::Clean() {
    gpu_.Clean();
    if (debris_ != nullptr) debris_->Clean();
    diagnostics_.Release();
}

bool FXBase::EnablePre(float scale, double pixelBudget, int fixedWidth, int fixedHeight) {
    if (configured_) return false;
    config_.preEnabled = true;
    if (PositiveFinite(scale)) config_.preScale = scale;
    if (PositiveFinite(pixelBudget)) config_.prePixelBudget = pixelBudget;
    const bool fixed = fixedWidth > 0 && fixedHeight > 0;
    config_.preFixedWidth = fixed ? fixedWidth : 0;
    config_.preFixedHeight = fixed ? fixedHeight : 0;
    return true;
}

bool FXBase::EnableState(float scale, int passesPerFrame) {
    if (configured_) return false;
    config_.memoryEnabled = true;
    if (PositiveFinite(scale)) config_.memoryScale = scale;
    config_.memoryPassesPerFrame = std::max(passesPerFrame, 1);
    return true;
}

bool FXBase::EnableHistory(int count, float scale, float intervalSeconds) {
    if (configured_) return false;
    config_.echoCount = std::clamp(count, 0, 4);
    if (PositiveFinite(scale)) config_.echoScale = scale;
    if (PositiveFinite(intervalSeconds)) config_.echoInterval = intervalSeconds;
    return true;
}

bool FXBase::EnableBrand() {
    if (configured_) return false;
    config_.brandEnabled = true;
    return true;
}

bool FXBase::AddPhase(std::string_view uniformName, std::string_view parameterName, double rate) {
    if (configured_) return false;
    return ffglqs::Plugin::AddPhase(uniformName, parameterName, rate);
}

void FXBase::Configure(std::string_view effectSource, bool make3D, int autoMaterialSetting,
                       ScopeDefault scopeDefault) {
    // The parameter table and the texts are fixed for an instance's lifetime; a second call
    // would add every framework parameter twice.
    if (configured_) return;
    configured_ = true;

    fx::gpu::FrameworkConfig& c = config_;
    c.autoMaterial = std::clamp(autoMaterialSetting, 0, 9);
    c.make3D = make3D;
    const std::string source(effectSource);

    // An effect with its own "Motion_Sens" runs its own motion handling.
    c.motionReveal = GetParam(std::string_view("Motion_Sens")) == nullptr;
    c.motionPasses = c.motionReveal;
    // The motion field is declared to the effect's programs by the shader library; only an
    // effect that names it (or its accessor) reads it, comments included.
    c.effectReadsMotion = source.find("motionField") != std::string::npos ||
                          source.find("motionAt") != std::string::npos;

    // An effect that reads the body velocity or the inertia itself does its own displacement;
    // any mention counts, comments included.
    c.genericInertia =
        source.find("bodyVel") == std::string::npos && source.find("inertia") == std::string::npos;

    fx::gpu::FrameworkParameterChoice choice;
    choice.motionGroup = c.motionPasses;
    choice.studio3D = make3D;
    choice.scope = scopeDefault == ScopeDefault::kFullFrame ? 0 : 1;
    choice.maskSource = scopeDefault == ScopeDefault::kPersonLuma ? 1 : 0;
    fx::gpu::AddFrameworkParameters(*this, choice);

    for (const auto& p : GetParams()) SetParamDisplayName(p, DisplayNameFor(p->GetName()));

    // The parameters every frame reads, resolved once; the debris stage takes its settings
    // from the finished configuration.
    c.parameters = fx::gpu::ResolveParameters(*this);
    c.reference = fx::gpu::ReferencePassesFromEnvironment();
    debris_ = fx::debris::MakeDebrisStage(c);

    const fx::ProgramFlags flags{c.genericInertia, c.make3D, c.motionReveal, c.brandEnabled};
    if (c.preEnabled) preProgramText_ = fx::AssemblePreProgram(source);
    if (c.memoryEnabled) stateProgramText_ = fx::AssembleStateProgram(source);
    SetFragmentShader(fx::AssembleMainProgram(source, flags));
    programFiles_ = fx::ProgramPieceFiles(effectSourceFile_);
    MainShader().SetFragmentFiles(programFiles_);

    // Variants of the main program leave out what a frame's settings switch off; the faithful
    // form (reference "main") draws every frame with the full program.
    fx::pipeline::MainVariantPlan plan;
    plan.enabled = c.reference.Allows(fx::gpu::Form::kMainVariant);
    plan.variantText = [source, flags](const fx::StageSwitches& switches) {
        return fx::AssembleMainVariant(source, flags, switches);
    };
    plan.flags = flags;
    const auto volume = GetParam(std::string_view("Volume_3D"));
    plan.volumeSwitch = volume != nullptr && fx::VolumeFollowsParameter(source);
    plan.volume = plan.volumeSwitch ? volume.get() : nullptr;
    const auto blend = GetParam(std::string_view("Mix"));
    plan.blendSwitch = blend != nullptr && fx::BlendFollowsParameter(source);
    plan.blend = plan.blendSwitch ? blend.get() : nullptr;
    plan.tapMarks = c.reference.Allows(fx::gpu::Form::kMarkedTaps);
    plan.marksOnSoftware = c.reference.Faithful(fx::gpu::Form::kNoMarksOnSoftware);
    plan.files = programFiles_;
    output_.Variants().SetPlan(std::move(plan));
}

std::string FXBase::DisplayNameFor(std::string_view internalName) {
    std::string out(internalName);
    std::replace(out.begin(), out.end(), '_', ' ');
    return out;
}
