#version 410 core
// Mask field: reduces the input to one field texel of coverage and luma (2 x 2 supersampled).
// Output: r mean mask, g = b = 0 (filled by the blur), a mean premultiplied luma.
// Units:    0 inputTexture (sampler2D) the frame's input, premultiplied; sampled at uv * maxUV.
// Uniforms: maxUV (vec2) visible part of the input texture; fieldTexel (vec2) (1/480, 1/height);
//           maskMode (float) 0 alpha, 1 luma key, 2 full frame (rounded; others act as alpha);
//           lumaKey (float) luma threshold of the luma key.
in vec2 uv;
layout(location = 0) out vec4 fragColor;

uniform sampler2D inputTexture;
uniform vec2 maxUV;
uniform vec2 fieldTexel;
uniform float maskMode;
uniform float lumaKey;

void main() {
    vec2 o = fieldTexel * 0.25;
    // Centres of the four quarters of the field texel, in this order.
    vec2 taps[4] = vec2[4](vec2(-o.x, -o.y), vec2(o.x, -o.y), vec2(-o.x, o.y), vec2(o.x, o.y));
    int mode = int(maskMode + 0.5);
    float m = 0.0;
    float l = 0.0;
    for (int i = 0; i < 4; ++i) {
        vec4 c = texture(inputTexture, clamp(uv + taps[i], 0.0, 1.0) * maxUV);
        vec3 s = c.a > 1e-4 ? c.rgb / c.a : vec3(0.0);
        float y = dot(s, vec3(0.299, 0.587, 0.114));
        float mm = c.a;
        if (mode == 1) {
            // A luma key never keys in a fully transparent pixel, whatever colour it carries.
            mm = smoothstep(lumaKey - 0.04, lumaKey + 0.04, y) * step(1e-4, c.a);
        } else if (mode == 2) {
            mm = 1.0;
        }
        m += mm;
        l += y * c.a;
    }
    fragColor = vec4(m * 0.25, 0.0, 0.0, l * 0.25);
}
