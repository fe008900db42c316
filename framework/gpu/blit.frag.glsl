#version 410 core
// Blit: draws a whole target over the viewport; the target's linear filtering scales it.
// Units: 0 src (sampler2D) the picture to draw.
in vec2 uv;
layout(location = 0) out vec4 fragColor;

uniform sampler2D src;

void main() {
    fragColor = texture(src, uv);
}
