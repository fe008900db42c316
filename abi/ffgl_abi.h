// The FFGL 2.1 binary interface as hosts speak it: function codes, result values and the
// records exchanged through plugMain. Layouts are fixed by the hosts in the field; the
// static_asserts at the end pin them for 64-bit builds.
//
// This header is the one piece shared by the plugin side (sdk/) and the headless host
// (tools/fxhost), which sees nothing else of the plugin's code: it holds plain data only and
// needs no GL context.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(_WIN32)
#define FFGL_CALL __stdcall
#else
#define FFGL_CALL
#endif

#if defined(_WIN32)
#define FFGL_EXPORT extern "C" __declspec(dllexport)
#else
#define FFGL_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace ffgl {

// One register wide: 8 bytes on 64-bit. Kept trivially copyable so that it is passed exactly
// as hosts pass it.
union FFMixed {
    uint32_t UIntValue;
    void* PointerValue;
};

using PlugMainFn = FFMixed(FFGL_CALL*)(uint32_t functionCode, FFMixed inputValue, void* instanceID);
using LogFn = void(FFGL_CALL*)(const char* message);
using SetLogCallbackFn = void(FFGL_CALL*)(LogFn fn);

inline constexpr uint32_t kSuccess = 0;
inline constexpr uint32_t kFailure = 0xFFFFFFFFu;
inline constexpr uint32_t kTrue = 1;
inline constexpr uint32_t kFalse = 0;

enum PluginType : uint32_t { kTypeEffect = 0, kTypeSource = 1, kTypeMixer = 2 };

enum ParamType : uint32_t {
    kParamBoolean = 0,
    kParamEvent = 1,
    kParamRed = 2,
    kParamGreen = 3,
    kParamBlue = 4,
    kParamXpos = 5,
    kParamYpos = 6,
    kParamStandard = 10,
    kParamOption = 11,
    kParamBuffer = 12,
    kParamInteger = 13,
    kParamFile = 14,
    kParamText = 100,
    kParamHue = 200,
    kParamSaturation = 201,
    kParamBrightness = 202,
    kParamAlpha = 203,
};

enum Capability : uint32_t {
    kCapSetTime = 5,
    kCapMinInputFrames = 10,
    kCapMaxInputFrames = 11,
    kCapTopLeftTextureOrientation = 16,
};

enum FunctionCode : uint32_t {
    kGetInfo = 0,
    kInitialiseV1 = 1,
    kDeinitialise = 2,
    kProcessFrameCpu = 3,
    kGetNumParameters = 4,
    kGetParameterName = 5,
    kGetParameterDefault = 6,
    kGetParameterDisplay = 7,
    kSetParameter = 8,
    kGetParameter = 9,
    kGetPluginCaps = 10,
    kInstantiateCpu = 11,
    kDeinstantiateCpu = 12,
    kGetExtendedInfo = 13,
    kProcessFrameCopyCpu = 14,
    kGetParameterType = 15,
    kGetInputStatus = 16,
    kProcessOpenGL = 17,
    kInstantiateGL = 18,
    kDeinstantiateGL = 19,
    kSetTime = 20,
    kConnect = 21,
    kDisconnect = 22,
    kResize = 23,
    kGetNumElements = 31,
    kGetParameterUsage = 32,
    kGetPluginShortName = 33,
    kInitialise = 34,
    kGetElementName = 35,
    kGetElementValue = 36,
    kSetElementValue = 37,
    kSetBeatInfo = 38,
    kSetHostInfo = 39,
    kSetSampleRate = 40,
    kGetRange = 41,
    kGetThumbnail = 42,
    kGetNumFileExtensions = 43,
    kGetFileExtension = 44,
    kGetParameterVisibility = 45,
    kGetParameterEvents = 46,
    kGetNumElementSeparators = 47,
    kGetElementSeparator = 48,
    kEnablePluginCap = 49,
    kGetParameterGroup = 50,
    kGetParameterDisplayName = 51,
};

struct PluginInfo {
    uint32_t apiMajorVersion;
    uint32_t apiMinorVersion;
    char pluginUniqueId[4];  // no terminator
    char pluginName[16];     // zero-padded; no terminator when 16 long
    uint32_t pluginType;
};

