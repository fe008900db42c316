// A careful guest with one parameter of every kind a host has to handle, for fxhost's own tests.
// Built once per FX_VARIANT:
//   1 a mixer that fails a frame with fewer than two inputs; it draws the first input's red in
//     red and the second input's red in green;
//   2 a source that fails a frame given any input (a host sends a source none);
//   3 the mixer of 1 failing every instantiation (a host gets its table from the prototype).
// Both draw in blue the length of the text (0..15) plus 16 times the number of frames rendered
// while the event parameter was high, and 255 alpha, so that a frame shows what the host sent.
// Display names and groups are answered per instance only (as plugins on the public SDK do);
// the thumbnail is 3x2 with a red top row and a blue bottom row; every text change is reported
// as a parameter event (code 46). Red, green and blue are kept in 8 bits (0.9 reads back as
// 230/255), and each frame rendered with the event high switches Shape to the other option by
// the plugin's own hand (reported as a parameter event too), so that a host's read-back shows.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "../../../tests/validate/plugins/guest_gl.h"
#include "abi/ffgl_abi.h"

#ifndef FX_VARIANT
#define FX_VARIANT 1
#endif

namespace {

using namespace ffgl;

constexpr bool kMixer = FX_VARIANT == 1 || FX_VARIANT == 3;
// Process uses this as the least number of inputs and as the loop bound over bound[2] and
// maxUV[4], and Global gives it as both the minimum and the maximum input count. Raising it means
// growing those arrays and extending the shader.
constexpr uint32_t kInputs = kMixer ? 2 : 0;

// The id is four raw bytes with no terminator. strncpy fills the rest of the name field with
// zeros, but adds no terminator if a name takes up the whole field, so keep names shorter than it.
PluginInfo MakeInfo() {
    PluginInfo info{};
    info.apiMajorVersion = 2;
    info.apiMinorVersion = 1;
    std::memcpy(info.pluginUniqueId, FX_VARIANT == 3 ? "TEF3" : kMixer ? "TEM1" : "TES2", 4);
    std::strncpy(info.pluginName, kMixer ? "Every Mixer" : "Every Source", sizeof info.pluginName);
    info.pluginType = kMixer ? kTypeMixer : kTypeSource;
    return info;
}
// Global hands out the address of this object, so it has to live as long as the library stays
// loaded.
const PluginInfo gInfo = MakeInfo();
const PluginExtendedInfo gExtended{1,  0, "fxhost test plugin: every parameter type",
                                   "", 0, nullptr};

struct Param {
    const char* name;
    const char* display;
    const char* group;
    uint32_t type;
    float value;  // default; for the text parameter unused
    uint32_t usage;
    uint32_t elements;  // options or buffer values
};
// Each value is the row number of its parameter in kParams and its slot in Instance::values, so
// the two lists must keep the same order: kShape is 9 and row 9 is "Shape".
enum : uint32_t { kText, kRed, kGreen, kBlue, kHue, kAlpha, kX, kFlash, kSpectrum, kShape, kFile };
const Param kParams[] = {
    {"Text", "Caption", "", kParamText, 0.0f, 0, 0},
    {"Red", "Tint Red", "Tint", kParamRed, 0.2f, 0, 0},
    {"Green", "Tint Green", "Tint", kParamGreen, 0.4f, 0, 0},
    {"Blue", "Tint Blue", "Tint", kParamBlue, 0.6f, 0, 0},
    {"Hue", "Hue", "Tint", kParamHue, 0.5f, 0, 0},
    {"Alpha", "Opacity", "Tint", kParamAlpha, 1.0f, 0, 0},
    {"X", "Position X", "", kParamXpos, 0.5f, 0, 0},
    {"Flash", "Flash", "", kParamEvent, 0.0f, 0, 0},
    {"Spectrum", "Spectrum", "Audio", kParamBuffer, 0.0f, 1, 16},
    {"Shape", "Shape", "", kParamOption, 0.0f, 0, 2},
    {"Image", "Image file", "", kParamFile, 0.0f, 0, 0},
};
constexpr uint32_t kCount = sizeof kParams / sizeof kParams[0];
// The position of a label is also the option's value: 0 for Square, 1 for Circle. Process flips
// the parameter between these same two numbers.
const char* const kShapeLabels[2] = {"Square", "Circle"};
constexpr const char* kTextDefault = "hi";

// maxUV holds the used share of each texture, xy for the first and zw for the second: an image 960
// wide in a texture 1024 wide is sampled up to 0.9375, which keeps the padding out of the picture.
// The #version line follows the opening parenthesis directly because GLSL allows nothing but white
// space and comments before it.
constexpr const char* kFragment = R"(#version 410 core
in vec2 uv;
out vec4 colour;
uniform sampler2D first;
uniform sampler2D second;
uniform vec4 maxUV;
uniform float inputs;
uniform float code;
void main() {
    float b = code / 255.0;
    if (inputs >= 2.0) {
        colour = vec4(texture(first, uv * maxUV.xy).r, texture(second, uv * maxUV.zw).r, b, 1.0);
    } else {
        colour = vec4(0.0, 0.0, b, 1.0);
    }
}
)";

