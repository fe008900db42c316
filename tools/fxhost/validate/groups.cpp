// The check groups of `fxhost validate`. Each runs in a process of its own (see validate.cpp)
// against a freshly loaded plugin, with its own random stream from the seed.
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
#include "image.h"
#include "session.h"

namespace fxhost::validate {
namespace {

using ffgl::FFMixed;
using ffgl::MixedFloat;
using ffgl::MixedPtr;
using ffgl::MixedUInt;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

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
bool CheckString(Session& s, FFMixed r, const std::string& what, size_t limit = 255) {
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

// Settings that reach more of a plugin than its defaults: every option parameter at its last
// option (or at its second, or a random one) and every range parameter at its maximum (or a
// random value in range).
enum class Setting { kLastOptions, kSecondOptions, kRandom };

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

// ---- protocol --------------------------------------------------------------------------------

void CheckRecord(Session& s) {
    const PluginRecord& r = s.Record();
    if (r.apiMajor != 2) {
        s.Fail("protocol", "plugin record says API " + std::to_string(r.apiMajor) + "." +
                               std::to_string(r.apiMinor) + ", an FFGL 2.x host needs 2.x");
    }
    if (r.type > ffgl::kTypeMixer) {
        s.Fail("protocol", "plugin record has type " + std::to_string(r.type) + " (0, 1 or 2)");
    }
    for (char c : r.id) {
        if (c < 0x20 || c > 0x7E) {
            s.Fail("protocol", "unique id is not 4 printable characters");
            break;
        }
    }
    if (r.name.empty()) s.Fail("protocol", "plugin record has an empty name");
    const FFMixed ext = s.Call(ffgl::kGetExtendedInfo, MixedUInt(0), nullptr, "");
    if (ext.PointerValue == nullptr || IsFailure(ext)) {
        s.Fail("protocol", "no extended information (code 13)");
    }
}

// The parameter table, read again with an instance, must equal the prototype's.
void CompareTables(Session& s, void* instance) {
    std::vector<ParamInfo> mine;
    try {
        mine = s.P().Parameters(instance);
    } catch (const HostError& e) {
        s.Fail("protocol", std::string("parameter table of an instance: ") + e.what());
        return;
    }
    const std::vector<ParamInfo>& proto = s.Params();
    if (mine.size() != proto.size()) {
        s.Fail("protocol", "an instance has " + std::to_string(mine.size()) +
                               " parameters, the plugin " + std::to_string(proto.size()));
        return;
    }
    for (size_t i = 0; i < mine.size(); ++i) {
        if (mine[i].name != proto[i].name || mine[i].type != proto[i].type ||
            mine[i].options.size() != proto[i].options.size()) {
            s.Fail("protocol", "parameter " + std::to_string(i) +
                                   " differs between the plugin and an instance");
        }
    }
}

struct Ids {
    std::vector<void*> live;
    std::vector<void*> stale;
    alignas(64) unsigned char foreign[4096] = {};
};

void* PickInstance(std::mt19937_64& rng, Ids& ids, bool allowNull = true) {
    const int k = static_cast<int>(rng() % 10);
    if (k < 6 && !ids.live.empty()) return ids.live[rng() % ids.live.size()];
    if (k < 7 && !ids.stale.empty()) return ids.stale[rng() % ids.stale.size()];
    if (k < 8) return ids.foreign;
    if (allowNull) return nullptr;
    return ids.foreign;
}

std::string IdText(const Ids& ids, void* id) {
    if (id == nullptr) return "no instance";
    if (id == ids.foreign) return "a foreign instance id";
    if (std::find(ids.stale.begin(), ids.stale.end(), id) != ids.stale.end()) {
        return "a stale instance id";
    }
    return "a live instance";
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

std::string CodeText(uint32_t code) {
    return std::string(FunctionName(code)) + " (" + std::to_string(code) + ")";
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

// The codes a host sends at random times, each in the form it uses: a valid struct, an index in
// range, a live instance where the code needs one and none where it is global.
void ContractCall(Session& s, Ids& ids, Session::Stage& stage, std::mt19937_64& rng, uint64_t n,
                  uint64_t& framesLeft, uint64_t& creations) {
    static constexpr uint32_t kCodes[] = {ffgl::kGetInfo,
                                          ffgl::kGetNumParameters,
                                          ffgl::kGetParameterName,
                                          ffgl::kGetParameterDefault,
                                          ffgl::kGetParameterDisplay,
                                          ffgl::kSetParameter,
                                          ffgl::kGetParameter,
                                          ffgl::kGetPluginCaps,
                                          ffgl::kGetExtendedInfo,
                                          ffgl::kGetParameterType,
                                          ffgl::kGetInputStatus,
                                          ffgl::kProcessOpenGL,
                                          ffgl::kInstantiateGL,
                                          ffgl::kDeinstantiateGL,
                                          ffgl::kSetTime,
                                          ffgl::kConnect,
                                          ffgl::kDisconnect,
                                          ffgl::kResize,
                                          ffgl::kGetNumElements,
                                          ffgl::kGetParameterUsage,
                                          ffgl::kGetPluginShortName,
                                          ffgl::kInitialise,
                                          ffgl::kGetElementName,
                                          ffgl::kGetElementValue,
                                          ffgl::kSetBeatInfo,
                                          ffgl::kSetHostInfo,
                                          ffgl::kSetSampleRate,
                                          ffgl::kGetRange,
                                          ffgl::kGetParameterVisibility,
                                          ffgl::kGetParameterEvents,
                                          ffgl::kGetParameterGroup,
                                          ffgl::kGetParameterDisplayName};
    const uint32_t code = kCodes[rng() % std::size(kCodes)];
    const std::vector<ParamInfo>& params = s.Params();
    const bool global = rng() % 2 == 0;
    void* live = ids.live.empty() ? nullptr : ids.live[rng() % ids.live.size()];
    const ParamInfo* p = params.empty() ? nullptr : &params[rng() % params.size()];
    const std::string index = p != nullptr ? "index " + std::to_string(p->index) : "";
    switch (code) {
        case ffgl::kInstantiateGL: {
            if (ids.live.size() >= 3 || creations >= 4 + static_cast<uint64_t>(s.Level())) break;
            ++creations;
            if (void* made = s.CreateInstance(kStageWidth, kStageHeight)) {
                ids.live.push_back(made);
                std::erase(ids.stale, made);
            }
            break;
        }
        case ffgl::kDeinstantiateGL:
            // The first instance stays: the probes after this one use it.
            if (live == nullptr || live == ids.live.front()) break;
            s.DestroyInstance(live);
            std::erase(ids.live, live);
            ids.stale.push_back(live);
            break;
        case ffgl::kProcessOpenGL: {
            if (framesLeft == 0 || live == nullptr) break;
            --framesLeft;
            Session::FrameOptions fo;
            fo.seconds = static_cast<double>(n) / 60.0;
            s.Frame(live, stage, fo);
            break;
        }
        case ffgl::kSetParameter: {
            if (live == nullptr || p == nullptr || p->type == ffgl::kParamBuffer) break;
            ffgl::SetParameterStruct set{};
            set.parameterNumber = p->index;
            std::string what;
            if (IsTextual(*p)) {
                const std::string& text = TextValues()[rng() % TextValues().size()];
                set.newParameterValue = MixedPtr(text.c_str());
                what = "text of " + std::to_string(text.size()) + " characters";
            } else {
                const float v = InRangeValue(rng, *p);
                set.newParameterValue = MixedFloat(v);
                what = FloatText(v);
            }
            s.Call(code, MixedPtr(&set), live, "a live instance, " + p->name + " = " + what);
            break;
        }
        case ffgl::kGetParameter:
        case ffgl::kGetParameterDisplay: {
            if (live == nullptr || p == nullptr) break;
            const FFMixed r = s.Call(code, MixedUInt(p->index), live, "a live instance, " + index);
            if (code == ffgl::kGetParameterDisplay) CheckString(s, r, FunctionName(code));
            break;
        }
        case ffgl::kGetParameterName:
        case ffgl::kGetParameterDefault:
        case ffgl::kGetParameterType:
        case ffgl::kGetParameterUsage:
        case ffgl::kGetNumElements:
        case ffgl::kGetParameterVisibility: {
            if (p == nullptr) break;
            // The last three answer for an instance too.
            const bool either =
                code == ffgl::kGetNumElements || code == ffgl::kGetParameterVisibility;
            void* id = either && !global ? live : nullptr;
            const FFMixed r = s.Call(code, MixedUInt(p->index), id,
                                     (id != nullptr ? "a live instance, " : "") + index);
            if (code == ffgl::kGetParameterName) CheckString(s, r, FunctionName(code));
            break;
        }
        case ffgl::kGetInputStatus: {
            if (live == nullptr || s.InputCount() == 0) break;
            const uint32_t input = static_cast<uint32_t>(rng() % s.InputCount());
            s.Call(code, MixedUInt(input), live, "input " + std::to_string(input));
            break;
        }
        case ffgl::kGetPluginCaps: {
            static constexpr uint32_t kCaps[] = {5, 10, 11, 16};
            const uint32_t cap = kCaps[rng() % std::size(kCaps)];
            s.Call(code, MixedUInt(cap), nullptr, "capability " + std::to_string(cap));
            break;
        }
        case ffgl::kSetTime: {
            if (live == nullptr) break;
            double t = static_cast<double>(rng() % 100000) / 100.0;
            s.Call(code, MixedPtr(&t), live, FloatText(static_cast<float>(t)) + " s");
            break;
        }
        case ffgl::kResize: {
            if (live == nullptr) break;
            ffgl::Viewport vp{0, 0, kStageWidth, kStageHeight};
            s.Call(code, MixedPtr(&vp), live, "a live instance");
            break;
        }
        case ffgl::kSetBeatInfo: {
            if (live == nullptr) break;
            ffgl::BeatInfo beat{60.0f + static_cast<float>(rng() % 120),
                                static_cast<float>(rng() % 100) / 100.0f};
            s.Call(code, MixedPtr(&beat), live, "a live instance");
            break;
        }
        case ffgl::kSetHostInfo: {
            ffgl::HostInfo info{"fxhost validate", "1"};
            s.Call(code, MixedPtr(&info), global ? nullptr : live,
                   global ? "no instance" : "a live instance");
            break;
        }
        case ffgl::kSetSampleRate:
            s.Call(code, MixedUInt(rng() % 2 ? 44100 : 48000), global ? nullptr : live,
                   global ? "no instance" : "a live instance");
            break;
        case ffgl::kConnect:
        case ffgl::kDisconnect:
            if (live != nullptr) s.Call(code, MixedUInt(0), live, "a live instance");
            break;
        case ffgl::kGetElementName:
        case ffgl::kGetElementValue: {
            if (p == nullptr || !p->IsOption() || p->options.empty()) break;
            ffgl::GetElementStruct el{p->index, static_cast<uint32_t>(rng() % p->options.size())};
            const FFMixed r = s.Call(code, MixedPtr(&el), global ? nullptr : live,
                                     index + ", option " + std::to_string(el.elementNumber));
            if (code == ffgl::kGetElementName) CheckString(s, r, "option label");
            break;
        }
        case ffgl::kGetRange: {
            if (p == nullptr) break;
            ffgl::RangeStruct range{p->index, 0, 0};
            s.Call(code, MixedPtr(&range), nullptr, index);
            break;
        }
        case ffgl::kGetParameterGroup:
        case ffgl::kGetParameterDisplayName: {
            if (p == nullptr) break;
            char buffer[72] = {};
            ffgl::GetStringStruct q{p->index, {buffer, 64}};
            s.Call(code, MixedPtr(&q), global ? nullptr : live, index);
            if (buffer[64] != 0) s.Fail("protocol", "get-string wrote past its buffer");
            break;
        }
        case ffgl::kGetParameterEvents: {
            if (live == nullptr) break;
            // A NULL array asks for the count.
            ffgl::ParamEvent events[4] = {};
            ffgl::ParamEventsStruct e{static_cast<uint32_t>(rng() % 5), events};
            if (rng() % 2) e.events = nullptr;
            s.Call(code, MixedPtr(&e), live, e.events == nullptr ? "count asked" : "4 events");
            break;
        }
        default:  // the global codes without input: 0, 2, 4, 13, 33, 34
            s.Call(code, MixedUInt(0), nullptr, "");
    }
}

// The same with anything a careless host might send: NULL structs, indices at random, any kind
// of instance id.
void AnyCall(Session& s, Ids& ids, Session::Stage& stage, std::mt19937_64& rng, uint64_t n,
             uint64_t& framesLeft, uint64_t& creations) {
    const uint32_t count = static_cast<uint32_t>(s.Params().size());
    const uint32_t code = static_cast<uint32_t>(rng() % 56);
    const bool useNull = rng() % 8 == 0;
    const uint32_t idx = rng() % 3 == 0 ? static_cast<uint32_t>(rng()) : rng() % (count + 2);
    void* id = PickInstance(rng, ids);
    const std::string who = IdText(ids, id);
    switch (code) {
        case ffgl::kInstantiateGL: {
            // Creation compiles the plugin's programs: a few per run are enough.
            if (ids.live.size() >= 3 || creations >= 4 + static_cast<uint64_t>(s.Level())) {
                break;
            }
            ++creations;
            if (void* made = s.CreateInstance(kStageWidth, kStageHeight)) {
                ids.live.push_back(made);
                // A new instance may live at an old one's address: that id is live again.
                std::erase(ids.stale, made);
            }
            break;
        }
        case ffgl::kDeinstantiateGL: {
            if (id != nullptr && id != ids.foreign &&
                std::find(ids.live.begin(), ids.live.end(), id) != ids.live.end()) {
                s.DestroyInstance(id);
                ids.live.erase(std::find(ids.live.begin(), ids.live.end(), id));
                ids.stale.push_back(id);
            } else {
                s.Call(code, MixedUInt(0), id, who);
            }
            break;
        }
        case ffgl::kProcessOpenGL: {
            if (framesLeft == 0 || ids.live.empty()) break;
            --framesLeft;
            void* live = ids.live[rng() % ids.live.size()];
            Session::FrameOptions fo;
            fo.seconds = static_cast<double>(n) / 60.0;
            s.Frame(live, stage, fo);
            break;
        }
        case ffgl::kSetParameter: {
            ffgl::SetParameterStruct set{};
            set.parameterNumber = idx;
            set.newParameterValue = MixedFloat(static_cast<float>(rng() % 100) / 50.0f);
            s.Call(code, useNull ? MixedPtr(nullptr) : MixedPtr(&set), id,
                   who + ", index " + std::to_string(idx));
            break;
        }
        case ffgl::kSetTime: {
            double t = static_cast<double>(rng() % 100000) / 100.0;
            s.Call(code, useNull ? MixedPtr(nullptr) : MixedPtr(&t), id, who);
            break;
        }
        case ffgl::kResize: {
            // A resize is only meaningful with the instance's host: keep the viewport.
            ffgl::Viewport vp{0, 0, kStageWidth, kStageHeight};
            s.Call(code, useNull ? MixedPtr(nullptr) : MixedPtr(&vp), id, who);
            break;
        }
        case ffgl::kSetBeatInfo: {
            ffgl::BeatInfo beat{60.0f + static_cast<float>(rng() % 120), 0.5f};
            s.Call(code, useNull ? MixedPtr(nullptr) : MixedPtr(&beat), id, who);
            break;
        }
        case ffgl::kSetHostInfo: {
            ffgl::HostInfo info{"fxhost validate", "1"};
            s.Call(code, useNull ? MixedPtr(nullptr) : MixedPtr(&info), id, who);
            break;
        }
        case ffgl::kGetElementName:
        case ffgl::kGetElementValue: {
            ffgl::GetElementStruct el{idx, static_cast<uint32_t>(rng() % 16)};
            const FFMixed r = s.Call(code, useNull ? MixedPtr(nullptr) : MixedPtr(&el), id,
                                     who + ", index " + std::to_string(idx));
            if (code == ffgl::kGetElementName) CheckString(s, r, "option label");
            break;
        }
        case ffgl::kGetRange: {
            ffgl::RangeStruct range{idx, 0, 0};
            s.Call(code, useNull ? MixedPtr(nullptr) : MixedPtr(&range), id,
                   who + ", index " + std::to_string(idx));
            break;
        }
        case ffgl::kGetParameterGroup:
        case ffgl::kGetParameterDisplayName: {
            char buffer[72] = {};
            ffgl::GetStringStruct q{idx, {buffer, 64}};
            s.Call(code, useNull ? MixedPtr(nullptr) : MixedPtr(&q), id,
                   who + ", index " + std::to_string(idx));
            if (buffer[64] != 0) s.Fail("protocol", "get-string wrote past its buffer");
            break;
        }
        case ffgl::kGetParameterEvents: {
            ffgl::ParamEvent events[4] = {};
            ffgl::ParamEventsStruct e{static_cast<uint32_t>(rng() % 5),
                                      rng() % 2 ? events : nullptr};
            s.Call(code, useNull ? MixedPtr(nullptr) : MixedPtr(&e), id, who);
            break;
        }
        case ffgl::kGetThumbnail:
        case ffgl::kSetElementValue:
        case ffgl::kGetFileExtension:
            s.Call(code, MixedPtr(nullptr), id, who + ", NULL struct");
            break;
        case ffgl::kDeinitialise:
        case ffgl::kInitialise:
            s.Call(code, MixedUInt(0), rng() % 4 == 0 ? id : nullptr, who);
            break;
        case ffgl::kSetSampleRate:
            s.Call(code, MixedUInt(static_cast<uint32_t>(rng())), id, who);
            break;
        default: {
            const FFMixed r =
                s.Call(code, MixedUInt(idx), id, who + ", value " + std::to_string(idx));
            if (code == ffgl::kGetParameterName || code == ffgl::kGetParameterDisplay) {
                CheckString(s, r, FunctionName(code));
            }
        }
    }
}

void Protocol(Session& s) {
    // Metadata before initialise: this process has just loaded the plugin.
    if (!s.ReadPlugin()) return;
    ContractProbe(s, "plugin record and capabilities", [&s] {
        CheckRecord(s);
        for (uint32_t cap : {5u, 10u, 11u, 16u, 0u, 9999u}) {
            s.CallU(ffgl::kGetPluginCaps, MixedUInt(cap), nullptr,
                    "capability " + std::to_string(cap));
        }
    });
    if (s.CallU(ffgl::kInitialise, MixedUInt(0), nullptr, "") != ffgl::kSuccess) {
        s.Fail("protocol", "initialise (34) failed");
    }
    GLContext gl = s.MakeContext();
    auto stage = s.MakeStage(kStageWidth, kStageHeight);
    Ids ids;
    void* inst = s.CreateInstance(kStageWidth, kStageHeight);
    if (inst != nullptr) ids.live.push_back(inst);
    if (inst != nullptr) {
        ContractProbe(s, "parameter table of an instance", [&s, inst] { CompareTables(s, inst); });
    }
    const uint32_t count = static_cast<uint32_t>(s.Params().size());
    const Budget budget = s.GetBudget();
    std::mt19937_64 contractRng(s.Rng()());
    std::mt19937_64 anyRng(s.Rng()());

    // ---- What hosts do -----------------------------------------------------------------------
    // Codes nobody assigned answer failure, globally and on an instance: a 1.x host learns from
    // code 1 that the plugin is not for it, and a newer host from a failure that a code is not
    // known.
    ContractProbe(s, "unassigned codes", [&s, inst] {
        const uint32_t unassigned[] = {1,  3,  11, 12, 14, 24, 25, 26,   27,         28,
                                       29, 30, 52, 53, 60, 64, 99, 1000, 0x7FFFFFFF, 0xFFFFFFFF};
        for (uint32_t code : unassigned) {
            for (void* id : {static_cast<void*>(nullptr), inst}) {
                const FFMixed r = s.Call(code, MixedUInt(0), id, "unassigned code");
                if (!IsFailure(r)) {
                    s.Fail("protocol", "unassigned code " + std::to_string(code) + " answered " +
                                           Hex(r.UIntValue) + " instead of failure");
                }
            }
        }
    });
    // Get-string buffers too small: nothing past "max" is written; none at all fails.
    ContractProbe(s, "display names into small buffers", [&s] {
        for (const ParamInfo& p : s.Params()) {
            const std::string a = "parameter " + p.name;
            for (uint32_t max : {0u, 1u, 3u}) {
                unsigned char buffer[64];
                std::memset(buffer, 0, sizeof buffer);
                std::memset(buffer + max, 0xCD, sizeof buffer - max);
                ffgl::GetStringStruct q{p.index, {reinterpret_cast<char*>(buffer), max}};
                const FFMixed r = s.Call(ffgl::kGetParameterDisplayName, MixedPtr(&q), nullptr,
                                         a + ", buffer of " + std::to_string(max));
                if (max == 0 && !IsFailure(r)) {
                    s.Fail("protocol",
                           "display name (51) into a buffer of 0 characters did not fail");
                }
                for (size_t i = max; i < sizeof buffer; ++i) {
                    if (buffer[i] != 0xCD) {
                        s.Fail("protocol", "display name (51) wrote past the " +
                                               std::to_string(max) +
                                               " characters the host allowed");
                        break;
                    }
                }
            }
        }
    });
    // An instance made and let go: its id is stale from here on.
    void* stale = s.CreateInstance(kStageWidth, kStageHeight);
    if (stale != nullptr) {
        s.DestroyInstance(stale);
        ids.stale.push_back(stale);
    }
    // Random calls of every code in the forms hosts send them.
    ContractProbe(s, "random calls", [&] {
        uint64_t framesLeft = budget.frames, creations = 0;
        for (uint64_t n = 0; n < budget.calls; ++n) {
            ContractCall(s, ids, *stage, contractRng, n, framesLeft, creations);
        }
    });

    // ---- Out of contract ---------------------------------------------------------------------
    // NULL structs: never a crash; failure where the call cannot mean anything without one.
    struct NullCase {
        uint32_t code;
        bool onInstance;
        bool mustFail;
    };
    const NullCase nulls[] = {
        {ffgl::kInstantiateGL, false, true},     {ffgl::kGetRange, false, true},
        {ffgl::kGetParameterGroup, false, true}, {ffgl::kGetParameterDisplayName, false, true},
        {ffgl::kGetElementName, false, false},   {ffgl::kGetElementValue, false, false},
        {ffgl::kGetThumbnail, false, false},     {ffgl::kGetFileExtension, false, false},
        {ffgl::kSetParameter, true, true},       {ffgl::kProcessOpenGL, true, true},
        {ffgl::kSetTime, true, false},           {ffgl::kResize, true, false},
        {ffgl::kSetElementValue, true, false},   {ffgl::kSetBeatInfo, true, false},
        {ffgl::kSetHostInfo, true, false},       {ffgl::kGetParameterEvents, true, false},
        {ffgl::kGetParameterGroup, true, true},  {ffgl::kGetParameterDisplayName, true, true},
        {ffgl::kGetElementName, true, false}};
    for (const NullCase& c : nulls) {
        if (c.onInstance && inst == nullptr) continue;
        const std::string name =
            CodeText(c.code) + (c.onInstance ? " on an instance" : "") + " with a NULL struct";
        RobustProbe(s, name, [&s, &ids, &c, inst, &name] {
            const FFMixed r =
                s.Call(c.code, MixedPtr(nullptr), c.onInstance ? inst : nullptr, "NULL struct");
            if (c.mustFail && !IsFailure(r)) {
                s.Robust("protocol",
                         name + " answered " + Hex(r.UIntValue) + " instead of failure");
            }
            if (c.code == ffgl::kInstantiateGL && !IsFailure(r) && r.PointerValue != nullptr) {
                ids.live.push_back(r.PointerValue);
            }
        });
    }
    // Frame records with holes.
    if (inst != nullptr) {
        RobustProbe(s, "frame record with a NULL input array", [&] {
            ffgl::ProcessOpenGLStruct frame{};
            frame.numInputTextures = 1;
            frame.inputTextures = nullptr;
            frame.hostFbo = stage->output.Name();
            stage->output.BindAndClear({0, 0, kStageWidth, kStageHeight});
            s.Call(ffgl::kProcessOpenGL, MixedPtr(&frame), inst, "1 input, NULL input array");
            glBindFramebuffer(GL_FRAMEBUFFER, 0);
        });
        RobustProbe(s, "frame record with NULL inputs", [&] {
            ffgl::TextureStruct* holes[2] = {nullptr, nullptr};
            ffgl::ProcessOpenGLStruct frame{2, holes, stage->output.Name()};
            stage->output.BindAndClear({0, 0, kStageWidth, kStageHeight});
            s.Call(ffgl::kProcessOpenGL, MixedPtr(&frame), inst, "2 inputs, both NULL");
            glBindFramebuffer(GL_FRAMEBUFFER, 0);
        });
    }
    // Parameter indices out of range, one probe per code.
    const uint32_t bad[] = {count, count + 7, 0x7FFFFFFF, 0xFFFFFFFF};
    auto badIndex = [count](uint32_t idx) {
        return "index " + std::to_string(idx) + " of " + std::to_string(count);
    };
    for (uint32_t code :
         {ffgl::kGetParameterName, ffgl::kGetParameterDefault, ffgl::kGetParameterType,
          ffgl::kGetNumElements, ffgl::kGetParameterUsage, ffgl::kGetParameterVisibility}) {
        RobustProbe(s, "index out of range to " + CodeText(code), [&, code] {
            for (uint32_t idx : bad) {
                const FFMixed r = s.Call(code, MixedUInt(idx), nullptr, badIndex(idx));
                if (code == ffgl::kGetParameterName) {
                    CheckString(s, r, "parameter name of " + badIndex(idx));
                }
            }
        });
    }
    if (inst != nullptr) {
        RobustProbe(s, "index out of range to " + CodeText(ffgl::kGetParameterDisplay), [&] {
            for (uint32_t idx : bad) {
                CheckString(s,
                            s.Call(ffgl::kGetParameterDisplay, MixedUInt(idx), inst, badIndex(idx)),
                            "display text of " + badIndex(idx));
            }
        });
        RobustProbe(s, "index out of range to " + CodeText(ffgl::kGetParameter), [&] {
            for (uint32_t idx : bad)
                s.Call(ffgl::kGetParameter, MixedUInt(idx), inst, badIndex(idx));
        });
        RobustProbe(s, "index out of range to " + CodeText(ffgl::kGetInputStatus), [&] {
            for (uint32_t idx : bad) {
                s.Call(ffgl::kGetInputStatus, MixedUInt(idx), inst, "input " + std::to_string(idx));
            }
        });
        RobustProbe(s, "index out of range to " + CodeText(ffgl::kSetParameter), [&] {
            for (uint32_t idx : bad) {
                ffgl::SetParameterStruct set{};
                set.parameterNumber = idx;
                set.newParameterValue = MixedFloat(0.5f);
                if (!IsFailure(s.Call(ffgl::kSetParameter, MixedPtr(&set), inst, badIndex(idx)))) {
                    s.Robust("protocol",
                             "set parameter (8) with an index out of range did not fail");
                }
            }
        });
    }
    RobustProbe(s, "index out of range to " + CodeText(ffgl::kGetRange), [&] {
        for (uint32_t idx : bad) {
            ffgl::RangeStruct range{idx, 0, 0};
            if (!IsFailure(s.Call(ffgl::kGetRange, MixedPtr(&range), nullptr, badIndex(idx)))) {
                s.Robust("protocol",
                         "parameter range (41) with an index out of range did not fail");
            }
        }
    });
    RobustProbe(s, "index out of range to " + CodeText(ffgl::kGetParameterDisplayName), [&] {
        for (uint32_t idx : bad) {
            char buffer[32] = {};
            ffgl::GetStringStruct q{idx, {buffer, 16}};
            if (!IsFailure(
                    s.Call(ffgl::kGetParameterDisplayName, MixedPtr(&q), nullptr, badIndex(idx)))) {
                s.Robust("protocol", "display name (51) with an index out of range did not fail");
            }
        }
    });
    RobustProbe(s, "index out of range to " + CodeText(ffgl::kGetElementName), [&] {
        for (uint32_t idx : bad) {
            ffgl::GetElementStruct el{idx, 0};
            CheckString(s, s.Call(ffgl::kGetElementName, MixedPtr(&el), nullptr, badIndex(idx)),
                        "option label of " + badIndex(idx));
        }
    });
    // Option indices out of range, one probe per code.
    for (uint32_t code : {ffgl::kGetElementName, ffgl::kGetElementValue}) {
        RobustProbe(s, "option index out of range to " + CodeText(code), [&, code] {
            for (const ParamInfo& p : s.Params()) {
                const std::string a = "parameter " + p.name;
                for (uint32_t e : {static_cast<uint32_t>(p.options.size()), 0xFFFFFFFFu}) {
                    ffgl::GetElementStruct el{p.index, e};
                    const FFMixed r =
                        s.Call(code, MixedPtr(&el), nullptr, a + ", option " + std::to_string(e));
                    if (code == ffgl::kGetElementName) {
                        CheckString(s, r, "option label " + std::to_string(e) + " of " + a);
                    }
                }
            }
        });
    }
    // Stale and foreign instance ids, one probe per id and code: none may crash; setting a
    // parameter, a frame and deinstantiating must fail.
    // (A later instance may have been made at the stale one's address: then it is live again.)
    if (std::find(ids.stale.begin(), ids.stale.end(), stale) == ids.stale.end()) stale = nullptr;
    for (void* id : {stale, static_cast<void*>(ids.foreign)}) {
        if (id == nullptr) continue;
        const std::string who = IdText(ids, id);
        struct IdCase {
            uint32_t code;
            bool mustFail;
        };
        for (const IdCase c : {IdCase{ffgl::kGetParameter, false},
                               {ffgl::kSetParameter, true},
                               {ffgl::kGetParameterDisplay, false},
                               {ffgl::kProcessOpenGL, true},
                               {ffgl::kDeinstantiateGL, true}}) {
            RobustProbe(s, CodeText(c.code) + " on " + who, [&s, id, who, c] {
                ffgl::SetParameterStruct set{};
                set.newParameterValue = MixedFloat(0.5f);
                ffgl::ProcessOpenGLStruct frame{};
                const FFMixed input = c.code == ffgl::kSetParameter    ? MixedPtr(&set)
                                      : c.code == ffgl::kProcessOpenGL ? MixedPtr(&frame)
                                                                       : MixedUInt(0);
                const FFMixed r = s.Call(c.code, input, id, who);
                if (c.mustFail && !IsFailure(r)) {
                    s.Robust("protocol",
                             std::string(FunctionName(c.code)) + " on " + who + " did not fail");
                }
            });
        }
    }
    // Random calls: every code, with valid structs, NULL, odd indices and every kind of id.
    RobustProbe(s, "random calls out of contract", [&] {
        uint64_t framesLeft = budget.frames, creations = 0;
        for (uint64_t n = 0; n < budget.calls; ++n) {
            AnyCall(s, ids, *stage, anyRng, n, framesLeft, creations);
        }
    });
    s.CallU(ffgl::kInitialise, MixedUInt(0), nullptr, "");
    Finish(s, ids.live, "after the protocol calls");
    gl = GLContext{};
}

// ---- habits ----------------------------------------------------------------------------------
//
// What real hosts do, from their own code, and which kind of finding each shows:
//
//   habit                                                      hands over      finding kind
//   ---------------------------------------------------------  --------------  ------------
//   metadata before initialise; initialise with an instance    no GL call      contract
//   a folder scan: load, plugin information, unload, load      no GL call      contract
//   a pre-warmed idle 1920x1080 instance next to working ones  default state   contract
//   set-time never, backwards, repeated; beat information      default state   contract
//   set-time in milliseconds (57945, 58008 ...)                default state   contract
//   huge negative set-time (-6.3e66) on the first frames       default state   contract
//   every parameter re-sent every frame                        default state   contract
//   a parked instance reused: defaults re-sent, a resize       default state   contract
//   initialise (34) on an instance with a viewport pointer     default state   contract
//   de-initialise (2) with a live instance's id                default state   contract
//   buffer parameters through set element value (37)           default state   contract
//   the thumbnail query (42) with a real struct                default state   contract
//   parameter events (46) polled, then applied                 default state   contract
//   a GL error of the host pending at the call                 default state   contract
//   the frame record naming framebuffer 0 (the host's window)  default state   contract
//   an image smaller than its texture                          default state   contract
//   the input left bound on unit 0, another unit active,       the host's own  robustness
//     scissor with a box, blend, culling, polygon mode line,
//     sRGB writes, sampler objects on units (picture compared
//     with the default-state picture, the host's state back)
//   frame records that lie (names never made, deleted, of      default state   robustness
//     another context; sizes beyond GL's limit)
//
// Under the state contract a plugin hands default state back when it was handed default state;
// handed the host's own state, it may reset it to the defaults (see CallOptions).

// Puts every item of the state contract back at its default, whatever a plugin or a habit left,
// with no framebuffer bound, as Session::Frame leaves it.
void RestoreDefaultState() {
    const int viewport[4] = {0, 0, static_cast<int>(kStageWidth), static_cast<int>(kStageHeight)};
    ApplyContractState(0, viewport);
    DrainGlErrors();
}

// A state hosts leave at the call, set after the host bound and cleared its output.
struct HostHabit {
    std::string name;
    std::function<void()> set;
};

std::vector<HostHabit> HostHabits(const Session::Stage& stage, GLuint sampler) {
    const GLuint input = stage.inputs.empty() ? 0 : stage.inputs[0].Name();
    const auto w = static_cast<GLsizei>(stage.width), h = static_cast<GLsizei>(stage.height);
    std::vector<HostHabit> habits = {
        {"the input texture left bound on unit 0",
         [input] {
             glActiveTexture(GL_TEXTURE0);
             glBindTexture(GL_TEXTURE_2D, input);
         }},
        {"texture unit 5 active and a clear colour of the host's",
         [] {
             glActiveTexture(GL_TEXTURE5);
             glClearColor(0.25f, 0.5f, 0.75f, 1.0f);
         }},
        {"scissor test on with a box",
         [w, h] {
             glEnable(GL_SCISSOR_TEST);
             glScissor(1, 1, std::max(w / 2, 1), std::max(h / 2, 1));
         }},
        {"blending on (source alpha, one minus source alpha)",
         [] {
             glEnable(GL_BLEND);
             glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
         }},
        {"face culling on with clockwise front faces",
         [] {
             glEnable(GL_CULL_FACE);
             glFrontFace(GL_CW);
         }},
        {"polygon mode line", [] { glPolygonMode(GL_FRONT_AND_BACK, GL_LINE); }},
        {"sRGB writes on", [] { glEnable(GL_FRAMEBUFFER_SRGB); }},
        {"nearest-filtering sampler objects bound on units 0-7",
         [sampler] {
             for (GLuint unit = 0; unit < 8; ++unit) glBindSampler(unit, sampler);
         }},
    };
    std::vector<std::function<void()>> each;
    for (const HostHabit& habit : habits) each.push_back(habit.set);
    habits.push_back({"all of these at once", [each] {
                          for (const auto& set : each) set();
                      }});
    return habits;
}

// Pixels of two pictures (RGBA floats) that differ in any channel, bit for bit.
size_t DifferingPixels(const std::vector<float>& a, const std::vector<float>& b) {
    if (a.size() != b.size()) return std::max(a.size(), b.size()) / 4;
    size_t n = 0;
    for (size_t i = 0; i + 3 < a.size(); i += 4) {
        if (std::memcmp(&a[i], &b[i], 4 * sizeof(float)) != 0) ++n;
    }
    return n;
}

// A folder scan as hosts do it: the file loaded, asked for its plugin information and unloaded,
// then loaded again and used. The session keeps its own copy of the library loaded for the life
// of the process, so the scan loads a copy of the file, which the loader takes for another
// library and really unloads.
void Scan(Session& s) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path original = fs::u8path(s.P().Path());
    char tag[32];
    std::snprintf(tag, sizeof tag, "%016llx", static_cast<unsigned long long>(s.Rng()()));
    const fs::path copy = fs::temp_directory_path(ec) /
                          ("fxhost-scan-" + std::string(tag) + "-" + original.filename().string());
    if (ec || !fs::copy_file(original, copy, fs::copy_options::overwrite_existing, ec)) {
        s.Note("folder scan not tried: cannot copy the plugin to " + copy.string() + ": " +
               ec.message());
        return;
    }
    struct Remove {
        fs::path path;
        ~Remove() {
            std::error_code ignored;
            fs::remove(path, ignored);
        }
    } remove{copy};
    std::vector<unsigned char> firstInfo;
    for (int round = 0; round < 2; ++round) {
        const Plugin library = Plugin::Open(copy.string());
        CallOptions through;
        through.library = &library;
        const FFMixed info = s.Call(
            ffgl::kGetInfo, MixedUInt(0), nullptr,
            round == 0 ? "(a folder scan: then unloaded)" : "(loaded again after a scan)", through);
        if (info.PointerValue == nullptr || IsFailure(info)) {
            s.Fail("protocol", round == 0 ? "no plugin information (0) at a folder scan"
                                          : "no plugin information (0) once loaded again");
            return;
        }
        const auto* bytes = static_cast<const unsigned char*>(info.PointerValue);
        std::vector<unsigned char> record(bytes, bytes + sizeof(ffgl::PluginInfo));
        if (round == 0) {
            firstInfo = record;
            continue;
        }
        if (record != firstInfo) {
            s.Fail("protocol", "the plugin information (0) differs once loaded again");
        }
        s.CallU(ffgl::kInitialise, MixedUInt(0), nullptr, "(loaded again after a scan)", through);
        s.CallU(ffgl::kGetNumParameters, MixedUInt(0), nullptr, "", through);
        s.CallU(ffgl::kDeinitialise, MixedUInt(0), nullptr, "(before the unload)", through);
    }
}

// Parameter events polled after a frame, then applied as hosts do: each named parameter read
// again with its visibility and display text.
void PollEvents(Session& s, void* id) {
    ffgl::ParamEventsStruct query{0, nullptr};
    if (s.CallU(ffgl::kGetParameterEvents, MixedPtr(&query), id, "NULL array: how many") !=
            ffgl::kSuccess ||
        query.numEvents == 0) {
        return;
    }
    std::vector<ffgl::ParamEvent> events(std::min<uint32_t>(query.numEvents, 4096));
    query.numEvents = static_cast<uint32_t>(events.size());
    query.events = events.data();
    if (s.CallU(ffgl::kGetParameterEvents, MixedPtr(&query), id,
                "array of " + std::to_string(events.size())) != ffgl::kSuccess) {
        return;
    }
    const uint32_t got = std::min<uint32_t>(query.numEvents, static_cast<uint32_t>(events.size()));
    for (uint32_t i = 0; i < got; ++i) {
        const uint32_t p = events[i].paramNumber;
        if (p >= s.Params().size()) {
            s.Fail("protocol", "parameter events (46) name parameter " + std::to_string(p) +
                                   " of " + std::to_string(s.Params().size()));
            continue;
        }
        const std::string what = "for an event of parameter " + std::to_string(p);
        s.Call(ffgl::kGetParameter, MixedUInt(p), id, what);
        s.Call(ffgl::kGetParameterVisibility, MixedUInt(p), id, what);
        CheckString(s, s.Call(ffgl::kGetParameterDisplay, MixedUInt(p), id, what),
                    "parameter display text (7) " + what);
    }
}

void Habits(Session& s) {
    // Metadata before initialise, then initialise, then an instance.
    const uint32_t countBefore = s.CallU(ffgl::kGetNumParameters, MixedUInt(0), nullptr, "");
    if (!s.ReadPlugin()) return;
    if (countBefore != s.Params().size()) {
        s.Fail("protocol", "parameter count before initialise (" + std::to_string(countBefore) +
                               ") differs from the table (" + std::to_string(s.Params().size()) +
                               ")");
    }
    s.RunProbe("folder scan: load, plugin information, unload, load again", false,
               [&] { Scan(s); });
    s.CallU(ffgl::kInitialise, MixedUInt(0), nullptr, "");
    GLContext gl = s.MakeContext();
    // The host's window: framebuffer 0 of the size of the frames that name it.
    std::string noWindow;
    const bool window = gl.AttachDefaultFramebuffer(kStageWidth, kStageHeight, noWindow);
    if (!window) {
        s.Note("frame record naming framebuffer 0 not tried: no default framebuffer (" + noWindow +
               ")");
    }
    const Budget budget = s.GetBudget();
    std::vector<void*> instances;
    s.RunProbe("a pre-warmed idle 1920x1080 instance", false, [&] {
        // Made before any layer exists and never drawn with; it lives to the end of the group.
        void* warm = s.CreateInstance(1920, 1080);
        if (warm != nullptr) instances.push_back(warm);
    });
    auto stage = s.MakeStage(kStageWidth, kStageHeight);
    void* a = s.CreateInstance(kStageWidth, kStageHeight);
    if (a == nullptr) return;
    instances.push_back(a);
    // Initialise with an instance, as some hosts send it.
    s.CallU(ffgl::kInitialise, MixedUInt(0), a, "with an instance");
    ffgl::HostInfo info{"fxhost validate", "1.0"};
    s.Call(ffgl::kSetHostInfo, MixedPtr(&info), a, "");
    s.Call(ffgl::kSetSampleRate, MixedUInt(48000), a, "48000");

    // Times as hosts send them: never, repeated, backwards, negative, large.
    const double times[] = {0.0, 1.0 / 60, 1.0 / 60, 0.5, 0.25, -3.0, 4096.5, 1e9, 2.0};
    // Times and beats no host sends, for an instance of their own: what they leave behind in
    // the plugin shows on that instance only.
    const double oddTimes[] = {std::numeric_limits<double>::quiet_NaN(),
                               std::numeric_limits<double>::infinity(),
                               -std::numeric_limits<double>::infinity(), 1e300, 2.0};
    const ffgl::BeatInfo beats[] = {{120, 0.5f}, {0, 0}, {174, 0.999f}};
    const ffgl::BeatInfo oddBeats[] = {{kNaN, kInf}, {-1, 7}, {1e30f, -1e30f}, {120, 0.5f}};
    uint64_t frames = 0;
    auto frame = [&](void* id, Session::Stage& st, Session::FrameOptions o) {
        s.Frame(id, st, o);
        ++frames;
    };
    // Set-time, then a frame; times below 0 (and not numbers) are sent by hand, as the frame
    // helper sends only times of 0 and later.
    auto timed = [&](void* id, double t, bool outOfContract) {
        Session::FrameOptions o;
        o.call.outOfContract = outOfContract;
        o.seconds = std::isnan(t) || std::isinf(t) || t < 0 ? -1.0 : t;
        char text[48];
        std::snprintf(text, sizeof text, "%g s", t);
        if (outOfContract) o.what = std::string("after a set-time of ") + text;
        if (o.seconds < 0) {
            double sent = t;
            s.Call(ffgl::kSetTime, MixedPtr(&sent), id, text, o.call);
        }
        frame(id, *stage, o);
    };
    auto beat = [&](void* id, const ffgl::BeatInfo& b, bool outOfContract) {
        CallOptions call;
        call.outOfContract = outOfContract;
        const std::string text = "bpm " + FloatText(b.bpm) + ", phase " + FloatText(b.barPhase);
        s.Call(ffgl::kSetBeatInfo, MixedPtr(&b), id, text, call);
        Session::FrameOptions o;
        o.call = call;
        if (outOfContract) o.what = "after beat information of " + text;
        frame(id, *stage, o);
    };
    // A host that never sends the time.
    void* noTime = s.CreateInstance(kStageWidth, kStageHeight);
    if (noTime != nullptr) instances.push_back(noTime);
    void* odd = nullptr;
    if (s.RobustnessProbes()) {
        odd = s.CreateInstance(kStageWidth, kStageHeight);
        if (odd != nullptr) instances.push_back(odd);
    }
    while (frames < budget.frames) {
        for (double t : times) timed(a, t, false);
        if (noTime != nullptr) frame(noTime, *stage, {});
        for (const ffgl::BeatInfo& b : beats) beat(a, b, false);
        if (odd != nullptr) {
            s.RunProbe("times that are no numbers, infinite or huge; beats out of range", true,
                       [&] {
                           for (double t : oddTimes) timed(odd, t, true);
                           for (const ffgl::BeatInfo& b : oddBeats) beat(odd, b, true);
                       });
        }
        // A GL error pending at the call, the host's own.
        {
            Session::FrameOptions o;
            o.seconds = 3.0;
            o.call.hostLeavesError = true;
            o.what = "a GL error of the host pending";
            frame(a, *stage, o);
        }
        // The host draws into its window, framebuffer 0, and the frame record says so.
        if (window) {
            Session::FrameOptions o;
            o.recordFramebufferZero = true;
            o.what = "the host's window, framebuffer 0";
            frame(a, *stage, o);
        }
        // Textures larger than their image.
        {
            auto padded = s.MakeStage(100, 6, 128, 16);
            void* b = s.CreateInstance(100, 6);
            if (b != nullptr) {
                Session::FrameOptions o;
                o.what = "image 100x6 in a 128x16 texture";
                frame(b, *padded, o);
                frame(b, *padded, o);
                s.DestroyInstance(b);
            }
        }
        // Records that lie: never made, deleted, from another context, too large for GL. On an
        // instance of their own, as what they leave behind is out of contract too.
        if (odd != nullptr && s.InputCount() > 0) {
            s.RunProbe("frame records that lie", true, [&] {
                std::vector<std::pair<std::string, ffgl::TextureStruct>> lies;
                ffgl::TextureStruct base = stage->inputs[0].Describe();
                ffgl::TextureStruct never = base;
                never.handle = UnusedTextureName();
                lies.push_back({"texture name never made", never});
                GLuint deleted = 0;
                glGenTextures(1, &deleted);
                glDeleteTextures(1, &deleted);
                ffgl::TextureStruct gone = base;
                gone.handle = deleted;
                lies.push_back({"texture name deleted", gone});
                {
                    GLContext other = s.MakeContext();
                    std::vector<GLuint> names(64);
                    glGenTextures(64, names.data());
                    const GLuint foreign = names.back();
                    glDeleteTextures(64, names.data());
                    void* otherHandle = other.Handle();
                    other = GLContext{};
                    ForgetContext(otherHandle);
                    gl.MakeCurrent();
                    ffgl::TextureStruct t = base;
                    t.handle = foreign;
                    lies.push_back({"texture name of another context", t});
                }
                for (uint32_t beyond : {MaxTextureSize() + 1, 20000u, 0xFFFFFFFFu}) {
                    ffgl::TextureStruct huge = base;
                    huge.hardwareWidth = beyond;
                    huge.hardwareHeight = beyond;
                    lies.push_back({"hardware size " + std::to_string(beyond) +
                                        ", beyond the GL limit of " +
                                        std::to_string(MaxTextureSize()),
                                    huge});
                }
                ffgl::TextureStruct inverted = base;
                inverted.width = base.hardwareWidth * 2;
                lies.push_back({"image larger than its texture", inverted});
                ffgl::TextureStruct empty = base;
                empty.width = empty.height = empty.hardwareWidth = empty.hardwareHeight = 0;
                lies.push_back({"empty texture record", empty});
                // With the defaults, then in settings that reach more of the plugin.
                std::vector<std::pair<bool, Setting>> settings{{false, Setting::kRandom}};
                for (Setting setting : SettingsFor(s.Level())) settings.push_back({true, setting});
                for (const auto& [apply, setting] : settings) {
                    if (apply) Apply(s, odd, setting);
                    for (auto& [what, record] : lies) {
                        // A lie about the name (the size lies keep the real input's): a plugin
                        // names textures of its own as it goes (more settings, more targets), and
                        // one may since have taken the deleted or foreign name in this context,
                        // where GL can no longer tell it from the plugin's own: such a name is
                        // swapped for one never made.
                        if (record.handle != base.handle && glIsTexture(record.handle) == GL_TRUE) {
                            record.handle = UnusedTextureName();
                        }
                        std::vector<ffgl::TextureStruct> recs(s.InputCount(), record);
                        Session::FrameOptions o;
                        o.records = &recs;
                        o.expectSuccess = false;
                        // Such a frame may fail, and GL may say so: out of contract.
                        o.call.outOfContract = true;
                        o.what = what + (apply ? ", " + SettingName(setting) : std::string());
                        frame(odd, *stage, o);
                    }
                }
                Defaults(s, odd);
            });
        }
        // De-initialise with live instances; they keep working; initialise brings the
        // globals back and a new instance joins.
        s.CallU(ffgl::kDeinitialise, MixedUInt(0), nullptr, "with live instances");
        frame(a, *stage, {});
        s.Call(ffgl::kGetNumParameters, MixedUInt(0), a, "");
        s.Call(ffgl::kGetParameter, MixedUInt(0), a, "");
        s.CallU(ffgl::kInitialise, MixedUInt(0), nullptr, "again");
        void* c = s.CreateInstance(kStageWidth, kStageHeight);
        if (c != nullptr) {
            frame(c, *stage, {});
            frame(a, *stage, {});
            s.DestroyInstance(c);
        }
        // A pending host error at creation and destruction.
        {
            CallOptions pending;
            pending.hostLeavesError = true;
            void* d = s.CreateInstance(kStageWidth, kStageHeight, pending);
            s.DestroyInstance(d, pending);
        }
    }

    // Frames of a fresh instance at the given times (seconds as sent), each read back.
    auto run = [&](void* id, const std::vector<double>& at, const Session::FrameOptions& base) {
        std::vector<std::vector<float>> pictures;
        for (double t : at) {
            Session::FrameOptions o = base;
            o.seconds = t;
            s.Frame(id, *stage, o);
            pictures.push_back(stage->output.ReadFloat());
            RestoreDefaultState();
        }
        return pictures;
    };
    const std::vector<double> steady{0.5, 0.5 + 1.0 / 60, 0.5 + 2.0 / 60};

    s.RunProbe("set-time in milliseconds", false, [&] {
        void* id = s.CreateInstance(kStageWidth, kStageHeight);
        if (id == nullptr) return;
        Session::FrameOptions o;
        o.what = "set-time in milliseconds";
        run(id, {57945, 58008, 58101, 58163, 58230}, o);
        s.DestroyInstance(id);
    });
    s.RunProbe("huge negative set-time on the first frames", false, [&] {
        void* id = s.CreateInstance(kStageWidth, kStageHeight);
        if (id == nullptr) return;
        for (int i = 0; i < 2; ++i) {
            double uninitialised = -6.3e66;
            s.Call(ffgl::kSetTime, MixedPtr(&uninitialised), id, "-6.3e66 s (not yet set)");
            Session::FrameOptions o;
            o.what = "first frames, time not yet set";
            s.Frame(id, *stage, o);
        }
        Session::FrameOptions o;
        o.what = "set-time in milliseconds after -6.3e66";
        run(id, {61001, 61017, 61034}, o);
        s.DestroyInstance(id);
    });
    s.RunProbe("every parameter re-sent every frame", false, [&] {
        void* id = s.CreateInstance(kStageWidth, kStageHeight);
        if (id == nullptr) return;
        for (int i = 0; i < 6; ++i) {
            for (const ParamInfo& p : s.Params()) {
                if (p.type == ffgl::kParamText || p.type == ffgl::kParamFile) continue;
                ffgl::SetParameterStruct set{};
                set.parameterNumber = p.index;
                set.newParameterValue = MixedFloat(p.defaultValue);
                s.Call(ffgl::kSetParameter, MixedPtr(&set), id,
                       p.name + " = " + FloatText(p.defaultValue) + " (re-sent every frame)");
            }
            Session::FrameOptions o;
            o.seconds = 1.0 + i / 60.0;
            o.what = "every parameter re-sent";
            s.Frame(id, *stage, o);
        }
        s.DestroyInstance(id);
    });
    s.RunProbe("a parked instance reused with defaults re-sent and a resize", false, [&] {
        void* parked = s.CreateInstance(kStageWidth, kStageHeight);
        if (parked == nullptr) return;
        Session::FrameOptions o;
        o.what = "before it is parked";
        run(parked, {0.1, 0.1 + 1.0 / 60, 0.1 + 2.0 / 60}, o);
        // Parked: the host's layer is gone, another instance works meanwhile.
        o.what = "while another is parked";
        run(a, {0.2, 0.2 + 1.0 / 60, 0.2 + 2.0 / 60, 0.2 + 3.0 / 60}, o);
        Defaults(s, parked);
        constexpr uint32_t kW = 96, kH = 6;
        const ffgl::Viewport vp{0, 0, kW, kH};
        s.CallU(ffgl::kResize, MixedPtr(&vp), parked, "{0, 0, 96, 6} (reused after parking)");
        auto resized = s.MakeStage(kW, kH);
        for (int i = 0; i < 3; ++i) {
            Session::FrameOptions r;
            r.seconds = 0.3 + i / 60.0;
            r.what = "reused after parking, resized to 96x6";
            s.Frame(parked, *resized, r);
        }
        s.DestroyInstance(parked);
    });
    s.RunProbe("initialise (34) on an instance with a viewport pointer", false, [&] {
        const ffgl::Viewport vp{0, 0, kStageWidth, kStageHeight};
        s.CallU(ffgl::kInitialise, MixedPtr(&vp), a, "{0, 0, 128, 8}, on an instance");
        Session::FrameOptions o;
        o.what = "after initialise on an instance";
        run(a, {0.6, 0.6 + 1.0 / 60}, o);
    });
    s.RunProbe("de-initialise (2) with a live instance's id", false, [&] {
        s.CallU(ffgl::kDeinitialise, MixedUInt(0), a, "with a live instance's id");
        Session::FrameOptions o;
        o.what = "after de-initialise named it";
        run(a, {0.7, 0.7 + 1.0 / 60}, o);
        s.CallU(ffgl::kInitialise, MixedUInt(0), nullptr, "again");
    });
    s.RunProbe("buffer parameters through set element value (37)", false, [&] {
        for (const ParamInfo& p : s.Params()) {
            if (p.type != ffgl::kParamBuffer) continue;
            const uint32_t n =
                s.CallU(ffgl::kGetNumElements, MixedUInt(p.index), a, p.name + " (a buffer)");
            if (n == ffgl::kFailure || n == 0) continue;
            const uint32_t count = std::min<uint32_t>(n, 512);
            for (uint32_t e = 0; e < count; ++e) {
                ffgl::SetElementValueStruct set{};
                set.parameterNumber = p.index;
                set.elementNumber = e;
                const float v = p.min + (p.max - p.min) * static_cast<float>(e) / count;
                set.newParameterValue = MixedFloat(v);
                s.Call(ffgl::kSetElementValue, MixedPtr(&set), a,
                       p.name + "[" + std::to_string(e) + "] = " + FloatText(v));
            }
            Session::FrameOptions o;
            o.seconds = 0.8;
            o.what = "after " + p.name + " set through set element value";
            s.Frame(a, *stage, o);
        }
    });
    s.RunProbe("the thumbnail query (42) with a real struct", false, [&] {
        constexpr uint32_t kW = 64, kH = 36;
        std::vector<unsigned char> pixels(size_t{kW} * kH * 4);
        ffgl::ThumbnailStruct thumbnail{kW, kH, pixels.data()};
        s.Call(ffgl::kGetThumbnail, MixedPtr(&thumbnail), nullptr, "64x36, RGBA bytes");
    });
    s.RunProbe("parameter events (46) polled and applied", false, [&] {
        for (int i = 0; i < 4; ++i) {
            Session::FrameOptions o;
            o.seconds = 0.9 + i / 60.0;
            o.what = "parameter events polled after each frame";
            s.Frame(a, *stage, o);
            PollEvents(s, a);
        }
    });

    // The state hosts leave at the call, habit by habit: the picture must equal the one drawn
    // in default state (each on a fresh instance at the same times), and the host's own state
    // should come back.
    if (s.RobustnessProbes()) {
        GLuint sampler = 0;
        glGenSamplers(1, &sampler);
        glSamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glSamplerParameteri(sampler, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glSamplerParameteri(sampler, GL_TEXTURE_WRAP_S, GL_REPEAT);
        glSamplerParameteri(sampler, GL_TEXTURE_WRAP_T, GL_REPEAT);
        auto fresh = [&](const Session::FrameOptions& o) {
            std::vector<std::vector<float>> pictures;
            void* id = s.CreateInstance(kStageWidth, kStageHeight);
            if (id == nullptr) return pictures;
            pictures = run(id, steady, o);
            s.DestroyInstance(id);
            return pictures;
        };
        // Pixels of the frames of `run` that differ from those of `reference`, at the worst frame.
        auto differing = [](const std::vector<std::vector<float>>& run,
                            const std::vector<std::vector<float>>& reference) {
            size_t worst = run.size() == reference.size() ? 0 : std::numeric_limits<size_t>::max();
            for (size_t i = 0; i < run.size() && i < reference.size(); ++i) {
                worst = std::max(worst, DifferingPixels(run[i], reference[i]));
            }
            return worst;
        };
        // Plugins that animate by a clock of their own draw a little differently from run to run
        // (more so on a busy machine): a host-state picture counts as different only where two
        // runs of it each differ from all of several default-state runs in more pixels than
        // those differ among themselves.
        std::vector<std::vector<std::vector<float>>> references;
        {
            Session::FrameOptions o;
            o.what = "default state, the pictures to compare with";
            for (int i = 0; i < 3; ++i) references.push_back(fresh(o));
        }
        size_t margin = 0;
        for (size_t i = 0; i < references.size(); ++i) {
            for (size_t j = i + 1; j < references.size(); ++j) {
                margin = std::max(margin, differing(references[i], references[j]));
            }
        }
        const size_t pixels = size_t{kStageWidth} * kStageHeight;
        if (margin >= pixels) {
            s.Note(
                "pictures under host state not compared: fresh instances in default state drew "
                "different pictures at the same times");
        } else if (margin > 0) {
            s.Note("pictures under host state compared with a margin of " + std::to_string(margin) +
                   " pixels: fresh instances in default state drew that many differently at the "
                   "same times");
        }
        for (const HostHabit& habit : HostHabits(*stage, sampler)) {
            s.RunProbe("host state: " + habit.name, true, [&] {
                Session::FrameOptions o;
                o.what = "host state: " + habit.name;
                o.hostState = habit.set;
                size_t fewest = std::numeric_limits<size_t>::max();
                for (int attempt = 0; attempt < 2 && fewest > 0; ++attempt) {
                    const std::vector<std::vector<float>> pictures = fresh(o);
                    for (const auto& reference : references) {
                        fewest = std::min(fewest, differing(pictures, reference));
                    }
                }
                if (margin < pixels && fewest > margin && fewest <= pixels) {
                    s.Robust("output", "the picture differs from the default-state picture in " +
                                           std::to_string(fewest) + " of " +
                                           std::to_string(pixels) +
                                           " pixels with host state: " + habit.name);
                }
            });
        }
        RestoreDefaultState();
        glDeleteSamplers(1, &sampler);
    }
    Finish(s, instances, "after the host-habit calls");
}

// ---- contexts --------------------------------------------------------------------------------

void Contexts(Session& s) {
    if (!s.ReadPlugin()) return;
    s.CallU(ffgl::kInitialise, MixedUInt(0), nullptr, "");
    const Budget budget = s.GetBudget();
    GLContext first = s.MakeContext();
    auto stageA = s.MakeStage(kStageWidth, kStageHeight);
    void* a = s.CreateInstance(kStageWidth, kStageHeight);
    auto second = std::make_unique<GLContext>(s.MakeContext());
    auto stageB = s.MakeStage(kStageWidth, kStageHeight);
    void* b = s.CreateInstance(kStageWidth, kStageHeight);
    if (a == nullptr || b == nullptr) return;
    uint64_t frames = 0;
    double t = 0;
    const uint64_t half = budget.frames / 2;
    // Two contexts used alternately.
    while (frames < half) {
        first.MakeCurrent();
        Session::FrameOptions o;
        o.seconds = t;
        o.what = "first context";
        s.Frame(a, *stageA, o);
        second->MakeCurrent();
        o.what = "second context";
        s.Frame(b, *stageB, o);
        frames += 2;
        t += 1.0 / 60;
    }
    // One destroyed and recreated.
    int rounds = 0;
    void* disguised = nullptr;  // the real handle of a context shown under an old one
    void* oldShown = nullptr;
    std::vector<void*> leaked;  // instances whose context the host destroyed under them
    while (frames < budget.frames || rounds < 3) {
        ++rounds;
        second->MakeCurrent();
        // The first time the host tears down properly; later it destroys the context under a
        // live instance (a closed output window) and only lets the instance go afterwards.
        const bool rude = rounds % 2 == 0;
        if (rude) {
            leaked.push_back(b);
        } else {
            s.DestroyInstance(b);
        }
        stageB.reset();
        void* oldHandle = disguised != nullptr ? oldShown : second->Handle();
        GLContext::ReleaseCurrent();
        if (disguised != nullptr) ShowContextAs(disguised, nullptr);
        disguised = nullptr;
        second.reset();
        ForgetContext(oldHandle);
        oldShown = oldHandle;
        // Drivers may give a new context its destroyed predecessor's handle (Windows does it
        // often): the new context is shown to the plugin under the old handle.
        second = std::make_unique<GLContext>(s.MakeContext());
        if (second->Handle() != oldHandle) {
            ShowContextAs(second->Handle(), oldHandle);
            disguised = second->Handle();
        }
        stageB = s.MakeStage(kStageWidth, kStageHeight);
        b = s.CreateInstance(kStageWidth, kStageHeight);
        if (b == nullptr) return;
        for (int i = 0; i < 4; ++i) {
            Session::FrameOptions o;
            o.seconds = t;
            o.what = "recreated context";
            s.Frame(b, *stageB, o);
            first.MakeCurrent();
            o.what = "first context";
            s.Frame(a, *stageA, o);
            second->MakeCurrent();
            frames += 2;
            t += 1.0 / 60;
        }
    }
    second->MakeCurrent();
    s.DestroyInstance(b);
    stageB.reset();
    first.MakeCurrent();
    // Instances whose context is gone are let go with no context current: their GL objects
    // died with the context.
    GLContext::ReleaseCurrent();
    for (void* id : leaked) s.DestroyInstance(id);
    first.MakeCurrent();
    std::vector<void*> rest{a};
    Finish(s, rest, "after two contexts");
    if (disguised != nullptr) ShowContextAs(disguised, nullptr);
    second.reset();
}

// ---- parameters ------------------------------------------------------------------------------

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

// ---- sizes -----------------------------------------------------------------------------------

// Every size here is one a host may render at (the context's own limit included), so every
// probe of the group is in contract: each size is one probe, and the size changing every frame
// one more.
void Sizes(Session& s) {
    if (!s.ReadPlugin()) return;
    s.CallU(ffgl::kInitialise, MixedUInt(0), nullptr, "");
    GLContext gl = s.MakeContext();
    const uint32_t maxSize = MaxTextureSize();
    const Budget budget = s.GetBudget();
    std::mt19937_64 rng(s.Rng()());
    const std::pair<uint32_t, uint32_t> sizes[] = {
        {1, 1},  {16, 4096}, {4096, 16}, {maxSize, 16}, {16, maxSize},
        {17, 9}, {33, 65},   {7, 3},     {16, 1024},    {1024, 16}};
    // The large sizes cost the most: a few frames each, the rest with the size changing.
    const uint64_t perSize = std::clamp<uint64_t>(budget.frames / 2 / std::size(sizes), 1, 6);
    const uint64_t changes =
        std::max<uint64_t>(6, budget.frames - std::min(budget.frames, perSize * std::size(sizes)));
    std::vector<void*> none;
    double t = 0, nextStart = 0;
    for (auto [w, h] : sizes) {
        const std::string size = std::to_string(w) + "x" + std::to_string(h);
        // Each probe's host time starts at a time of its own: a probe left out changes none
        // after it.
        ContractProbe(s, "size " + size, [&, w = w, h = h, from = nextStart += 10.0] {
            t = from;
            auto stage = s.MakeStage(w, h);
            void* inst = s.CreateInstance(w, h);
            if (inst == nullptr) return;
            for (uint64_t i = 0; i < perSize; ++i) {
                Session::FrameOptions o;
                o.seconds = t += 1.0 / 60;
                o.what = size;
                s.Frame(inst, *stage, o);
            }
            s.DestroyInstance(inst);
        });
    }
    // The size changes every frame.
    ContractProbe(s, "size changing every frame", [&, from = nextStart += 10.0] {
        t = from;
        auto stage = s.MakeStage(kStageWidth, kStageHeight);
        void* inst = s.CreateInstance(kStageWidth, kStageHeight);
        if (inst == nullptr) return;
        for (uint64_t i = 0; i < changes; ++i) {
            // Odd and even sizes, from square to wide (tall ones are above).
            const uint32_t h = 1 + static_cast<uint32_t>(rng() % 24);
            const uint32_t w = h + static_cast<uint32_t>(rng() % (h * 8 + 8));
            stage = s.MakeStage(w, h);
            const ffgl::Viewport vp{0, 0, w, h};
            s.Call(ffgl::kResize, MixedPtr(&vp), inst,
                   "to " + std::to_string(w) + "x" + std::to_string(h));
            Session::FrameOptions o;
            o.seconds = t += 1.0 / 60;
            o.what = "size changed to " + std::to_string(w) + "x" + std::to_string(h);
            s.Frame(inst, *stage, o);
        }
        s.DestroyInstance(inst);
    });
    Finish(s, none, "after the size changes");
}

// ---- threads ---------------------------------------------------------------------------------

void Threads(Session& s) {
    if (!s.ReadPlugin()) return;
    s.CallU(ffgl::kInitialise, MixedUInt(0), nullptr, "");
    GLContext gl = s.MakeContext();
    auto stage = s.MakeStage(kStageWidth, kStageHeight);
    void* inst = s.CreateInstance(kStageWidth, kStageHeight);
    if (inst == nullptr) return;
    std::vector<void*> instances{inst};
    const Budget budget = s.GetBudget();
    // In-range values only: the other thread is rude about timing, not about values.
    std::vector<std::pair<uint32_t, std::vector<float>>> values;
    for (const ParamInfo& p : s.Params()) {
        if (p.type == ffgl::kParamText || p.type == ffgl::kParamFile) continue;
        std::vector<float> v;
        if (p.IsOption()) {
            for (const OptionEntry& o : p.options) v.push_back(o.value);
        } else {
            v = {p.defaultValue, p.min, p.max, (p.min + p.max) / 2};
        }
        values.push_back({p.index, v});
    }
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> otherCalls{0}, otherFailures{0};
    const Plugin& plugin = s.P();
    std::thread clock([&] {
        uint64_t n = 0;
        float phase = 0;
        while (!stop.load()) {
            if (otherCalls.load() >= budget.calls) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            ffgl::BeatInfo beat{90.0f + phase * 60.0f, phase};
            if (plugin.Call(ffgl::kSetBeatInfo, MixedPtr(&beat), inst).UIntValue !=
                ffgl::kSuccess) {
                ++otherFailures;
            }
            if (!values.empty() && n % 2 == 0) {
                const auto& [index, vs] = values[(n / 2) % values.size()];
                ffgl::SetParameterStruct set{};
                set.parameterNumber = index;
                set.newParameterValue = MixedFloat(vs[(n / 7) % vs.size()]);
                if (plugin.Call(ffgl::kSetParameter, MixedPtr(&set), inst).UIntValue !=
                    ffgl::kSuccess) {
                    ++otherFailures;
                }
                ++otherCalls;
            }
            ++otherCalls;
            ++n;
            phase = phase > 0.99f ? 0.0f : phase + 0.01f;
            if (n % 16 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    // A frame that throws ends the group: the other thread stops and is joined first.
    struct Joiner {
        std::atomic<bool>& stop;
        std::thread& thread;
        ~Joiner() {
            stop = true;
            if (thread.joinable()) thread.join();
        }
    } joiner{stop, clock};
    const auto start = std::chrono::steady_clock::now();
    for (uint64_t f = 0;
         f < budget.frames || (otherCalls.load() < budget.calls &&
                               std::chrono::steady_clock::now() - start < std::chrono::seconds(60));
         ++f) {
        Session::FrameOptions o;
        o.seconds = static_cast<double>(f) / 60.0;
        o.what = "beat information and parameters from another thread";
        s.Frame(inst, *stage, o);
    }
    stop = true;
    clock.join();
    s.Result().calls += otherCalls.load();
    if (otherFailures.load() > 0) {
        s.Fail("threads",
               std::to_string(otherFailures.load()) +
                   " beat-information or set-parameter calls from another thread failed");
    }
    Finish(s, instances, "after the threaded calls");
}

// ---- resources -------------------------------------------------------------------------------

void Resources(Session& s) {
    if (!s.ReadPlugin()) return;
    s.CallU(ffgl::kInitialise, MixedUInt(0), nullptr, "");
    GLContext gl = s.MakeContext();
    for (const std::string& problem : WatchProblems()) s.Note(problem);
    auto stage = s.MakeStage(kStageWidth, kStageHeight);
    void* inst = s.CreateInstance(kStageWidth, kStageHeight);
    if (inst == nullptr) return;
    std::vector<void*> instances{inst};
    const Budget budget = s.GetBudget();
    // A steady run with a few parameter values cycling, as a show would run.
    std::vector<std::pair<uint32_t, float>> cycle;
    for (const ParamInfo& p : s.Params()) {
        if (p.IsOption() || p.type == ffgl::kParamText || p.type == ffgl::kParamFile) continue;
        cycle.push_back({p.index, p.defaultValue});
        cycle.push_back({p.index, (p.min + p.max) / 2});
        if (cycle.size() >= 6) break;
    }
    // Pools and caches fill while a plugin warms up; growth is judged over the second half of
    // the steady run after that, where a plugin that is done warming up makes and keeps nothing.
    constexpr uint64_t kWarmUpFrames = 60;
    const uint64_t steady = std::max<uint64_t>(budget.frames, 120);
    const uint64_t frames = kWarmUpFrames + steady;
    const uint64_t half = kWarmUpFrames + steady / 2;
    const uint64_t threeQuarters = kWarmUpFrames + steady * 3 / 4;
    size_t atHalf = 0, atThreeQuarters = 0;
    uint64_t createdAtHalf = 0;
    for (uint64_t f = 0; f < frames; ++f) {
        if (!cycle.empty() && f % 5 == 0) {
            const auto& [index, value] = cycle[(f / 5) % cycle.size()];
            ffgl::SetParameterStruct set{};
            set.parameterNumber = index;
            set.newParameterValue = MixedFloat(value);
            s.Call(ffgl::kSetParameter, MixedPtr(&set), inst, "cycling values");
        }
        Session::FrameOptions o;
        o.seconds = static_cast<double>(f) / 60.0;
        s.Frame(inst, *stage, o);
        if (f + 1 == half) {
            atHalf = MemoryInUse();
            createdAtHalf = PluginObjectsCreated();
        }
        if (f + 1 == threeQuarters) atThreeQuarters = MemoryInUse();
    }
    const size_t atEnd = MemoryInUse();
    const uint64_t late = frames - half;
    const uint64_t createdLate = PluginObjectsCreated() - createdAtHalf;
    if (createdLate > 0) {
        s.Fail("gl-objects", std::to_string(createdLate) + " GL objects created over the last " +
                                 std::to_string(late) + " steady-state frames");
    }
    const size_t allowance = std::max<size_t>(96 * 1024, late * 64);
    if (atHalf == 0) {
        s.Note("memory growth not measured: the allocator does not count heap use here");
    } else if (atThreeQuarters > atHalf && atEnd > atThreeQuarters && atEnd - atHalf > allowance) {
        s.Fail("memory", "memory grew by " + std::to_string((atEnd - atHalf) / 1024) +
                             " KiB over the last " + std::to_string(late) + " steady-state frames");
    }
    Finish(s, instances, "at the end of a steady run");
}

}  // namespace

GroupResult RunGroup(const std::string& pluginPath, const std::string& group, uint64_t seed,
                     int level, Journal& journal, const GroupRunOptions& run) {
    Session s(pluginPath, group, seed, level, journal, run);
    try {
        if (group == "protocol") Protocol(s);
        if (group == "habits") Habits(s);
        if (group == "contexts") Contexts(s);
        if (group == "parameters") Parameters(s);
        if (group == "sizes") Sizes(s);
        if (group == "threads") Threads(s);
        if (group == "resources") Resources(s);
    } catch (const HostError& e) {
        s.Fail("host", e.what());
    } catch (const PluginThrew&) {
        // Recorded as the call's finding; the group cannot go on with the plugin in that state.
    } catch (...) {
        // From a plugin call outside the journalled ones (the parameter reader, another thread's).
        s.Fail("exception", CurrentExceptionText() + " escaped the plugin");
    }
    s.FinishReport();
    return s.Result();
}

}  // namespace fxhost::validate
