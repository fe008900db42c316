/*
 * Loads an FFGL plugin from a shared library and drives it through its exported function plugMain,
 * which takes a function code, an input and an instance. Plugin owns the library and reads what
 * the plugin says about itself; Parameters builds the table that the lookup and value-setting
 * functions below it work from. Instance owns one plugin instance and sends it settings, time and
 * frames. It borrows a pointer to its Plugin, so that Plugin must stay loaded and at the same
 * address until the instance is destroyed. Failures surface as HostError or, where the answer is
 * optional, as empty or default values.
 */
#include "plugin.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "run_guard.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace fxhost {
namespace {

// Eight digits at least, so 255 gives 0x000000FF. The longest result is ten characters and a NUL,
// which fits the 16 bytes.
std::string Hex(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", v);
    return buf;
}

// Does not return, so callers use the plugin's answer right after their check without an else
// branch.
[[noreturn]] void Fail(uint32_t code, const std::string& what) {
    throw HostError("plugin failed code " + std::to_string(code) + " (" + FunctionName(code) +
                    "): " + what);
}

// Reads a NUL-terminated string the plugin owns, bounded so that a missing terminator cannot
// run the host off into unrelated memory.
std::string BoundedString(const void* p, size_t limit = 4096) {
    if (p == nullptr) return {};
    const char* s = static_cast<const char*>(p);
    // The limit is tested before the byte is read, so at most `limit` bytes are touched. A longer
    // string is cut there.
    size_t n = 0;
    while (n < limit && s[n] != '\0') ++n;
    return std::string(s, n);
}

// Returns null on failure and then fills `error`; on success `error` is left as it was.
void* OpenLibrary(const std::string& path, std::string& error) {
#if defined(_WIN32)
    HMODULE h = LoadLibraryA(path.c_str());
    if (h == nullptr) error = "LoadLibrary failed with error " + std::to_string(GetLastError());
    return reinterpret_cast<void*>(h);
#else
    // RTLD_NOW resolves the library's symbols here, so a missing one fails the load instead of a
    // later call. RTLD_LOCAL keeps its symbols from being used to resolve those of libraries
    // loaded later.
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr) {
        // Reading dlerror also clears it, so the answer is kept in a variable instead of being
        // asked for twice. It may be null.
        const char* why = dlerror();
        error = why ? why : "dlopen failed";
    }
    return h;
#endif
}

// Gives null when the library does not export `name`; Open decides whether that matters.
void* Symbol(void* lib, const char* name) {
#if defined(_WIN32)
    return reinterpret_cast<void*>(GetProcAddress(reinterpret_cast<HMODULE>(lib), name));
#else
    return dlsym(lib, name);
#endif
}

// A get-string call (codes 50, 51) into a zeroed buffer: "" when the plugin fails it.
std::string GetString(const Plugin& plugin, uint32_t code, uint32_t index, void* instance) {
    std::array<char, 256> buffer{};
    // The plugin is offered 255 of the 256 zeroed bytes. Even if it fills all of them without a
    // terminator, the last byte stays NUL.
    ffgl::GetStringStruct query{index, {buffer.data(), static_cast<uint32_t>(buffer.size() - 1)}};
    if (plugin.CallPtr(code, &query, instance) != ffgl::kSuccess) return {};
    return BoundedString(buffer.data(), buffer.size() - 1);
}

void CloseLibrary(void* lib) {
#if defined(_WIN32)
    FreeLibrary(reinterpret_cast<HMODULE>(lib));
#else
    dlclose(lib);
#endif
}

}  // namespace

