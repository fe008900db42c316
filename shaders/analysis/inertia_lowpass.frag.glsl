#version 410 core
// Inertia low-pass at field resolution: the spring displacement averaged over a disc of radius
// 0.04 of the frame height (9 golden-angle taps, the centre counted twice), for large outputs
// where doing it per output pixel in the main pass costs too much. The main pass's per-pixel
// variant must use the same taps.
// Output: rg low-passed displacement (uv), b 0, a 1 (the target keeps only r and g).
// Units:    0 physTex (sampler2D) newest physics texture (displacement in ba).
// Uniforms: aspYX (float) output height / output width, keeps the disc round on screen.
in vec2 uv;
layout(location = 0) out vec4 fragColor;

uniform sampler2D physTex;
uniform float aspYX;

void main() {
    vec2 sum = vec2(0.0);
    for (int k = 0; k < 9; ++k) {
        float angle = 2.39996 * float(k);
        // Square-root radii give every tap an equal share of the disc's area.
        float radius = k == 0 ? 0.0 : 0.04 * sqrt(float(k) / 8.0);
        vec2 o = vec2(cos(angle) * radius * aspYX, sin(angle) * radius);
        float w = k == 0 ? 2.0 : 1.0;
        sum += w * texture(physTex, clamp(uv + o, 0.0, 1.0)).ba;
    }
    fragColor = vec4(sum / 10.0, 0.0, 1.0);
}
