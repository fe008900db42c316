// What the framework decides about an effect once, when the effect is configured, and reads from
// then on: the framework's parameter table, the parameters resolved to the plugin's objects, and
// the one configuration value (features, echo, pre and memory settings, program switches) that
// FXBase::Configure fills and every stage reads by const reference.
//
// Pure data and CPU work: no GL.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string_view>

#include "framework/gpu/forms.h"

namespace ffglqs {
class Param;
class Plugin;
}  // namespace ffglqs

namespace fx::gpu {

// ---- The framework's parameters ------------------------------------------------------------
// In the order Configure adds them behind the effect's own parameters. The motion group is
// added only when the effect has no "Motion_Sens" of its own, "Studio_3D" only when the effect
// asks for the studio relief; the rest always.
enum class FrameworkParam : int {
    kMotionMode,
    kMotion,
    kMotionSens,
    kMotionDecay,
    kStudio3D,
    kDebris,
    kCollide,
    kGround,
    kMaterial,
    kEdgeSmooth,
    kInertia,
    kScope,
    kMaskSource,
    kLumaKey,
    kRenderScale,
    kCount
};
inline constexpr int kFrameworkParamCount = static_cast<int>(FrameworkParam::kCount);

enum class ParamKind { kRange, kOption };

// One row of the table. A range holds a float in [min, max]; an option holds the index of one
// of its labels (min and max are unused). The display name is what hosts show.
struct FrameworkParameter {
    FrameworkParam id;
    const char* name;
    ParamKind kind;
    float defaultValue;  // range: the value; option: the label index
    float min;
    float max;
    std::span<const char* const> options;
    const char* displayName;
};

// Option labels of "Material": "None", "Auto", then the ten debris materials (material rows
// 0..9 are options 2..11).
inline constexpr const char* kMaterialLabels[] = {"None",       "Auto",   "Fragment",  "Solid",
                                                  "Leaf Paper", "Water",  "Viscous",   "Gas Fire",
                                                  "Light",      "Sparks", "Sand Dust", "Digital"};
inline constexpr const char* kMotionModeLabels[] = {"No Motion", "Motion"};
inline constexpr const char* kScopeLabels[] = {"Full Frame", "Person"};
inline constexpr const char* kMaskSourceLabels[] = {"Alpha (QorAlpha)", "Luma Key"};
inline constexpr const char* kRenderScaleLabels[] = {"Auto", "Full", "75%", "50%"};

// The table, indexed by FrameworkParam. "Scope" and "Mask_Source" show the defaults of an effect
// keyed by alpha on a person; the configuration may choose others (FrameworkParameterChoice).
inline constexpr FrameworkParameter kFrameworkParameters[kFrameworkParamCount] = {
    {FrameworkParam::kMotionMode, "Motion_Mode", ParamKind::kOption, 0.0f, 0.0f, 0.0f,
     kMotionModeLabels, "Motion Mode"},
    {FrameworkParam::kMotion, "Motion", ParamKind::kRange, 1.0f, 0.0f, 1.0f, {}, "Motion"},
    {FrameworkParam::kMotionSens,
     "Motion_Sens",
     ParamKind::kRange,
     0.6f,
     0.0f,
     1.0f,
     {},
     "Motion Sens"},
    {FrameworkParam::kMotionDecay,
     "Motion_Decay",
     ParamKind::kRange,
     0.92f,
     0.0f,
     0.99f,
     {},
     "Motion Decay"},
    {FrameworkParam::kStudio3D, "Studio_3D", ParamKind::kRange, 0.0f, 0.0f, 1.0f, {}, "Studio 3D"},
    {FrameworkParam::kDebris, "Debris", ParamKind::kRange, 0.35f, 0.0f, 1.0f, {}, "Debris"},
    {FrameworkParam::kCollide, "Collide", ParamKind::kRange, 1.0f, 0.0f, 1.0f, {}, "Collide"},
    {FrameworkParam::kGround, "Ground", ParamKind::kRange, 1.0f, 0.0f, 1.0f, {}, "Ground"},
    {FrameworkParam::kMaterial, "Material", ParamKind::kOption, 0.0f, 0.0f, 0.0f, kMaterialLabels,
     "Material"},
    {FrameworkParam::kEdgeSmooth,
     "Edge_Smooth",
     ParamKind::kRange,
     0.8f,
     0.0f,
     1.0f,
     {},
     "Edge Smooth"},
    {FrameworkParam::kInertia, "Inertia", ParamKind::kRange, 1.0f, 0.0f, 2.0f, {}, "Inertia"},
    {FrameworkParam::kScope, "Scope", ParamKind::kOption, 1.0f, 0.0f, 0.0f, kScopeLabels, "Scope"},
    {FrameworkParam::kMaskSource, "Mask_Source", ParamKind::kOption, 0.0f, 0.0f, 0.0f,
     kMaskSourceLabels, "Mask Source"},
    {FrameworkParam::kLumaKey, "Luma_Key", ParamKind::kRange, 0.12f, 0.0f, 1.0f, {}, "Luma Key"},
    {FrameworkParam::kRenderScale, "Render_Scale", ParamKind::kOption, 0.0f, 0.0f, 0.0f,
     kRenderScaleLabels, "Render Scale"},
};

constexpr const FrameworkParameter& FrameworkParameterRow(FrameworkParam id) {
    return kFrameworkParameters[static_cast<int>(id)];
}

// Which rows an effect gets, and the option defaults its configuration chose.
struct FrameworkParameterChoice {
    bool motionGroup = true;  // "Motion_Mode", "Motion", "Motion_Sens", "Motion_Decay"
    bool studio3D = false;    // "Studio_3D"
    int scope = 1;            // default option of "Scope"
    int maskSource = 0;       // default option of "Mask_Source"
};

// Adds the chosen rows, in table order, behind the plugin's parameters (with their internal
// names; display names are given by the caller).
void AddFrameworkParameters(ffglqs::Plugin& plugin, const FrameworkParameterChoice& choice);

// The plugin's parameter objects the frame reads, looked up once by exact name (the first
// parameter of that name, the effect's own included); nullptr where the plugin has none. The
// objects belong to the plugin and live as long as it.
struct ResolvedParameters {
    std::array<const ffglqs::Param*, kFrameworkParamCount> framework{};
    const ffglqs::Param* delay = nullptr;  // the effect's own "Delay" (echo interval), if any

