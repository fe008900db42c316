#include "framework/gpu/framework_config.h"

#include <string>
#include <vector>

#include "platform/platform.h"
#include "sdk/ffglqs/plugin.h"

namespace fx::gpu {
namespace {

bool Chosen(FrameworkParam id, const FrameworkParameterChoice& choice) {
    switch (id) {
        case FrameworkParam::kMotionMode:
        case FrameworkParam::kMotion:
        case FrameworkParam::kMotionSens:
        case FrameworkParam::kMotionDecay:
            return choice.motionGroup;
        case FrameworkParam::kStudio3D:
            return choice.studio3D;
        default:
            return true;
    }
}

}  // namespace

void AddFrameworkParameters(ffglqs::Plugin& plugin, const FrameworkParameterChoice& choice) {
    for (const FrameworkParameter& row : kFrameworkParameters) {
        if (!Chosen(row.id, choice)) continue;
        if (row.kind == ParamKind::kRange) {
            plugin.AddParam(
                ffglqs::ParamRange::Create(row.name, row.defaultValue, {row.min, row.max}));
            continue;
        }
        int defaultIndex = static_cast<int>(row.defaultValue);
        if (row.id == FrameworkParam::kScope) defaultIndex = choice.scope;
        if (row.id == FrameworkParam::kMaskSource) defaultIndex = choice.maskSource;
        plugin.AddParam(ffglqs::ParamOption::Create(
            row.name, std::vector<std::string>(row.options.begin(), row.options.end()),
            static_cast<size_t>(defaultIndex)));
    }
}

std::optional<float> ResolvedParameters::Value(FrameworkParam id) const {
    const ffglqs::Param* p = Get(id);
    if (p == nullptr) return std::nullopt;
    return p->GetValue();
}

float ResolvedParameters::ValueOr(FrameworkParam id, float fallback) const {
    const ffglqs::Param* p = Get(id);
    return p != nullptr ? p->GetValue() : fallback;
}

ResolvedParameters ResolveParameters(const ffglqs::Plugin& plugin) {
    ResolvedParameters out;
    auto find = [&plugin](std::string_view name) -> const ffglqs::Param* {
        for (const auto& p : plugin.GetParams()) {
            if (p->GetName() == name) return p.get();
        }
        return nullptr;
    };
    for (const FrameworkParameter& row : kFrameworkParameters)
        out.framework[static_cast<size_t>(row.id)] = find(row.name);
    out.delay = find("Delay");
    return out;
}

ReferencePasses ParseReferencePasses(std::string_view list) {
    ReferencePasses r;
    while (!list.empty()) {
        const size_t comma = list.find(',');
        std::string_view name = list.substr(0, comma);
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
        while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
        while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
        const bool all = name == "all";
        if (all || name == "physics") r.physics = true;
        if (all || name == "gradients") r.gradients = true;
        if (all || name == "main") r.main = true;
        if (all || name == "inertia-taps") r.inertiaTaps = true;
        if (all || name == "debris") r.debris = true;
        if (all || name == "history") r.history = true;
        if (all || name == "input-pixels") r.inputPixels = true;
        if (all || name == "debris-copy") r.debrisCopy = true;
        if (all || name == "debris-tiles") r.debrisTiles = true;
        if (all || name == "stabiliser-pixels") r.stabiliserPixels = true;
        if (all || name == "blur") r.blur = true;
        if (all || name == "mask-motion") r.maskMotion = true;
        if (all || name == "inertia-marks") r.inertiaMarks = true;
    }
    return r;
}

ReferencePasses ReferencePassesFromEnvironment() {
    const std::optional<std::string> value = platform::GetEnv("FX_REFERENCE_PASSES");
    return value ? ParseReferencePasses(*value) : ReferencePasses{};
}

}  // namespace fx::gpu
