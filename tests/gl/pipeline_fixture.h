// Shared pieces of the pipeline and pool tests: a current headless context with our entry
// points, a test effect that runs the real analysis stage with replaceable helper programs,
// and a host that drives it frame by frame the way hosts do.
#pragma once

#include <gtest/gtest.h>

#include <list>
#include <string>
#include <string_view>
#include <vector>

#include "framework/gpu/frame_resources.h"
#include "framework/gpu/pass_scope.h"
#include "framework/gpu/render_target.h"
#include "framework/pipeline/analysis_stage.h"
#include "gl_fixture.h"
#include "sdk/ffglqs/frame_clock.h"
#include "sdk/ffglqs/plugin.h"

namespace pipelinetest {

using fx::gpu::FrameworkConfig;
using fx::gpu::HelperSources;

// The framework's parameters (its one table), with the defaults of an effect keyed by alpha on a
// person, resolved for the analysis stage as the configuration resolves them.
inline void AddFrameworkParameters(ffglqs::Plugin& p, FrameworkConfig& config) {
    fx::gpu::AddFrameworkParameters(p, {});
    config.parameters = fx::gpu::ResolveParameters(p);
}

// An effect that runs the analysis stage and draws nothing else, with its helper programs
// replaceable (probe programs that write what they were given) and every call-out recorded.
class StageEffect : public ffglqs::Effect, public fx::pipeline::FrameHooks {
  public:
    explicit StageEffect(FrameworkConfig f = {}, HelperSources s = {}) : features(f), sources(s) {
        AddFrameworkParameters(*this, features);
        SetFragmentShader("void main() { fragColor = texture(inputTexture, i_uv); }\n");
    }
    uint32_t Init() override { return res.Init(features, {this, "", ""}, sources); }
    uint32_t Render(const ffgl::ProcessOpenGLStruct& frame) override {
        passes.clear();
        return fx::pipeline::RunAnalysis(res, features, *this, frame, *this, out, debrisWanted);
    }
    void Clean() override {
        res.Clean();
        ++cleanCalls;
    }
    void PassRuns(fx::gpu::Pass pass) override { passes.push_back(pass); }
    void AfterAnalysis() override {
        ++afterAnalysisCalls;
        glGetIntegerv(GL_VIEWPORT, viewportAtAfterAnalysis);
    }

    void Set(const std::string& name, float value) {
        const auto& params = GetParams();
        for (size_t i = 0; i < params.size(); ++i) {
            if (params[i]->GetName() == name) {
                SetFloatParameter(static_cast<uint32_t>(i), value);
                return;
            }
        }
        ADD_FAILURE() << "no parameter " << name;
    }

    FrameworkConfig features;
    HelperSources sources;
    fx::gpu::FrameResources res;
    fx::pipeline::AnalysisHandOver out;
    int cleanCalls = 0;
    int afterAnalysisCalls = 0;
    GLint viewportAtAfterAnalysis[4] = {0, 0, 0, 0};
    bool debrisWanted = false;          // passed to the stage: the frame is to draw debris
    std::vector<fx::gpu::Pass> passes;  // drawn in the latest frame, in order
};

// A probe fragment program: the helper vertex stage's uv, the given declarations and body.
// The text lives until the process ends, so HelperSources may keep a view of it.
inline std::string_view Probe(const std::string& declarations, const std::string& body) {
    static std::list<std::string> texts;
    texts.push_back("#version 410 core\nin vec2 uv;\nlayout(location = 0) out vec4 fragColor;\n" +
                    declarations + "\nvoid main() {\n" + body + "\n}\n");
    return texts.back();
}

// A probe for the physics program: as Probe, and in the one-pass form (the default) whatever
// the body leaves in fragColor (the spring texture's output) also goes to the physics texture's
// output, so one body serves both forms.
inline std::string_view PhysicsProbe(const std::string& declarations, const std::string& body) {
    return Probe(declarations +
                     "\n#ifndef FX_PHYSICS_TWO_PASS\nlayout(location = 1) out vec4 physicsOut;\n"
                     "#endif\n",
                 body + "\n#ifndef FX_PHYSICS_TWO_PASS\nphysicsOut = fragColor;\n#endif\n");
}

// The first texel of a target as floats.
inline std::array<float, 4> Texel(const ffglex::FFGLFBO& target, int x = 0, int y = 0) {
    const std::vector<float> all = sdktest::ReadTarget(target);
    const size_t i = 4 * (static_cast<size_t>(y) * target.GetWidth() + x);
    return {all[i], all[i + 1], all[i + 2], all[i + 3]};
}

// The host: a context, an output framebuffer and host-mode time.
class PipelineGL : public sdktest::GLTest {
  protected:
    static void FailOnPassError(const char* pass, GLenum error) {
        ADD_FAILURE() << "GL error 0x" << std::hex << error << " after pass " << pass;
    }
    static constexpr int kSetupWidth = 480;  // field 480 x 16
    static constexpr int kSetupHeight = 16;

    void SetUp() override {
        GLTest::SetUp();
        ffglqs::OverrideClockModeForTesting(ffglqs::ClockMode::Host);
        // Every pass is checked for GL errors it leaves: a pass that does fails the test with
        // its name.
        fx::gpu::SetPassErrorSink(&FailOnPassError);
        ASSERT_TRUE(host_.Create(8, 8, GL_RGBA8));
    }
    void TearDown() override {
        fx::gpu::SetPassErrorSink(nullptr);
        fx::gpu::SetCreationHookForTesting(nullptr);
        ffglqs::OverrideClockModeForTesting(std::nullopt);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        host_.Release();
        for (GLuint t : textures_) glDeleteTextures(1, &t);
        GLTest::TearDown();
    }
    // GL setup as a host does it: setup viewport, then the SDK compiles and calls Init.
    bool Setup(StageEffect& e, uint32_t w = kSetupWidth, uint32_t h = kSetupHeight) {
        return e.InitGL(ffgl::Viewport{0, 0, w, h}) == ffgl::kSuccess;
    }
    // An RGBA32F input texture of hw x hh texels, filled by fill(x, y).
    template <class Fill>
    GLuint Input(int hw, int hh, Fill fill) {
        std::vector<float> texels;
        for (int y = 0; y < hh; ++y) {
            for (int x = 0; x < hw; ++x) {
                const std::array<float, 4> c = fill(x, y);
                texels.insert(texels.end(), c.begin(), c.end());
            }
        }
        textures_.push_back(sdktest::MakeFloatTexture(hw, hh, texels));
        return textures_.back();
    }
    // One host frame: time, host framebuffer and viewport bound, the frame call.
    uint32_t Frame(StageEffect& e, const ffgl::TextureStruct& input, double seconds,
                   std::array<GLint, 4> viewport = {0, 0, 8, 8}) {
        e.SetTime(seconds);
        glBindFramebuffer(GL_FRAMEBUFFER, host_.GetGLID());
        glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
        ffgl::TextureStruct copy = input;
        ffgl::TextureStruct* inputs[1] = {&copy};
        const ffgl::ProcessOpenGLStruct frame{1, inputs, host_.GetGLID()};
        return e.ProcessOpenGL(frame);
    }
    void Teardown(StageEffect& e) { e.DeInitGL(); }

    ffglex::FFGLFBO host_;
    std::vector<GLuint> textures_;
};

}  // namespace pipelinetest
