// One plugin instance driven frame by frame the way a host does it: an input texture (the
// image may sit inside a larger allocation), the host's output framebuffer, the host clock.
// Used by the fxhost CLI, the ABI tests and the benchmarks. Needs the GL context current for
// its whole life.
#pragma once

#include <cstdint>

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
};

class FrameRunner {
  public:
    // Creates the host objects and the instance (code 18 with viewport {0, 0, w, h}).
    FrameRunner(const Plugin& plugin, const RunnerOptions& options);

    Instance& PluginInstance() { return instance_; }
    const HostFramebuffer& Output() const { return output_; }
    const HostTexture& Input() const { return input_; }
    ffgl::Viewport HostViewport() const { return {0, 0, options_.width, options_.height}; }

    // Uploads `input` (width x height, premultiplied), sends the time (seconds) unless
    // disabled, binds and clears the output, and calls code 17. Throws HostError on failure.
    void Render(const Image& input, double seconds);
    // Only the upload (bindings restored): for hosts that check the GL state around code 17.
    void UploadInput(const Image& input) { input_.Upload(input); }
    // Same as Render, with the input texture as it stands (no upload).
    void RenderCurrentInput(double seconds);

    Image Read() const { return output_.ReadRgba8(); }

  private:
    RunnerOptions options_;
    HostTexture input_;
    HostFramebuffer output_;
    Instance instance_;
};

}  // namespace fxhost
