// ffglqs::Plugin: a CFFGLPlugin with parameters, one main program drawn on a screen quad,
// the frame clock, and hooks for the effect built on it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sdk/ffgl/plugin.h"
#include "sdk/ffglex/screen_quad.h"
#include "sdk/ffglex/shader.h"
#include "sdk/ffglqs/frame_clock.h"
#include "sdk/ffglqs/params.h"
#include "sdk/ffglqs/program_text.h"

namespace ffglqs {

// A phase that a parameter drives: every frame it advances by deltaSeconds · value · rate and
// is kept in [0, 1), in double precision. For anything periodic with period 1 (a grid that
// repeats every cell) it is the same as value · rate · time while the value holds, but a change
// of the value changes only its speed from then on, and it keeps its precision however long
// the instance runs.
class PhaseAccumulator {
  public:
    // A step that is not a finite number (a value or delta that is NaN or infinite) leaves the
    // phase where it is.
    void Advance(double deltaSeconds, double value, double rate) noexcept;
    double Value() const noexcept { return value_; }  // in [0, 1)
    // The phase as a float uniform: below 1 also where rounding to float would give 1.
    float UniformValue() const noexcept;

  private:
    double value_ = 0.0;
};

// Lifecycle the SDK runs (hosts see only the FFGL calls):
//   construction  - add parameters, SetFragmentShader(text); no GL.
//   InitGL        - compile header + parameter declarations + text with the plugin vertex
//                   stage, make the screen quad, call Init(); any failure tears down (DeInitGL)
//                   and fails. The viewport is stored only on success.
//   ProcessOpenGL - advance the clock and the phases, bind the main program, upload the
//                   standard uniforms, the phases and every parameter, call Update() then
//                   Render(frame), unbind. Render's result is the frame's.
//   DeInitGL      - free the main program and the quad, then call Clean().
class Plugin : public ffgl::CFFGLPlugin {
  public:
    Plugin();
    ~Plugin() override = default;

    uint32_t InitGL(const ffgl::Viewport& viewport) final;
    uint32_t DeInitGL() final;
    uint32_t ProcessOpenGL(const ffgl::ProcessOpenGLStruct& frame) final;

    // ---- Hooks for the effect built on the plugin ------------------------------------------
    // End of GL initialisation (the main program and the quad exist). kFailure aborts it.
    virtual uint32_t Init() { return ffgl::kSuccess; }
    // Every frame, before Render, with the main program bound.
    virtual void Update() {}
    // Every frame with the host's frame record and the main program bound.
    virtual uint32_t Render(const ffgl::ProcessOpenGLStruct& frame) {
        (void)frame;
        return ffgl::kSuccess;
    }
    // GL teardown, after the main program and quad are freed; may run when Init never ran or
    // failed half way, and more than once.
    virtual void Clean() {}

    // ---- Parameters --------------------------------------------------------------------------
    // Adds a parameter behind the existing ones (its host index is the count before).
    void AddParam(std::shared_ptr<Param> param);
    using CFFGLPluginManager::GetParam;  // by host index
    // First parameter with exactly this internal name; nullptr when absent.
    std::shared_ptr<Param> GetParam(std::string_view name) const { return FindParam(name); }
    // Current value of the named parameter; std::nullopt when absent.
    std::optional<float> GetParamValue(std::string_view name) const;
    // Sets the host display name of a parameter of this plugin (silently unless raiseEvent).
    void SetParamDisplayName(const std::shared_ptr<Param>& param, std::string displayName,
                             bool raiseEvent = false);

    // The phase named `uniformName` now (AddPhase); std::nullopt when there is none.
    std::optional<double> PhaseValue(std::string_view uniformName) const;

    // ---- Programs ----------------------------------------------------------------------------
    // The fragment header every program of this plugin starts with (ends with a line break).
    virtual std::string_view FragmentHeader() const = 0;
    // The plugin vertex stage: attribute 0 vPosition, attribute 1 vUV, i_uv = vUV * maxUV.
    virtual std::string_view VertexShader() const = 0;
    // The fragment-source builder: header + "uniform float <name>;" for every parameter (in host
    // order) + `programText` (FragmentSource). Use it for every extra program that reads
    // parameters, compiled with VertexShader().
    std::string BuildFragmentSource(std::string_view programText) const;
    const std::string& GetFragmentText() const { return fragmentText_; }

