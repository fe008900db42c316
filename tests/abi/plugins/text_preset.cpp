// A test plugin with a text parameter, answering plugMain directly: "Caption" (text, "hi" by
// default) and "Level" (standard, 0..1). It keeps a copy of the text it is given and hands it
// back by pointer (code 9), as text parameters do. Draws nothing.
#include <cstring>
#include <string>

#include "ffgl_abi.h"

namespace {

struct TextInstance {
    std::string caption = "hi";
    float level = 0.5f;
};

const char* const kNames[] = {"Caption", "Level"};
constexpr uint32_t kCount = 2;

ffgl::FFMixed Answer(uint32_t code, ffgl::FFMixed in, void* instanceId) {
    static const ffgl::PluginInfo info = {2, 1, {'F', 'X', 'T', 'P'}, "Text Preset", 0};
    auto* self = static_cast<TextInstance*>(instanceId);
    const uint32_t index = in.UIntValue;
    switch (code) {
        case ffgl::kGetInfo:
            return ffgl::MixedPtr(&info);
        case ffgl::kInitialise:
        case ffgl::kDeinitialise:
        case ffgl::kSetTime:
        case ffgl::kSetHostInfo:
        case ffgl::kSetSampleRate:
        case ffgl::kConnect:
        case ffgl::kDisconnect:
        case ffgl::kProcessOpenGL:
            return ffgl::MixedUInt(ffgl::kSuccess);
        case ffgl::kGetPluginCaps:
            return ffgl::MixedUInt(ffgl::kFalse);
        case ffgl::kGetNumParameters:
            return ffgl::MixedUInt(kCount);
        case ffgl::kGetParameterName:
            return index < kCount ? ffgl::MixedPtr(kNames[index]) : ffgl::MixedFailure();
        case ffgl::kGetParameterType:
            return ffgl::MixedUInt(index == 0   ? ffgl::kParamText
                                   : index == 1 ? ffgl::kParamStandard
                                                : ffgl::kFailure);
        case ffgl::kGetParameterDefault:
            return index == 0 ? ffgl::MixedPtr("hi") : ffgl::MixedFloat(0.5f);
        case ffgl::kGetParameterVisibility:
            return ffgl::MixedUInt(1);
        case ffgl::kGetRange: {
            auto* range = static_cast<ffgl::RangeStruct*>(in.PointerValue);
            if (range == nullptr || range->parameterNumber >= kCount) break;
            range->min = 0.0f;
            range->max = 1.0f;
            return ffgl::MixedUInt(ffgl::kSuccess);
        }
        case ffgl::kInstantiateGL:
            return ffgl::MixedPtr(new TextInstance);
        case ffgl::kDeinstantiateGL:
            delete self;
            return ffgl::MixedUInt(ffgl::kSuccess);
        case ffgl::kSetParameter: {
            const auto* set = static_cast<const ffgl::SetParameterStruct*>(in.PointerValue);
            if (self == nullptr || set == nullptr) break;
            if (set->parameterNumber == 0) {
                const char* text = static_cast<const char*>(set->newParameterValue.PointerValue);
                if (text == nullptr) break;
                self->caption = text;
                return ffgl::MixedUInt(ffgl::kSuccess);
            }
            if (set->parameterNumber == 1) {
                self->level = ffgl::BitsFloat(set->newParameterValue.UIntValue);
                return ffgl::MixedUInt(ffgl::kSuccess);
            }
            break;
        }
        case ffgl::kGetParameter:
            if (self == nullptr) break;
            if (index == 0) return ffgl::MixedPtr(self->caption.c_str());
            if (index == 1) return ffgl::MixedFloat(self->level);
            break;
        default:
            break;
    }
    return ffgl::MixedFailure();
}

}  // namespace

FFGL_EXPORT ffgl::FFMixed FFGL_CALL plugMain(uint32_t code, ffgl::FFMixed in, void* instanceId) {
    return Answer(code, in, instanceId);
}
