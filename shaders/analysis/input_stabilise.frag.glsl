#version 410 core
// Input stabilisation: steadies the input's alpha over time at full resolution. Small alpha
// changes are smoothed with the floor amin, large ones (0.45 or more) are taken at once.
// Colour always comes from the current frame where its alpha is above 0.02; where it is nearly
// transparent the previous result's colour is kept, so a fading edge does not turn black.
// Samples the whole texture at uv (no maxUV): the result keeps the host texture's layout.
// Output: premultiplied colour with the steadied alpha.
// Units:    0 inputTexture (sampler2D) the host's input; 1 prevTex (sampler2D) previous result.
// Uniforms: amin (float) least share of the new frame per frame, 0..1;
//           warm (float) 1 blends with prevTex, 0 passes the current alpha (history not valid).
in vec2 uv;
layout(location = 0) out vec4 fragColor;

uniform sampler2D inputTexture;
uniform sampler2D prevTex;
uniform float amin;
uniform float warm;

void main() {
    vec4 c = texture(inputTexture, uv);
    vec4 p = texture(prevTex, uv);
    float k = clamp(amin + smoothstep(0.1, 0.45, abs(c.a - p.a)), 0.0, 1.0);
    float steadied = warm > 0.5 ? mix(p.a, c.a, k) : c.a;
    vec3 straight = vec3(0.0);
    if (c.a > 0.02) {
        straight = c.rgb / c.a;
    } else if (p.a > 1e-3) {
        straight = p.rgb / p.a;
    }
    fragColor = vec4(straight * steadied, steadied);
}