// The address of an Instance is the id the host passes back. Text and file contents live in their
// own strings; their slots in values only keep the number from the table.
struct Instance {
    float values[kCount] = {};
    std::string text = kTextDefault;
    std::string file;
    uint32_t flashedFrames = 0;
    bool textChanged = false;
    bool shapeChanged = false;
    GLuint program = 0, vao = 0;
    // Kept in the instance because the host gets a pointer to it; the next display request, for
    // whichever parameter, overwrites it. The longest finite float under "%.2f" takes 43
    // characters, so 64 bytes are enough.
    char display[64] = {};
};

// Guards the list only. The fields of an Instance are read and written without it, after Find has
// released the lock.
std::mutex gMutex;
std::vector<Instance*> gLive;

// Compares addresses without following the pointer, so an id that is not in the list gives nullptr
// instead of a read through it.
Instance* Find(void* id) {
    std::lock_guard<std::mutex> lock(gMutex);
    auto it = std::find(gLive.begin(), gLive.end(), static_cast<Instance*>(id));
    return it == gLive.end() ? nullptr : *it;
}

FFMixed Ok() {
    return MixedUInt(kSuccess);
}

// A non-zero size no larger than the hardware size also means that Process never divides by zero
// when it works out maxUV. glIsTexture needs the host's context to be current, and is false for a
// name that was generated but never bound.
bool Usable(const TextureStruct* t) {
    return t != nullptr && t->width != 0 && t->height != 0 && t->hardwareWidth >= t->width &&
           t->hardwareHeight >= t->height && glIsTexture(t->handle) == GL_TRUE;
}