// Never returns null, also for codes it does not know, so error messages can append the result
// directly. The strings are literals and need no freeing.
const char* FunctionName(uint32_t code) {
    switch (code) {
        case ffgl::kGetInfo:
            return "plugin information";
        case ffgl::kInitialiseV1:
            return "initialise (1.x)";
        case ffgl::kDeinitialise:
            return "de-initialise";
        case ffgl::kGetNumParameters:
            return "number of parameters";
        case ffgl::kGetParameterName:
            return "parameter name";
        case ffgl::kGetParameterDefault:
            return "parameter default";
        case ffgl::kGetParameterDisplay:
            return "parameter display text";
        case ffgl::kSetParameter:
            return "set parameter";
        case ffgl::kGetParameter:
            return "get parameter";
        case ffgl::kGetPluginCaps:
            return "capability";
        case ffgl::kGetExtendedInfo:
            return "extended information";
        case ffgl::kGetParameterType:
            return "parameter type";
        case ffgl::kGetInputStatus:
            return "input status";
        case ffgl::kProcessOpenGL:
            return "process frame";
        case ffgl::kInstantiateGL:
            return "instantiate GL";
        case ffgl::kDeinstantiateGL:
            return "deinstantiate GL";
        case ffgl::kSetTime:
            return "set time";
        case ffgl::kConnect:
            return "connect";
        case ffgl::kDisconnect:
            return "disconnect";
        case ffgl::kResize:
            return "resize";
        case ffgl::kGetNumElements:
            return "number of options";
        case ffgl::kGetParameterUsage:
            return "parameter usage";
        case ffgl::kGetPluginShortName:
            return "short name";
        case ffgl::kInitialise:
            return "initialise";
        case ffgl::kGetElementName:
            return "option label";
        case ffgl::kGetElementValue:
            return "option value";
        case ffgl::kSetElementValue:
            return "set element value";
        case ffgl::kSetBeatInfo:
            return "beat information";
        case ffgl::kSetHostInfo:
            return "host information";
        case ffgl::kSetSampleRate:
            return "sample rate";
        case ffgl::kGetRange:
            return "parameter range";
        case ffgl::kGetThumbnail:
            return "thumbnail";
        case ffgl::kGetNumFileExtensions:
            return "number of file extensions";
        case ffgl::kGetFileExtension:
            return "file extension";
        case ffgl::kGetParameterVisibility:
            return "parameter visibility";
        case ffgl::kGetParameterEvents:
            return "parameter events";
        case ffgl::kGetNumElementSeparators:
            return "number of option separators";
        case ffgl::kGetElementSeparator:
            return "option separator";
        case ffgl::kEnablePluginCap:
            return "enable capability";
        case ffgl::kGetParameterGroup:
            return "parameter group";
        case ffgl::kGetParameterDisplayName:
            return "parameter display name";
        default:
            return "unassigned";
    }
}

const char* PluginTypeName(uint32_t type) {
    switch (type) {
        case ffgl::kTypeEffect:
            return "effect";
        case ffgl::kTypeSource:
            return "source";
        case ffgl::kTypeMixer:
            return "mixer";
        default:
            return "?";
    }
}

// Falls back to a word for unknown types rather than null, because ResolveParamValue adds the
// result to a string.
const char* ParamTypeName(uint32_t type) {
    switch (type) {
        case ffgl::kParamBoolean:
            return "boolean";
        case ffgl::kParamEvent:
            return "event";
        case ffgl::kParamStandard:
            return "standard";
        case ffgl::kParamOption:
            return "option";
        case ffgl::kParamInteger:
            return "integer";
        case ffgl::kParamText:
            return "text";
        case ffgl::kParamFile:
            return "file";
        case ffgl::kParamRed:
            return "red";
        case ffgl::kParamGreen:
            return "green";
        case ffgl::kParamBlue:
            return "blue";
        case ffgl::kParamXpos:
            return "x position";
        case ffgl::kParamYpos:
            return "y position";
        case ffgl::kParamBuffer:
            return "buffer";
        case ffgl::kParamHue:
            return "hue";
        case ffgl::kParamSaturation:
            return "saturation";
        case ffgl::kParamBrightness:
            return "brightness";
        case ffgl::kParamAlpha:
            return "alpha";
        default:
            return "other";
    }
}

bool IsColourType(uint32_t type) {
    switch (type) {
        case ffgl::kParamRed:
        case ffgl::kParamGreen:
        case ffgl::kParamBlue:
        case ffgl::kParamHue:
        case ffgl::kParamSaturation:
        case ffgl::kParamBrightness:
        case ffgl::kParamAlpha:
            return true;
        default:
            return false;
    }
}

// ---------------------------------------------------------------------------------------------

