// One plugin instance driven frame by frame the way a host does it: an input texture (the
// image may sit inside a larger allocation), the host's output framebuffer, the host clock.
// Used by the fxhost CLI, the ABI tests and the benchmarks. Needs the GL context current for
// its whole life.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "gl_host.h"
#include "image.h"
#include "plugin.h"

namespace fxhost {

struct RunnerOptions {
    uint32_t width = 64, height = 64;  // the output and the input image, in pixels
    // The input texture's allocation; 0 means "same as the image". Larger sizes exercise
    // hosts that hand over power-of-two or pooled textures.
    uint32_t hardwareWidth = 0, hardwareHeight = 0;
    bool floatOutput = false;  // RGBA32F host framebuffer, for reading exact values
    bool sendTime = true;      // code 20 before each frame
    bool connect = true;       // codes 39, 40, 21 after creation, as most hosts do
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

    // Uploads `input` (width x height, premultiplied), sends the time (seconds) unless
    // disabled, binds and clears the output, and calls code 17. Throws HostError on failure.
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

  private:
    RunnerOptions options_;
    uint32_t inputCount_ = 1;
    HostTexture input_;
    HostTexture input2_;
    HostFramebuffer output_;
    Instance instance_;
};

}  // namespace fxhost
