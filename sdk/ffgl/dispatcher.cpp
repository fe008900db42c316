/*
 * Turns the numbered calls of an FFGL host into method calls on plugin objects. Dispatch enters
 * DispatchUnguarded, which answers library-wide codes itself, sends parameter-table queries to
 * GlobalOrInstanceCall and sends calls that need an instance to InstanceCall. The objects come
 * from the active registration's factory: a prototype that answers table queries made without an
 * instance, and the instances that InstantiateGL creates and DeinstantiateGL destroys. An instance
 * id is simply the object's address, and it counts only while it is in the live list.
 */
#include "sdk/ffgl/dispatcher.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "sdk/ffgl/plugin.h"
#include "sdk/ffgl/registration.h"
#include "sdk/ffglex/never_destroyed.h"
#include "sdk/ffglex/scoped_bindings.h"
#include "sdk/gl/fx_gl.h"

namespace ffgl {
namespace {

// Atomic, so one thread may replace the callback while another reads it without a lock; null until
// one is stored.
std::atomic<LogFn> gLogCallback{nullptr};

// The parameter prototype: one object from the factory that never gets GL. Owned here; the
// host's calls come from one thread, as for every FFGL plugin.
std::unique_ptr<CFFGLPlugin> gPrototype;

// Instances handed to hosts. The lock makes a beat-info call from another thread safe against
// a concurrent creation or destruction of some other instance.
std::mutex gInstancesMutex;
// Takes no lock itself: callers hold gInstancesMutex for as long as they use the returned
// reference.
std::vector<CFFGLPlugin*>& Instances() {
    static ffglex::NeverDestroyed<std::vector<CFFGLPlugin*>> list;
    return list.Get();
}

// Compares addresses only and does not dereference the id, so a stale or made-up id gives nullptr
// instead of a read of freed memory. The lock ends at the return, so the caller relies on the host
// not destroying this same instance during the call.
CFFGLPlugin* FindInstance(void* id) {
    if (id == nullptr) return nullptr;
    std::lock_guard<std::mutex> lock(gInstancesMutex);
    const auto& list = Instances();
    auto it = std::find(list.begin(), list.end(), static_cast<CFFGLPlugin*>(id));
    return it != list.end() ? *it : nullptr;
}

void AddInstance(CFFGLPlugin* p) {
    std::lock_guard<std::mutex> lock(gInstancesMutex);
    Instances().push_back(p);
}

void RemoveInstance(CFFGLPlugin* p) {
    std::lock_guard<std::mutex> lock(gInstancesMutex);
    auto& list = Instances();
    // An address that is not in the list leaves the list as it was.
    list.erase(std::remove(list.begin(), list.end(), p), list.end());
    // The last instance gone, the list gives its memory back: nothing stays allocated when the
    // host unloads the plugin.
    if (list.empty()) std::vector<CFFGLPlugin*>().swap(list);
}

FFMixed Fail() {
    return MixedFailure();
}
FFMixed Ok() {
    return MixedUInt(kSuccess);
}
FFMixed Result(uint32_t r) {
    return MixedUInt(r);
}

// Built on first need and kept until kDeinitialise. When there is no registration, no factory, or
// the factory gives nothing, the result is nullptr and the next call tries again.
CFFGLPlugin* Prototype() {
    if (!gPrototype) {
        PluginRegistration* reg = PluginRegistration::Active();
        if (reg == nullptr || reg->Factory() == nullptr) return nullptr;
        // The first call fetches the factory, the second runs it.
        gPrototype = reg->Factory()();
    }
    return gPrototype.get();
}

// The table a global-or-instance query reads: the named instance's, else the prototype's.
// nullptr when an instance is named but not live, or no prototype can be made.
CFFGLPlugin* TableOwner(void* instanceID) {
    if (instanceID != nullptr) return FindInstance(instanceID);
    return Prototype();
}

// Copies at most maxToWrite bytes and adds no terminator. With maxToWrite 16, a text of 20 bytes
// is cut to its first 16, and a text of 5 bytes writes 5 and leaves the rest of the buffer
// untouched.
uint32_t CopyToHost(const std::string& text, const GetStringStruct* query) {
    if (query == nullptr || query->stringBuffer.address == nullptr ||
        query->stringBuffer.maxToWrite == 0) {
        return kFailure;
    }
    const size_t n = std::min<size_t>(text.size(), query->stringBuffer.maxToWrite);
    std::memcpy(query->stringBuffer.address, text.data(), n);
    return kSuccess;
}

// Everything that can be refused cheaply is checked before an instance is made: the viewport, the
// prototype that supplies the defaults, the GL entry points and the factory. The instance joins
// the live list only after InitGL succeeded, so the host cannot reach a half-built one.
FFMixed InstantiateGL(const Viewport* viewport) {
    if (viewport == nullptr) return Fail();
    CFFGLPlugin* prototype = Prototype();
    if (prototype == nullptr) return Fail();
    if (!fx::gl::LoadEntryPoints()) return Fail();
    PluginRegistration* reg = PluginRegistration::Active();
    if (reg == nullptr || reg->Factory() == nullptr) return Fail();
    // Declared before the instance, so that a failed instance's teardown happens inside it.
    std::optional<ffglex::HostStateGuard> hostState;
    std::unique_ptr<CFFGLPlugin> instance = reg->Factory()();
    if (!instance) return Fail();
    // The guard sits in an optional because whether it is wanted is known only once the instance
    // exists, while its place of declaration has to come earlier.
    if (instance->HoldsHostState()) hostState.emplace();
    // Defaults go in before InitGL, so initialisation already sees them. The null check covers an
    // index that the prototype's table does not have.
    for (uint32_t i = 0; i < instance->GetNumParams(); ++i) {
        if (const ffglqs::Param* p = prototype->GetParam(i)) {
            instance->SetFloatParameter(i, p->GetDefault());
        }
    }
    // GL keeps errors until someone reads them, so errors left over from earlier calls would
    // otherwise look like failures of InitGL.
    ffglex::DiscardPendingGLErrors();
    uint32_t result = kFailure;
    try {
        result = instance->InitGL(*viewport);
    } catch (...) {
        // InitGL tears down on its own failures, not when something threw half way.
        try {
            // May meet an instance that is only partly initialised. A second exception from here
            // is swallowed so that the first one is the one that travels on.
            instance->DeInitGL();
        } catch (...) {
        }
        // Unwinding destroys the instance, then the guard if there is one; Dispatch turns the
        // exception into a failure answer.
        throw;
    }
    if (result != kSuccess) return Fail();
    // Ownership passes to the host, which holds the instance by its address until DeinstantiateGL
    // takes it back.
    CFFGLPlugin* raw = instance.release();
    AddInstance(raw);
    return MixedPtr(raw);
}

FFMixed DeinstantiateGL(CFFGLPlugin* instance) {
    // Forget it first: whatever happens below, the host may not use this id again.
    RemoveInstance(instance);
    std::optional<ffglex::HostStateGuard> hostState;  // outlives the instance's destruction
    if (instance->HoldsHostState()) hostState.emplace();
    // Takes ownership back, so the instance is deleted on every way out, including an exception
    // from Disconnect or DeInitGL.
    std::unique_ptr<CFFGLPlugin> owned(instance);
    // An instance still connected is disconnected before its GL objects go. After an explicit
    // kDisconnect the flag is already clear, so Disconnect does not run a second time.
    if (owned->IsConnected()) {
        owned->Disconnect();
        owned->SetConnected(false);
    }
    ffglex::DiscardPendingGLErrors();
    owned->DeInitGL();
    return Ok();
}

FFMixed ProcessFrame(CFFGLPlugin* instance, const ProcessOpenGLStruct* frame) {
    if (frame == nullptr) return Fail();
    // A host that sends frames without kConnect gets its connection here, on the first frame. The
    // flag keeps later frames from repeating it; after a kDisconnect the next frame connects
    // again.
    if (!instance->IsConnected()) {
        instance->Connect();
        instance->SetConnected(true);
    }
    ffglex::DiscardPendingGLErrors();
    std::optional<ffglex::HostStateGuard> hostState;
    if (instance->HoldsHostState()) hostState.emplace();
    return Result(instance->ProcessOpenGL(*frame));
}

FFMixed GlobalOrInstanceCall(uint32_t code, FFMixed input, void* instanceID) {
    CFFGLPlugin* owner = TableOwner(instanceID);
    if (owner == nullptr) return Fail();
    // Meaningful only for codes whose input is a number. The codes that take a struct read
    // PointerValue and find the parameter number inside it.
    const uint32_t index = input.UIntValue;
    switch (code) {
        case kGetNumParameters:
            return Result(static_cast<uint32_t>(owner->GetNumParams()));
        case kGetParameterName: {
            const ffglqs::Param* p = owner->GetParam(index);
            // Hands out the address of the characters, unlike the group and display name queries,
            // which copy into the host's buffer.
            return p ? MixedPtr(p->GetName().c_str()) : Fail();
        }
        case kGetParameterDefault: {
            const ffglqs::Param* p = owner->GetParam(index);
            return p ? MixedFloat(p->GetDefault()) : Fail();
        }
        case kGetParameterType: {
            const ffglqs::Param* p = owner->GetParam(index);
            return p ? Result(p->GetType()) : Fail();
        }
        case kGetNumElements: {
            const ffglqs::Param* p = owner->GetParam(index);
            return p ? Result(static_cast<uint32_t>(p->GetNumElements())) : Fail();
        }
        case kGetParameterUsage:
        case kGetNumFileExtensions:
            // A known parameter answers 0 and an unknown one fails, so the host can tell the two
            // apart.
            return owner->GetParam(index) ? Result(0) : Fail();
        case kGetParameterVisibility: {
            const ffglqs::Param* p = owner->GetParam(index);
            return p ? Result(p->IsVisible() ? kTrue : kFalse) : Fail();
        }
        case kGetElementName:
        case kGetElementValue: {
            const auto* q = static_cast<const GetElementStruct*>(input.PointerValue);
            if (q == nullptr) return Fail();
            const ffglqs::Param* p = owner->GetParam(q->parameterNumber);
            if (p == nullptr) return Fail();
            // Serves both codes: a missing label also stops kGetElementValue, so GetElementValue
            // is reached only for an element that has a label.
            const std::string* label = p->GetElementName(q->elementNumber);
            if (label == nullptr) return Fail();
            return code == kGetElementName ? MixedPtr(label->c_str())
                                           : MixedFloat(p->GetElementValue(q->elementNumber));
        }
        case kGetRange: {
            auto* q = static_cast<RangeStruct*>(input.PointerValue);
            if (q == nullptr) return Fail();
            const ffglqs::Param* p = owner->GetParam(q->parameterNumber);
            if (p == nullptr) return Fail();
            // The host's struct is written only once the parameter is found; a failed query leaves
            // it unchanged.
            q->min = p->GetMin();
            q->max = p->GetMax();
            return Ok();
        }
        case kGetParameterGroup:
        case kGetParameterDisplayName: {
            const auto* q = static_cast<const GetStringStruct*>(input.PointerValue);
            if (q == nullptr) return Fail();
            const ffglqs::Param* p = owner->GetParam(q->parameterNumber);
            if (p == nullptr) return Fail();
            return Result(
                CopyToHost(code == kGetParameterGroup ? p->GetGroup() : p->GetDisplayName(), q));
        }
        case kGetPluginCaps:
            // Here index is a capability code, not a parameter number. An unlisted capability
            // answers kFalse instead of failing, which tells the host that it is not supported.
            switch (index) {
                case kCapSetTime:
                    return Result(kTrue);
                case kCapMinInputFrames:
                    return Result(owner->GetMinInputs());
                case kCapMaxInputFrames:
                    return Result(owner->GetMaxInputs());
                default:
                    return Result(kFalse);
            }
        default:
            return Fail();
    }
}

// Expects an instance that DispatchUnguarded has just found in the live list, so it does not check
// the pointer again.
FFMixed InstanceCall(uint32_t code, FFMixed input, CFFGLPlugin* instance) {
    const uint32_t index = input.UIntValue;
    switch (code) {
        case kGetParameterDisplay: {
            const char* text = instance->GetParameterDisplay(index);
            return text ? MixedPtr(text) : Fail();
        }
        case kSetParameter: {
            const auto* s = static_cast<const SetParameterStruct*>(input.PointerValue);
            if (s == nullptr) return Fail();
            // The new value arrives as the bit pattern of a float in an integer field, so it is
            // reinterpreted, not converted: 0x3F800000 means 1.0, not 1065353216.
            return Result(instance->SetFloatParameter(s->parameterNumber,
                                                      BitsFloat(s->newParameterValue.UIntValue)));
        }
        case kGetParameter:
            return MixedFloat(instance->GetFloatParameter(index));
        case kGetInputStatus:
            return Result(instance->GetInputStatus(index));
        case kProcessOpenGL:
            return ProcessFrame(instance,
                                static_cast<const ProcessOpenGLStruct*>(input.PointerValue));
        case kDeinstantiateGL:
            // The instance is deleted in this call, so nothing here may use the pointer
            // afterwards.
            return DeinstantiateGL(instance);
        case kSetTime: {
            const auto* t = static_cast<const double*>(input.PointerValue);
            if (t == nullptr) return Fail();
            return Result(instance->SetTime(*t));
        }
        case kConnect:
            // Set before Connect runs and whatever it answers, so the next ProcessFrame does not
            // connect again.
            instance->SetConnected(true);
            return Result(instance->Connect());
        case kDisconnect:
            instance->SetConnected(false);
            return Result(instance->Disconnect());
        case kResize: {
            const auto* vp = static_cast<const Viewport*>(input.PointerValue);
            if (vp == nullptr) return Fail();
            return Result(instance->Resize(*vp));
        }
        case kSetBeatInfo: {
            const auto* b = static_cast<const BeatInfo*>(input.PointerValue);
            if (b == nullptr) return Fail();
            return Result(instance->SetBeatInfo(b->bpm, b->barPhase));
        }
        case kSetHostInfo: {
            const auto* h = static_cast<const HostInfo*>(input.PointerValue);
            if (h == nullptr) return Fail();
            return Result(instance->SetHostInfo(h->name, h->version));
        }
        case kSetSampleRate:
            return Result(instance->SetSampleRate(index));
        // Works in two steps: with a null events array the host learns how many events are pending
        // and none is cleared; with an array it receives them.
        case kGetParameterEvents: {
            auto* e = static_cast<ParamEventsStruct*>(input.PointerValue);
            if (e == nullptr) return Fail();
            uint32_t pending = 0;
            for (uint32_t i = 0; i < instance->GetNumParams(); ++i) {
                if (instance->GetParam(i)->HasPendingEvent()) ++pending;
            }
            if (e->events == nullptr) {  // the host asks how many there are
                e->numEvents = pending;
                return Ok();
            }
            uint32_t written = 0;
            // On entry numEvents is the room in the array, on return the number written. With
            // three pending and room for two, the first two are written and cleared, and the third
            // stays pending for the next call.
            for (uint32_t i = 0; i < instance->GetNumParams() && written < e->numEvents; ++i) {
                ffglqs::Param* p = instance->GetParam(i);
                if (!p->HasPendingEvent()) continue;
                // Bit 0: the display name changed.
                e->events[written++] = ParamEvent{i, 1u};
                p->ClearPendingEvent();
            }
            e->numEvents = written;
            return Ok();
        }
        case kSetElementValue:  // no buffer parameters
        case kEnablePluginCap:  // no optional capabilities
        default:
            return Fail();
    }
}

FFMixed DispatchUnguarded(uint32_t code, FFMixed input, void* instanceID) {
    switch (code) {
        case kGetInfo: {
            PluginRegistration* reg = PluginRegistration::Active();
            return reg ? MixedPtr(&reg->Info()) : Fail();
        }
        case kGetExtendedInfo: {
            PluginRegistration* reg = PluginRegistration::Active();
            return reg ? MixedPtr(&reg->ExtendedInfo()) : Fail();
        }
        case kInitialise:
            // Builds the prototype early, so a library without a usable factory fails here.
            // Repeating the call keeps the existing prototype.
            return Prototype() != nullptr ? Ok() : Fail();
        case kDeinitialise:
            // Instances own their own parameters: they live on without the prototype.
            gPrototype.reset();
            return Ok();
        case kGetPluginShortName:
            return MixedPtr(nullptr);
        case kGetThumbnail:
        case kGetFileExtension:
        case kGetElementSeparator:
            return Fail();
        case kGetNumElementSeparators:
            return Result(0);
        case kInstantiateGL:
            return InstantiateGL(static_cast<const Viewport*>(input.PointerValue));
        case kGetNumParameters:
        case kGetParameterName:
        case kGetParameterDefault:
        case kGetParameterType:
        case kGetNumElements:
        case kGetParameterUsage:
        case kGetNumFileExtensions:
        case kGetParameterVisibility:
        case kGetElementName:
        case kGetElementValue:
        case kGetRange:
        case kGetParameterGroup:
        case kGetParameterDisplayName:
        case kGetPluginCaps:
            return GlobalOrInstanceCall(code, input, instanceID);
        case kGetParameterDisplay:
        case kSetParameter:
        case kGetParameter:
        case kGetInputStatus:
        case kProcessOpenGL:
        case kDeinstantiateGL:
        case kSetTime:
        case kConnect:
        case kDisconnect:
        case kResize:
        case kSetBeatInfo:
        case kSetHostInfo:
        case kSetSampleRate:
        case kGetParameterEvents:
        case kSetElementValue:
        case kEnablePluginCap: {
            // Unlike the table queries, these have no prototype to fall back on: a null or dead id
            // fails whatever the code.
            CFFGLPlugin* instance = FindInstance(instanceID);
            if (instance == nullptr) return Fail();
            return InstanceCall(code, input, instance);
        }
        default:  // old CPU calls (1, 3, 11, 12, 14), unassigned codes
            return Fail();
    }
}

}  // namespace

// The host's way in. Being noexcept, it would end the process if an exception got out, so
// everything thrown below becomes a failure answer.
FFMixed Dispatch(uint32_t functionCode, FFMixed inputValue, void* instanceID) noexcept {
    try {
        return DispatchUnguarded(functionCode, inputValue, instanceID);
    } catch (...) {
        return Fail();
    }
}

void StoreLogCallback(LogFn fn) noexcept {
    gLogCallback.store(fn);
}

LogFn StoredLogCallback() noexcept {
    return gLogCallback.load();
}

size_t LiveInstanceCount() noexcept {
    std::lock_guard<std::mutex> lock(gInstancesMutex);
    return Instances().size();
}

// Reads the pointer without a lock and does not create the prototype, so it belongs on the thread
// that makes the host's calls.
bool PrototypeExists() noexcept {
    return gPrototype != nullptr;
}

}  // namespace ffgl
