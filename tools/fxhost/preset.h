// Presets: every parameter value of an instance kept in a small JSON file, and read back.
//
//   {
//     "fxhost preset": 1,
//     "plugin": "QMGL",
//     "name": "Meshglobus",
//     "parameters": {
//       "Grid": 40,
//       "Material": "Gas Fire",
//       "Caption": "hello"
//     }
//   }
//
// "plugin" is the plugin's unique id (a preset is refused by any other plugin); "name" is for
// people. Numbers are values in the parameter's own units; an option parameter is kept as its
// label; text parameters as their text. Event, buffer and file parameters are not kept: events
// are moments, buffers are fed every frame, and a preset is data that never names a file.
// A preset file is read strictly: anything else (another key, a repeated key, a value of the
// wrong kind, trailing text, a file over 1 MiB) is refused with the line and column.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "cli.h"
#include "plugin.h"

namespace fxhost {

struct PresetValue {
    std::string name;
    bool isText = false;  // a JSON string: a text value or an option label
    std::string text;
    double number = 0.0;
};

struct Preset {
    std::string pluginId;
    std::string pluginName;
    std::vector<PresetValue> values;  // in the plugin's parameter order when captured
};

// True for the parameter types a preset keeps.
bool PresetKeeps(const ParamInfo& param);

// The instance's current values (code 9) of every parameter a preset keeps.
Preset CapturePreset(const Plugin& plugin, const Instance& instance,
                     const std::vector<ParamInfo>& params);

std::string FormatPreset(const Preset& preset);

// Reads a preset document. `origin` names it in errors ("look.json"). Throws HostError.
Preset ParsePreset(const std::string& text, const std::string& origin);

// The preset's values as settings for this plugin's parameters (ParameterSettings sends them):
// refused with HostError when the preset is another plugin's, names a parameter the plugin does
// not have or does not keep in presets, or holds a value of the wrong kind for it.
std::vector<ParamSetting> PresetSettings(const Preset& preset, const PluginRecord& record,
                                         const std::vector<ParamInfo>& params,
                                         const std::string& origin);

// Reads and parses a preset file. Throws HostError naming the file.
Preset LoadPresetFile(const std::string& path);

// Writes the preset through a ".part" file renamed into place, so that a failed write leaves
// no half file. An existing file is refused unless `overwrite`. Throws HostError.
void SavePresetFile(const std::string& path, const Preset& preset, bool overwrite);

// What a host's save and load buttons do: the instance's values into a preset file
// (CapturePreset, SavePresetFile), and a preset file's values into the instance (LoadPresetFile,
// PresetSettings, then sent as --set values are, warnings to `warnings` unless NULL). Throw
// HostError naming the file.
void SavePresetOf(const std::string& path, const Plugin& plugin, const Instance& instance,
                  const std::vector<ParamInfo>& params, bool overwrite);
void LoadPresetInto(const std::string& path, const Plugin& plugin, Instance& instance,
                    const std::vector<ParamInfo>& params, std::FILE* warnings = stderr);

}  // namespace fxhost
