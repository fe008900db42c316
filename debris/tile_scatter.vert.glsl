#version 410 core
// Vertex stage of the scattered tile-mask pass (tiles.frag.glsl with FX_DEBRIS_SCATTER). No
// attributes: 96 pieces x 2 rectangles x 6 vertices, drawn as GL_TRIANGLES into the mask target
// (one texel per 16 x 16 tile, viewport = the whole target). Vertex v belongs to piece v / 12;
// its rectangle (v / 6) % 2 is
//   0: the reach box, every tile within the piece's reach (1.001 |ext| + two pixels of slack)
//      of cp, when the piece is not dead (life not <= 0);
//   1: the floor-shadow strip, the tiles of the shadow rows (uv y below 0.08 + a pixel) within
//      the shadow's horizontal reach of cp (sqrt(1.01 x 110 q)), when the piece casts one
//      (height below 0.2, life >= 0.001);
// each in whole tiles, grown by two tiles on every side for the one-pixel widening of the tile
// and for rounding. A value that is not finite gives the whole target, as the fragment test
// then keeps the bit. A rectangle that does not apply, or lies outside the target, draws
// nothing. Uniforms as the fragment stage's, plus grid (the target's size in texels).

flat out int piece;

uniform sampler2D s0Tex;  // pos.xy, vel.xy
uniform sampler2D s1Tex;  // life, grav, ang, spin
uniform sampler2D s2Tex;  // size, sd, spawned, lifeS
uniform sampler2D s3Tex;  // z, vz, tilt, tiltSpeed
uniform float lastDt;
uniform float aspect;
uniform vec2 outSize;
uniform float mStretch;
uniform float mExpand;
uniform float mFlutA;
uniform ivec2 grid;

#include "piece_view.glsl"

const float TILE = 16.0;
const float GROW = 2.0;  // tiles added on every side

bool finite(vec2 v) { return all(lessThan(abs(v), vec2(1e30))); }

void main() {
    piece = gl_VertexID / 12;
    int rect = (gl_VertexID / 6) % 2;
    int corner = gl_VertexID % 6;
    ivec2 texel = ivec2(piece, 0);
    vec4 S0 = texelFetch(s0Tex, texel, 0);
    vec4 S2 = texelFetch(s2Tex, texel, 0);
    vec4 S3 = texelFetch(s3Tex, texel, 0);
    float life = texelFetch(s1Tex, texel, 0).x;
    vec2 C = vec2(0.5 * aspect, 0.5);
    float persp, spd, sz0, ext;
    vec2 cp, vP;
    pieceOnScreen(S0, S2, S3, C, persp, cp, vP, spd, sz0, ext);
    float slack = 2.0 * max(aspect / outSize.x, 1.0 / outSize.y);
    // cp in pixels of the output, and aspect-space lengths in pixels along x and y.
    vec2 c = vec2(cp.x / aspect, cp.y) * outSize;
    vec2 perUnit = vec2(outSize.x / aspect, outSize.y);

    bool applies;
    vec2 lo;
    vec2 hi;
    if (rect == 0) {
        applies = !(life <= 0.0);
        float reach = 1.001 * abs(ext) + slack;
        lo = floor((c - reach * perUnit) / TILE) - GROW;
        hi = floor((c + reach * perUnit) / TILE) + GROW;
    } else {
        applies = S0.y - 0.03 < 0.2 && life >= 0.001;
        float q = max(2.0 * sz0 * sz0, 0.000001);
        float sxMax = sqrt(1.01 * 110.0 * q);
        lo = vec2(floor((c.x - sxMax * perUnit.x) / TILE) - GROW, 0.0);
        hi = vec2(floor((c.x + sxMax * perUnit.x) / TILE) + GROW,
                  floor((0.08 * outSize.y + 1.0) / TILE) + GROW);
    }
    if (!finite(lo) || !finite(hi)) {
        lo = vec2(0.0);
        hi = vec2(grid - 1);
    }
    lo = max(lo, vec2(0.0));
    hi = min(hi, vec2(grid - 1));
    if (!applies || any(greaterThan(lo, hi))) {
        gl_Position = vec4(4.0, 4.0, 0.0, 1.0);  // outside the clip volume
        return;
    }
    // Two triangles over the texels lo..hi: corners 0 1 2 and 0 2 3 of lo, (hi.x, lo.y), hi,
    // (lo.x, hi.y), the far edges one texel past hi.
    bool right = corner == 1 || corner == 2 || corner == 4;
    bool top = corner == 2 || corner == 4 || corner == 5;
    vec2 at = vec2(right ? hi.x + 1.0 : lo.x, top ? hi.y + 1.0 : lo.y);
    gl_Position = vec4(at / vec2(grid) * 2.0 - 1.0, 0.0, 1.0);
}