    const ffglqs::Param* Get(FrameworkParam id) const { return framework[static_cast<size_t>(id)]; }
    // The current value; std::nullopt when the plugin has no such parameter.
    std::optional<float> Value(FrameworkParam id) const;
    // The current value, or `fallback` when the plugin has no such parameter.
    float ValueOr(FrameworkParam id, float fallback) const;
};
ResolvedParameters ResolveParameters(const ffglqs::Plugin& plugin);

// ---- The configuration value -----------------------------------------------------------------
// What FXBase::Configure (and the Enable* calls before it) decided for an instance; fixed from
// then on. The stages and the debris stage read it by const reference; nothing else keeps a
// copy of these decisions.
struct FrameworkConfig {
    // Features: which framework programs, targets and passes exist.
    bool motionPasses = false;  // motion program, motion field pair, motion pass
    // Whether the effect's own programs (main, pre, state) read the motion field. Without such a
    // reader the motion pass runs only on frames that draw debris (whose simulation reads it).
    bool effectReadsMotion = true;
    bool motionReveal = false;    // history program and pass when the reveal is on
    bool genericInertia = false;  // inertia low-pass program and target, fxInertiaPre
    bool make3D = false;          // "Studio_3D" and the studio relief (FX_MAKE_3D)
    bool brandEnabled = false;    // FX_BRAND and the brand hooks around the main pass
    int autoMaterial = 0;         // debris material row "Auto" stands for, 0..9

    // Echoes (EnableHistory): past frames kept for the echo textures.
    int echoCount = 0;          // 0..4; the copy program exists when above 0
    float echoScale = 0.5f;     // of the host viewport
    float echoInterval = 0.1f;  // seconds between captures when the effect has no "Delay"

    // Pre pass (EnablePre): fxPre() rendered into the pre target.
    bool preEnabled = false;
    float preScale = 0.5f;              // of the render size
    double prePixelBudget = 1036800.0;  // most pixels of the pre target
    int preFixedWidth = 0;              // both > 0: a fixed size, GL_RGBA32F
    int preFixedHeight = 0;

    // Effect memory (EnableState): fxState() rendered into the ping-pong memory targets.
    bool memoryEnabled = false;
    float memoryScale = 1.0f;  // of the host viewport
    int memoryPassesPerFrame = 1;

    // The parameters the frame reads, resolved when the configuration was made.
    ResolvedParameters parameters = {};

    // Passes that run in their faithful form (tests and benchmarks; none in a show): rows of the
    // form table (forms.h), from FX_REFERENCE_PASSES when the instance is configured.
    ReferencePasses reference = {};
};

}  // namespace fx::gpu
