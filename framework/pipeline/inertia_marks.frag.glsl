#version 410 core
// Inertia block marks, second step: a block is marked when a hot block lies within `reach`
// blocks of it, the reach of the inertia taps (plus the bilinear footprint) in blocks.
// Output: r 1 (marked) or 0, a 1. Same size as the hot-block texture.
// Units:    0 blockTex (sampler2D) hot blocks (r).
// Uniforms: reach (ivec2) blocks to each side, x and y.
layout(location = 0) out vec4 fragColor;

uniform sampler2D blockTex;
uniform ivec2 reach;

void main() {
    ivec2 last = textureSize(blockTex, 0) - ivec2(1);
    ivec2 centre = ivec2(gl_FragCoord.xy);
    float mark = 0.0;
    for (int y = -reach.y; y <= reach.y; ++y) {
        for (int x = -reach.x; x <= reach.x; ++x) {
            ivec2 b = clamp(centre + ivec2(x, y), ivec2(0), last);
            mark = max(mark, texelFetch(blockTex, b, 0).r);
        }
    }
    fragColor = vec4(mark, 0.0, 0.0, 1.0);
}