    // Locations of the uniforms the SDK sends a program of this plugin: the standard ones and
    // one per parameter (host order); -1 where the program has none of that name.
    struct StandardLocations {
        GLint resolution = -1, time = -1, deltaTime = -1, frame = -1, bpm = -1, phase = -1;
        std::vector<GLint> params;
        std::vector<GLint> phases;  // one per AddPhase, in order
    };
    // Looks them up in `program` (a linked program of this plugin, e.g. one compiled from
    // BuildFragmentSource); all -1 for program 0. Allocates: call once after linking.
    StandardLocations ResolveStandardLocations(GLuint program) const;
    // Sends the standard uniforms (resolution = the setup viewport, the clock, the beat), the
    // phases and every parameter's current value to the bound program. No allocation.
    void UploadStandardUniforms(const StandardLocations& locations) const;
    // The main program's, resolved once at InitGL (empty outside InitGL..DeInitGL).
    const StandardLocations& MainLocations() const { return locations_; }

    // The main program, the screen quad and the clock (valid between InitGL and DeInitGL).
    ffglex::FFGLShader& MainShader() { return shader_; }
    const ffglex::FFGLShader& MainShader() const { return shader_; }
    const ffglex::FFGLScreenQuad& ScreenQuad() const { return quad_; }
    const FrameClock& Clock() const { return clock_; }

  protected:
    // Phases, added by the constructor.
    // Adds a float uniform `uniformName` that every program of this plugin receives with the
    // standard uniforms: the phase of parameter `parameterName` at `rate` cycles per second and
    // unit of the parameter (PhaseAccumulator), advanced once per processed frame by the
    // clock's DeltaSeconds() and the parameter's value of that frame, starting at 0. The
    // programs declare the uniform themselves ("uniform float <name>;"); a program without it
    // gets nothing. Refused (false, nothing added) when the parameter does not exist (yet),
    // the rate is not finite, or the name is not a GLSL identifier, begins with "gl_" or is
    // already a parameter's, a standard uniform's or another phase's name.
    bool AddPhase(std::string_view uniformName, std::string_view parameterName, double rate);
    // The main program's text below the header and declarations; set once, in the constructor.
    void SetFragmentShader(std::string text) { fragmentText_ = std::move(text); }
    // Called once the main program is linked, to look up the locations UploadExtraUniforms uses.
    virtual void ResolveExtraUniforms() {}
    // Extra uniforms of the main program set every frame before Update(), program bound.
    virtual void UploadExtraUniforms(const ffgl::ProcessOpenGLStruct& frame) { (void)frame; }

  private:
    struct Phase {
        std::string uniform;
        std::shared_ptr<Param> param;
        double rate = 0.0;
        PhaseAccumulator accumulator;
    };
    std::vector<Phase> phases_;
    std::string fragmentText_;
    ffglex::FFGLShader shader_{"main"};
    ffglex::FFGLScreenQuad quad_;
    FrameClock clock_;
    StandardLocations locations_;  // the main program's, resolved once at InitGL
};

// An effect: one input texture, the standard header and vertex stage.
class Effect : public Plugin {
  public:
    static constexpr std::string_view kFragmentHeader = kEffectFragmentHeader;
    static constexpr std::string_view kVertexShader = kEffectVertexShader;

    Effect();
    std::string_view FragmentHeader() const override { return kFragmentHeader; }
    std::string_view VertexShader() const override { return kVertexShader; }

  protected:
    void ResolveExtraUniforms() override;
    // Sets `maxUV` from the first input (1, 1 without one) and `inputTexture` to unit 0.
    void UploadExtraUniforms(const ffgl::ProcessOpenGLStruct& frame) override;

  private:
    GLint maxUVLocation_ = -1;
    GLint inputTextureLocation_ = -1;
};

// The first input texture of a frame record, or nullptr when the host sent none (a NULL
// array, a NULL entry, a zero count or a texture without a name or size).
const ffgl::TextureStruct* FirstInputTexture(const ffgl::ProcessOpenGLStruct& frame);

// Image size over allocation size per axis (1 where the allocation is 0).
void MaxUV(const ffgl::TextureStruct& texture, float& u, float& v);

}  // namespace ffglqs
