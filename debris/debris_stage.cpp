/*
 * Connects the debris drive to the framework's stage interface. The settings are copied when the
 * stage is made, but the parameter values behind their pointers are read again at each call.
 * WantedThisFrame tests material and amount, Setup prepares the drive and hands out its source
 * target, and Render gathers the frame's inputs into one value for the drive.
 */
#include "debris/debris_stage.h"

#include "sdk/ffglqs/params.h"

namespace fx::debris {
namespace {

float ValueOr(const ffglqs::Param* param, float fallback) {
    return param != nullptr ? param->GetValue() : fallback;
}

}  // namespace

DebrisStage::DebrisStage(const DebrisSettings& settings, DebrisSources sources)
    : settings_(settings), drive_(settings.autoMaterial, sources) {
    // The drive applies the selected forms at its next SetupDebris, so choosing them here covers
    // the very first setup.
    drive_.SetReference(settings.reference);
}

DebrisParameters DebrisStage::Parameters() const {
    // Starts from the struct's defaults, so each line below passes the field's own default as its
    // fallback and the numbers stay in one place.
    DebrisParameters p;
    p.material = ValueOr(settings_.material, p.material);
    p.amount = ValueOr(settings_.amount, p.amount);
    p.inertia = ValueOr(settings_.inertia, p.inertia);
    p.collide = ValueOr(settings_.collide, p.collide);
    p.ground = ValueOr(settings_.ground, p.ground);
    return p;
}

bool DebrisStage::WantedThisFrame() const {
    // Both fallbacks are 0, so an effect lacking either parameter never gets debris: material 0 is
    // option "None", and amount 0 is not above 0.001.
    return DebrisWanted(ValueOr(settings_.material, 0.0f), ValueOr(settings_.amount, 0.0f));
}

const ffglex::FFGLFBO* DebrisStage::Setup(int renderWidth, int renderHeight) {
    if (!drive_.SetupDebris(renderWidth, renderHeight)) return nullptr;
    return drive_.Resources().source.Target();
}

void DebrisStage::Render(const gpu::DebrisFrameInputs& in) {
    // The quad is dereferenced in the last line, so a null one skips the step before anything is
    // gathered.
    if (in.quad == nullptr) return;
    DebrisFrame frame;
    frame.params = Parameters();
    frame.frameStep = in.frameStep;
    frame.physics = in.physics;
    frame.maskField = in.maskField;
    frame.motionField = in.motionField;
    frame.effectHasMotion = settings_.effectHasMotion;
    frame.sourceIsPremultiplied = in.targetIsPremultiplied;
    frame.programs = in.programs;
    for (int k = 0; k < 4; ++k) frame.hostViewport[k] = in.hostViewport[k];
    frame.observer = in.observer;
    drive_.RenderDebris(frame, *in.quad);
}

DebrisSettings SettingsFrom(const gpu::FrameworkConfig& config) {
    using gpu::FrameworkParam;
    const gpu::ResolvedParameters& p = config.parameters;
    DebrisSettings s;
    s.autoMaterial = config.autoMaterial;
    s.effectHasMotion = config.motionPasses;
    s.material = p.Get(FrameworkParam::kMaterial);
    s.amount = p.Get(FrameworkParam::kDebris);
    s.inertia = p.Get(FrameworkParam::kInertia);
    s.collide = p.Get(FrameworkParam::kCollide);
    s.ground = p.Get(FrameworkParam::kGround);
    s.reference = config.reference;
    return s;
}

std::unique_ptr<gpu::DebrisStageInterface> MakeDebrisStage(const gpu::FrameworkConfig& config) {
    return std::make_unique<DebrisStage>(SettingsFrom(config));
}

}  // namespace fx::debris
