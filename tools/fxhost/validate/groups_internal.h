// What the check groups of `fxhost validate` share: the helpers every group file uses, and
// each group's entry point (called by RunGroup in groups.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "session.h"

namespace fxhost::validate::groups {

using ffgl::FFMixed;
using ffgl::MixedFloat;
using ffgl::MixedPtr;
using ffgl::MixedUInt;

inline constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
inline constexpr float kInf = std::numeric_limits<float>::infinity();

std::string Hex(uint32_t v);
std::string FloatText(float v);
bool IsFailure(FFMixed r);

// A string the plugin returned by pointer: NULL or failure is "no string"; otherwise it must end
// within `limit` characters.
bool CheckString(Session& s, FFMixed r, const std::string& what, size_t limit = 255);

uint32_t MaxTextureSize();

// A texture name that does not exist in the current context.
uint32_t UnusedTextureName();

// Heap bytes in use as the C library's allocator counts them; 0 when it does not say.
size_t MemoryInUse();

// Ends a group the way hosts end: every instance gone, de-initialise, objects counted.
void Finish(Session& s, std::vector<void*>& instances, const std::string& when);

bool IsTextual(const ParamInfo& p);

// Settings that reach more of a plugin than its defaults: every option parameter at its last
// option (or at its second, or a random one) and every range parameter at its maximum (or a
// random value in range).
enum class Setting { kLastOptions, kSecondOptions, kRandom };

std::string SettingName(Setting setting);
void Apply(Session& s, void* instance, Setting setting);
std::vector<Setting> SettingsFor(int level);
void Defaults(Session& s, void* instance);

// The probes of a group: a contract probe's findings are contract failures; a robustness probe
// runs only at the levels that turn it on, and whatever it finds is a robustness finding.
void ContractProbe(Session& s, const std::string& name, const std::function<void()>& body);
void RobustProbe(Session& s, const std::string& name, const std::function<void()>& body);

// Text values a host may send: empty, short, long, a missing file, UTF-8.
const std::vector<std::string>& TextValues();

// One value inside a parameter's range: an option's value, the ends, or between them.
float InRangeValue(std::mt19937_64& rng, const ParamInfo& p);

// The groups.
void Protocol(Session& s);
void Habits(Session& s);
void Contexts(Session& s);
void Parameters(Session& s);
void Sizes(Session& s);
void Threads(Session& s);
void Resources(Session& s);

}  // namespace fxhost::validate::groups
