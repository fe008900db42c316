#include "framework/fx_base.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "debris/debris_stage.h"
#include "framework/assembly.h"
#include "sdk/ffglex/scoped_bindings.h"

namespace {

using ffglqs::ParamOption;
using ffglqs::ParamRange;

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

fx::gpu::FeatureSet FXBase::Features() const {
    fx::gpu::FeatureSet f;
    f.motionPasses = motionPasses;
    f.motionReveal = motionReveal;
    f.genericInertia = genericInertia;
    f.memoryEnabled = memoryEnabled;
    f.preEnabled = preEnabled;
    f.echoCount = echoCount;
    return f;
}

uint32_t FXBase::Init() {
    // Compile logs name the file of every piece of the assembled pre and state texts.
    gpu_.preProgram.SetFragmentFiles(programFiles_);
    gpu_.stateProgram.SetFragmentFiles(programFiles_);
    const fx::gpu::PluginPrograms texts{this, preProgramText, stateProgramText};
    return gpu_.Init(Features(), texts);
}

fx::pipeline::OutputConfig FXBase::OutputSettings() const {
    fx::pipeline::OutputConfig c;
    c.motionPasses = motionPasses;
    c.motionReveal = motionReveal;
    c.genericInertia = genericInertia;
    c.brandEnabled = brandEnabled;
    c.echoCount = echoCount;
    c.echoScale = echoScale;
    c.echoInterval = echoInterval;
    c.preEnabled = preEnabled;
    c.preScale = preScale;
    c.prePixelBudget = prePixelBudget;
    c.preFixedWidth = preFixedWidth;
    c.preFixedHeight = preFixedHeight;
    c.memoryEnabled = memoryEnabled;
    c.memoryScale = memoryScale;
    c.memoryPassesPerFrame = memoryPassesPerFrame;
    return c;
}

uint32_t FXBase::Render(const ffgl::ProcessOpenGLStruct& frame) {
    if (fx::pipeline::RunAnalysis(gpu_, Features(), *this, frame, hooks_, analysis_) !=
        ffgl::kSuccess) {
        return ffgl::kFailure;
    }
    return output_.Run(gpu_, OutputSettings(), *this, analysis_, hooks_, hooks_, debris_.get());
}

void FXBase::Clean() {
    gpu_.Clean();
    if (debris_ != nullptr) debris_->Clean();
    output_.Clean();
    diagnostics_.Release();
}

bool FXBase::EnablePre(float scale, double pixelBudget, int fixedWidth, int fixedHeight) {
    if (configured_) return false;
    preEnabled = true;
    if (PositiveFinite(scale)) preScale = scale;
    if (PositiveFinite(pixelBudget)) prePixelBudget = pixelBudget;
    const bool fixed = fixedWidth > 0 && fixedHeight > 0;
    preFixedWidth = fixed ? fixedWidth : 0;
    preFixedHeight = fixed ? fixedHeight : 0;
    return true;
}

bool FXBase::EnableState(float scale, int passesPerFrame) {
    if (configured_) return false;
    memoryEnabled = true;
    if (PositiveFinite(scale)) memoryScale = scale;
    memoryPassesPerFrame = std::max(passesPerFrame, 1);
    return true;
}

bool FXBase::EnableHistory(int count, float scale, float intervalSeconds) {
    if (configured_) return false;
    echoCount = std::clamp(count, 0, 4);
    if (PositiveFinite(scale)) echoScale = scale;
    if (PositiveFinite(intervalSeconds)) echoInterval = intervalSeconds;
    return true;
}

bool FXBase::EnableBrand() {
    if (configured_) return false;
    brandEnabled = true;
    return true;
}

void FXBase::AddFrameworkParameters(bool make3D, ScopeDefault scopeDefault) {
    if (make3D) AddParam(ParamRange::Create("Studio_3D", 0.0f, {0.0f, 1.0f}));
    AddParam(ParamRange::Create("Debris", 0.35f, {0.0f, 1.0f}));
    AddParam(ParamRange::Create("Collide", 1.0f, {0.0f, 1.0f}));
    AddParam(ParamRange::Create("Ground", 1.0f, {0.0f, 1.0f}));
    AddParam(ParamOption::Create(
        "Material",
        std::vector<std::string>(std::begin(kMaterialLabels), std::end(kMaterialLabels)), 0));
    AddParam(ParamRange::Create("Edge_Smooth", 0.8f, {0.0f, 1.0f}));
    AddParam(ParamRange::Create("Inertia", 1.0f, {0.0f, 2.0f}));
    AddParam(ParamOption::Create("Scope", {"Full Frame", "Person"},
                                 scopeDefault == ScopeDefault::kFullFrame ? 0 : 1));
    AddParam(ParamOption::Create("Mask_Source", {"Alpha (QorAlpha)", "Luma Key"},
                                 scopeDefault == ScopeDefault::kPersonLuma ? 1 : 0));
    AddParam(ParamRange::Create("Luma_Key", 0.12f, {0.0f, 1.0f}));
    AddParam(ParamOption::Create("Render_Scale", {"Auto", "Full", "75%", "50%"}, 0));
}

void FXBase::Configure(std::string_view effectSource, bool make3D, int autoMaterialSetting,
                       ScopeDefault scopeDefault) {
    // The parameter table and the texts are fixed for an instance's lifetime; a second call
    // would add every framework parameter twice.
    if (configured_) return;
    configured_ = true;

    autoMaterial = std::clamp(autoMaterialSetting, 0, 9);
    const std::string source(effectSource);

    // An effect with its own "Motion_Sens" runs its own motion handling.
    motionReveal = GetParam(std::string_view("Motion_Sens")) == nullptr;
    if (motionReveal) {
        AddParam(ParamOption::Create("Motion_Mode", {"No Motion", "Motion"}, 0));
        AddParam(ParamRange::Create("Motion", 1.0f, {0.0f, 1.0f}));
        AddParam(ParamRange::Create("Motion_Sens", 0.6f, {0.0f, 1.0f}));
        AddParam(ParamRange::Create("Motion_Decay", 0.92f, {0.0f, 0.99f}));
        motionPasses = true;
    }

    // An effect that reads the body velocity or the inertia itself does its own displacement;
    // any mention counts, comments included.
    genericInertia =
        source.find("bodyVel") == std::string::npos && source.find("inertia") == std::string::npos;

    AddFrameworkParameters(make3D, scopeDefault);

    for (const auto& p : GetParams()) SetParamDisplayName(p, DisplayNameFor(p->GetName()));

    fx::debris::DebrisSettings debris;
    debris.autoMaterial = autoMaterial;
    debris.effectHasMotion = motionPasses;
    auto param = [this](std::string_view name) { return GetParam(name).get(); };
    debris.material = param("Material");
    debris.amount = param("Debris");
    debris.inertia = param("Inertia");
    debris.collide = param("Collide");
    debris.ground = param("Ground");
    debris_ = fx::debris::MakeDebrisStage(debris);

    const fx::ProgramFlags flags{genericInertia, make3D, motionReveal, brandEnabled};
    if (preEnabled) preProgramText = fx::AssemblePreProgram(source);
    if (memoryEnabled) stateProgramText = fx::AssembleStateProgram(source);
    SetFragmentShader(fx::AssembleMainProgram(source, flags));
    programFiles_ = fx::ProgramPieceFiles(effectSourceFile_);
    MainShader().SetFragmentFiles(programFiles_);
}

std::string FXBase::DisplayNameFor(std::string_view internalName) {
    std::string out(internalName);
    std::replace(out.begin(), out.end(), '_', ' ');
    return out;
}