// All checks on the frame come before the first change, so a refused frame neither counts as
// flashed nor touches GL state. After them, the program, vertex array, active unit and texture
// bindings are saved, changed and put back.
FFMixed Process(Instance& in, const ProcessOpenGLStruct* frame) {
    if (frame == nullptr) return MixedFailure();
    if (frame->numInputTextures < kInputs || (kInputs > 0 && frame->inputTextures == nullptr)) {
        return MixedFailure();
    }
    if (!kMixer && frame->numInputTextures != 0) return MixedFailure();
    for (uint32_t i = 0; i < kInputs; ++i) {
        if (!Usable(frame->inputTextures[i])) return MixedFailure();
    }
    // Runs before the code is computed, so the frame being drawn is already counted: the first
    // flashed frame with the text "hi" draws 2 + 16 = 18 in blue. The event is not reset here; it
    // stays high until the host sets it to 0.
    if (in.values[kFlash] != 0.0f) {
        ++in.flashedFrames;
        in.values[kShape] = in.values[kShape] != 0.0f ? 0.0f : 1.0f;
        in.shapeChanged = true;
    }
    GLint program = 0, vao = 0, active = 0, bound[2] = {0, 0};
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vao);
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    glUseProgram(in.program);
    float maxUV[4] = {1, 1, 1, 1};
    for (uint32_t i = 0; i < kInputs; ++i) {
        const TextureStruct* t = frame->inputTextures[i];
        maxUV[i * 2] = static_cast<float>(t->width) / static_cast<float>(t->hardwareWidth);
        maxUV[i * 2 + 1] = static_cast<float>(t->height) / static_cast<float>(t->hardwareHeight);
        glActiveTexture(GL_TEXTURE0 + i);
        // The query answers for the active unit, so it has to stand between selecting the unit and
        // binding the new texture.
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound[i]);
        glBindTexture(GL_TEXTURE_2D, t->handle);
    }
    // The text length keeps to the low four bits and the frame count sits above them. Twenty
    // characters and three flashed frames give 15 + 48 = 63; the caps hold the total to 15 + 224 =
    // 239, which fits an 8-bit channel.
    const float code = static_cast<float>(std::min<size_t>(in.text.size(), 15) +
                                          16 * std::min<uint32_t>(in.flashedFrames, 14));
    glUniform4fv(glGetUniformLocation(in.program, "maxUV"), 1, maxUV);
    glUniform1f(glGetUniformLocation(in.program, "inputs"),
                static_cast<float>(frame->numInputTextures));
    glUniform1f(glGetUniformLocation(in.program, "code"), code);
    glUniform1i(glGetUniformLocation(in.program, "first"), 0);
    glUniform1i(glGetUniformLocation(in.program, "second"), 1);
    // A core profile draws nothing without a bound vertex array, even though no attributes are set
    // up in this one.
    glBindVertexArray(in.vao);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glBindVertexArray(static_cast<GLuint>(vao));
    // Counts down with an unsigned index: for two inputs it visits 1 and 0, for a source it does
    // not run. The loop moves the active unit, so that is restored only afterwards.
    for (uint32_t i = kInputs; i-- > 0;) {
        glActiveTexture(GL_TEXTURE0 + i);
        glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bound[i]));
    }
    glActiveTexture(static_cast<GLenum>(active));
    glUseProgram(static_cast<GLuint>(program));
    return Ok();
}

// Copies characters without a terminating zero and cuts what does not fit: "Tint Red" with room
// for 4 becomes "Tint". An empty group succeeds and leaves the buffer as the host had it.
FFMixed CopyString(const GetStringStruct* q, const char* text) {
    if (q == nullptr || q->stringBuffer.address == nullptr || q->stringBuffer.maxToWrite == 0) {
        return MixedFailure();
    }
    std::memcpy(q->stringBuffer.address, text,
                std::min<size_t>(std::strlen(text), q->stringBuffer.maxToWrite));
    return Ok();
}

// The 3x2 thumbnail, top row first: red, then blue.
FFMixed Thumbnail(ThumbnailStruct* t) {
    if (t == nullptr) return MixedFailure();
    // The host asks twice: without a buffer it learns the size, then it calls again with that size
    // and room for 3 * 2 * 4 = 24 bytes.
    if (t->rgbaPixelBuffer == nullptr) {
        t->width = 3;
        t->height = 2;
        return Ok();
    }
    if (t->width != 3 || t->height != 2) return MixedFailure();
    auto* p = static_cast<uint8_t*>(t->rgbaPixelBuffer);
    for (int i = 0; i < 6; ++i) {
        const bool top = i < 3;
        const uint8_t px[4] = {static_cast<uint8_t>(top ? 255 : 0), 0,
                               static_cast<uint8_t>(top ? 0 : 255), 255};
        std::memcpy(p + i * 4, px, 4);
    }
    return Ok();
}

