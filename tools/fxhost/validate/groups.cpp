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
    if (!WatchWorks()) {
        s.Note("GL objects cannot be counted in this process");
    }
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
    size_t atHalf = 0, atThreeQuarters = 0;
    const uint64_t frames = budget.frames;
    const uint64_t createdBefore = PluginObjectsCreated();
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
        if (f + 1 == frames / 2) {
            atHalf = MemoryInUse();
            createdAtHalf = PluginObjectsCreated();
        }
        if (f + 1 == frames * 3 / 4) atThreeQuarters = MemoryInUse();
    }
    const size_t atEnd = MemoryInUse();
    const uint64_t createdLate = PluginObjectsCreated() - createdAtHalf;
    (void)createdBefore;
    if (createdLate > 0) {
        s.Fail("gl-objects", std::to_string(createdLate) + " GL objects created over the last " +
                                 std::to_string(frames - frames / 2) + " steady-state frames");
    }
    const uint64_t late = frames - frames / 2;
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