Plugin Plugin::Open(const std::string& path) {
    std::string error;
    void* lib = nullptr;
    {
        const PluginCallMark mark(kLoadingLibrary);  // its constructors run now
        // The inner block ends the mark once loading is over, so the symbol lookups below do not
        // run under it.
        lib = OpenLibrary(path, error);
    }
    if (lib == nullptr) throw HostError("cannot load plugin '" + path + "': " + error);
    Plugin p;
    p.path_ = path;
    // From here `p` owns the library: the throw below for a missing plugMain runs its destructor,
    // which unloads it.
    p.handle_ = lib;
    p.plugMain_ = reinterpret_cast<ffgl::PlugMainFn>(Symbol(lib, "plugMain"));
    if (p.plugMain_ == nullptr) {
        throw HostError("'" + path + "' is not an FFGL plugin: it exports no plugMain");
    }
    // Optional, unlike plugMain: when it is missing the pointer stays null and SetLogCallback
    // returns false.
    p.setLogCallback_ = reinterpret_cast<ffgl::SetLogCallbackFn>(Symbol(lib, "SetLogCallback"));
    return p;
}

// The source is left with a null handle, so its destructor does not unload the library that now
// belongs to the new object.
Plugin::Plugin(Plugin&& other) noexcept
    : path_(std::move(other.path_)),
      handle_(std::exchange(other.handle_, nullptr)),
      plugMain_(std::exchange(other.plugMain_, nullptr)),
      setLogCallback_(std::exchange(other.setLogCallback_, nullptr)) {}

Plugin& Plugin::operator=(Plugin&& other) noexcept {
    // Without this test, assigning a plugin to itself would unload its own library before taking
    // it over.
    if (this != &other) {
        Close();
        path_ = std::move(other.path_);
        handle_ = std::exchange(other.handle_, nullptr);
        plugMain_ = std::exchange(other.plugMain_, nullptr);
        setLogCallback_ = std::exchange(other.setLogCallback_, nullptr);
    }
    return *this;
}

Plugin::~Plugin() {
    Close();
}

// Can be called repeatedly, as a null handle is skipped. The function pointers are cleared too
// because they point into the unloaded library; a later Call then throws instead of jumping there.
void Plugin::Close() noexcept {
    if (handle_ != nullptr) CloseLibrary(handle_);
    handle_ = nullptr;
    plugMain_ = nullptr;
    setLogCallback_ = nullptr;
}

// Hands back the plugin's raw answer without judging it: whether it holds a number, float bits or
// a pointer depends on the code, so the caller must read the right member and test for failure.
ffgl::FFMixed Plugin::Call(uint32_t code, ffgl::FFMixed input, void* instance) const {
    if (plugMain_ == nullptr) throw HostError("no plugin loaded");
    // Must be a named local: it then lives until plugMain has returned.
    const PluginCallMark mark(code);
    return plugMain_(code, input, instance);
}

// A separate export, not a plugMain code, so this call does not pass through Call and carries no
// mark.
bool Plugin::SetLogCallback(ffgl::LogFn fn) const {
    if (setLogCallback_ == nullptr) return false;
    setLogCallback_(fn);
    return true;
}

// Copies the plugin's record into host-owned strings, so the result stays usable after the library
// is unloaded.
PluginRecord Plugin::Record() const {
    ffgl::FFMixed r = Call(ffgl::kGetInfo, ffgl::MixedUInt(0));
    if (r.PointerValue == nullptr || ffgl::IsFailurePointer(r)) Fail(ffgl::kGetInfo, "no record");
    ffgl::PluginInfo info;
    std::memcpy(&info, r.PointerValue, sizeof info);
    PluginRecord rec;
    rec.apiMajor = info.apiMajorVersion;
    rec.apiMinor = info.apiMinorVersion;
    // The id has a fixed width and no terminator, so all its bytes are taken, any NUL included.
    rec.id.assign(info.pluginUniqueId, sizeof info.pluginUniqueId);
    // A name that fills its field has no NUL, so the search for one stops at the field's end.
    rec.name.assign(info.pluginName, strnlen(info.pluginName, sizeof info.pluginName));
    rec.type = info.pluginType;
    return rec;
}

ExtendedInfo Plugin::Extended() const {
    ffgl::FFMixed r = Call(ffgl::kGetExtendedInfo, ffgl::MixedUInt(0));
    if (r.PointerValue == nullptr || ffgl::IsFailurePointer(r)) {
        Fail(ffgl::kGetExtendedInfo, "no extended information");
    }
    ffgl::PluginExtendedInfo info;
    // This copies the structure but not its texts: `description` and `about` still point into the
    // plugin until BoundedString copies them.
    std::memcpy(&info, r.PointerValue, sizeof info);
    ExtendedInfo out;
    out.versionMajor = info.pluginMajorVersion;
    out.versionMinor = info.pluginMinorVersion;
    out.description = BoundedString(info.description);
    out.about = BoundedString(info.about);
    out.extendedDataSize = info.extendedDataSize;
    return out;
}

