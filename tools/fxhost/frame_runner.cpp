#define GL_GLEXT_PROTOTYPES 1
#include "frame_runner.h"

#include <GL/glcorearb.h>

#include <algorithm>

#include "plugin_clock.h"

namespace fxhost {
namespace {

Instance MakeInstance(const Plugin& plugin, const RunnerOptions& o) {
    if (o.width == 0 || o.height == 0) throw HostError("output size must not be empty");
    return Instance::Create(plugin, ffgl::Viewport{0, 0, o.width, o.height});
}

}  // namespace

FrameRunner::FrameRunner(const Plugin& plugin, const RunnerOptions& options)
    : options_(options), instance_(MakeInstance(plugin, options)) {
    input_.Allocate(options_.width, options_.height,
                    options_.hardwareWidth ? options_.hardwareWidth : options_.width,
                    options_.hardwareHeight ? options_.hardwareHeight : options_.height);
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

void FrameRunner::RenderCurrentInput(double seconds) {
    // Before any call of the frame, so that everything the plugin does for it reads this time.
    SetFrozenHostTime(seconds);
    if (options_.sendTime) {
        instance_.SetTime(options_.timeUnit == TimeUnit::Milliseconds ? seconds * 1000.0 : seconds);
    }
    if (options_.beat) {
        const BeatInfoAt beat = options_.beat->At(seconds);
        instance_.SetBeatInfo(beat.bpm, beat.barPhase);
    }
    if (options_.spectrum) FeedSpectrum(seconds);
    output_.BindAndClear(HostViewport());
    const ffgl::TextureStruct in = input_.Describe();
    instance_.ProcessFrame({&in, 1}, output_.Name());
}

void FrameRunner::FeedSpectrum(double seconds) {
    const Plugin& plugin = instance_.Owner();
    if (!buffersFound_) {
        buffersFound_ = true;
        for (const ParamInfo& p : plugin.Parameters(instance_.Id())) {
            if (p.type != ffgl::kParamBuffer) continue;
            // The element count of a buffer is its size; a plugin that gives none (or an
            // absurd one) gets no spectrum for it.
            const uint32_t n = plugin.CallUInt(ffgl::kGetNumElements, p.index, instance_.Id());
            if (n == 0 || n == ffgl::kFailure || n > 65536) continue;
            BufferParam b;
            b.index = p.index;
            b.name = p.name;
            b.min = p.min;
            b.max = p.max > p.min ? p.max : 1.0f;
            if (!(p.max > p.min)) b.min = 0.0f;
            b.bands.resize(n);
            buffers_.push_back(std::move(b));
        }
    }
    for (BufferParam& b : buffers_) {
        options_.spectrum->At(seconds, b.bands);
        for (uint32_t e = 0; e < b.bands.size(); ++e) {
            ffgl::SetElementValueStruct set{};
            set.parameterNumber = b.index;
            set.elementNumber = e;
            set.newParameterValue = ffgl::MixedFloat(b.min + (b.max - b.min) * b.bands[e]);
            if (plugin.Call(ffgl::kSetElementValue, ffgl::MixedPtr(&set), instance_.Id())
                    .UIntValue == ffgl::kFailure) {
                throw HostError("set element value (37) failed for " + b.name + "[" +
                                std::to_string(e) + "] of a buffer of " +
                                std::to_string(b.bands.size()));
            }
        }
    }
}

}  // namespace fxhost
