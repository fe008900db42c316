// Parameter values given by a user (`--set Name=value`, a preset file) matched to the plugin's
// parameters and sent to an instance.
#pragma once

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "cli.h"
#include "plugin.h"

namespace fxhost {

// Finds the parameter a user means: its name or its display name, letter case ignored. An exact
// name wins over everything else, then a name or display name in any case. Throws UsageError
// when none matches (naming the nearest name when there is a close one, and every name) or when
// several parameters match equally.
const ParamInfo& LookupParameter(const std::vector<ParamInfo>& params, const std::string& name);

// A user's value for one parameter, checked against what the plugin says about it.
struct ResolvedSetting {
    const ParamInfo* param = nullptr;
    std::string text;     // the value as given (what text and file parameters get)
    float value = 0.0f;   // the number sent, for every other type
    std::string warning;  // not empty: the value lies outside the range or the option list
};

bool IsTextParameter(const ParamInfo& param);

// Looks the parameter up (LookupParameter) and reads the value: a number, or an option label
// for option parameters; text and file parameters take the text as it is. A number outside the
// parameter's range, or not one of an option parameter's values, is still taken, with a warning
// naming the range. Throws UsageError for an unknown parameter or an unreadable value.
ResolvedSetting ResolveSetting(const std::vector<ParamInfo>& params, const std::string& name,
                               const std::string& value);

// The settings of one run, sent to every instance the run makes (bench makes several). Each
// warning is printed once per run, however many instances get the value.
class ParameterSettings {
  public:
    explicit ParameterSettings(std::vector<ParamSetting> sets, std::FILE* warnings = stderr)
        : sets_(std::move(sets)), warnings_(warnings) {}

    // Resolves every setting against `params` (the instance's table) and sends it, in order.
    // Throws UsageError as ResolveSetting does, HostError when the plugin refuses a value.
    void Apply(Instance& instance, const std::vector<ParamInfo>& params);

    const std::vector<ParamSetting>& Sets() const { return sets_; }

  private:
    std::vector<ParamSetting> sets_;
    std::FILE* warnings_;
    std::set<std::string> warned_;
};

}  // namespace fxhost
