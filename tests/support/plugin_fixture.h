// Host-side fixtures for the tests that load a built plugin through fxhost, exactly as a host
// does: a headless GL context, the plugin library, and helpers for fresh copies, stderr and a host
// with unusual GL state.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "frame_runner.h"
#include "gl_context.h"
#include "gl_host.h"
#include "plugin.h"
#include "stderr_capture.h"

namespace fxtest {

// A copy of `path` under a new name: loading it gives a library with fresh static state
// (record, prototype, loader flags), as in a process that has just started. Removed by the
// destructor.
class FreshCopy {
  public:
    explicit FreshCopy(const std::string& path) {
        static int counter = 0;
        copy_ = std::filesystem::temp_directory_path() /
                ("fx_plugin_" + std::to_string(getpid()) + "_" + std::to_string(++counter) + ".so");
        std::filesystem::copy_file(path, copy_, std::filesystem::copy_options::overwrite_existing);
    }
    ~FreshCopy() {
        std::error_code ec;
        std::filesystem::remove(copy_, ec);
    }
    FreshCopy(const FreshCopy&) = delete;
    FreshCopy& operator=(const FreshCopy&) = delete;
    std::string Path() const { return copy_.string(); }

  private:
    std::filesystem::path copy_;
};

// Captures the standard error stream (the plugin's messages) while alive: fxhost's own.
using fxhost::StderrCapture;

// A GL context current for the test and the plugin under test loaded.
class PluginTest : public ::testing::Test {
  protected:
    explicit PluginTest(std::string path) : path_(std::move(path)) {}
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(gl_.Create(error)) << error;
        plugin_.emplace(fxhost::Plugin::Open(path_));
    }
    void TearDown() override {
        plugin_.reset();
        fxhost::GLContext::ReleaseCurrent();
    }
    const fxhost::Plugin& P() const { return *plugin_; }
    uint32_t Raw(uint32_t code, ffgl::FFMixed in, void* instance = nullptr) const {
        return plugin_->Call(code, in, instance).UIntValue;
    }

    std::string path_;
    fxhost::GLContext gl_;
    std::optional<fxhost::Plugin> plugin_;
};

// Texel comparison with a tolerance in 8-bit steps; reports the first mismatch.
inline ::testing::AssertionResult ImagesNear(const fxhost::Image& expected,
                                             const fxhost::Image& actual, int tolerance) {
    if (expected.width != actual.width || expected.height != actual.height) {
        return ::testing::AssertionFailure() << "sizes differ";
    }
    for (uint32_t y = 0; y < expected.height; ++y)
        for (uint32_t x = 0; x < expected.width; ++x)
            for (int c = 0; c < 4; ++c) {
                const int e = expected.At(x, y)[c], a = actual.At(x, y)[c];
                if (std::abs(e - a) > tolerance) {
                    return ::testing::AssertionFailure()
                           << "texel " << x << "," << y << " channel " << c << ": expected " << e
                           << ", got " << a;
                }
            }
    return ::testing::AssertionSuccess();
}

}  // namespace fxtest
