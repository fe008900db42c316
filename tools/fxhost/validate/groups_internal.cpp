// Helpers the check groups of `fxhost validate` share.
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

std::string Hex(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", v);
    return buf;
}

std::string FloatText(float v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", static_cast<double>(v));
    return buf;
}

bool IsFailure(FFMixed r) {
    return r.UIntValue == ffgl::kFailure || ffgl::IsFailurePointer(r);
}

// A string the plugin returned by pointer: NULL or failure is "no string"; otherwise it must end
// within `limit` characters.
bool CheckString(Session& s, FFMixed r, const std::string& what, size_t limit) {
    if (r.PointerValue == nullptr || IsFailure(r)) return false;
    const char* p = static_cast<const char*>(r.PointerValue);
    size_t n = 0;
    while (n <= limit && p[n] != '\0') ++n;
    if (n > limit) {
        s.Fail("protocol",
               what + ": string not terminated within " + std::to_string(limit) + " characters");
        return false;
    }
    return true;
}

uint32_t MaxTextureSize() {
    GLint v = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &v);
    return static_cast<uint32_t>(v);
}

// A texture name that does not exist in the current context.
uint32_t UnusedTextureName() {
    uint32_t name = 4000;
    while (glIsTexture(name) == GL_TRUE) name += 1000;
    return name;
}

// Heap bytes in use as the C library's allocator counts them; 0 when it does not say (the
// sanitizers' allocators answer nothing, and their quarantine makes the resident set grow on its
// own: LeakSanitizer reports leaks there instead).
size_t MemoryInUse() {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 33))
    const struct mallinfo2 mi = mallinfo2();
    return mi.uordblks + mi.hblkhd;
#elif defined(_WIN32)
    // The C runtime's heap, block by block: the bytes of the blocks in use.
    _HEAPINFO entry{};
    size_t used = 0;
    int status = _HEAPOK;
    while ((status = _heapwalk(&entry)) == _HEAPOK) {
        if (entry._useflag == _USEDENTRY) used += entry._size;
    }
    return status == _HEAPEND ? used : 0;
#else
    return 0;
#endif
}

// Ends a group the way hosts end: every instance gone, de-initialise, objects counted.
void Finish(Session& s, std::vector<void*>& instances, const std::string& when) {
    for (void* id : instances) s.DestroyInstance(id);
    instances.clear();
    s.CallU(ffgl::kDeinitialise, MixedUInt(0), nullptr, "");
    s.CheckObjectsReleased(when);
}

bool IsTextual(const ParamInfo& p) {
    return p.type == ffgl::kParamText || p.type == ffgl::kParamFile;
}

std::string SettingName(Setting setting) {
    switch (setting) {
        case Setting::kLastOptions:
            return "last options, maximum values";
        case Setting::kSecondOptions:
            return "second options, maximum values";
        default:
            return "random values";
    }
}

void Apply(Session& s, void* instance, Setting setting) {
    auto& rng = s.Rng();
    for (const ParamInfo& p : s.Params()) {
        if (IsTextual(p) || p.type == ffgl::kParamBuffer) continue;  // no single value
        float v = p.max;
        if (p.IsOption() && !p.options.empty()) {
            const size_t n = p.options.size();
            const size_t pick = setting == Setting::kLastOptions     ? n - 1
                                : setting == Setting::kSecondOptions ? std::min<size_t>(1, n - 1)
                                                                     : rng() % n;
            v = p.options[pick].value;
        } else if (setting == Setting::kRandom) {
            v = p.min + (p.max - p.min) * static_cast<float>(rng() % 1001) / 1000.0f;
        }
        ffgl::SetParameterStruct set{};
        set.parameterNumber = p.index;
        set.newParameterValue = MixedFloat(v);
        s.Call(ffgl::kSetParameter, MixedPtr(&set), instance,
               p.name + " = " + FloatText(v) + " (" + SettingName(setting) + ")");
    }
}

std::vector<Setting> SettingsFor(int level) {
    if (level < 3) return {Setting::kSecondOptions};
    if (level < 6) return {Setting::kSecondOptions, Setting::kLastOptions};
    return {Setting::kSecondOptions, Setting::kLastOptions, Setting::kRandom, Setting::kRandom};
}

void Defaults(Session& s, void* instance) {
    for (const ParamInfo& p : s.Params()) {
        if (IsTextual(p) || p.type == ffgl::kParamBuffer) continue;  // no single value
        ffgl::SetParameterStruct set{};
        set.parameterNumber = p.index;
        set.newParameterValue = MixedFloat(p.defaultValue);
        s.Call(ffgl::kSetParameter, MixedPtr(&set), instance, p.name + " back to its default");
    }
}

// The probes of a group. Contract probes are what real hosts do and meet: their findings are
// contract failures. Out-of-contract probes (NULL structs and arrays, NULL text values, stale
// and foreign instance ids, indices and values out of range, NaN and infinities) run only at the
// levels that turn them on, and whatever they find, a crash included, is a robustness finding.
// Each probe is named; a crash, hang or escaping exception ends only that probe (RunProbe). Random
// streams a probe uses are drawn before it starts, so that a probe left out after an earlier crash
// does not change what the later ones send.
void ContractProbe(Session& s, const std::string& name, const std::function<void()>& body) {
    s.RunProbe(name, false, body);
}

void RobustProbe(Session& s, const std::string& name, const std::function<void()>& body) {
    if (s.RobustnessProbes()) s.RunProbe(name, true, body);
}

// Text values a host may send: empty, short, long, a missing file, UTF-8.
const std::vector<std::string>& TextValues() {
    static const std::vector<std::string> values = {"", "a", std::string(300, 'x'),
                                                    "/no/such/file.png", "\xC3\xA9t\xC3\xA9"};
    return values;
}

// One value inside a parameter's range: an option's value, the ends, or between them.
float InRangeValue(std::mt19937_64& rng, const ParamInfo& p) {
    if (p.IsOption() && !p.options.empty()) return p.options[rng() % p.options.size()].value;
    switch (rng() % 4) {
        case 0:
            return p.min;
        case 1:
            return p.max;
        default:
            return p.min + (p.max - p.min) * static_cast<float>(rng() % 1001) / 1000.0f;
    }
}

}  // namespace fxhost::validate::groups
