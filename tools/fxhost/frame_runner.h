// One plugin instance driven frame by frame the way a host does it: an input texture (the
// image may sit inside a larger allocation), the host's output framebuffer, the host clock.
// Used by the fxhost CLI, the ABI tests and the benchmarks. Needs the GL context current for
// its whole life.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio.h"
#include "gl_host.h"
#include "image.h"
#include "plugin.h"
#include "timing.h"

namespace fxhost {

struct RunnerOptions {
    uint32_t width = 64, height = 64;  // the output and the input image, in pixels
    // The input texture's allocation; 0 means "same as the image". Larger sizes exercise
    // hosts that hand over power-of-two or pooled textures.
    uint32_t hardwareWidth = 0, hardwareHeight = 0;
    bool floatOutput = false;  // RGBA32F host framebuffer, for reading exact values
    bool sendTime = true;      // code 20 before each frame
    bool connect = true;       // codes 39, 40, 21 after creation, as most hosts do
    // The unit of the time sent with code 20: seconds, as the interface states, or
    // milliseconds, as the most widely used host sends.
    TimeUnit timeUnit = TimeUnit::Seconds;
    // Beat information (code 38) every frame from this grid at host time.
    std::optional<BeatGrid> beat{};
    // Every buffer parameter filled from this spectrum every frame (code 37 per element).
    std::shared_ptr<const Spectrum> spectrum{};

    // The time unit, beat and spectrum of a prepared run.
    RunnerOptions& With(const Timing& timing) {
        timeUnit = timing.timeUnit;
        beat = timing.beat;
        spectrum = timing.spectrum;
        return *this;
    }
};

class FrameRunner {
  public:
    // Creates the host objects and the instance (code 18 with viewport {0, 0, w, h}).
    FrameRunner(const Plugin& plugin, const RunnerOptions& options);

    Instance& PluginInstance() { return instance_; }
    const HostFramebuffer& Output() const { return output_; }
    const HostTexture& Input() const { return input_; }
    ffgl::Viewport HostViewport() const { return {0, 0, options_.width, options_.height}; }

    // Uploads `input` (width x height, premultiplied), sends the time unless disabled (in the
    // options' unit), the beat and the spectrum when the options have them, sets the frozen
    // clocks' host time (see plugin_clock.h), binds and clears the output, and calls code 17.
    // `seconds` is host time in seconds whatever the unit. Throws HostError on failure.
    void Render(const Image& input, double seconds);
    // Only the upload (bindings restored): for hosts that check the GL state around code 17.
    void UploadInput(const Image& input) { input_.Upload(input); }
    // Same as Render, with the input texture as it stands (no upload).
    void RenderCurrentInput(double seconds);

    Image Read() const { return output_.ReadRgba8(); }

    // The buffer parameters the spectrum fills, found at the first frame.
    struct BufferParam {
        uint32_t index = 0;
        std::string name;
        float min = 0, max = 1;
        std::vector<float> bands;
    };
    const std::vector<BufferParam>& SpectrumBuffers() const { return buffers_; }

  private:
    void FeedSpectrum(double seconds);

    RunnerOptions options_;
    std::vector<BufferParam> buffers_;
    bool buffersFound_ = false;
    HostTexture input_;
    HostFramebuffer output_;
    Instance instance_;
};

}  // namespace fxhost