FFMixed Global(uint32_t code, FFMixed input) {
    // The input is read as a number whatever the code. Where a request carries a pointer, index
    // and known mean nothing and must not be used.
    const uint32_t index = input.UIntValue;
    const bool known = index < kCount;
    switch (code) {
        case kGetInfo:
            return MixedPtr(&gInfo);
        case kGetExtendedInfo:
            return MixedPtr(&gExtended);
        case kInitialise:
        case kDeinitialise:
            return Ok();
        case kGetNumParameters:
            return MixedUInt(kCount);
        case kGetParameterName:
            return known ? MixedPtr(kParams[index].name) : MixedFailure();
        case kGetParameterDefault:
            if (!known) return MixedFailure();
            if (index == kText) return MixedPtr(kTextDefault);
            if (index == kFile) return MixedPtr("");
            return MixedFloat(kParams[index].value);
        case kGetParameterType:
            return known ? MixedUInt(kParams[index].type) : MixedFailure();
        case kGetNumElements:
            return known ? MixedUInt(kParams[index].elements) : MixedFailure();
        case kGetParameterUsage:
            return known ? MixedUInt(kParams[index].usage) : MixedFailure();
        case kGetParameterVisibility:
            return known ? MixedUInt(kTrue) : MixedFailure();
        case kGetElementName:
        case kGetElementValue: {
            const auto* e = static_cast<const GetElementStruct*>(input.PointerValue);
            if (e == nullptr || e->parameterNumber != kShape || e->elementNumber >= 2) {
                return MixedFailure();
            }
            return code == kGetElementName ? MixedPtr(kShapeLabels[e->elementNumber])
                                           : MixedFloat(static_cast<float>(e->elementNumber));
        }
        case kGetRange: {
            auto* q = static_cast<RangeStruct*>(input.PointerValue);
            if (q == nullptr || q->parameterNumber >= kCount) return MixedFailure();
            q->min = 0.0f;
            q->max = 1.0f;
            return Ok();
        }
        case kGetThumbnail:
            return Thumbnail(static_cast<ThumbnailStruct*>(input.PointerValue));
        case kGetNumFileExtensions:
            return !known ? MixedFailure() : MixedUInt(index == kFile ? 2 : 0);
        case kGetFileExtension: {
            const auto* e = static_cast<const GetElementStruct*>(input.PointerValue);
            if (e == nullptr || e->parameterNumber != kFile || e->elementNumber >= 2) {
                return MixedFailure();
            }
            return MixedPtr(e->elementNumber == 0 ? "png" : "jpg");
        }
        case kGetPluginCaps:
            // Here index is a capability number, not a parameter, so it is not checked against
            // kCount; unlisted capabilities answer 0.
            switch (index) {
                case kCapSetTime:
                    return MixedUInt(1);
                case kCapMinInputFrames:
                case kCapMaxInputFrames:
                    return MixedUInt(kInputs);
                default:
                    return MixedUInt(0);
            }
        // Needs a current GL context. Variant 3 leaves before anything is allocated, while its
        // parameter table can still be read through the other cases.
        case kInstantiateGL: {
            if (input.PointerValue == nullptr || FX_VARIANT == 3) return MixedFailure();
            auto* in = new Instance;
            for (uint32_t i = 0; i < kCount; ++i) in->values[i] = kParams[i].value;
            in->program = guest::BuildProgram(kFragment);
            if (in->program == 0) {
                delete in;
                return MixedFailure();
            }
            glGenVertexArrays(1, &in->vao);
            // The instance joins the list last, so Find cannot return one whose program or vertex
            // array is still missing.
            std::lock_guard<std::mutex> lock(gMutex);
            gLive.push_back(in);
            return MixedPtr(in);
        }
        default:
            // Display names and groups (50, 51) only per instance.
            return MixedFailure();
    }
}

