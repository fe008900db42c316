// Drives one plugin instance through its frames: the constructor makes the instance and allocates
// the host's textures and framebuffer, and each Render uploads pictures before RenderCurrentInput
// sends time, beat and spectrum and has the plugin draw. FeedSpectrum looks up the buffer
// parameters once and remembers how each one accepts data. The GL context must be current
// throughout. The macro has to stand before the GL header, which declares its function prototypes
// only when it is set.
#define GL_GLEXT_PROTOTYPES 1
#include "frame_runner.h"

#include <GL/glcorearb.h>

#include <algorithm>
#include <cstdio>

#include "plugin_clock.h"

namespace fxhost {
namespace {

// Runs in the constructor's initialiser list, so an empty size throws before the plugin is asked
// for an instance.
Instance MakeInstance(const Plugin& plugin, const RunnerOptions& o) {
    if (o.width == 0 || o.height == 0) throw HostError("output size must not be empty");
    return Instance::Create(plugin, ffgl::Viewport{0, 0, o.width, o.height});
}

}  // namespace

// Types other than source and mixer count as effects with one input.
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

// A negative inputs option means the count for the plugin's type; larger counts are cut to 2, the
// size of the array RenderCurrentInput passes on.
FrameRunner::FrameRunner(const Plugin& plugin, const RunnerOptions& options)
    : options_(options),
      inputCount_(options.inputs >= 0 ? static_cast<uint32_t>(std::min(options.inputs, 2))
                                      : InputsForType(plugin.Record().type)),
      instance_(MakeInstance(plugin, options)) {
    // Each side falls back on its own: a 64x64 image with only hardwareWidth 128 set sits in a
    // 128x64 allocation.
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

// Uses whatever the input textures hold, so an earlier upload is drawn again when none came since.
void FrameRunner::RenderCurrentInput(double seconds) {
    // Before any call of the frame, so that everything the plugin does for it reads this time.
    SetFrozenHostTime(seconds);
    if (options_.sendTime) {
        // Only the value sent here changes unit: 1.5 seconds goes out as 1500 in milliseconds,
        // while clock, beat and spectrum still get seconds.
        instance_.SetTime(options_.timeUnit == TimeUnit::Milliseconds ? seconds * 1000.0 : seconds);
    }
    if (options_.beat) {
        const BeatInfoAt beat = options_.beat->At(seconds);
        instance_.SetBeatInfo(beat.bpm, beat.barPhase);
    }
    if (options_.spectrum) FeedSpectrum(seconds);
    // Bound after the plugin calls above, so that a binding changed by them does not decide where
    // the frame is drawn.
    output_.BindAndClear(HostViewport());
    // The second entry merely repeats the first for runners of fewer inputs; the count passed
    // below keeps the plugin from being given it.
    const ffgl::TextureStruct in[2] = {input_.Describe(),
                                       inputCount_ >= 2 ? input2_.Describe() : input_.Describe()};
    instance_.ProcessFrame({in, inputCount_}, output_.Name());
}

void FrameRunner::FeedSpectrum(double seconds) {
    const Plugin& plugin = instance_.Owner();
    if (!buffersFound_) {
        // Set before the search, so a plugin without usable buffers is not searched again every
        // frame.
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
            // An empty or reversed range is replaced by 0 to 1, as scaling by it would flatten or
            // flip the spectrum.
            b.max = p.max > p.min ? p.max : 1.0f;
            if (!(p.max > p.min)) b.min = 0.0f;
            b.bands.resize(n);
            buffers_.push_back(std::move(b));
        }
    }
    for (BufferParam& b : buffers_) {
        if (b.refused) continue;
        options_.spectrum->At(seconds, b.bands);
        b.values.resize(b.bands.size());
        for (size_t e = 0; e < b.bands.size(); ++e) {
            // Maps a band from 0..1 to the parameter's range: 0.25 in a range of -1 to 1 becomes
            // -0.5.
            b.values[e] = b.min + (b.max - b.min) * b.bands[e];
        }
        // The first element refused switches this buffer to whole sending for good. The same frame
        // then goes on to the call below, so it still gets its complete spectrum.
        if (!b.whole) {
            for (uint32_t e = 0; e < b.values.size() && !b.whole; ++e) {
                ffgl::SetElementValueStruct set{};
                set.parameterNumber = b.index;
                set.elementNumber = e;
                set.newParameterValue = ffgl::MixedFloat(b.values[e]);
                b.whole = plugin.Call(ffgl::kSetElementValue, ffgl::MixedPtr(&set), instance_.Id())
                              .UIntValue == ffgl::kFailure;
            }
            if (!b.whole) continue;
        }
        ffgl::SetParameterStruct set{};
        set.parameterNumber = b.index;
        // The plugin gets a pointer to the runner's own array, which the next frame overwrites.
        set.newParameterValue = ffgl::MixedPtr(b.values.data());
        if (plugin.Call(ffgl::kSetParameter, ffgl::MixedPtr(&set), instance_.Id()).UIntValue ==
            ffgl::kFailure) {
            // Remembered, so the message appears once and later frames skip this buffer.
            b.refused = true;
            std::fprintf(stderr,
                         "fxhost: the plugin takes no spectrum in its buffer parameter %s (set "
                         "element value (37) and set parameter (8) with the whole buffer both "
                         "failed); it gets none\n",
                         b.name.c_str());
        }
    }
}

}  // namespace fxhost
