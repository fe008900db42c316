/*
 * Answers a host's plugin calls on behalf of whatever kPlugin describes. plugMain turns the
 * instance id into a live object, offers the call to the description's answer hook, refuses the
 * codes listed as unanswered, and passes the rest to OnInstance or Global; OnInstance falls back
 * to Global for codes it has no case for. Instances join the shared list through Keep when GL is
 * instantiated and leave it when deinstantiated. The mutex guards that list only, not the calls
 * running on an instance.
 */
#include "guest_plugin.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace guest {
namespace {

using namespace ffgl;

const PluginInfo& Info() {
    static const PluginInfo info = [] {
        PluginInfo i{};
        i.apiMajorVersion = 2;
        i.apiMinorVersion = kPlugin.apiMinor;
        // Exactly four bytes go over, without a terminator, so the id in the description needs at
        // least four characters.
        std::memcpy(i.pluginUniqueId, kPlugin.id, 4);
        // Zero-padded, no terminator when 16 long.
        std::memcpy(i.pluginName, kPlugin.name,
                    std::min(std::strlen(kPlugin.name), sizeof i.pluginName));
        i.pluginType = kPlugin.type;
        return i;
    }();
    return info;
}

// The live instances. Made on first use, so that it goes before kPlugin at unload.
struct Instances {
    std::mutex mutex;
    std::vector<Instance*> live;
    ~Instances() {
        // Runs at unload or process end. Without the flag, instances the host never deinstantiated
        // are not deleted here.
        if (kPlugin.deletesLeftovers) {
            for (Instance* in : live) delete in;
        }
    }
};
Instances& List() {
    static Instances list;
    return list;
}

uint32_t Count() {
    return static_cast<uint32_t>(kPlugin.params.size());
}
// Null for an index past the end; callers turn that into a failure.
const Param* ParamAt(uint32_t index) {
    return index < Count() ? &kPlugin.params[index] : nullptr;
}

bool Unanswered(uint32_t code) {
    return std::find(kPlugin.unanswered.begin(), kPlugin.unanswered.end(), code) !=
           kPlugin.unanswered.end();
}

// Copies `text` into a host's string buffer without a terminator, as far as it goes.
FFMixed CopyInto(const char* text, const GetStringStruct* q) {
    if (q == nullptr || q->stringBuffer.address == nullptr || q->stringBuffer.maxToWrite == 0) {
        return Fail();
    }
    // "Level" with room for 16 writes five bytes, with room for 3 writes "Lev". Both count as
    // success, and the rest of the buffer keeps what it held.
    std::memcpy(q->stringBuffer.address, text,
                std::min<size_t>(std::strlen(text), q->stringBuffer.maxToWrite));
    return Ok();
}

FFMixed Global(uint32_t code, FFMixed input) {
    // Read before the code is known. For codes that carry a pointer these are only bits of that
    // pointer, so their cases must take the parameter number from the struct instead of using
    // index or p.
    const uint32_t index = input.UIntValue;
    const Param* p = ParamAt(index);
    switch (code) {
        case kGetInfo:
            return MixedPtr(&Info());
        case kGetExtendedInfo: {
            static const PluginExtendedInfo extended{1, 0, kPlugin.about, "", 0, nullptr};
            return MixedPtr(&extended);
        }
        case kInitialise:
        case kDeinitialise:
            return Ok();
        case kGetNumParameters:
            return MixedUInt(Count());
        case kGetParameterName:
            return p != nullptr ? MixedPtr(p->name) : Fail();
        case kGetParameterDefault:
            if (p == nullptr) return Fail();
            return p->type == kParamText ? MixedPtr(p->text) : MixedFloat(p->value);
        case kGetParameterType:
            return p != nullptr ? MixedUInt(p->type) : Fail();
        // A known parameter without options answers 0, which differs from the failure for an
        // unknown index.
        case kGetNumElements:
            return p != nullptr ? MixedUInt(static_cast<uint32_t>(p->options.size())) : Fail();
        case kGetParameterUsage:
            return p != nullptr ? MixedUInt(0) : Fail();
        case kGetParameterVisibility:
            return p != nullptr ? MixedUInt(kTrue) : Fail();
        case kGetElementName:
        case kGetElementValue: {
            const auto* q = static_cast<const GetElementStruct*>(input.PointerValue);
            const Param* of = q != nullptr ? ParamAt(q->parameterNumber) : nullptr;
            // The order matters: of is null whenever q is, so q is read only once it is known to
            // be there. An element's value is its position, so the third option answers 2.0.
            if (of == nullptr || q->elementNumber >= of->options.size()) return Fail();
            return code == kGetElementName ? MixedPtr(of->options[q->elementNumber])
                                           : MixedFloat(static_cast<float>(q->elementNumber));
        }
        case kGetRange: {
            auto* q = static_cast<RangeStruct*>(input.PointerValue);
            if (q == nullptr || ParamAt(q->parameterNumber) == nullptr) return Fail();
            q->min = 0.0f;
            q->max = ParamAt(q->parameterNumber)->max;
            return Ok();
        }
        case kGetParameterGroup:
        case kGetParameterDisplayName: {
            const auto* q = static_cast<const GetStringStruct*>(input.PointerValue);
            const Param* of = q != nullptr ? ParamAt(q->parameterNumber) : nullptr;
            if (of == nullptr) return Fail();
            return CopyInto(code == kGetParameterGroup ? "" : of->name, q);
        }
        case kGetPluginCaps:
            // Here the input is a capability code, not a parameter index. Minimum and maximum
            // inputs are the same number, and an unknown capability answers 0 rather than failing.
            switch (index) {
                case kCapSetTime:
                    return MixedUInt(kPlugin.setTime ? 1 : 0);
                case kCapMinInputFrames:
                case kCapMaxInputFrames:
                    return MixedUInt(kPlugin.inputs);
                default:
                    return MixedUInt(0);
            }
        case kGetPluginShortName:
            return MixedPtr(nullptr);
        case kInstantiateGL: {
            const auto* vp = static_cast<const Viewport*>(input.PointerValue);
            if (vp == nullptr || kPlugin.create == nullptr) return Fail();
            // A create that returns null ends as a failure in Keep; otherwise the instance is
            // listed before the host learns its id.
            return Keep(kPlugin.create(*vp));
        }
        default:
            return Fail();
    }
}

FFMixed SetParameter(Instance& in, const SetParameterStruct* s) {
    const Param* p = s != nullptr ? ParamAt(s->parameterNumber) : nullptr;
    if (p == nullptr) return Fail();
    const uint32_t index = s->parameterNumber;
    if (p->type == kParamText) {
        const auto* text = static_cast<const char*>(s->newParameterValue.PointerValue);
        if (text == nullptr) return Fail();
        in.texts[index] = text;
        return Ok();
    }
    const float sent = BitsFloat(s->newParameterValue.UIntValue);
    // The hook decides what is kept from the value sent and the one held: with steps of 0.1, 0.578
    // becomes round(5.78) / 10 = 0.6. Without a hook the value is kept as sent, with no range
    // check.
    in.values[index] =
        kPlugin.store != nullptr ? kPlugin.store(index, sent, in.values[index]) : sent;
    return Ok();
}

FFMixed OnInstance(uint32_t code, FFMixed input, Instance& in) {
    const uint32_t index = input.UIntValue;
    const Param* p = ParamAt(index);
    switch (code) {
        case kSetParameter:
            return SetParameter(in, static_cast<const SetParameterStruct*>(input.PointerValue));
        case kGetParameter:
            if (p == nullptr) return kPlugin.zeroForUnknownIndex ? MixedFloat(0.0f) : Fail();
            // The text pointer leads into the instance's own string, so it holds only until that
            // text is set again or the instance is deleted.
            return p->type == kParamText ? MixedPtr(in.texts[index].c_str())
                                         : MixedFloat(in.values[index].load());
        case kGetParameterDisplay:
            if (p == nullptr) return Fail();
            if (p->type == kParamText) {
                // One buffer serves every parameter of the instance, so the next display call
                // overwrites this answer. Going through "%s" keeps percent signs in the text from
                // being read as a format.
                std::snprintf(in.display, sizeof in.display, "%s", in.texts[index].c_str());
            } else {
                // numberFormat must consume exactly one double; "%.2f" shows 0.5 as 0.50.
                std::snprintf(in.display, sizeof in.display, kPlugin.numberFormat,
                              static_cast<double>(in.values[index].load()));
            }
            return MixedPtr(in.display);
        case kGetInputStatus:
            return index < kPlugin.inputs ? MixedUInt(1) : Fail();
        case kProcessOpenGL:
            return in.Process(static_cast<const ProcessOpenGLStruct*>(input.PointerValue));
        case kDeinstantiateGL: {
            {
                // Unlisted first, so Find can no longer hand it out, and the inner scope releases
                // the mutex before the destructor runs. The host must have no other call running
                // on this instance.
                Instances& list = List();
                std::lock_guard<std::mutex> lock(list.mutex);
                list.live.erase(std::remove(list.live.begin(), list.live.end(), &in),
                                list.live.end());
            }
            delete &in;
            return Ok();
        }
        case kResize: {
            const auto* vp = static_cast<const Viewport*>(input.PointerValue);
            if (vp == nullptr) return Fail();
            in.viewport = *vp;
            return Ok();
        }
        case kSetTime: {
            const auto* t = static_cast<const double*>(input.PointerValue);
            if (t == nullptr) return Fail();
            in.time = *t;
            return Ok();
        }
        case kSetBeatInfo:
        case kSetHostInfo:
            return input.PointerValue != nullptr ? Ok() : Fail();
        case kGetParameterEvents: {
            auto* e = static_cast<ParamEventsStruct*>(input.PointerValue);
            if (e == nullptr) return Fail();
            e->numEvents = 0;
            return Ok();
        }
        case kConnect:
        case kDisconnect:
        case kSetSampleRate:
            return Ok();
        default:
            return Global(code, input);
    }
}

}  // namespace