uint32_t Plugin::Capability(uint32_t cap) const {
    return CallUInt(ffgl::kGetPluginCaps, cap);
}

void Plugin::Initialise() const {
    uint32_t r = CallUInt(ffgl::kInitialise, 0);
    if (r != ffgl::kSuccess) Fail(ffgl::kInitialise, "answered " + Hex(r));
}

void Plugin::Deinitialise() const {
    uint32_t r = CallUInt(ffgl::kDeinitialise, 0);
    if (r != ffgl::kSuccess) Fail(ffgl::kDeinitialise, "answered " + Hex(r));
}

// Asks for one parameter after another. A missing count, name, type or option label throws, as the
// table makes no sense without it; range, usage, display name, group and file extensions fall back
// to defaults or stay empty.
std::vector<ParamInfo> Plugin::Parameters(void* instance) const {
    uint32_t count = Call(ffgl::kGetNumParameters, ffgl::MixedUInt(0), instance).UIntValue;
    if (count == ffgl::kFailure) Fail(ffgl::kGetNumParameters, "answered failure");
    // Checked before the table is allocated, so a garbage answer cannot ask for a huge one: 4096
    // passes, 4097 throws. The failure code is tested first to get its own message.
    if (count > 4096) Fail(ffgl::kGetNumParameters, "implausible count " + std::to_string(count));
    std::vector<ParamInfo> params(count);
    for (uint32_t i = 0; i < count; ++i) {
        ParamInfo& p = params[i];
        p.index = i;
        ffgl::FFMixed name = Call(ffgl::kGetParameterName, ffgl::MixedUInt(i), instance);
        if (name.PointerValue == nullptr || ffgl::IsFailurePointer(name)) {
            Fail(ffgl::kGetParameterName, "no name for parameter " + std::to_string(i));
        }
        p.name = BoundedString(name.PointerValue);
        p.type = Call(ffgl::kGetParameterType, ffgl::MixedUInt(i), instance).UIntValue;
        if (p.type == ffgl::kFailure) Fail(ffgl::kGetParameterType, "parameter " + p.name);
        const ffgl::FFMixed def = Call(ffgl::kGetParameterDefault, ffgl::MixedUInt(i), instance);
        // The type decides how the same answer is read: as a pointer for text and file parameters,
        // as float bits for the rest. It must therefore be known before this point.
        if (p.IsText()) {
            if (!ffgl::IsFailurePointer(def)) p.textDefault = BoundedString(def.PointerValue);
        } else {
            // The float travels as its bit pattern in the integer member: 0x3F800000 is 1.0.
            p.defaultValue = ffgl::BitsFloat(def.UIntValue);
        }

        // Preset to 0..1, so a plugin that reports success without writing a range gives that one.
        // If the call fails, the entry keeps its initial limits.
        ffgl::RangeStruct range{i, 0.0f, 1.0f};
        if (CallPtr(ffgl::kGetRange, &range, instance) == ffgl::kSuccess) {
            p.min = range.min;
            p.max = range.max;
        }
        // Just the answer 1 counts as visible; any other number reads as hidden.
        p.visible =
            Call(ffgl::kGetParameterVisibility, ffgl::MixedUInt(i), instance).UIntValue == 1;

        const uint32_t usage =
            Call(ffgl::kGetParameterUsage, ffgl::MixedUInt(i), instance).UIntValue;
        // The failure code is not a usage value, so it becomes 0.
        p.usage = usage == ffgl::kFailure ? 0 : usage;
        p.displayName = GetString(*this, ffgl::kGetParameterDisplayName, i, instance);
        p.group = GetString(*this, ffgl::kGetParameterGroup, i, instance);

        if (p.type == ffgl::kParamFile) {
            const uint32_t n =
                Call(ffgl::kGetNumFileExtensions, ffgl::MixedUInt(i), instance).UIntValue;
            // Reads at most 256 extensions, and none if the count call failed. The first one
            // without an answer ends the list but keeps those already read.
            for (uint32_t e = 0; n != ffgl::kFailure && e < std::min(n, 256u); ++e) {
                ffgl::GetElementStruct query{i, e};
                const ffgl::FFMixed ext =
                    Call(ffgl::kGetFileExtension, ffgl::MixedPtr(&query), instance);
                if (ext.PointerValue == nullptr || ffgl::IsFailurePointer(ext)) break;
                p.fileExtensions.push_back(BoundedString(ext.PointerValue, 64));
            }
        }
        if (p.IsBuffer()) {
            const uint32_t n = Call(ffgl::kGetNumElements, ffgl::MixedUInt(i), instance).UIntValue;
            // A size of 0 stands for a failed call as well as for a count above 1048576.
            p.bufferSize = n == ffgl::kFailure || n > (1u << 20) ? 0 : n;
        }

        if (p.IsOption()) {
            uint32_t n = Call(ffgl::kGetNumElements, ffgl::MixedUInt(i), instance).UIntValue;
            // Stricter than for file extensions: a bad count or label throws instead of giving a
            // shortened option list.
            if (n == ffgl::kFailure || n > 4096) {
                Fail(ffgl::kGetNumElements, "parameter " + p.name + " answered " + Hex(n));
            }
            for (uint32_t e = 0; e < n; ++e) {
                // Names both the parameter and the element, and serves the label and the value
                // call alike, so the two belong to the same option.
                ffgl::GetElementStruct el{i, e};
                ffgl::FFMixed label = Call(ffgl::kGetElementName, ffgl::MixedPtr(&el), instance);
                if (label.PointerValue == nullptr || ffgl::IsFailurePointer(label)) {
                    Fail(ffgl::kGetElementName,
                         "parameter " + p.name + " option " + std::to_string(e) + " has no label");
                }
                OptionEntry entry;
                entry.label = BoundedString(label.PointerValue);
                entry.value = ffgl::BitsFloat(
                    Call(ffgl::kGetElementValue, ffgl::MixedPtr(&el), instance).UIntValue);
                p.options.push_back(std::move(entry));
            }
        }
    }
    return params;
}

