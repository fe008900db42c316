// The fixed texts every effect program is built with: the fragment header the SDK puts in
// front of an effect's fragment text, and the vertex stage it links with. Plain constants, no
// GL: program assembly and its offline checks use the same texts as the real compile.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace ffglqs {

// "#version 410 core" ... "uniform sampler2D inputTexture;", one declaration per line.
inline constexpr std::string_view kEffectFragmentHeader =
    "#version 410 core\n"
    "out vec4 fragColor;\n"
    "uniform vec2 resolution;\n"
    "uniform float time;\n"
    "uniform float deltaTime;\n"
    "uniform int frame;\n"
    "uniform float bpm;\n"
    "uniform float phase;\n"
    "in vec2 i_uv;\n"
    "uniform sampler2D inputTexture;\n";

// Attribute 0 position, attribute 1 uv; the fragment stage gets i_uv = uv * maxUV.
inline constexpr std::string_view kEffectVertexShader =
    "#version 410 core\n"
    "layout(location = 0) in vec4 vPosition;\n"
    "layout(location = 1) in vec2 vUV;\n"
    "uniform vec2 maxUV;\n"
    "out vec2 i_uv;\n"
    "void main() {\n"
    "    gl_Position = vPosition;\n"
    "    i_uv = vUV * maxUV;\n"
    "}\n";

// The fragment text the SDK compiles for a program: `header`, "uniform float NAME;" per
// parameter name (in host order, one per line), then `programText`. Plugin::BuildFragmentSource
// is this with the plugin's header and parameters; assembly checks call it with names alone.
template <class Name>
std::string FragmentSource(std::string_view header, std::span<const Name> parameterNames,
                           std::string_view programText) {
    std::string out(header);
    for (const Name& name : parameterNames) {
        out += "uniform float ";
        out += std::string_view(name);
        out += ";\n";
    }
    out += programText;
    return out;
}

}  // namespace ffglqs
