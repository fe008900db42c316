/*
 * Turns the framework's parameter table into plugin parameters, then finds those objects again by
 * name so that later reads need no search. Resolving has to follow the adding, since a parameter
 * missing at that moment leaves a null pointer that is not looked up again.
 */
#include "framework/gpu/framework_config.h"

#include <string>
#include <vector>

#include "sdk/ffglqs/plugin.h"

namespace fx::gpu {
namespace {

// Rows outside the motion group and the studio relief fall to the default case, so a new table row
// is added for every effect unless it gets a case here.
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
        // The configuration's choice replaces the table's default: scope 0 selects "Full Frame"
        // although the row holds 1. It must be a valid label index, because a negative one would
        // become a huge size_t below.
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
    // Slots are filled by name whatever was chosen, so an effect's own "Motion_Sens" lands in
    // kMotionSens even with the motion group left out.
    for (const FrameworkParameter& row : kFrameworkParameters)
        out.framework[static_cast<size_t>(row.id)] = find(row.name);
    out.delay = find("Delay");
    return out;
}

}  // namespace fx::gpu