struct PluginExtendedInfo {
    uint32_t pluginMajorVersion;
    uint32_t pluginMinorVersion;
    const char* description;
    const char* about;
    uint32_t extendedDataSize;
    void* extendedDataBlock;
};

struct SetParameterStruct {
    uint32_t parameterNumber;
    FFMixed newParameterValue;  // offset 8
};

struct SetElementValueStruct {
    uint32_t parameterNumber;
    uint32_t elementNumber;
    FFMixed newParameterValue;
};

struct GetElementStruct {
    uint32_t parameterNumber;
    uint32_t elementNumber;
};

struct Viewport {
    uint32_t x, y, width, height;
};

struct TextureStruct {
    uint32_t width, height;                  // the image
    uint32_t hardwareWidth, hardwareHeight;  // the allocation
    uint32_t handle;                         // a GL_TEXTURE_2D name
};

struct ProcessOpenGLStruct {
    uint32_t numInputTextures;
    TextureStruct** inputTextures;
    uint32_t hostFbo;
};

struct BeatInfo {
    float bpm;
    float barPhase;
};

struct HostInfo {
    const char* name;
    const char* version;
};

struct RangeStruct {
    uint32_t parameterNumber;
    float min;
    float max;
};

struct StringBuffer {
    char* address;
    uint32_t maxToWrite;
};

struct GetStringStruct {
    uint32_t parameterNumber;
    StringBuffer stringBuffer;
};

struct ThumbnailStruct {
    uint32_t width;
    uint32_t height;
    void* rgbaPixelBuffer;
};

struct ParamEvent {
    uint32_t paramNumber;
    uint64_t eventFlags;
};

struct ParamEventsStruct {
    uint32_t numEvents;
    ParamEvent* events;
};

// Floats travel as the raw bits of a 32-bit float in UIntValue.
inline uint32_t FloatBits(float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return bits;
}
inline float BitsFloat(uint32_t bits) {
    float v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}
inline FFMixed MixedUInt(uint32_t v) {
    FFMixed m{};
    m.UIntValue = v;
    return m;
}
inline FFMixed MixedPtr(const void* p) {
    FFMixed m{};
    m.PointerValue = const_cast<void*>(p);
    return m;
}
inline FFMixed MixedFloat(float v) {
    return MixedUInt(FloatBits(v));
}
// Failure as a pointer-sized value: 0x00000000FFFFFFFF on 64-bit.
inline FFMixed MixedFailure() {
    FFMixed m{};
    m.PointerValue = reinterpret_cast<void*>(static_cast<uintptr_t>(kFailure));
    return m;
}
inline bool IsFailurePointer(FFMixed m) {
    return reinterpret_cast<uintptr_t>(m.PointerValue) == static_cast<uintptr_t>(kFailure);
}

#if UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
static_assert(sizeof(FFMixed) == 8);
static_assert(sizeof(PluginInfo) == 32);
static_assert(sizeof(PluginExtendedInfo) == 40);
static_assert(sizeof(SetParameterStruct) == 16 &&
              offsetof(SetParameterStruct, newParameterValue) == 8);
static_assert(sizeof(SetElementValueStruct) == 16);
static_assert(sizeof(GetElementStruct) == 8);
static_assert(sizeof(Viewport) == 16);
static_assert(sizeof(TextureStruct) == 20);
static_assert(sizeof(ProcessOpenGLStruct) == 24 &&
              offsetof(ProcessOpenGLStruct, inputTextures) == 8 &&
              offsetof(ProcessOpenGLStruct, hostFbo) == 16);
static_assert(sizeof(BeatInfo) == 8);
static_assert(sizeof(HostInfo) == 16);
static_assert(sizeof(RangeStruct) == 12);
static_assert(sizeof(StringBuffer) == 16);
static_assert(sizeof(GetStringStruct) == 24 && offsetof(GetStringStruct, stringBuffer) == 8);
static_assert(sizeof(ThumbnailStruct) == 16);
static_assert(sizeof(ParamEvent) == 16 && offsetof(ParamEvent, eventFlags) == 8);
#endif

}  // namespace ffgl
