// Sets up the input texture, the framebuffer and the plugin instance from one set of options, then
// runs each frame in a fixed order: upload, time, clear, draw into the framebuffer just cleared.
#define GL_GLEXT_PROTOTYPES 1
#include "frame_runner.h"

#include <GL/glcorearb.h>

namespace fxhost {
namespace {

Instance MakeInstance(const Plugin& plugin, const RunnerOptions& o) {
    if (o.width == 0 || o.height == 0) throw HostError("output size must not be empty");
    return Instance::Create(plugin, ffgl::Viewport{0, 0, o.width, o.height});
}

}  // namespace

// A zero width or height throws from the initialiser list, before either Allocate() runs.
FrameRunner::FrameRunner(const Plugin& plugin, const RunnerOptions& options)
    : options_(options), instance_(MakeInstance(plugin, options)) {
    // Each axis falls back by itself: a 64x64 image with hardwareWidth 128 and hardwareHeight 0
    // gets a 128x64 texture.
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
    if (options_.sendTime) instance_.SetTime(seconds);
    output_.BindAndClear(HostViewport());
    const ffgl::TextureStruct in = input_.Describe();
    instance_.ProcessFrame({&in, 1}, output_.Name());
}

}  // namespace fxhost