// Asks twice: first with a null buffer to learn the size, then with a buffer of that size to get
// the pixels. `out` is written once both calls have succeeded, so on false it is unchanged.
bool Plugin::GetThumbnail(Thumbnail& out) const {
    constexpr uint32_t kMaxSide = 4096;
    ffgl::ThumbnailStruct query{0, 0, nullptr};
    if (CallPtr(ffgl::kGetThumbnail, &query) != ffgl::kSuccess) return false;
    // Also bounds the allocation: 4096 x 4096 pixels of 4 bytes are 64 MiB at most.
    if (query.width == 0 || query.height == 0 || query.width > kMaxSide ||
        query.height > kMaxSide) {
        return false;
    }
    Thumbnail t;
    t.width = query.width;
    t.height = query.height;
    // Starting with size_t keeps the product from being computed in 32 bits.
    t.rgba.assign(size_t{t.width} * t.height * 4, 0);
    ffgl::ThumbnailStruct fill{t.width, t.height, t.rgba.data()};
    if (CallPtr(ffgl::kGetThumbnail, &fill) != ffgl::kSuccess) return false;
    // The plugin may not change the size it was given a buffer for.
    if (fill.width != t.width || fill.height != t.height) return false;
    out = std::move(t);
    return true;
}

// Matches the exact name, case included, and the first of several equal names wins. The pointer
// leads into `params` and dies with it or when the vector reallocates.
const ParamInfo* FindParam(const std::vector<ParamInfo>& params, const std::string& name) {
    for (const ParamInfo& p : params) {
        if (p.name == name) return &p;
    }
    return nullptr;
}

// Labels are tried before numbers. If an option labelled "2" has the value 0.5, the text "2" gives
// 0.5, not 2. The result is not clamped to the parameter's range.
float ResolveParamValue(const ParamInfo& param, const std::string& text) {
    if (param.IsText() || param.IsBuffer()) {
        throw HostError("parameter " + param.name + " is a " + ParamTypeName(param.type) +
                        " parameter: it takes no number");
    }
    for (const OptionEntry& o : param.options) {
        if (o.label == text) return o.value;
    }
    if (!text.empty()) {
        char* end = nullptr;
        float v = std::strtof(text.c_str(), &end);
        // The whole text must be a number: "0.5x" stops at the x and is refused. "nan", "inf" and
        // overflowing input such as "1e40" fail the finite test.
        if (end != nullptr && *end == '\0' && std::isfinite(v)) return v;
    }
    std::string msg =
        "bad value '" + text + "' for parameter " + param.name + ": expected a number";
    if (!param.options.empty()) {
        msg += " or one of";
        for (const OptionEntry& o : param.options) msg += " \"" + o.label + "\"";
    }
    throw HostError(msg);
}

