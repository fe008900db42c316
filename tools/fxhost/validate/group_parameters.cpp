// The `parameters` check group of `fxhost validate`.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>
#if defined(__GLIBC__) || defined(_WIN32)
#include <malloc.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <thread>

#include "gl_watch.h"
#include "groups_internal.h"
#include "image.h"
#include "session.h"

namespace fxhost::validate::groups {
namespace {

float StormValue(std::mt19937_64& rng, const ParamInfo& p) {
    const float span = p.max - p.min;
    switch (rng() % 12) {
        case 0:
            return kNaN;
        case 1:
            return kInf;
        case 2:
            return -kInf;
        case 3:
            return -1.0f - static_cast<float>(rng() % 1000);
        case 4:
            return 1e30f;
        case 5:
            return p.IsOption() ? static_cast<float>(p.options.size() + rng() % 5)
                                : p.max + span * 3.0f;
        case 6:
            return p.min;
        case 7:
            return p.max;
        case 8:
            return p.IsOption() ? 0.5f : p.min - span;
        default:
            if (p.IsOption() && !p.options.empty()) {
                return static_cast<float>(rng() % p.options.size());
            }
            return p.min + span * static_cast<float>(rng() % 1001) / 1000.0f;
    }
}

bool SameFloat(float a, float b) {
    return std::memcmp(&a, &b, sizeof a) == 0 || a == b;
}

// The ends of what a parameter takes: its option values, or its range.
std::pair<float, float> Span(const ParamInfo& p) {
    if (p.IsOption() && !p.options.empty()) {
        const auto [lo, hi] = std::minmax_element(
            p.options.begin(), p.options.end(),
            [](const OptionEntry& a, const OptionEntry& b) { return a.value < b.value; });
        return {lo->value, hi->value};
    }
    return {std::min(p.min, p.max), std::max(p.min, p.max)};
}

// One storm of set-parameter calls while rendering. In contract every value is in its range (an
// option's value for options) and every text a string; out of contract values are also NaN,
// infinite, negative, huge and far out of range, and texts NULL.
//
// A value read back is judged by what a host relies on, not by equality with what was sent (a
// plugin may store values in steps: 0.578 reads back 0.6): a value sent in range reads back in
// range, and sent again reads back the same. A value sent out of range reads back as itself or
// in range.
void Storm(Session& s, void* inst, Session::Stage& stage, std::mt19937_64& rng, uint64_t frames,
           uint64_t perFrame, double& t, bool outOfContract) {
    const std::vector<ParamInfo>& params = s.Params();
    if (params.empty()) perFrame = 0;
    auto get = [&s, inst](const ParamInfo& p) {
        return ffgl::BitsFloat(
            s.CallU(ffgl::kGetParameter, MixedUInt(p.index), inst, "parameter " + p.name));
    };
    auto set = [&s, inst](const ParamInfo& p, FFMixed value, const std::string& what) {
        ffgl::SetParameterStruct st{};
        st.parameterNumber = p.index;
        st.newParameterValue = value;
        return s.CallU(ffgl::kSetParameter, MixedPtr(&st), inst, p.name + " = " + what);
    };
    for (uint64_t f = 0; f < frames; ++f) {
        for (uint64_t k = 0; k < perFrame; ++k) {
            const ParamInfo& p = params[rng() % params.size()];
            if (p.type == ffgl::kParamBuffer && !outOfContract) continue;
            if (IsTextual(p)) {
                const std::string& str = TextValues()[rng() % TextValues().size()];
                if (outOfContract && rng() % 6 == 0) {
                    set(p, MixedPtr(nullptr), "NULL text");
                } else {
                    set(p, MixedPtr(str.c_str()),
                        "text of " + std::to_string(str.size()) + " characters");
                }
                continue;
            }
            const float v = outOfContract ? StormValue(rng, p) : InRangeValue(rng, p);
            const uint32_t r = set(p, MixedFloat(v), FloatText(v));
            const float back = get(p);
            const auto [lo, hi] = Span(p);
            const float tolerance = 1e-5f * std::max(1.0f, hi - lo);
            const bool inRange = v >= lo && v <= hi;
            const bool backInRange = back >= lo - tolerance && back <= hi + tolerance;
            if (r == ffgl::kSuccess && inRange && !SameFloat(back, v)) {
                if (!backInRange) {
                    s.Fail("parameters", p.name + " set to " + FloatText(v) +
                                             " (in range) reads back " + FloatText(back) +
                                             ", outside " + FloatText(lo) + " .. " + FloatText(hi));
                } else {
                    // Stored in steps: the value read back is one the plugin keeps as it is.
                    set(p, MixedFloat(back), FloatText(back) + " (the value read back)");
                    const float again = get(p);
                    if (!(std::abs(again - back) <= tolerance)) {
                        s.Fail("parameters", p.name + " set to " + FloatText(v) + " reads back " +
                                                 FloatText(back) + ", set to that " +
                                                 FloatText(again) + ": not a stable value");
                    }
                }
            }
            if (!inRange && !SameFloat(back, v) && !backInRange) {
                s.Fail("parameters", p.name + " set to " + FloatText(v) + " reads back " +
                                         FloatText(back) + ", neither the value nor in " +
                                         FloatText(lo) + " .. " + FloatText(hi));
            }
            CheckString(s, s.Call(ffgl::kGetParameterDisplay, MixedUInt(p.index), inst, p.name),
                        "display text of " + p.name, 255);
        }
        Session::FrameOptions o;
        o.seconds = t += 1.0 / 60;
        s.Frame(inst, stage, o);
    }
}

}  // namespace

void Parameters(Session& s) {
    if (!s.ReadPlugin()) return;
    s.CallU(ffgl::kInitialise, MixedUInt(0), nullptr, "");
    GLContext gl = s.MakeContext();
    auto stage = s.MakeStage(kStageWidth, kStageHeight);
    void* inst = s.CreateInstance(kStageWidth, kStageHeight);
    if (inst == nullptr) return;
    std::vector<void*> instances{inst};
    const Budget budget = s.GetBudget();
    const std::vector<ParamInfo>& params = s.Params();
    const uint64_t perFrame =
        params.empty()
            ? 0
            : std::max<uint64_t>(1, budget.calls / std::max<uint64_t>(1, budget.frames) / 3);
    std::mt19937_64 inRangeRng(s.Rng()());
    std::mt19937_64 anyRng(s.Rng()());
    double t = 0;
    // The settings that reach more of the plugin: all options at their second, at their last,
    // and (from level 2) each option parameter alone at its second option with everything else
    // at its default.
    std::vector<std::pair<std::string, std::function<void()>>> settings;
    for (Setting setting : SettingsFor(s.Level())) {
        if (setting == Setting::kRandom) continue;
        settings.push_back(
            {SettingName(setting), [&s, inst, setting] { Apply(s, inst, setting); }});
    }
    for (const ParamInfo& option : params) {
        if (s.Level() < 2 || !option.IsOption() || option.options.size() < 2) continue;
        settings.push_back(
            {option.name + " = \"" + option.options[1].label + "\" alone", [&s, inst, &option] {
                 Defaults(s, inst);
                 ffgl::SetParameterStruct set{};
                 set.parameterNumber = option.index;
                 set.newParameterValue = MixedFloat(option.options[1].value);
                 s.Call(ffgl::kSetParameter, MixedPtr(&set), inst,
                        option.name + " = " + FloatText(option.options[1].value));
             }});
    }
    auto twoFrames = [&](const std::string& what) {
        for (int i = 0; i < 2; ++i) {
            Session::FrameOptions o;
            o.seconds = t += 1.0 / 60;
            o.what = what;
            s.Frame(inst, *stage, o);
        }
    };

    // Each probe's host time starts at a time of its own: a probe left out changes none after it.
    double nextStart = 0;
    auto start = [&nextStart] { return nextStart += 100.0; };

    // ---- What hosts do: values in range --------------------------------------------------
    ContractProbe(s, "storm of values in range", [&, from = start()] {
        t = from;
        Storm(s, inst, *stage, inRangeRng, budget.frames, perFrame, t, false);
    });
    // Each setting with its range parameters at their maximum, then at their minimum.
    for (const auto& [settingName, apply] : settings) {
        ContractProbe(s, "setting: " + settingName,
                      [&, settingName = settingName, apply = apply, from = start()] {
                          t = from;
                          apply();
                          twoFrames(settingName);
                          for (const ParamInfo& p : params) {
                              if (p.IsOption() || IsTextual(p) || p.type == ffgl::kParamBuffer) {
                                  continue;
                              }
                              ffgl::SetParameterStruct set{};
                              set.parameterNumber = p.index;
                              set.newParameterValue = MixedFloat(p.min);
                              s.Call(ffgl::kSetParameter, MixedPtr(&set), inst,
                                     p.name + " = " + FloatText(p.min) + " (its minimum)");
                          }
                          twoFrames(settingName + ", minimum values");
                      });
    }
    // Every parameter back at its default draws a clean frame.
    ContractProbe(s, "defaults after values in range", [&] {
        Defaults(s, inst);
        s.Frame(inst, *stage, {});
    });

    // ---- Out of contract: NaN, infinities, huge values, far out of range, NULL texts -------
    RobustProbe(s, "storm of values out of range", [&, from = start()] {
        t = from;
        Storm(s, inst, *stage, anyRng, budget.frames, perFrame, t, true);
    });
    // In each setting, each range parameter in turn far out of its range, negative and NaN;
    // the settings after the first two only far above it.
    for (size_t k = 0; k < settings.size(); ++k) {
        RobustProbe(s, "far out of range: " + settings[k].first, [&, k, from = start()] {
            t = from;
            const std::string& settingName = settings[k].first;
            settings[k].second();
            const std::vector<float> sweep =
                k < 2 ? std::vector<float>{10.0f, -3.0f, kNaN} : std::vector<float>{10.0f};
            for (const ParamInfo& p : params) {
                if (p.IsOption() || IsTextual(p)) continue;
                for (float factor : sweep) {
                    ffgl::SetParameterStruct set{};
                    set.parameterNumber = p.index;
                    const float v = std::isnan(factor) ? kNaN : p.min + (p.max - p.min) * factor;
                    set.newParameterValue = MixedFloat(v);
                    const std::string what = p.name + " = " + FloatText(v) + ", " + settingName;
                    s.Call(ffgl::kSetParameter, MixedPtr(&set), inst, what);
                    twoFrames(what);
                }
                ffgl::SetParameterStruct back{};
                back.parameterNumber = p.index;
                back.newParameterValue = MixedFloat(k < 2 ? p.max : p.defaultValue);
                s.Call(ffgl::kSetParameter, MixedPtr(&back), inst, p.name + " back");
            }
        });
    }
    // After all that, the defaults draw a clean frame again.
    RobustProbe(s, "defaults after values out of range", [&] {
        Defaults(s, inst);
        s.Frame(inst, *stage, {});
    });
    Finish(s, instances, "after the parameter storm");
}

}  // namespace fxhost::validate::groups
