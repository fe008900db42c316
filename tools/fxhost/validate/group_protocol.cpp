// The `protocol` check group of `fxhost validate`.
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

// Checks the record that ReadPlugin has already fetched, then makes one live call for the extended
// information. The checks don't depend on each other, so one run can report several problems. It
// needs no instance and no GL context, which is why Protocol can run it before initialise.
void CheckRecord(Session& s) {
    const PluginRecord& r = s.Record();
    if (r.apiMajor != 2) {
        s.Fail("protocol", "plugin record says API " + std::to_string(r.apiMajor) + "." +
                               std::to_string(r.apiMinor) + ", an FFGL 2.x host needs 2.x");
    }
    // kTypeMixer is the highest type accepted, so one comparison covers the range: 2 passes and 3
    // is reported.
    if (r.type > ffgl::kTypeMixer) {
        s.Fail("protocol", "plugin record has type " + std::to_string(r.type) + " (0, 1 or 2)");
    }
    // Plain char may be signed or unsigned, and the two comparisons cover both cases. A byte of
    // 0xE9 is either -23, caught by the lower bound, or 233, caught by the upper one. The break
    // keeps it to one report however many of the characters are bad.
    for (char c : r.id) {
        if (c < 0x20 || c > 0x7E) {
            s.Fail("protocol", "unique id is not 4 printable characters");
            break;
        }
    }
    if (r.name.empty()) s.Fail("protocol", "plugin record has an empty name");
    const FFMixed ext = s.Call(ffgl::kGetExtendedInfo, MixedUInt(0), nullptr, "");
    // A null pointer and a failure code both count as having no information, since a plugin may
    // answer in either way.
    if (ext.PointerValue == nullptr || IsFailure(ext)) {
        s.Fail("protocol", "no extended information (code 13)");
    }
}

// The parameter table, read again with an instance, must equal the prototype's.
void CompareTables(Session& s, void* instance) {
    // This table is read through the instance, while s.Params() holds the one read from the plugin
    // itself. A HostError during the read becomes a finding and ends the comparison, because there
    // is then nothing to compare.
    std::vector<ParamInfo> mine;
    try {
        mine = s.P().Parameters(instance);
    } catch (const HostError& e) {
        s.Fail("protocol", std::string("parameter table of an instance: ") + e.what());
        return;
    }
    const std::vector<ParamInfo>& proto = s.Params();
    // The sizes must match before the loop below, which uses one index for both tables. With 5
    // entries against 4, the last step would read past the end of the shorter one.
    if (mine.size() != proto.size()) {
        s.Fail("protocol", "an instance has " + std::to_string(mine.size()) +
                               " parameters, the plugin " + std::to_string(proto.size()));
        return;
    }
    for (size_t i = 0; i < mine.size(); ++i) {
        // Name, type and number of options are compared, but not the option labels themselves.
        // Each differing parameter gets its own report and the loop goes on.
        if (mine[i].name != proto[i].name || mine[i].type != proto[i].type ||
            mine[i].options.size() != proto[i].options.size()) {
            s.Fail("protocol", "parameter " + std::to_string(i) +
                                   " differs between the plugin and an instance");
        }
    }
}

// The instance ids known to a run. An address belongs in live or in stale, not in both: destroying
// an instance moves it to stale, and a creation that returns the same address takes it out again.
// PickInstance and IdText depend on this.
struct Ids {
    std::vector<void*> live;
    std::vector<void*> stale;
    // The address of this block serves as an id that the plugin never handed out. It is real,
    // aligned memory that starts zeroed, so a plugin that reads it as an instance finds zeros
    // rather than an unmapped page. The id is the address inside this object, so Ids has to be
    // passed by reference; a copy would have a different foreign id.
    alignas(64) unsigned char foreign[4096] = {};
};

// Draws 0 to 9 and walks down the cases. With both lists filled, 0 to 5 give a live id, 6 a stale
// one, 7 the foreign one, and 8 and 9 no instance. An empty list passes its share on: with no live
// instance, a draw of 3 gives a stale id, or the foreign one if there is no stale id either. The
// empty checks also keep the modulo from dividing by zero.
void* PickInstance(std::mt19937_64& rng, Ids& ids, bool allowNull = true) {
    const int k = static_cast<int>(rng() % 10);
    if (k < 6 && !ids.live.empty()) return ids.live[rng() % ids.live.size()];
    if (k < 7 && !ids.stale.empty()) return ids.stale[rng() % ids.stale.size()];
    if (k < 8) return ids.foreign;
    if (allowNull) return nullptr;
    return ids.foreign;
}