// Text goes to the plugin as it stands, buffers are refused, and the remaining types pass through
// ResolveParamValue. Plugin refusals and bad values both reach the caller as HostError.
void SetParameterByName(Instance& instance, const std::vector<ParamInfo>& params,
                        const std::string& name, const std::string& value) {
    const ParamInfo* p = FindParam(params, name);
    if (p == nullptr) {
        std::string known;
        for (const ParamInfo& q : params) known += " " + q.name;
        throw HostError("unknown parameter '" + name + "'; the plugin has:" + known);
    }
    if (p->IsText()) {
        instance.SetText(p->index, value);
    } else if (p->IsBuffer()) {
        throw HostError("parameter " + name + " is a buffer of " + std::to_string(p->bufferSize) +
                        " values: fxhost fills it, it is not set with --set");
    } else {
        instance.SetParameter(p->index, ResolveParamValue(*p, value));
    }
}

// ---------------------------------------------------------------------------------------------

Instance Instance::Create(const Plugin& plugin, const ffgl::Viewport& viewport) {
    ffgl::FFMixed r = plugin.Call(ffgl::kInstantiateGL, ffgl::MixedPtr(&viewport));
    if (r.PointerValue == nullptr || ffgl::IsFailurePointer(r)) {
        Fail(ffgl::kInstantiateGL, "no instance for a " + std::to_string(viewport.width) + "x" +
                                       std::to_string(viewport.height) + " viewport");
    }
    // The address of `plugin` is kept, so moving that Plugin elsewhere while the instance lives
    // would leave this pointer at an emptied object.
    return Instance(&plugin, r.PointerValue);
}

// Emptying the source keeps its destructor from destroying the same plugin instance a second time.
Instance::Instance(Instance&& other) noexcept
    : plugin_(std::exchange(other.plugin_, nullptr)), id_(std::exchange(other.id_, nullptr)) {}

Instance& Instance::operator=(Instance&& other) noexcept {
    if (this != &other) {
        // The old instance must go before its id is overwritten. The operator is noexcept, so a
        // HostError that escaped would end the program.
        try {
            Destroy();
        } catch (const HostError&) {
            // The old instance is gone either way; a failure here has nobody to report to.
        }
        plugin_ = std::exchange(other.plugin_, nullptr);
        id_ = std::exchange(other.id_, nullptr);
    }
    return *this;
}

Instance::~Instance() {
    // Destructors are noexcept by default, so a failed destroy is swallowed. Call Destroy directly
    // to learn of it.
    try {
        Destroy();
    } catch (const HostError&) {
    }
}

// For codes that answer with a plain status. The id is tested first because a moved-from instance
// has a null plugin pointer as well.
void Instance::Check(uint32_t code, ffgl::FFMixed input) const {
    if (id_ == nullptr) throw HostError(std::string("no instance for ") + FunctionName(code));
    uint32_t r = plugin_->Call(code, input, id_).UIntValue;
    if (r != ffgl::kSuccess) Fail(code, "answered " + Hex(r));
}

void Instance::SetHostInfo(const char* name, const char* version) {
    ffgl::HostInfo info{name, version};
    Check(ffgl::kSetHostInfo, ffgl::MixedPtr(&info));
}

void Instance::SetSampleRate(uint32_t rate) {
    Check(ffgl::kSetSampleRate, ffgl::MixedUInt(rate));
}
void Instance::Connect() {
    Check(ffgl::kConnect, ffgl::MixedUInt(0));
}
void Instance::Disconnect() {
    Check(ffgl::kDisconnect, ffgl::MixedUInt(0));
}

void Instance::SetParameter(uint32_t index, float value) {
    ffgl::SetParameterStruct s{};
    s.parameterNumber = index;
    // The value sits in the union as a float here, but as a pointer in SetText; the plugin tells
    // them apart by the parameter's type.
    s.newParameterValue = ffgl::MixedFloat(value);
    Check(ffgl::kSetParameter, ffgl::MixedPtr(&s));
}

void Instance::SetText(uint32_t index, const std::string& text) {
    ffgl::SetParameterStruct s{};
    s.parameterNumber = index;
    // The characters are lent from the caller's string, not copied on this side.
    s.newParameterValue = ffgl::MixedPtr(text.c_str());
    Check(ffgl::kSetParameter, ffgl::MixedPtr(&s));
}

