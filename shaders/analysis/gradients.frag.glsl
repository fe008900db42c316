#version 410 core
// Gradient prepass of the spring physics: the differences of the tracking signal (soft mask +
// a quarter of the luma) the flow window needs, once per field texel instead of once per
// window tap. Texel (i, j) of the target holds field texel (k, l) = (i - pad, j - pad); the pad
// around the field lets a bilinear read anywhere the window reaches see the values a read
// of the field at clamped coordinates would give:
//   r  S(k + 1, l) - S(k - 1, l)   central difference along x (undivided)
//   g  S(k, l + 1) - S(k, l - 1)   central difference along y (undivided)
//   b  S(k, l) - S_before(k, l)    change since the previous frame (undivided)
//   a  0
// where S reads the field and S_before the previous spring texture (b, a), each at field
// coordinates clamped to the field, as clamp-to-edge reads of them would.
// Units:    0 fieldTex (sampler2D) newest stabilised mask field; 1 physVTex (sampler2D)
//           previous spring texture (both field-sized).
// Uniforms: pad (int) texels of padding on every side.
layout(location = 0) out vec4 fragColor;

uniform sampler2D fieldTex;
uniform sampler2D physVTex;
uniform int pad;

float signalNow(ivec2 p, ivec2 last) {
    vec4 f = texelFetch(fieldTex, clamp(p, ivec2(0), last), 0);
    return 0.75 * f.g + 0.25 * f.a;
}

void main() {
    ivec2 last = textureSize(fieldTex, 0) - 1;
    ivec2 k = ivec2(gl_FragCoord.xy) - ivec2(pad);
    float dx = signalNow(k + ivec2(1, 0), last) - signalNow(k - ivec2(1, 0), last);
    float dy = signalNow(k + ivec2(0, 1), last) - signalNow(k - ivec2(0, 1), last);
    vec4 v = texelFetch(physVTex, clamp(k, ivec2(0), last), 0);
    float dt = signalNow(k, last) - (0.75 * v.b + 0.25 * v.a);
    fragColor = vec4(dx, dy, dt, 0.0);
}
