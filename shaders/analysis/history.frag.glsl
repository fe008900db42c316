#version 410 core
// History field at the stabilised input's resolution (input texture coordinates): r fading,
// softened reveal trail; g raw motion of this frame; b 0; a 1. A pixel counts as changed when
// its premultiplied luma or (weighted) alpha moved by thr or more between the two stabilised
// frames; raw motion needs five or more changed pixels in its 3 x 3 block, so isolated
// changes are noise.
// Units:    0 curTex (sampler2D) newest stabilised input; 1 prevTex (sampler2D) the previous
//           stabilised input; 2 histTex (sampler2D) the previous history field.
// Uniforms: texel (vec2) one texel of the stabilised input (1/width, 1/height);
//           thr (float) change threshold, 0.14 - 0.11 * sensitivity;
//           decay (float) share of the trail kept per frame (normalised, at most 0.999);
//           warm (float) 0 while either stabilised frame is not valid.
in vec2 uv;
layout(location = 0) out vec4 fragColor;

uniform sampler2D curTex;
uniform sampler2D prevTex;
uniform sampler2D histTex;
uniform vec2 texel;
uniform float thr;
uniform float decay;
uniform float warm;

const vec3 kLumaWeights = vec3(0.299, 0.587, 0.114);

float changed(vec2 q) {
    vec4 cur = texture(curTex, q);
    vec4 prev = texture(prevTex, q);
    float change = max(abs(dot(cur.rgb, kLumaWeights) - dot(prev.rgb, kLumaWeights)),
                       abs(cur.a - prev.a) * 0.8);
    return change >= thr ? 1.0 : 0.0;
}

void main() {
    float n = 0.0;
    for (int j = -1; j <= 1; ++j) {
        for (int i = -1; i <= 1; ++i) {
            n += changed(uv + vec2(float(i), float(j)) * texel);
        }
    }
    float raw = smoothstep(2.5, 5.0, n) * warm;

    float hb = 0.5 * texture(histTex, uv).r +
               0.125 * (texture(histTex, uv + vec2(2.0 * texel.x, 0.0)).r +
                        texture(histTex, uv - vec2(2.0 * texel.x, 0.0)).r +
                        texture(histTex, uv + vec2(0.0, 2.0 * texel.y)).r +
                        texture(histTex, uv - vec2(0.0, 2.0 * texel.y)).r);
    float h = max(raw, hb * decay);
    fragColor = vec4(h, raw, 0.0, 1.0);
}
