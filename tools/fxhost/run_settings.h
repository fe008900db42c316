// What fxhost's render and bench commands share: the GL context they render on and the
// parameter values (preset file, then --set) they give each instance.
#pragma once

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gl_context.h"
#include "plugin.h"
#include "preset.h"
#include "settings.h"

namespace fxhost {

inline GLContext MakeContext() {
    GLContext gl;
    std::string error;
    if (!gl.Create(error)) throw HostError("no OpenGL 4.1 context: " + error);
    return gl;
}

// A preset file's values (read before any work, so that a bad file stops the run at once)
// followed by the command line's --set values, for the instance the run makes.
class RunSettings {
  public:
    RunSettings(const std::string& presetPath, std::vector<ParamSetting> sets)
        : presetPath_(presetPath), sets_(std::move(sets)) {
        if (!presetPath_.empty()) preset_ = LoadPresetFile(presetPath_);
    }
    // The preset is checked against the plugin's parameters at the first instance.
    void Apply(const Plugin& plugin, Instance& instance, const std::vector<ParamInfo>& params) {
        if (!settings_) {
            std::vector<ParamSetting> all;
            if (preset_) all = PresetSettings(*preset_, plugin.Record(), params, presetPath_);
            all.insert(all.end(), sets_.begin(), sets_.end());
            for (const auto& [name, value] : all) {
                const std::string& canonical = LookupParameter(params, name).name;
                const auto same = std::find_if(applied_.begin(), applied_.end(),
                                               [&](const auto& a) { return a.first == canonical; });
                if (same != applied_.end()) {
                    same->second = value;
                } else {
                    applied_.emplace_back(canonical, value);
                }
            }
            settings_.emplace(std::move(all));
        }
        settings_->Apply(instance, params);
    }
    // Each parameter's last value from the preset and --set, by its name: what the run used.
    const std::vector<ParamSetting>& Applied() const { return applied_; }

  private:
    std::string presetPath_;
    std::vector<ParamSetting> sets_;
    std::optional<Preset> preset_;
    std::optional<ParameterSettings> settings_;
    std::vector<ParamSetting> applied_;
};

}  // namespace fxhost
