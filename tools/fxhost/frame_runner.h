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
    // Input textures sent with code 17; kInputsByType: none for a source, two for a mixer, one
    // for an effect (what the plugin's type asks for).
    static constexpr int kInputsByType = -1;
    int inputs = kInputsByType;
};

// How many inputs a host sends a plugin of this type (code 0's type field).
uint32_t InputsForType(uint32_t pluginType);

// A mixer's second input (--input2): the named one, or the figure when `spec` is empty or
// "figure". Effects and sources get none (nullptr; a second input named for them is left
// unused, with a word on the standard error stream).
std::unique_ptr<FrameSource> OpenSecondInput(const PluginRecord& record, const std::string& spec,
                                             uint32_t width, uint32_t height);

class FrameRunner {
  public:
    // Creates the host objects and the instance (code 18 with viewport {0, 0, w, h}).
    FrameRunner(const Plugin& plugin, const RunnerOptions& options);

    Instance& PluginInstance() { return instance_; }
    const HostFramebuffer& Output() const { return output_; }
    const HostTexture& Input() const { return input_; }
    const HostTexture& SecondInput() const { return input2_; }
    // The number of input textures code 17 gets (0, 1 or 2).
    uint32_t InputCount() const { return inputCount_; }
    ffgl::Viewport HostViewport() const { return {0, 0, options_.width, options_.height}; }

    // Uploads `input` (width x height, premultiplied), sends the time unless disabled (in the
    // options' unit), the beat and the spectrum when the options have them, sets the frozen
    // clocks' host time (see plugin_clock.h), binds and clears the output, and calls code 17.
    // `seconds` is host time in seconds whatever the unit. Throws HostError on failure.
    void Render(const Image& input, double seconds);
    // Only the upload (bindings restored): for hosts that check the GL state around code 17.
    void UploadInput(const Image& input) { input_.Upload(input); }
    // A mixer's second input (its allocation is the first's); ignored by runners of fewer inputs.
    void UploadSecondInput(const Image& input) {
        if (inputCount_ >= 2) input2_.Upload(input);
    }
    // Both inputs of a mixer, then the frame (with one input or none, `second` is not used).
    void Render(const Image& input, const Image& second, double seconds);
    // Same as Render, with the input texture as it stands (no upload).
    void RenderCurrentInput(double seconds);

    Image Read() const { return output_.ReadRgba8(); }

    // The buffer parameters the spectrum fills, found at the first frame.
    struct BufferParam {
        uint32_t index = 0;
        std::string name;
        float min = 0, max = 1;
        std::vector<float> bands;
        // Hosts send a buffer element by element (code 37) or whole, as a float* through code 8:
        // a plugin that refuses the first is sent the second; one that refuses both gets none.
        bool whole = false;
        bool refused = false;
        std::vector<float> values;
    };
    const std::vector<BufferParam>& SpectrumBuffers() const { return buffers_; }

  private:
    void FeedSpectrum(double seconds);

    RunnerOptions options_;
    std::vector<BufferParam> buffers_;
    bool buffersFound_ = false;
    uint32_t inputCount_ = 1;
    HostTexture input_;
    HostTexture input2_;
    HostFramebuffer output_;
    Instance instance_;
};

}  // namespace fxhost