// Does not use Check because the answer is a pointer, not a status. A failed call and a null
// pointer both give an empty string.
std::string Instance::GetText(uint32_t index) const {
    if (id_ == nullptr) throw HostError("no instance for get parameter");
    const ffgl::FFMixed r = plugin_->Call(ffgl::kGetParameter, ffgl::MixedUInt(index), id_);
    if (ffgl::IsFailurePointer(r)) return {};
    return BoundedString(r.PointerValue);
}

// Asks twice, like GetThumbnail: the null buffer gets the number of events, the second call fills
// a buffer of that size. No events, a failed call and a count above 4096 all give an empty list.
std::vector<ffgl::ParamEvent> Instance::PollEvents() {
    if (id_ == nullptr) throw HostError("no instance for parameter events");
    ffgl::ParamEventsStruct query{0, nullptr};
    if (plugin_->CallPtr(ffgl::kGetParameterEvents, &query, id_) != ffgl::kSuccess ||
        query.numEvents == 0 || query.numEvents > 4096) {
        return {};
    }
    std::vector<ffgl::ParamEvent> events(query.numEvents);
    ffgl::ParamEventsStruct fill{query.numEvents, events.data()};
    if (plugin_->CallPtr(ffgl::kGetParameterEvents, &fill, id_) != ffgl::kSuccess) return {};
    // The second answer may differ from the first. With room for 5, an answer of 3 shrinks the
    // list to 3, while 9 leaves it at 5, so no entries are made up.
    events.resize(std::min<size_t>(fill.numEvents, events.size()));
    return events;
}

float Instance::GetParameter(uint32_t index) const {
    if (id_ == nullptr) throw HostError("no instance for get parameter");
    // The answer's bits are taken as the float without a status test: 0x3F000000 returns 0.5.
    return ffgl::BitsFloat(
        plugin_->Call(ffgl::kGetParameter, ffgl::MixedUInt(index), id_).UIntValue);
}

void Instance::Resize(const ffgl::Viewport& viewport) {
    Check(ffgl::kResize, ffgl::MixedPtr(&viewport));
}

void Instance::SetTime(double seconds) {
    // Passed by address as a double; the parameter is this function's own copy and lives until the
    // call has returned.
    Check(ffgl::kSetTime, ffgl::MixedPtr(&seconds));
}

void Instance::SetBeatInfo(float bpm, float barPhase) {
    ffgl::BeatInfo beat{bpm, barPhase};
    Check(ffgl::kSetBeatInfo, ffgl::MixedPtr(&beat));
}

// FFGL wants an array of pointers to textures, so the inputs are copied and pointed to. The copies
// also keep the caller's const data out of the plugin's reach. Both arrays live on the stack until
// Check returns.
void Instance::ProcessFrame(std::span<const ffgl::TextureStruct> inputs, uint32_t hostFbo) {
    // Must come before the loop, which would otherwise write past the fixed arrays.
    if (inputs.size() > kMaxInputs) throw HostError("too many input textures");
    std::array<ffgl::TextureStruct, kMaxInputs> copies{};
    std::array<ffgl::TextureStruct*, kMaxInputs> pointers{};
    for (size_t i = 0; i < inputs.size(); ++i) {
        copies[i] = inputs[i];
        pointers[i] = &copies[i];
    }
    ffgl::ProcessOpenGLStruct frame{};
    frame.numInputTextures = static_cast<uint32_t>(inputs.size());
    // With no inputs, as for a source, the plugin gets a null array and a count of 0.
    frame.inputTextures = inputs.empty() ? nullptr : pointers.data();
    frame.hostFbo = hostFbo;
    Check(ffgl::kProcessOpenGL, ffgl::MixedPtr(&frame));
}

// Does nothing on an empty or already destroyed instance, so the destructor can follow an explicit
// call.
void Instance::Destroy() {
    if (id_ == nullptr) return;
    // Cleared before the call: if the plugin reports failure and this throws, the destructor does
    // not try the same id again.
    void* id = std::exchange(id_, nullptr);
    uint32_t r = plugin_->Call(ffgl::kDeinstantiateGL, ffgl::MixedUInt(0), id).UIntValue;
    if (r != ffgl::kSuccess) Fail(ffgl::kDeinstantiateGL, "answered " + Hex(r));
}

}  // namespace fxhost
