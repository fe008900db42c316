// A test effect built on FXBase that switches on everything the output stage can do for an
// effect: two echoes, a pre pass, three memory passes per frame. Its picture shows, chosen by
// its "Show" parameter, what the output stage handed to the main pass, so that the ABI tests
// can read it back through a float framebuffer exactly as a host drives the plugin:
//   0  resolution / 4096 in rg, the horizontal position across the target in b
//   1  echoTex0..3, red channel of the echo centre texel, one per channel
//   2  echoAge
//   3  1 / preTexel in rg, the beat clock the pre pass saw in b, the main pass's in a
//   4  the newest memory texel (r: iteration tag it read, g: its own tag, b: stateDt,
//      a: passes since the memory was last cleared)
//   5  1 / stateTexel in rg, echoCount in b
//   6  the input as it arrived
//   7  the value BeforeMainDraw gave `hookValue` (AfterMainDraw sets it back to 0)
//
// Build variants (compile definitions): FX_PROBE_PRE_BUDGET sets the pre pixel budget,
// FX_PROBE_BROKEN_BLIT gives the blit program a text that cannot compile, FX_PROBE_FAIL_PICTURES
// makes every GL_RGBA8 target creation fail (so the pool cannot give a scaled target; the
// variant has no echoes, which would need such targets too).
#include "framework/fx_base.h"
#include "framework/gpu/render_target.h"
#include "sdk/ffgl/registration.h"

#ifndef FX_PROBE_PRE_BUDGET
#define FX_PROBE_PRE_BUDGET 1036800.0
#endif
#ifndef FX_PROBE_ID
#define FX_PROBE_ID "TOUT"
#endif

namespace {

constexpr const char kProbeFS[] = R"(
uniform float hookValue;

vec4 fxPre(vec2 p) { return vec4(p.x, beatClock, 0.25, 1.0); }

vec4 fxState(vec2 p) {
    vec4 previous = texture(stateTex, p);
    return vec4(previous.g, float(stateIter) + 1.0, stateDt, previous.a + 1.0);
}

void main() {
    vec2 uv = i_uv / maxUV;
    int show = int(Show + 0.5);
    if (show == 0) {
        fragColor = vec4(resolution / 4096.0, gl_FragCoord.x / resolution.x, 1.0);
    } else if (show == 1) {
        vec2 c = vec2(0.5);
        fragColor = vec4(texture(echoTex0, c).r, texture(echoTex1, c).r, texture(echoTex2, c).r,
                         texture(echoTex3, c).r);
    } else if (show == 2) {
        fragColor = echoAge;
    } else if (show == 3) {
        fragColor = vec4(1.0 / preTexel, texture(preTex, vec2(0.5)).g, beatClock);
    } else if (show == 4) {
        fragColor = texture(stateTex, vec2(0.5));
    } else if (show == 5) {
        fragColor = vec4(1.0 / stateTexel, float(echoCount), 1.0);
    } else if (show == 6) {
        fragColor = texture(inputTexture, i_uv);
    } else {
        fragColor = vec4(hookValue);
    }
}
)";

#ifdef FX_PROBE_FAIL_PICTURES
bool NoPictureTargets(int, int, GLenum format) {
    return format != GL_RGBA8;
}
#endif

class OutputProbe : public FXBase {
  public:
    OutputProbe() {
        AddParam(ffglqs::ParamRange::Create("Show", 0.0f, {0.0f, 7.0f}));
        AddParam(ffglqs::ParamRange::Create("Delay", 0.1f, {0.0f, 2.0f}));
#ifndef FX_PROBE_FAIL_PICTURES
        EnableHistory(2, 0.5f, 0.1f);
#else
        fx::gpu::SetCreationHookForTesting(&NoPictureTargets);
#endif
        EnablePre(0.5f, FX_PROBE_PRE_BUDGET);
        EnableState(0.25f, 3);
#ifdef FX_PROBE_BROKEN_BLIT
        SetBlitSourceForTesting("#version 410 core\nvoid main() { undeclaredThing = 1.0; }\n");
#endif
        Configure(kProbeFS, false, 0, ScopeDefault::kFullFrame);
    }

    // The program that draws (the main program or the variant of the frame's settings) is
    // bound around the draw: the hooks set a uniform of it.
    void BeforeMainDraw() override {
        SetHookValue(0.75f);
    }
    void AfterMainDraw() override {
        SetHookValue(0.0f);
    }

  private:
    void SetHookValue(float v) {
        GLint program = 0;
        glGetIntegerv(GL_CURRENT_PROGRAM, &program);
        if (program != 0) {
            glUniform1f(glGetUniformLocation(static_cast<GLuint>(program), "hookValue"), v);
        }
    }
};

const ffgl::PluginRegistration gProbe(ffgl::CreatePlugin<OutputProbe>, FX_PROBE_ID, "Output Probe",
                                      2, 1, 1, 0, ffgl::kTypeEffect, "", "");

}  // namespace
