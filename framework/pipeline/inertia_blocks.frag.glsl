#version 410 core
// Inertia block marks, first step: one texel per FX_MARK_BLOCK x FX_MARK_BLOCK block of the
// physics field, 1 where some texel of the block holds a displacement at least `threshold` long. A bilinear read is a
// convex combination of texels and an average of taps cannot be longer than its longest tap,
// so a tap average near a block without such texels stays below the rest gate.
// Output: r 1 (hot) or 0, a 1. Draws a ceil(width / FX_MARK_BLOCK) x ceil(height / FX_MARK_BLOCK)
// target.
// Units:    0 physTex (sampler2D) newest physics texture (displacement in ba).
// Uniforms: threshold (float) displacement length, frame units.
layout(location = 0) out vec4 fragColor;

uniform sampler2D physTex;
uniform float threshold;

void main() {
    ivec2 last = textureSize(physTex, 0) - ivec2(1);
    ivec2 origin = ivec2(gl_FragCoord.xy) * FX_MARK_BLOCK;
    float hot = 0.0;
    for (int y = 0; y < FX_MARK_BLOCK; ++y) {
        for (int x = 0; x < FX_MARK_BLOCK; ++x) {
            vec2 d = texelFetch(physTex, min(origin + ivec2(x, y), last), 0).ba;
            if (length(d) >= threshold) hot = 1.0;
        }
    }
    fragColor = vec4(hot, 0.0, 0.0, 1.0);
}
