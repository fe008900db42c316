// The host side of the FFGL 2.1 interface: loading a plugin library, reading what it says
// about itself, and driving its instances the way live-video hosts do.
//
// Errors are thrown as fxhost::HostError with a message that names the function code and what
// the plugin answered; nothing here crashes on a misbehaving plugin's return values. Raw calls
// (Plugin::Call) are there for tests that need to send odd codes or NULL pointers.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "colour.h"
#include "ffgl_abi.h"

namespace fxhost {

class HostError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A short human name for a function code ("instantiate GL", "process frame" ...).
const char* FunctionName(uint32_t code);

// "effect", "source", "mixer" (code 0's type field); "?" for anything else.
const char* PluginTypeName(uint32_t type);

// The plugin-information record, decoded. `id` is the 4-byte unique id (no terminator in the
// record); `name` is the name field up to its first NUL (16 bytes at most).
struct PluginRecord {
    uint32_t apiMajor = 0;
    uint32_t apiMinor = 0;
    std::string id;
    std::string name;
    uint32_t type = 0;
};

// The colour convention of the plugin's output (see colour.h).
inline Alpha OutputAlpha(const PluginRecord& record) {
    return OutputAlpha(record.type, record.apiMajor, record.apiMinor);
}

struct ExtendedInfo {
    uint32_t versionMajor = 0;
    uint32_t versionMinor = 0;
    std::string description;  // "" when the plugin answers NULL
    std::string about;
    uint32_t extendedDataSize = 0;
};

struct OptionEntry {
    std::string label;
    float value = 0.0f;
};

// One row of the parameter table as a host sees it. Values are in the parameter's own units
// (FFGL 2.1 hosts exchange real values, not 0..1).
struct ParamInfo {
    uint32_t index = 0;
    std::string name;
    std::string displayName;  // empty when the plugin does not answer code 51
    std::string group;        // empty when ungrouped or the plugin does not answer code 50
    uint32_t type = 0;
    float defaultValue = 0.0f;  // numeric types
    std::string textDefault;    // text and file parameters: code 6 answers a string pointer
    float min = 0.0f;
    float max = 1.0f;
    bool visible = true;
    uint32_t usage = 0;                       // code 32: 0 standard, 1 audio spectrum (FFT)
    uint32_t bufferSize = 0;                  // buffer parameters: the number of elements (code 31)
    std::vector<std::string> fileExtensions;  // file parameters: what they open (codes 43, 44)
    std::vector<OptionEntry> options;         // only for option parameters (type 11)

    bool IsOption() const { return type == ffgl::kParamOption; }
    // Text and file parameters exchange a char* through codes 6, 8 and 9, never a float.
    bool IsText() const { return IsTextType(type); }
    bool IsBuffer() const { return type == ffgl::kParamBuffer; }
    static bool IsTextType(uint32_t t) { return t == ffgl::kParamText || t == ffgl::kParamFile; }
};

// The type's name as `info` shows it ("standard", "text", "hue", "x position", ...); "other"
// for a number the interface does not define.
const char* ParamTypeName(uint32_t type);
// Red, green, blue, hue, saturation, brightness and alpha: values in 0..1 shown as colour.
bool IsColourType(uint32_t type);

// A plugin's thumbnail (code 42): rgba rows top-down, width * height * 4 bytes.
struct Thumbnail {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgba;
};

// A loaded plugin library. Move-only; unloading happens in the destructor (after every instance
// is gone: the caller keeps Plugin alive longer than its Instances).
class Plugin {
  public:
    // Loads the library and resolves plugMain (required) and SetLogCallback (optional).
    // Throws HostError with the loader's message when the file cannot be loaded.
    static Plugin Open(const std::string& path);

    Plugin(Plugin&& other) noexcept;
    Plugin& operator=(Plugin&& other) noexcept;
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;
    ~Plugin();

    const std::string& Path() const { return path_; }
    // The loader's handle of the library (dlopen's, or the module handle on Windows).
    void* Handle() const { return handle_; }

    // Raw access: exactly what plugMain answers, no checks.
    ffgl::FFMixed Call(uint32_t code, ffgl::FFMixed input, void* instance = nullptr) const;
    uint32_t CallUInt(uint32_t code, uint32_t input, void* instance = nullptr) const {
        return Call(code, ffgl::MixedUInt(input), instance).UIntValue;
    }
    uint32_t CallPtr(uint32_t code, const void* input, void* instance = nullptr) const {
        return Call(code, ffgl::MixedPtr(input), instance).UIntValue;
    }

