#version 410 core
// Mask field: reduces the input to one field texel of coverage and luma (2 x 2 supersampled).
// Output: r mean mask, g = b = 0 (filled by the blur), a mean premultiplied luma.
// Units:    0 inputTexture (sampler2D) the frame's input, premultiplied; sampled at uv * maxUV.
// Uniforms: maxUV (vec2) visible part of the input texture; fieldTexel (vec2) (1/480, 1/height);
//           maskMode (float) 0 alpha, 1 luma key, 2 full frame (rounded; others act as alpha);
//           lumaKey (float) luma threshold of the luma key.
// With FX_MASK_WITH_MOTION defined it is also the motion pass, from the same four input reads:
// output 1 is what the motion program (motion.frag.glsl, its faithful form) writes, bit for bit.
// Units:    1 prevTex (sampler2D) the previous motion field.
// Uniforms: sens, decay, warm as in the motion program.
in vec2 uv;
layout(location = 0) out vec4 fragColor;
#ifdef FX_MASK_WITH_MOTION
layout(location = 1) out vec4 motionOut;

uniform sampler2D prevTex;
uniform float sens;
uniform float decay;
uniform float warm;
#endif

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
#ifdef FX_MASK_WITH_MOTION
    float lc = 0.0;
#endif
    for (int i = 0; i < 4; ++i) {
        vec4 c = texture(inputTexture, clamp(uv + taps[i], 0.0, 1.0) * maxUV);
#ifdef FX_MASK_WITH_MOTION
        lc += dot(c.rgb, vec3(0.299, 0.587, 0.114));
#endif
        vec3 s = c.a > 1e-4 ? c.rgb / c.a : vec3(0.0);
        float y = dot(s, vec3(0.299, 0.587, 0.114));
        float mm = c.a;
        if (mode == 1) {
            // A luma key never keys in a fully transparent pixel, whatever colour it carries.
            mm = smoothstep(lumaKey - 0.04, lumaKey + 0.04, y) * step(1e-4, c.a);
        } else if (mode == FX_MASK_WHOLE_FRAME) {
            mm = 1.0;
        }
        m += mm;
        l += y * c.a;
    }
    fragColor = vec4(m * 0.25, 0.0, 0.0, l * 0.25);
#ifdef FX_MASK_WITH_MOTION
    // The motion program's arithmetic, in its order.
    lc *= 0.25;
    vec4 p = texture(prevTex, uv);
    float thr = mix(0.14, 0.012, sens);
    float raw = smoothstep(thr, thr * 2.5 + 0.02, abs(lc - p.b)) * warm;
    float nb = 0.25 * (texture(prevTex, uv + vec2(fieldTexel.x, 0.0)).r +
                       texture(prevTex, uv - vec2(fieldTexel.x, 0.0)).r +
                       texture(prevTex, uv + vec2(0.0, fieldTexel.y)).r +
                       texture(prevTex, uv - vec2(0.0, fieldTexel.y)).r);
    float hist = max(raw, mix(p.r, nb, 0.5) * decay);
    motionOut = vec4(hist, raw, lc, 1.0);
#endif
}
