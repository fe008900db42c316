#version 410 core
// Field stabilisation: steadies every channel of the mask field over time. A channel that
// changes by less than 0.06 moves by the floor amin; one that changes by 0.35 or more follows
// at once, so flicker goes while a moving limb passes through.
// Units:    0 curTex (sampler2D) this frame's blurred mask field; 1 prevTex (sampler2D) the
//           previous stabilised field.
// Uniforms: amin (float) least share of the new field per frame, 0..1 (1 copies curTex);
//           warm (float) 1 blends with prevTex, 0 copies curTex (history not valid).
// Output 1: the steadied g channel (the small blur) once more, for one-channel reads of it.
in vec2 uv;
layout(location = 0) out vec4 fragColor;
layout(location = 1) out float smallBlur;

uniform sampler2D curTex;
uniform sampler2D prevTex;
uniform float amin;
uniform float warm;

void main() {
    vec4 c = texture(curTex, uv);
    vec4 p = texture(prevTex, uv);
    vec4 k = clamp(amin + smoothstep(vec4(0.06), vec4(0.35), abs(c - p)), 0.0, 1.0);
    fragColor = warm > 0.5 ? mix(p, c, k) : c;
    smallBlur = fragColor.g;
}
