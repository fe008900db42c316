#define GL_GLEXT_PROTOTYPES 1
#include "frame_runner.h"

#include <GL/glcorearb.h>

#include <algorithm>
#include <cstdio>

namespace fxhost {
namespace {

Instance MakeInstance(const Plugin& plugin, const RunnerOptions& o) {
    if (o.width == 0 || o.height == 0) throw HostError("output size must not be empty");
    return Instance::Create(plugin, ffgl::Viewport{0, 0, o.width, o.height});
}

}  // namespace

uint32_t InputsForType(uint32_t pluginType) {
    switch (pluginType) {
        case ffgl::kTypeSource:
            return 0;
        case ffgl::kTypeMixer:
            return 2;
        default:
            return 1;
    }
}

std::unique_ptr<FrameSource> OpenSecondInput(const PluginRecord& record, const std::string& spec,
                                             uint32_t width, uint32_t height) {
    if (InputsForType(record.type) < 2) {
        if (!spec.empty()) {
            std::fprintf(stderr, "fxhost: --input2 is for mixers; \"%s\" is a %s: not used\n",
                         record.name.c_str(), PluginTypeName(record.type));
        }
        return nullptr;
    }
    if (spec.empty() || spec == "figure") return MakeFigureSource();
    return OpenInputSource(spec, width, height);
}

FrameRunner::FrameRunner(const Plugin& plugin, const RunnerOptions& options)
    : options_(options),
      inputCount_(options.inputs >= 0 ? static_cast<uint32_t>(std::min(options.inputs, 2))
                                      : InputsForType(plugin.Record().type)),
      instance_(MakeInstance(plugin, options)) {
    const uint32_t hw = options_.hardwareWidth ? options_.hardwareWidth : options_.width;
    const uint32_t hh = options_.hardwareHeight ? options_.hardwareHeight : options_.height;
    input_.Allocate(options_.width, options_.height, hw, hh);
    if (inputCount_ >= 2) input2_.Allocate(options_.width, options_.height, hw, hh);
    output_.Allocate(options_.width, options_.height, options_.floatOutput);
    if (options_.connect) {
        instance_.SetHostInfo("fxhost", "1.0");
        instance_.SetSampleRate(48000);
        instance_.Connect();
    }
}

void FrameRunner::Render(const Image& input, double seconds) {
    input_.Upload(input);
    RenderCurrentInput(seconds);
}

void FrameRunner::Render(const Image& input, const Image& second, double seconds) {
    input_.Upload(input);
    UploadSecondInput(second);
    RenderCurrentInput(seconds);
}

void FrameRunner::RenderCurrentInput(double seconds) {
    if (options_.sendTime) instance_.SetTime(seconds);
    output_.BindAndClear(HostViewport());
    const ffgl::TextureStruct in[2] = {input_.Describe(),
                                       inputCount_ >= 2 ? input2_.Describe() : input_.Describe()};
    instance_.ProcessFrame({in, inputCount_}, output_.Name());
}

}  // namespace fxhost
