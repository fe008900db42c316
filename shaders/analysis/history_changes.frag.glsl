#version 410 core
// First pass of the history field in two passes: whether each texel of the stabilised input
// changed between the two stabilised frames, for the history pass to count over 3 x 3 blocks
// (each texel's test then runs once instead of nine times). A texel counts as changed when its
// premultiplied luma or (weighted) alpha moved by thr or more. Written at the stabilised input's
// size, texel for texel: r 1 changed, 0 not.
// Units:    0 curTex (sampler2D) newest stabilised input; 1 prevTex (sampler2D) the previous
//           stabilised input.
// Uniforms: thr (float) change threshold, 0.14 - 0.11 * sensitivity.
layout(location = 0) out vec4 fragColor;

uniform sampler2D curTex;
uniform sampler2D prevTex;
uniform float thr;

const vec3 kLumaWeights = vec3(0.299, 0.587, 0.114);

void main() {
    ivec2 p = ivec2(gl_FragCoord.xy);
    vec4 cur = texelFetch(curTex, p, 0);
    vec4 prev = texelFetch(prevTex, p, 0);
    float change = max(abs(dot(cur.rgb, kLumaWeights) - dot(prev.rgb, kLumaWeights)),
                       abs(cur.a - prev.a) * 0.8);
    fragColor = vec4(change >= thr ? 1.0 : 0.0, 0.0, 0.0, 1.0);
}
