// Shared pieces of the shader-library GL tests: the SDK-style vertex stage, the Meshglobus
// parameter list, and "probe" programs that evaluate one GLSL expression per target column
// through the real assembly path (library + effect + wrapper, all built-ins routed).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "assembly.h"
#include "gl_harness.h"
#include "sdk/ffglqs/program_text.h"

namespace fxtest {

// The vertex stage hosts' SDK links with every main program: i_uv = vUV * maxUV.
inline constexpr const char kSdkVertexStage[] = R"(#version 410 core
layout(location = 0) in vec4 vPosition;
layout(location = 1) in vec2 vUV;
uniform vec2 maxUV;
out vec2 i_uv;
void main() {
    gl_Position = vPosition;
    i_uv = vUV * maxUV;
}
)";

// The 21 host parameters of the Meshglobus effect, in host order.
inline std::vector<std::string> MeshglobusParameters() {
    return {"Grid",        "Bulge",       "Line",        "Image",       "Spin",         "Volume_3D",
            "Mix",         "Motion_Mode", "Motion",      "Motion_Sens", "Motion_Decay", "Debris",
            "Collide",     "Ground",      "Material",    "Edge_Smooth", "Inertia",      "Scope",
            "Mask_Source", "Luma_Key",    "Render_Scale"};
}

// Builds a main program from `effectSource` exactly as the framework assembles it, with the
// SDK header and the parameter declarations in front, and links it with the SDK vertex stage.
// `extraParameters` follow the Meshglobus ones (for example "Studio_3D" with make3D).
inline Program BuildEffectProgram(std::string_view name, std::string_view effectSource,
                                  const fx::ProgramFlags& flags,
                                  const std::vector<std::string>& extraParameters = {}) {
    auto parameters = MeshglobusParameters();
    parameters.insert(parameters.end(), extraParameters.begin(), extraParameters.end());
    return BuildProgram(
        name, kSdkVertexStage,
        ffglqs::FragmentSource<std::string>(ffglqs::kEffectFragmentHeader, parameters,
                                            fx::AssembleMainProgram(effectSource, flags)));
}

// An effect whose pixel column k writes the vec4 expression exprs[k]; `helpers` is GLSL placed
// ahead of its main.
inline std::string ProbeEffect(const std::vector<std::string>& exprs,
                               std::string_view helpers = {}) {
    std::string s(helpers);
    s += "\nvoid main() {\n    int k = int(gl_FragCoord.x);\n    vec4 r = vec4(-999.0);\n";
    for (size_t i = 0; i < exprs.size(); ++i) {
        s += "    if (k == " + std::to_string(i) + ") r = " + exprs[i] + ";\n";
    }
    s += "    fragColor = r;\n}\n";
    return s;
}

// Sets every uniform the library reads to a neutral value.
inline void SetNeutralUniforms(const Program& program, float width, float height) {
    program.Set("resolution", width, height);
    program.Set("maxUV", 1.0f, 1.0f);
    program.Set("fieldTexel", 1.0f / 16.0f, 1.0f / 8.0f);
    program.Set("Scope", 0.0f);
    program.Set("Mask_Source", 0.0f);
    program.Set("Luma_Key", 0.12f);
    program.Set("Inertia", 0.0f);
    program.Set("Motion_Mode", 0.0f);
    program.Set("Motion", 1.0f);
    program.Set("Mix", 1.0f);
    program.Set("fxInertiaPre", 0.0f);
}

}  // namespace fxtest