// Describes an id for the call details and reports. Anything that is not null, foreign or stale is
// called live, so the text is right only while the callers keep ids.stale up to date.
std::string IdText(const Ids& ids, void* id) {
    if (id == nullptr) return "no instance";
    if (id == ids.foreign) return "a foreign instance id";
    if (std::find(ids.stale.begin(), ids.stale.end(), id) != ids.stale.end()) {
        return "a stale instance id";
    }
    return "a live instance";
}

// Builds the label used in probe names and messages: the function's name with its number in
// brackets, ending in "(41)" for code 41.
std::string CodeText(uint32_t code) {
    return std::string(FunctionName(code)) + " (" + std::to_string(code) + ")";
}

// The codes a host sends at random times, each in the form it uses: a valid struct, an index in
// range, a live instance where the code needs one and none where it is global.
void ContractCall(Session& s, Ids& ids, Session::Stage& stage, std::mt19937_64& rng, uint64_t n,
                  uint64_t& framesLeft, uint64_t& creations) {
    // Each of these 32 codes is equally likely. A code without a case of its own falls to the
    // default branch, which sends zero input and no instance, so a code that needs a struct or an
    // index must get a case when it is added here. Changing the list also changes which calls a
    // given seed produces.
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
    // The common draws are made before the switch, whether or not the chosen code uses them. live
    // and p are null when there is no instance or no parameter, and each case that needs one
    // checks for that and breaks. Such a turn sends nothing, yet still uses up one of the budgeted
    // calls.
    const bool global = rng() % 2 == 0;
    void* live = ids.live.empty() ? nullptr : ids.live[rng() % ids.live.size()];
    const ParamInfo* p = params.empty() ? nullptr : &params[rng() % params.size()];
    const std::string index = p != nullptr ? "index " + std::to_string(p->index) : "";
    switch (code) {
        case ffgl::kInstantiateGL: {
            // Two limits: at most three instances alive at once, and a cap on creations per loop
            // that grows with the level, 6 at level 2. The counter goes up before the attempt, so
            // failed creations use up the cap as well.
            if (ids.live.size() >= 3 || creations >= 4 + static_cast<uint64_t>(s.Level())) break;
            ++creations;
            if (void* made = s.CreateInstance(kStageWidth, kStageHeight)) {
                ids.live.push_back(made);
                // The address may be one that was released earlier. Left in ids.stale, the new
                // instance would be described as stale and could be picked as a stale id.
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
            // Time follows the number of the call, not of the frame, so it never runs backwards
            // but jumps between frames. Frames drawn at calls 30 and 90 are given 0.5 and 1.5
            // seconds.
            fo.seconds = static_cast<double>(n) / 60.0;
            s.Frame(live, stage, fo);
            break;
        }
        case ffgl::kSetParameter: {
            // Buffer parameters are left out, as neither a text nor a single float is a value for
            // them.
            if (live == nullptr || p == nullptr || p->type == ffgl::kParamBuffer) break;
            ffgl::SetParameterStruct set{};
            set.parameterNumber = p->index;
            std::string what;
            // Text parameters take a pointer and the others a float in the same mixed value, so
            // the type decides which member is filled. The string belongs to the TextValues entry,
            // and the pointer is good only as long as that entry exists.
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
            // Only the two codes named in "either" may be sent with an instance, and then for
            // about half of the draws. The other codes in this group go out without one. If no
            // instance is alive, live is null and the call becomes a global one.
            void* id = either && !global ? live : nullptr;
            const FFMixed r = s.Call(code, MixedUInt(p->index), id,
                                     (id != nullptr ? "a live instance, " : "") + index);
            if (code == ffgl::kGetParameterName) CheckString(s, r, FunctionName(code));
            break;
        }
        case ffgl::kGetInputStatus: {
            // The check for zero inputs also protects the modulo below from dividing by zero.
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
            // Times from 0 to 999.99 in steps of a hundredth, drawn afresh for each call, so they
            // may go backwards and have no tie to the seconds passed with a frame.
            double t = static_cast<double>(rng() % 100000) / 100.0;
            s.Call(code, MixedPtr(&t), live, FloatText(static_cast<float>(t)) + " s");
            break;
        }
        case ffgl::kResize: {
            if (live == nullptr) break;
            // The size matches the one the instances and the stage were created with, so frames
            // rendered later still fit the stage's output.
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
            // An option parameter may have an empty list, and the modulo below needs at least one
            // entry. With 3 options the element number is 0, 1 or 2, so it stays in range.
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
            // The plugin is told of 64 characters while the array has 72. The array starts zeroed,
            // so a nonzero byte at position 64 shows that text ran on past the limit, and the
            // spare bytes keep a short overrun inside the array.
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
            // The count is 0 to 4, so it never exceeds the four entries of the array.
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
    // The index choice depends on this count. About one draw in three is any 32-bit value, and the
    // rest lie between 0 and count + 1. With 5 parameters that is 0 to 6, where 5 and 6 are just
    // out of range. Adding 2 also keeps the modulo valid for a plugin without parameters.
    const uint32_t count = static_cast<uint32_t>(s.Params().size());
    // Codes 0 to 55 are drawn directly instead of from a list, so unassigned numbers come up too
    // and end in the default branch.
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
            // Only an id still in ids.live goes through DestroyInstance and is then moved to
            // stale. Null, foreign and stale ids are sent as plain calls and leave the lists
            // alone. Unlike ContractCall, this may destroy the first instance too, so nothing
            // after this loop may use Protocol's inst.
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
            // Frames are drawn with a live instance and a full stage, even in this loop.
            // Incomplete frame records and bad ids for this code have probes of their own in
            // Protocol.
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
            // The element number is 0 to 15 regardless of how many options the parameter has, so
            // it can be in or out of range, as can the index.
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
            // About one call in four carries the picked id; the others go out without an instance.
            // Deinitialise can be drawn here, so later calls in the loop may reach a plugin that
            // has been shut down.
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

}  // namespace

// Runs the group in two halves. The first sends what hosts send, in ContractProbe, and reports
// with Fail; the second sends broken input, in RobustProbe, and mostly reports with Robust. The
// order matters: the contract checks must see the plugin before bad structs, bad ids and random
// shutdowns have touched its state. The random loop out of contract comes last because it may
// destroy any instance.
void Protocol(Session& s) {
    // Metadata before initialise: this process has just loaded the plugin.
    if (!s.ReadPlugin()) return;
    ContractProbe(s, "plugin record and capabilities", [&s] {
        CheckRecord(s);
        // The first four are the capabilities that ContractCall draws from; 0 and 9999 are added
        // here. The answers are not judged, only requested.
        for (uint32_t cap : {5u, 10u, 11u, 16u, 0u, 9999u}) {
            s.CallU(ffgl::kGetPluginCaps, MixedUInt(cap), nullptr,
                    "capability " + std::to_string(cap));
        }
    });
    // A failure is reported but does not end the group, so the later checks still run and can add
    // their own findings.
    if (s.CallU(ffgl::kInitialise, MixedUInt(0), nullptr, "") != ffgl::kSuccess) {
        s.Fail("protocol", "initialise (34) failed");
    }
    GLContext gl = s.MakeContext();
    auto stage = s.MakeStage(kStageWidth, kStageHeight);
    Ids ids;
    void* inst = s.CreateInstance(kStageWidth, kStageHeight);
    // If creation failed, inst stays null: the probes that need an instance are skipped, while the
    // global ones still run.
    if (inst != nullptr) ids.live.push_back(inst);
    if (inst != nullptr) {
        ContractProbe(s, "parameter table of an instance", [&s, inst] { CompareTables(s, inst); });
    }
    const uint32_t count = static_cast<uint32_t>(s.Params().size());
    // Each of the two random loops starts from the full budget, so together they may make twice
    // budget.calls turns and draw twice budget.frames frames.
    const Budget budget = s.GetBudget();
    // Both generators are seeded here, before the probes run. The two loops then have separate
    // streams, and a change in how many numbers ContractCall draws does not alter the sequence
    // AnyCall gets.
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
            // Without an instance both entries are null, and each code is simply sent twice
            // globally.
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
                // Bytes from max onwards are filled with a marker and the ones before it are zero.
                // For max 3, bytes 0 to 2 belong to the plugin and 3 to 63 must still hold 0xCD
                // afterwards. A terminating zero at position 3 is therefore reported as well. The
                // buffer is unsigned char because 0xCD held in a signed char would never equal the
                // constant.
                std::memset(buffer + max, 0xCD, sizeof buffer - max);
                ffgl::GetStringStruct q{p.index, {reinterpret_cast<char*>(buffer), max}};
                const FFMixed r = s.Call(ffgl::kGetParameterDisplayName, MixedPtr(&q), nullptr,
                                         a + ", buffer of " + std::to_string(max));
                // Only a size of 0 has to fail. For 1 and 3 the plugin may shorten the name or
                // refuse, as long as it stays within the limit.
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
        // False means that the answer is not judged: the call only has to return.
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
        // The body uses the loop's locals by reference, so it must have run before this iteration
        // ends.
        RobustProbe(s, name, [&s, &ids, &c, inst, &name] {
            const FFMixed r =
                s.Call(c.code, MixedPtr(nullptr), c.onInstance ? inst : nullptr, "NULL struct");
            if (c.mustFail && !IsFailure(r)) {
                s.Robust("protocol",
                         name + " answered " + Hex(r.UIntValue) + " instead of failure");
            }
            // A plugin may create an instance even without its struct. Recording it lets later
            // draws use it and hands it to Finish with the others.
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
            // The output is bound and cleared first, and the record names it as the host's
            // framebuffer, so a plugin that draws in spite of the hole draws into the stage.
            stage->output.BindAndClear({0, 0, kStageWidth, kStageHeight});
            s.Call(ffgl::kProcessOpenGL, MixedPtr(&frame), inst, "1 input, NULL input array");
            // Unbinds whatever framebuffer the call left bound, so the next probe does not start
            // with it.
            glBindFramebuffer(GL_FRAMEBUFFER, 0);
        });
        RobustProbe(s, "frame record with NULL inputs", [&] {
            // Here the array itself exists and its two entries are null, which tests the check of
            // each input rather than that of the array.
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
                // Only the name comes back as a string and is checked as one. What the other codes
                // answer for a bad index is left open.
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
                // Setting must report failure for a bad index, whereas the getters above are only
                // asked to return.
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
                // The option count itself is the first number past the end: 3 options are numbered
                // 0 to 2, so 3 is sent. Parameters without options are not skipped, since for them
                // 0 is already out of range.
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
        // Deinstantiate stands last so that the other codes meet the id before anything tries to
        // destroy it.
        for (const IdCase c : {IdCase{ffgl::kGetParameter, false},
                               {ffgl::kSetParameter, true},
                               {ffgl::kGetParameterDisplay, false},
                               {ffgl::kProcessOpenGL, true},
                               {ffgl::kDeinstantiateGL, true}}) {
            RobustProbe(s, CodeText(c.code) + " on " + who, [&s, id, who, c] {
                // Both structs exist and are filled in or zeroed, so the codes that take one get a
                // real pointer. That makes the id the subject of the probe, apart from the NULL
                // struct cases above.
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
        // Fresh counters: frames and creations used by the contract loop do not reduce what this
        // loop may do.
        uint64_t framesLeft = budget.frames, creations = 0;
        for (uint64_t n = 0; n < budget.calls; ++n) {
            AnyCall(s, ids, *stage, anyRng, n, framesLeft, creations);
        }
    });
    // The random calls may have left the plugin deinitialised, so it is initialised again before
    // Finish takes the remaining instances. The result is not examined.
    s.CallU(ffgl::kInitialise, MixedUInt(0), nullptr, "");
    // Takes ids.live rather than inst, because the list holds what is alive now: the random loops
    // have added instances and may have destroyed the first one.
    Finish(s, ids.live, "after the protocol calls");
    gl = GLContext{};
}

}  // namespace fxhost::validate::groups