    bool HasSetLogCallback() const { return setLogCallback_ != nullptr; }
    // Passes `fn` to the plugin's SetLogCallback; false when the plugin does not export it.
    bool SetLogCallback(ffgl::LogFn fn) const;

    // Checked calls: each throws HostError naming the code when the plugin fails.
    PluginRecord Record() const;              // code 0
    ExtendedInfo Extended() const;            // code 13
    uint32_t Capability(uint32_t cap) const;  // code 10 (raw answer, 0xFFFFFFFF allowed)
    void Initialise() const;                  // code 34
    void Deinitialise() const;                // code 2
    // Codes 4, 5, 15, 6, 41, 45, 51 and, for options, 31, 35, 36. `instance` may be NULL
    // (the plugin answers from its prototype).
    // Display names (51) and groups (50) are asked of the instance when one is given: plugins
    // built on the public SDK answer them per instance only.
    std::vector<ParamInfo> Parameters(void* instance = nullptr) const;
    // Code 42: asked first with no pixel buffer for the size, then with a buffer of that size.
    // False when the plugin has no thumbnail (or answers an implausible size).
    bool GetThumbnail(Thumbnail& out) const;

  private:
    Plugin() = default;
    void Close() noexcept;

    std::string path_;
    void* handle_ = nullptr;
    ffgl::PlugMainFn plugMain_ = nullptr;
    ffgl::SetLogCallbackFn setLogCallback_ = nullptr;
};

// Finds a parameter by exact name; nullptr when absent.
const ParamInfo* FindParam(const std::vector<ParamInfo>& params, const std::string& name);

// Turns a user's value text into the float a host sends: a number, or for option parameters
// one of the option labels (exact match). Throws HostError with the accepted forms otherwise,
// and for text, file and buffer parameters, which take no float.
float ResolveParamValue(const ParamInfo& param, const std::string& text);

class Instance;

// Sets a parameter by exact name from a user's value text (a number, or an option label; for
// text and file parameters the text itself, sent as a string): what `fxhost render --set
// Name=value` does. Throws HostError naming the known parameters when `name` is not one of them,
// and for a buffer parameter (filled element by element, never from one value).
void SetParameterByName(Instance& instance, const std::vector<ParamInfo>& params,
                        const std::string& name, const std::string& value);

// One instance of a plugin, made for the GL context that is current at Create. Every method
// needs that context current. The destructor deinstantiates (code 19) if the caller did not.
class Instance {
  public:
    // Code 18 with the given viewport. Throws HostError when the plugin answers failure.
    static Instance Create(const Plugin& plugin, const ffgl::Viewport& viewport);

    Instance(Instance&& other) noexcept;
    Instance& operator=(Instance&& other) noexcept;
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;
    ~Instance();

    void* Id() const { return id_; }
    const Plugin& Owner() const { return *plugin_; }

    void SetHostInfo(const char* name, const char* version);  // code 39
    void SetSampleRate(uint32_t rate);                        // code 40 (value, not pointer)
    void Connect();                                           // code 21
    void Disconnect();                                        // code 22
    void SetParameter(uint32_t index, float value);           // code 8
    void SetText(uint32_t index, const std::string& text);    // code 8 with a char*
    float GetParameter(uint32_t index) const;                 // code 9
    // Code 9 of a text or file parameter: the string the plugin points to, bounded; "" for
    // NULL or a failure answer.
    std::string GetText(uint32_t index) const;
    // Code 46: the parameters whose value, visibility or display name the plugin changed since
    // the last poll (asked first for the count, then with an array). Empty on failure.
    std::vector<ffgl::ParamEvent> PollEvents();
    void Resize(const ffgl::Viewport& viewport);  // code 23
    void SetTime(double seconds);                 // code 20
    void SetBeatInfo(float bpm, float barPhase);  // code 38
    // Code 17 with the given inputs and host framebuffer. The caller binds that framebuffer
    // (draw and read) and sets the viewport first, as hosts do.
    // No heap allocation: at most kMaxInputs inputs.
    static constexpr size_t kMaxInputs = 8;
    void ProcessFrame(std::span<const ffgl::TextureStruct> inputs, uint32_t hostFbo);
    // Code 19; idempotent.
    void Destroy();

  private:
    Instance(const Plugin* plugin, void* id) : plugin_(plugin), id_(id) {}
    void Check(uint32_t code, ffgl::FFMixed input) const;

    const Plugin* plugin_ = nullptr;
    void* id_ = nullptr;
};

}  // namespace fxhost
