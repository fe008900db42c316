/*
 * Turns the names and values a user typed into numbers or text for a plugin, and sends them to an
 * instance. ParameterSettings::Apply takes the settings in order; ResolveSetting finds each
 * parameter through LookupParameter and reads its value. A name or value that cannot be understood
 * stops the run with UsageError, while a number that merely lies outside what the parameter table
 * lists is sent with a warning. Resolved settings point into the caller's table, so it must
 * outlive them unchanged.
 */
#include "settings.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace fxhost {
namespace {

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// byte of non-ASCII text can be in a plain char.
std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// %g keeps six significant digits and drops trailing zeros, so 1.0f reads "1" and 0.5f reads "0.5"
// in messages.
std::string Number(float v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", static_cast<double>(v));
    return buf;
}

std::string KnownNames(const std::vector<ParamInfo>& params) {
    std::string known;
    for (const ParamInfo& p : params) {
        known += " " + p.name;
        if (!p.displayName.empty() && p.displayName != p.name) {
            known += " (\"" + p.displayName + "\")";
        }
    }
    return known.empty() ? " none" : known;
}

}  // namespace

bool IsTextParameter(const ParamInfo& param) {
    return param.type == ffgl::kParamText || param.type == ffgl::kParamFile;
}

const ParamInfo& LookupParameter(const std::vector<ParamInfo>& params, const std::string& name) {
    // With parameters "Grid" and "grid", typing "grid" is settled here; "GRID" fits both below and
    // is refused as ambiguous.
    for (const ParamInfo& p : params) {
        if (p.name == name) return p;
    }
    const std::string wanted = Lower(name);
    std::vector<const ParamInfo*> matches;
    for (const ParamInfo& p : params) {
        // One test joined by "or" adds a parameter once even when both its names match, so it
        // cannot be ambiguous with itself.
        if (Lower(p.name) == wanted || (!p.displayName.empty() && Lower(p.displayName) == wanted)) {
            matches.push_back(&p);
        }
    }
    if (matches.size() == 1) return *matches.front();
    if (matches.size() > 1) {
        std::string which;
        for (const ParamInfo* p : matches) which += " " + p->name;
        throw UsageError("--set: '" + name + "' names several parameters:" + which +
                         "; give the exact name");
    }
    std::vector<std::string> names;
    for (const ParamInfo& p : params) {
        names.push_back(p.name);
        if (!p.displayName.empty()) names.push_back(p.displayName);
    }
    const std::string nearest = NearestName(name, names);
    throw UsageError("--set: unknown parameter '" + name + "'" +
                     (nearest.empty() ? "" : "; did you mean '" + nearest + "'?") +
                     "\nthe plugin has:" + KnownNames(params));
}

ResolvedSetting ResolveSetting(const std::vector<ParamInfo>& params, const std::string& name,
                               const std::string& value) {
    ResolvedSetting s;
    s.param = &LookupParameter(params, name);
    s.text = value;
    const ParamInfo& p = *s.param;
    if (IsTextParameter(p)) return s;
    try {
        s.value = ResolveParamValue(p, value);
    } catch (const HostError& e) {
        throw UsageError(std::string("--set: ") + e.what());
    }
    if (p.IsOption()) {
        // The comparison is exact: with options 0, 1 and 7, the value 1.5 gets the warning.
        const bool known = std::any_of(p.options.begin(), p.options.end(),
                                       [&](const OptionEntry& o) { return o.value == s.value; });
        if (!known) {
            std::string labels;
            for (const OptionEntry& o : p.options) {
                labels += (labels.empty() ? "" : ", ") + Number(o.value) + " \"" + o.label + "\"";
            }
            s.warning = p.name + "=" + value + " is not one of its " +
                        std::to_string(p.options.size()) + " options (" +
                        (labels.empty() ? "none" : labels) + "); sent as given";
        }
    } else {
        // A plugin may give its range backwards; sorting the ends lets 0.5 pass in a range of 1 ..
        // 0.
        const float lo = std::min(p.min, p.max);
        const float hi = std::max(p.min, p.max);
        if (s.value < lo || s.value > hi) {
            s.warning = p.name + "=" + value + " is outside its range " + Number(p.min) + " .. " +
                        Number(p.max) + "; sent as given";
        } else if (p.type == ffgl::kParamInteger && s.value != std::nearbyint(s.value)) {
            s.warning = p.name + "=" + value + " is not a whole number (its range is " +
                        Number(p.min) + " .. " + Number(p.max) + " in whole steps); sent as given";
        }
    }
    return s;
}

// Each setting is sent before the next is resolved, so when one throws, those before it have
// already reached the instance.
void ParameterSettings::Apply(Instance& instance, const std::vector<ParamInfo>& params) {
    for (const auto& [name, value] : sets_) {
        const ResolvedSetting s = ResolveSetting(params, name, value);
        // The warning's text is the key, so another value for the same parameter warns again.
        if (!s.warning.empty() && warned_.insert(s.warning).second && warnings_ != nullptr) {
            std::fprintf(warnings_, "fxhost: warning: %s\n", s.warning.c_str());
        }
        if (IsTextParameter(*s.param)) {
            // Text and file values go through code 8 as a pointer to the text.
            ffgl::SetParameterStruct set{};
            set.parameterNumber = s.param->index;
            // The text belongs to `s`, so this pointer is good only until the end of this loop
            // pass.
            set.newParameterValue = ffgl::MixedPtr(s.text.c_str());
            const uint32_t r = instance.Owner().CallPtr(ffgl::kSetParameter, &set, instance.Id());
            if (r != ffgl::kSuccess) {
                throw HostError(std::string(FunctionName(ffgl::kSetParameter)) + " of " +
                                s.param->name + " answered failure");
            }
        } else {
            instance.SetParameter(s.param->index, s.value);
        }
    }
}

}  // namespace fxhost
