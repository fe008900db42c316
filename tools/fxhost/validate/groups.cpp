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
        if (p.type == ffgl::kParamText || p.type == ffgl::kParamFile) continue;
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
        if (p.type == ffgl::kParamText || p.type == ffgl::kParamFile) continue;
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

void* PickInstance(Session& s, Ids& ids, bool allowNull = true) {
    auto& rng = s.Rng();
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

void Protocol(Session& s) {
    // Metadata before initialise: this process has just loaded the plugin.
    if (!s.ReadPlugin()) return;
    CheckRecord(s);
    for (uint32_t cap : {5u, 10u, 11u, 16u, 0u, 9999u}) {
        s.CallU(ffgl::kGetPluginCaps, MixedUInt(cap), nullptr, "capability " + std::to_string(cap));
    }
    if (s.CallU(ffgl::kInitialise, MixedUInt(0), nullptr, "") != ffgl::kSuccess) {
        s.Fail("protocol", "initialise (34) failed");
    }
    GLContext gl = s.MakeContext();
    auto stage = s.MakeStage(kStageWidth, kStageHeight);
    Ids ids;
    void* inst = s.CreateInstance(kStageWidth, kStageHeight);
    if (inst != nullptr) ids.live.push_back(inst);
    if (inst != nullptr) CompareTables(s, inst);
    const uint32_t count = static_cast<uint32_t>(s.Params().size());

    // Codes nobody assigned answer failure, globally and on an instance.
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
        const FFMixed r =
            s.Call(c.code, MixedPtr(nullptr), c.onInstance ? inst : nullptr, "NULL struct");
        if (c.mustFail && !IsFailure(r)) {
            s.Fail("protocol", std::string(FunctionName(c.code)) + " (" + std::to_string(c.code) +
                                   ") with a NULL struct answered " + Hex(r.UIntValue) +
                                   " instead of failure");
        }
        if (c.code == ffgl::kInstantiateGL && !IsFailure(r) && r.PointerValue != nullptr) {
            ids.live.push_back(r.PointerValue);
        }
    }
    // Frame records with holes.
    if (inst != nullptr) {
        ffgl::ProcessOpenGLStruct frame{};
        frame.numInputTextures = 1;
        frame.inputTextures = nullptr;
        frame.hostFbo = stage->output.Name();
        stage->output.BindAndClear({0, 0, kStageWidth, kStageHeight});
        s.Call(ffgl::kProcessOpenGL, MixedPtr(&frame), inst, "1 input, NULL input array");
        ffgl::TextureStruct* holes[2] = {nullptr, nullptr};
        frame.numInputTextures = 2;
        frame.inputTextures = holes;
        s.Call(ffgl::kProcessOpenGL, MixedPtr(&frame), inst, "2 inputs, both NULL");
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }

    // Indices out of range.
    const uint32_t bad[] = {count, count + 7, 0x7FFFFFFF, 0xFFFFFFFF};
    for (uint32_t idx : bad) {
        const std::string a = "index " + std::to_string(idx) + " of " + std::to_string(count);
        for (uint32_t code :
             {ffgl::kGetParameterName, ffgl::kGetParameterDefault, ffgl::kGetParameterType,
              ffgl::kGetNumElements, ffgl::kGetParameterUsage, ffgl::kGetParameterVisibility}) {
            const FFMixed r = s.Call(code, MixedUInt(idx), nullptr, a);
            if (code == ffgl::kGetParameterName) CheckString(s, r, "parameter name of " + a);
        }
        if (inst != nullptr) {
            CheckString(s, s.Call(ffgl::kGetParameterDisplay, MixedUInt(idx), inst, a),
                        "display text of " + a);
            s.Call(ffgl::kGetParameter, MixedUInt(idx), inst, a);
            s.Call(ffgl::kGetInputStatus, MixedUInt(idx), inst, "input " + std::to_string(idx));
            ffgl::SetParameterStruct set{};
            set.parameterNumber = idx;
            set.newParameterValue = MixedFloat(0.5f);
            if (!IsFailure(s.Call(ffgl::kSetParameter, MixedPtr(&set), inst, a))) {
                s.Fail("protocol", "set parameter (8) with an index out of range did not fail");
            }
        }
        ffgl::RangeStruct range{idx, 0, 0};
        if (!IsFailure(s.Call(ffgl::kGetRange, MixedPtr(&range), nullptr, a))) {
            s.Fail("protocol", "parameter range (41) with an index out of range did not fail");
        }
        char buffer[32] = {};
        ffgl::GetStringStruct q{idx, {buffer, 16}};
        if (!IsFailure(s.Call(ffgl::kGetParameterDisplayName, MixedPtr(&q), nullptr, a))) {
            s.Fail("protocol", "display name (51) with an index out of range did not fail");
        }
        ffgl::GetElementStruct el{idx, 0};
        CheckString(s, s.Call(ffgl::kGetElementName, MixedPtr(&el), nullptr, a),
                    "option label of " + a);
    }
    // Options out of range, and get-string buffers too small: nothing past "max" is written.
    for (const ParamInfo& p : s.Params()) {
        const std::string a = "parameter " + p.name;
        for (uint32_t e : {static_cast<uint32_t>(p.options.size()), 0xFFFFFFFFu}) {
            ffgl::GetElementStruct el{p.index, e};
            CheckString(s,
                        s.Call(ffgl::kGetElementName, MixedPtr(&el), nullptr,
                               a + ", option " + std::to_string(e)),
                        "option label " + std::to_string(e) + " of " + a);
            s.Call(ffgl::kGetElementValue, MixedPtr(&el), nullptr,
                   a + ", option " + std::to_string(e));
        }
        for (uint32_t max : {0u, 1u, 3u}) {
            unsigned char buffer[64];
            std::memset(buffer, 0, sizeof buffer);
            std::memset(buffer + max, 0xCD, sizeof buffer - max);
            ffgl::GetStringStruct q{p.index, {reinterpret_cast<char*>(buffer), max}};
            const FFMixed r = s.Call(ffgl::kGetParameterDisplayName, MixedPtr(&q), nullptr,
                                     a + ", buffer of " + std::to_string(max));
            if (max == 0 && !IsFailure(r)) {
                s.Fail("protocol", "display name (51) into a buffer of 0 characters did not fail");
            }
            for (size_t i = max; i < sizeof buffer; ++i) {
                if (buffer[i] != 0xCD) {
                    s.Fail("protocol", "display name (51) wrote past the " + std::to_string(max) +
                                           " characters the host allowed");
                    break;
                }
            }
        }
    }
    // Stale and foreign instance ids.
    void* stale = s.CreateInstance(kStageWidth, kStageHeight);
    if (stale != nullptr) {
        s.DestroyInstance(stale);
        ids.stale.push_back(stale);
    }
    for (void* id : {stale, static_cast<void*>(ids.foreign)}) {
        if (id == nullptr) continue;
        const std::string who = IdText(ids, id);
        ffgl::SetParameterStruct set{};
        set.newParameterValue = MixedFloat(0.5f);
        ffgl::ProcessOpenGLStruct frame{};
        const FFMixed calls[] = {
            s.Call(ffgl::kGetParameter, MixedUInt(0), id, who),
            s.Call(ffgl::kSetParameter, MixedPtr(&set), id, who),
            s.Call(ffgl::kGetParameterDisplay, MixedUInt(0), id, who),
            s.Call(ffgl::kProcessOpenGL, MixedPtr(&frame), id, who),
            s.Call(ffgl::kDeinstantiateGL, MixedUInt(0), id, who),
        };
        const size_t mustFail[] = {1, 3, 4};  // set parameter, process frame, deinstantiate
        const uint32_t codes[] = {ffgl::kGetParameter, ffgl::kSetParameter,
                                  ffgl::kGetParameterDisplay, ffgl::kProcessOpenGL,
                                  ffgl::kDeinstantiateGL};
        for (size_t i : mustFail) {
            if (!IsFailure(calls[i])) {
                s.Fail("protocol",
                       std::string(FunctionName(codes[i])) + " on " + who + " did not fail");
            }
        }
    }

    // Random calls: every code, with valid structs, NULL, odd indices and every kind of id.
    const Budget budget = s.GetBudget();
    auto& rng = s.Rng();
    uint64_t framesLeft = budget.frames;
    uint64_t creations = 0;
    for (uint64_t n = 0; n < budget.calls; ++n) {
        const uint32_t code = static_cast<uint32_t>(rng() % 56);
        const bool useNull = rng() % 8 == 0;
        const uint32_t idx = rng() % 3 == 0 ? static_cast<uint32_t>(rng()) : rng() % (count + 2);
        void* id = PickInstance(s, ids);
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
                s.Frame(live, *stage, fo);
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
    s.CallU(ffgl::kInitialise, MixedUInt(0), nullptr, "");
    Finish(s, ids.live, "after the protocol calls");
    gl = GLContext{};
}

// ---- habits ----------------------------------------------------------------------------------

void Habits(Session& s) {
    // Metadata before initialise, then initialise, then an instance.
    const uint32_t countBefore = s.CallU(ffgl::kGetNumParameters, MixedUInt(0), nullptr, "");
    if (!s.ReadPlugin()) return;
    if (countBefore != s.Params().size()) {
        s.Fail("protocol", "parameter count before initialise (" + std::to_string(countBefore) +
                               ") differs from the table (" + std::to_string(s.Params().size()) +
                               ")");
    }
    s.CallU(ffgl::kInitialise, MixedUInt(0), nullptr, "");
    GLContext gl = s.MakeContext();
    const Budget budget = s.GetBudget();
    auto& rng = s.Rng();
    std::vector<void*> instances;
    auto stage = s.MakeStage(kStageWidth, kStageHeight);
    void* a = s.CreateInstance(kStageWidth, kStageHeight);
    if (a == nullptr) return;
    instances.push_back(a);
    // Initialise with an instance, as some hosts send it.
    s.CallU(ffgl::kInitialise, MixedUInt(0), a, "with an instance");
    ffgl::HostInfo info{"fxhost validate", "1.0"};
    s.Call(ffgl::kSetHostInfo, MixedPtr(&info), a, "");
    s.Call(ffgl::kSetSampleRate, MixedUInt(48000), a, "48000");

    const double times[] = {0.0,
                            1.0 / 60,
                            1.0 / 60,
                            0.5,
                            0.25,
                            -3.0,
                            std::numeric_limits<double>::quiet_NaN(),
                            std::numeric_limits<double>::infinity(),
                            -std::numeric_limits<double>::infinity(),
                            1e300,
                            4096.5,
                            1e9,
                            2.0};
    uint64_t frames = 0;
    auto frame = [&](void* id, Session::Stage& st, Session::FrameOptions o) {
        s.Frame(id, st, o);
        ++frames;
    };
    // A host that never sends the time.
    void* noTime = s.CreateInstance(kStageWidth, kStageHeight);
    if (noTime != nullptr) instances.push_back(noTime);
    while (frames < budget.frames) {
        // Times never, backwards, repeated, NaN, infinite, huge.
        for (double t : times) {
            Session::FrameOptions o;
            o.seconds = std::isnan(t) || std::isinf(t) || t < 0 ? -1.0 : t;
            if (o.seconds < 0) {
                double odd = t;
                char text[48];
                std::snprintf(text, sizeof text, "%g s", odd);
                s.Call(ffgl::kSetTime, MixedPtr(&odd), a, text);
            }
            frame(a, *stage, o);
        }
        if (noTime != nullptr) frame(noTime, *stage, {});
        // Beat information with odd values.
        for (const ffgl::BeatInfo beat :
             {ffgl::BeatInfo{120, 0.5f}, ffgl::BeatInfo{0, 0}, ffgl::BeatInfo{kNaN, kInf},
              ffgl::BeatInfo{-1, 7}, ffgl::BeatInfo{1e30f, -1e30f}}) {
            s.Call(ffgl::kSetBeatInfo, MixedPtr(&beat), a,
                   "bpm " + FloatText(beat.bpm) + ", phase " + FloatText(beat.barPhase));
            frame(a, *stage, {});
        }
        // A GL error pending at the call, the host's own.
        {
            Session::FrameOptions o;
            o.seconds = 3.0;
            o.call.hostLeavesError = true;
            o.what = "a GL error of the host pending";
            frame(a, *stage, o);
        }
        // Frame record with framebuffer 0 while the host's own is bound.
        {
            Session::FrameOptions o;
            o.recordFramebufferZero = true;
            o.what = "frame record names framebuffer 0";
            frame(a, *stage, o);
        }
        // Host framebuffer at an offset viewport and odd host state that must come back.
        {
            glClearColor(0.25f, 0.5f, 0.75f, 1.0f);
            glEnable(GL_SCISSOR_TEST);
            glScissor(1, 1, kStageWidth - 2, kStageHeight - 2);
            GLuint sampler = 0;
            glGenSamplers(1, &sampler);
            glBindSampler(3, sampler);
            glActiveTexture(GL_TEXTURE5);
            Session::FrameOptions o;
            o.what = "host state: clear colour, scissor, sampler on unit 3, active unit 5";
            o.checkOutput = false;  // the host's clear colour is not transparent
            const ffgl::Viewport vp{0, 0, kStageWidth, kStageHeight};
            stage->output.BindAndClear(vp);
            std::vector<ffgl::TextureStruct> recs;
            for (uint32_t i = 0; i < s.InputCount(); ++i) {
                recs.push_back(stage->inputs[i].Describe());
            }
            std::vector<ffgl::TextureStruct*> ptrs;
            for (auto& r : recs) ptrs.push_back(&r);
            ffgl::ProcessOpenGLStruct f{static_cast<uint32_t>(recs.size()),
                                        ptrs.empty() ? nullptr : ptrs.data(), stage->output.Name()};
            s.Call(ffgl::kProcessOpenGL, MixedPtr(&f), a, o.what);
            ++frames;
            glActiveTexture(GL_TEXTURE0);
            glBindSampler(3, 0);
            glDeleteSamplers(1, &sampler);
            glDisable(GL_SCISSOR_TEST);
            glClearColor(0, 0, 0, 0);
            glBindFramebuffer(GL_FRAMEBUFFER, 0);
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
        // Records that lie: never made, deleted, from another context, too large for GL.
        if (s.InputCount() > 0) {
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
                                    ", beyond the GL limit of " + std::to_string(MaxTextureSize()),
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
                if (apply) Apply(s, a, setting);
                for (auto& [what, record] : lies) {
                    // A lie about the name (the size lies keep the real input's): a plugin names
                    // textures of its own as it goes (more settings, more targets), and one may
                    // since have taken the deleted or foreign name in this context, where GL can
                    // no longer tell it from the plugin's own: such a name is swapped for one
                    // never made.
                    if (record.handle != base.handle && glIsTexture(record.handle) == GL_TRUE) {
                        record.handle = UnusedTextureName();
                    }
                    std::vector<ffgl::TextureStruct> recs(s.InputCount(), record);
                    Session::FrameOptions o;
                    o.records = &recs;
                    o.expectSuccess = false;
                    o.what = what + (apply ? ", " + SettingName(setting) : std::string());
                    frame(a, *stage, o);
                }
            }
            Defaults(s, a);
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
        (void)rng;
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

void Parameters(Session& s) {
    if (!s.ReadPlugin()) return;
    s.CallU(ffgl::kInitialise, MixedUInt(0), nullptr, "");
    GLContext gl = s.MakeContext();
    auto stage = s.MakeStage(kStageWidth, kStageHeight);
    void* inst = s.CreateInstance(kStageWidth, kStageHeight);
    if (inst == nullptr) return;
    std::vector<void*> instances{inst};
    const Budget budget = s.GetBudget();
    auto& rng = s.Rng();
    const std::vector<ParamInfo>& params = s.Params();
    const uint64_t perFrame =
        params.empty()
            ? 0
            : std::max<uint64_t>(1, budget.calls / std::max<uint64_t>(1, budget.frames) / 3);
    std::vector<std::string> textValues = {"", "a", std::string(300, 'x'), "/no/such/file.png",
                                           "\xC3\xA9t\xC3\xA9"};
    for (uint64_t f = 0; f < budget.frames; ++f) {
        for (uint64_t k = 0; k < perFrame; ++k) {
            const ParamInfo& p = params[rng() % params.size()];
            const bool text = p.type == ffgl::kParamText || p.type == ffgl::kParamFile;
            ffgl::SetParameterStruct set{};
            set.parameterNumber = p.index;
            float v = 0;
            std::string what;
            if (text) {
                const std::string& str = textValues[rng() % textValues.size()];
                set.newParameterValue = rng() % 6 == 0 ? MixedPtr(nullptr) : MixedPtr(str.c_str());
                what = p.name + " = text of " + std::to_string(str.size()) + " characters";
            } else {
                v = StormValue(rng, p);
                set.newParameterValue = MixedFloat(v);
                what = p.name + " = " + FloatText(v);
            }
            const uint32_t r = s.CallU(ffgl::kSetParameter, MixedPtr(&set), inst, what);
            if (text) continue;
            const float back = ffgl::BitsFloat(
                s.CallU(ffgl::kGetParameter, MixedUInt(p.index), inst, "parameter " + p.name));
            const bool inRange = v >= p.min && v <= p.max;
            if (r == ffgl::kSuccess && inRange && !p.IsOption() && !SameFloat(back, v)) {
                s.Fail("parameters", p.name + " set to " + FloatText(v) +
                                         " (in range) reads back " + FloatText(back));
            }
            const bool sane = SameFloat(back, v) || (back >= std::min(p.min, p.max) - 1e-6f &&
                                                     back <= std::max(p.min, p.max) + 1e-6f);
            if (!sane) {
                s.Fail("parameters", p.name + " set to " + FloatText(v) + " reads back " +
                                         FloatText(back) + ", neither the value nor in " +
                                         FloatText(p.min) + " .. " + FloatText(p.max));
            }
            CheckString(s, s.Call(ffgl::kGetParameterDisplay, MixedUInt(p.index), inst, p.name),
                        "display text of " + p.name, 255);
        }
        Session::FrameOptions o;
        o.seconds = static_cast<double>(f) / 60.0;
        s.Frame(inst, *stage, o);
    }
    // In settings that reach more of the plugin, each range parameter in turn far out of its
    // range, negative and NaN.
    const std::vector<float> factors =
        s.Level() >= 3 ? std::vector<float>{10.0f, -3.0f, kNaN} : std::vector<float>{10.0f};
    double t = 100.0;
    // The settings: all options at their second, at their last, and (from level 2) each option
    // parameter alone at its second option with everything else at its default.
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
    for (size_t k = 0; k < settings.size(); ++k) {
        const std::string& settingName = settings[k].first;
        settings[k].second();
        // The settings after the first two only sweep the values far above the range.
        const std::vector<float> sweep = k < 2 ? factors : std::vector<float>{10.0f};
        for (const ParamInfo& p : params) {
            if (p.IsOption() || p.type == ffgl::kParamText || p.type == ffgl::kParamFile) continue;
            for (float factor : sweep) {
                ffgl::SetParameterStruct set{};
                set.parameterNumber = p.index;
                const float v = std::isnan(factor) ? kNaN : p.min + (p.max - p.min) * factor;
                set.newParameterValue = MixedFloat(v);
                const std::string what = p.name + " = " + FloatText(v) + ", " + settingName;
                s.Call(ffgl::kSetParameter, MixedPtr(&set), inst, what);
                Session::FrameOptions o;
                o.seconds = t += 1.0 / 60;
                o.what = what;
                s.Frame(inst, *stage, o);
                o.seconds = t += 1.0 / 60;
                s.Frame(inst, *stage, o);
            }
            ffgl::SetParameterStruct back{};
            back.parameterNumber = p.index;
            back.newParameterValue = MixedFloat(k < 2 ? p.max : p.defaultValue);
            s.Call(ffgl::kSetParameter, MixedPtr(&back), inst, p.name + " back");
        }
    }
    // Every parameter back at its default draws a clean frame.
    Defaults(s, inst);
    s.Frame(inst, *stage, {});
    Finish(s, instances, "after the parameter storm");
}

// ---- sizes -----------------------------------------------------------------------------------

void Sizes(Session& s) {
    if (!s.ReadPlugin()) return;
    s.CallU(ffgl::kInitialise, MixedUInt(0), nullptr, "");
    GLContext gl = s.MakeContext();
    const uint32_t maxSize = MaxTextureSize();
    const Budget budget = s.GetBudget();
    auto& rng = s.Rng();
    const std::pair<uint32_t, uint32_t> sizes[] = {
        {1, 1},  {16, 4096}, {4096, 16}, {maxSize, 16}, {16, maxSize},
        {17, 9}, {33, 65},   {7, 3},     {16, 1024},    {1024, 16}};
    // The large sizes cost the most: a few frames each, the rest with the size changing.
    const uint64_t perSize = std::clamp<uint64_t>(budget.frames / 2 / std::size(sizes), 1, 6);
    const uint64_t changes =
        std::max<uint64_t>(6, budget.frames - std::min(budget.frames, perSize * std::size(sizes)));
    std::vector<void*> none;
    double t = 0;
    for (auto [w, h] : sizes) {
        auto stage = s.MakeStage(w, h);
        void* inst = s.CreateInstance(w, h);
        if (inst == nullptr) continue;
        for (uint64_t i = 0; i < perSize; ++i) {
            Session::FrameOptions o;
            o.seconds = t += 1.0 / 60;
            o.what = std::to_string(w) + "x" + std::to_string(h);
            s.Frame(inst, *stage, o);
        }
        s.DestroyInstance(inst);
    }
    // The size changes every frame.
    auto stage = s.MakeStage(kStageWidth, kStageHeight);
    void* inst = s.CreateInstance(kStageWidth, kStageHeight);
    if (inst != nullptr) {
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
    }
    stage.reset();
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
                     int level, Journal& journal) {
    Session s(pluginPath, group, seed, level, journal);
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
    }
    return s.Result();
}

}  // namespace fxhost::validate
