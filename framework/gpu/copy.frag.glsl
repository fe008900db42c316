#version 410 core
// Copy of the input: the visible part of the input texture stretched over the whole target
// (echo captures).
// Units:    0 inputTexture (sampler2D) the frame's input, premultiplied.
// Uniforms: maxUV (vec2) visible part of the input texture.
in vec2 uv;
layout(location = 0) out vec4 fragColor;

uniform sampler2D inputTexture;
uniform vec2 maxUV;

void main() {
    fragColor = texture(inputTexture, uv * maxUV);
}
