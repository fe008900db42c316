#version 410 core
// Motion field at field resolution: r fading, slightly spreading trail of movement; g raw
// motion of this frame; b this frame's luma (the next frame compares against it); a 1.
// Units:    0 inputTexture (sampler2D) the frame's input, premultiplied, sampled at uv * maxUV;
//           1 prevTex (sampler2D) the previous motion field.
// Uniforms: maxUV (vec2) visible part of the input texture; fieldTexel (vec2) (1/480, 1/height);
//           sens (float) 0..1 sensitivity, the luma change needed falls from 0.14 to 0.012;
//           decay (float) share of the trail kept per frame (already normalised to the frame
//           rate and at most 0.999); warm (float) 0 while the previous luma is not valid.
in vec2 uv;
layout(location = 0) out vec4 fragColor;

uniform sampler2D inputTexture;
uniform sampler2D prevTex;
uniform vec2 maxUV;
uniform vec2 fieldTexel;
uniform float sens;
uniform float decay;
uniform float warm;

const vec3 kLumaWeights = vec3(0.299, 0.587, 0.114);

void main() {
    vec2 o = fieldTexel * 0.25;
    vec2 taps[4] = vec2[4](vec2(-o.x, -o.y), vec2(o.x, -o.y), vec2(-o.x, o.y), vec2(o.x, o.y));
    float lc = 0.0;
    for (int i = 0; i < 4; ++i) {
        // Luma of the premultiplied colour: transparent areas count as dark.
        lc += dot(texture(inputTexture, clamp(uv + taps[i], 0.0, 1.0) * maxUV).rgb, kLumaWeights);
    }
    lc *= 0.25;

    vec4 p = texture(prevTex, uv);
    float thr = mix(0.14, 0.012, sens);
    float raw = smoothstep(thr, thr * 2.5 + 0.02, abs(lc - p.b)) * warm;

    // The trail spreads into its direct neighbours so that moving limbs read as solid regions.
    float nb = 0.25 * (texture(prevTex, uv + vec2(fieldTexel.x, 0.0)).r +
                       texture(prevTex, uv - vec2(fieldTexel.x, 0.0)).r +
                       texture(prevTex, uv + vec2(0.0, fieldTexel.y)).r +
                       texture(prevTex, uv - vec2(0.0, fieldTexel.y)).r);
    float hist = max(raw, mix(p.r, nb, 0.5) * decay);
    fragColor = vec4(hist, raw, lc, 1.0);
}
