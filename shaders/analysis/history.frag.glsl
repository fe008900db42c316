#version 410 core
// History field at the stabilised input's resolution (input texture coordinates): r fading,
// softened reveal trail; g raw motion of this frame; b 0; a 1. A pixel counts as changed when
// its premultiplied luma or (weighted) alpha moved by thr or more between the two stabilised
// frames; raw motion needs five or more changed pixels in its 3 x 3 block, so isolated
// changes are noise.
// Compile-time switch (defined after the version line): FX_HISTORY_CHANGES_TEXTURE counts the
// changed texels of each 3 x 3 block in changesTex (written by the history-changes pass, texel
// for texel, so a block is nine texel reads at clamped coordinates) instead of testing all nine
// texels of both frames here (eighteen reads, each texel tested by nine pixels).
// Units:    0 curTex (sampler2D) newest stabilised input; 1 prevTex (sampler2D) the previous
//           stabilised input; 2 histTex (sampler2D) the previous history field; 3 changesTex
//           (sampler2D, FX_HISTORY_CHANGES_TEXTURE only) the changed texels, r 0 or 1.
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
#ifdef FX_HISTORY_CHANGES_TEXTURE
uniform sampler2D changesTex;
#endif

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
#ifdef FX_HISTORY_CHANGES_TEXTURE
    // Reads at uv + k * texel land on texel centres, and beyond the edge clamp to it: the
    // same texels as integer coordinates clamped to the texture (clamp-to-edge gathers do
    // that). A gather at the corner shared by texels c - 1 and c returns, for the 2 x 2 texels
    // whose lower left is (i, j): x (i, j + 1), y (i + 1, j + 1), z (i + 1, j), w (i, j).
    // Three gathers and one fetch cover the 3 x 3 block around texel p.
    ivec2 p = ivec2(gl_FragCoord.xy);
    ivec2 size = textureSize(changesTex, 0);
    vec2 corner = vec2(p) / vec2(size);  // between p - 1 and p on both axes
    vec2 step2 = 2.0 / vec2(size);
    vec4 lowerLeft = textureGather(changesTex, corner);                      // x, y in p-1 .. p
    vec4 right = textureGather(changesTex, corner + vec2(step2.x, 0.0));     // x p+1 .. p+2
    vec4 top = textureGather(changesTex, corner + vec2(0.0, step2.y));       // y p+1 .. p+2
    float topRight = texelFetch(changesTex, min(p + 1, size - 1), 0).r;
    n = (lowerLeft.x + lowerLeft.y + lowerLeft.z + lowerLeft.w) + (right.x + right.w) +
        (top.z + top.w) + topRight;
#else
    for (int j = -1; j <= 1; ++j) {
        for (int i = -1; i <= 1; ++i) {
            n += changed(uv + vec2(float(i), float(j)) * texel);
        }
    }
#endif
    float raw = smoothstep(2.5, 5.0, n) * warm;

#ifdef FX_HISTORY_CHANGES_TEXTURE
    // The same texel-centre reads as below, as fetches at clamped integer coordinates.
    ivec2 last = size - 1;
    float hb = 0.5 * texelFetch(histTex, p, 0).r +
               0.125 * (texelFetch(histTex, min(p + ivec2(2, 0), last), 0).r +
                        texelFetch(histTex, max(p - ivec2(2, 0), ivec2(0)), 0).r +
                        texelFetch(histTex, min(p + ivec2(0, 2), last), 0).r +
                        texelFetch(histTex, max(p - ivec2(0, 2), ivec2(0)), 0).r);
#else
    float hb = 0.5 * texture(histTex, uv).r +
               0.125 * (texture(histTex, uv + vec2(2.0 * texel.x, 0.0)).r +
                        texture(histTex, uv - vec2(2.0 * texel.x, 0.0)).r +
                        texture(histTex, uv + vec2(0.0, 2.0 * texel.y)).r +
                        texture(histTex, uv - vec2(0.0, 2.0 * texel.y)).r);
#endif
    float h = max(raw, hb * decay);
    fragColor = vec4(h, raw, 0.0, 1.0);
}