FFMixed OnInstance(uint32_t code, FFMixed input, Instance& in) {
    const uint32_t index = input.UIntValue;
    switch (code) {
        case kSetParameter: {
            const auto* s = static_cast<const SetParameterStruct*>(input.PointerValue);
            if (s == nullptr || s->parameterNumber >= kCount) return MixedFailure();
            const uint32_t n = s->parameterNumber;
            if (n == kText || n == kFile) {
                const char* text = static_cast<const char*>(s->newParameterValue.PointerValue);
                // A host that sends a float's bits here hands over no readable string: this
                // guest cannot tell, so it takes the address it is given, as plugins do.
                (n == kText ? in.text : in.file) = text != nullptr ? text : "";
                // Set on every write, even when the text is the same as before.
                if (n == kText) in.textChanged = true;
                return Ok();
            }
            if (n == kSpectrum) return MixedFailure();  // buffers are set element by element
            float v = BitsFloat(s->newParameterValue.UIntValue);
            if (n == kRed || n == kGreen || n == kBlue) {
                // Rounds to the nearest of 256 steps: 0.5 becomes 128/255, about 0.502, while the
                // default 0.2 is step 51 and stays put. Other numeric parameters are stored as
                // sent, with no clamping.
                v = std::round(std::clamp(v, 0.0f, 1.0f) * 255.0f) / 255.0f;
            }
            in.values[n] = v;
            return Ok();
        }
        case kGetParameter:
            if (index >= kCount) return MixedFailure();
            // The pointer leads into the instance's own string, so it holds only until the next
            // write to that parameter or the end of the instance.
            if (index == kText) return MixedPtr(in.text.c_str());
            if (index == kFile) return MixedPtr(in.file.c_str());
            return MixedFloat(in.values[index]);
        case kGetParameterDisplay:
            if (index >= kCount) return MixedFailure();
            std::snprintf(in.display, sizeof in.display, "%.2f",
                          static_cast<double>(in.values[index]));
            return MixedPtr(in.display);
        case kGetParameterDisplayName:
        case kGetParameterGroup: {
            const auto* q = static_cast<const GetStringStruct*>(input.PointerValue);
            if (q == nullptr || q->parameterNumber >= kCount) return MixedFailure();
            const Param& p = kParams[q->parameterNumber];
            return CopyString(q, code == kGetParameterGroup ? p.group : p.display);
        }
        case kGetParameterEvents: {
            auto* e = static_cast<ParamEventsStruct*>(input.PointerValue);
            if (e == nullptr) return MixedFailure();
            const uint32_t pending = (in.textChanged ? 1u : 0u) + (in.shapeChanged ? 1u : 0u);
            if (e->events == nullptr) {
                e->numEvents = pending;
                return Ok();
            }
            uint32_t n = 0;
            // Only delivered events are cleared. With both pending and room for one, the text
            // event goes out now and the Shape event waits for the next call. Several changes
            // between two calls merge into one event.
            if (n < e->numEvents && in.textChanged) {
                e->events[n++] = ParamEvent{kText, 1};
                in.textChanged = false;
            }
            if (n < e->numEvents && in.shapeChanged) {
                e->events[n++] = ParamEvent{kShape, 1};
                in.shapeChanged = false;
            }
            e->numEvents = n;
            return Ok();
        }
        case kGetInputStatus:
            return index < kInputs ? MixedUInt(1) : MixedFailure();
        case kProcessOpenGL:
            return Process(in, static_cast<const ProcessOpenGLStruct*>(input.PointerValue));
        case kDeinstantiateGL: {
            {
                // The instance leaves the list before it is destroyed, so later calls with its id
                // fail in Find. The inner block releases the lock before the GL calls.
                std::lock_guard<std::mutex> lock(gMutex);
                gLive.erase(std::remove(gLive.begin(), gLive.end(), &in), gLive.end());
            }
            glDeleteProgram(in.program);
            glDeleteVertexArrays(1, &in.vao);
            delete &in;
            return Ok();
        }
        case kResize:
        case kSetTime:
        case kSetBeatInfo:
        case kSetHostInfo:
            return input.PointerValue != nullptr ? Ok() : MixedFailure();
        case kConnect:
        case kDisconnect:
        case kSetSampleRate:
            return Ok();
        default:
            return Global(code, input);
    }
}

}  // namespace

// Without an id only Global answers. An id that Find does not know fails for every code, even
// those Global could answer.
FFGL_EXPORT FFMixed FFGL_CALL plugMain(uint32_t code, FFMixed input, void* instanceID) {
    if (instanceID == nullptr) return Global(code, input);
    Instance* in = Find(instanceID);
    if (in == nullptr) return MixedFailure();
    return OnInstance(code, input, *in);
}

FFGL_EXPORT void FFGL_CALL SetLogCallback(LogFn) {}