// Both lists get one slot per parameter, whatever its type, so one index fits either. Defaults
// bypass the store hook: a gain stored as 0.25 + v * 0.5 starts at its default 1.0, yet sending
// 1.0 makes it 0.75.
Instance::Instance(const ffgl::Viewport& vp) : values(kPlugin.params.size()), viewport(vp) {
    for (size_t i = 0; i < kPlugin.params.size(); ++i) {
        const Param& p = kPlugin.params[i];
        values[i] = p.type == ffgl::kParamText ? 0.0f : p.value;
        texts.emplace_back(p.type == ffgl::kParamText ? p.text : "");
    }
}

// The list takes over the instance, and its address becomes the id the host passes back.
ffgl::FFMixed Keep(Instance* in) {
    if (in == nullptr) return Fail();
    Instances& list = List();
    std::lock_guard<std::mutex> lock(list.mutex);
    list.live.push_back(in);
    return ffgl::MixedPtr(in);
}

// The id is only compared with listed addresses, never dereferenced, so a stale or invented one
// yields null.
Instance* Find(void* id) {
    Instances& list = List();
    std::lock_guard<std::mutex> lock(list.mutex);
    auto it = std::find(list.live.begin(), list.live.end(), static_cast<Instance*>(id));
    return it == list.live.end() ? nullptr : *it;
}

}  // namespace guest

FFGL_EXPORT ffgl::FFMixed FFGL_CALL plugMain(uint32_t code, ffgl::FFMixed input, void* instanceID) {
    guest::Instance* in = nullptr;
    if (instanceID != nullptr) {
        in = guest::Find(instanceID);
        // An unknown id fails for every code, global ones included, before the answer hook sees
        // the call.
        if (in == nullptr) {
            if (guest::kPlugin.unknownId != nullptr) guest::kPlugin.unknownId(instanceID);
            return guest::Fail();
        }
    }
    if (guest::kPlugin.answer != nullptr) {
        // Any value from the hook ends the call, even a failure; only an empty optional lets it go
        // on. Coming before the unanswered check, the hook can still answer a listed code.
        if (auto answer = guest::kPlugin.answer(code, input, in)) return *answer;
    }
    if (guest::Unanswered(code)) return guest::Fail();
    return in != nullptr ? guest::OnInstance(code, input, *in) : guest::Global(code, input);
}

// Accepts the host's callback and drops it; nothing is logged through it.
FFGL_EXPORT void FFGL_CALL SetLogCallback(ffgl::LogFn) {}
