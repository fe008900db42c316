#version 410 core
// The field the inertia taps of the main-program variants read: the physics field's
// displacement copied texel for texel into a two-channel float target. A bilinear read of it
// gives exactly the read of the displacement channels of the physics field (the same values,
// filtered the same way in float) at two channels' cost instead of four.
// Output: rg displacement (uv), b 0, a 1. Draws a target of the physics field's size.
// Units:    0 physTex (sampler2D) newest physics texture (displacement in ba).
layout(location = 0) out vec4 fragColor;

uniform sampler2D physTex;

void main() {
    fragColor = vec4(texelFetch(physTex, ivec2(gl_FragCoord.xy), 0).ba, 0.0, 1.0);
}
