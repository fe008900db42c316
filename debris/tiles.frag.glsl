#version 410 core
// Debris tile masks: one texel per 16 x 16 tile of the output, one bit per piece (bits 0..31 in
// r, 32..63 in g, 64..95 in b). A bit is set when the piece can change a pixel of the tile in the
// render pass: it is not dead and its reach circle, widened for float safety, touches the
// tile; or the tile holds floor-shadow rows and the piece casts a floor shadow.
//
// Why a clear bit loses nothing: the render pass skips a piece at a pixel P when
// |P - cp|^2 > ext^2 (after the floor-shadow term) or when its life is <= 0. Here the same cp
// and ext are computed from the same state by the same function (piece_view.glsl); every pixel
// centre of the tile lies inside the tile's rectangle widened by one pixel, so |P - cp| >= the
// distance d from cp to that rectangle. A bit stays clear only when d > 1.001 |ext| + two
// pixels, so |P - cp| exceeds |ext| by far more than the rounding of either program, and the
// render pass would have skipped the piece at every pixel of the tile (or the piece is dead,
// which it skips too). The floor-shadow term is the only work done before the reach test:
// max(floorShadow, v) with
// v = exp(-dot(sp, sp) / q) * exp(-12 max(hgt, 0)) * 0.5, sp = (P.x - cp.x, 5 (P.y - 0.03)),
// q = max(2 sz0^2, 1e-6), at pixels with uv.y < 0.08 for pieces with hgt < 0.2 and
// life >= 0.001 (tested here as there). Where dot(sp, sp) / q > 110, exp(-dot(sp, sp) / q) is
// below 1.7e-48, which no float can hold but 0: v is exactly 0 and max(floorShadow, 0) leaves
// floorShadow (never below 0) as it is. So the bit is kept where the least dot(sp, sp) over the
// tile's shadow rows (widened by a pixel) is within 1.01 x 110 q. A piece left out therefore
// contributes nothing to any pixel of the tile, and the pieces left in are visited in index
// order: the pixels come out the same.
//
// Two forms write the same masks. The full form (this program alone) visits every piece at
// every tile texel. The scattered form (FX_DEBRIS_SCATTER, vertex stage tile_scatter.vert.glsl)
// draws, per piece, rectangles of tile texels that hold every tile whose bit the full form could
// set (the reach box and the floor-shadow strip, each grown by two tiles), into masks cleared to
// 0 with the logic op OR: each fragment makes the same test for its one piece and sets its bit
// or is discarded. Tiles outside the rectangles keep a clear bit, as the full form leaves them.

#ifdef FX_DEBRIS_SCATTER
flat in int piece;
#endif
out uvec4 bits;

uniform sampler2D s0Tex;  // pos.xy, vel.xy
uniform sampler2D s1Tex;  // life, grav, ang, spin
uniform sampler2D s2Tex;  // size, sd, spawned, lifeS
uniform sampler2D s3Tex;  // z, vz, tilt, tiltSpeed

uniform float lastDt;   // frame step, seconds
uniform float aspect;   // render width / render height
uniform vec2 outSize;   // the output (host viewport) in pixels
uniform float mStretch;
uniform float mExpand;
uniform float mFlutA;
uniform float mFlutW;
uniform float mTwinkle;
uniform float mQuant;
uniform int mShape;

// A streak (shape 6) draws nothing where the render pass's mass stays at or below 0.001, which
// it then skips. Its mass there is m = exp(-6 q.y^2) * smoothstep(-1, -0.2, along) *
// (1 - smoothstep(0, 0.3, q.x / len)) * twinkle (<= 1 for a twinkle depth in 0..1), then at most
// m + 0.35 blob with blob = 0.85 exp(-1.6 |lf|^2) (the fade's mix of m and min(m, blob) +
// 0.35 blob), then only multiplied by factors in 0..1 (for a frame step >= 0). Here q is dp in
// the streak's frame (e along its travel) over the size sz, len = 1 + 14 mStretch spd + blurLen
// >= 1, and |lf| >= |dp| / sz. So m <= 0.0004 + 0.00041 < 0.001 wherever q.x <= -len or
// q.x >= 0.3 len or |q.y| >= 1.142 (exp(-6 * 1.142^2) < 0.0004), and |dp| >= 2.03 sz
// (0.2975 exp(-1.6 * 2.03^2) < 0.00041). True
// when the tile (widened by `slack` and the flutter's reach `flut`) misses both the box
// -len <= q.x <= 0.3 len, |q.y| <= 1.142 and the disc |dp| <= 2.03 sz, each grown by 0.1 % for
// rounding. Comparisons are written so that a value that is not a number keeps the piece.
bool streakMisses(vec2 rLo, vec2 rHi, vec2 cp, vec2 vP, float spd, float sz, float slack,
                  float flut) {
    float blurLen = 0.5 * spd * lastDt / max(sz, 0.0001);
    float len = 1.0 + 14.0 * mStretch * spd + blurLen;
    vec2 e = spd > 0.0001 ? vP / spd : vec2(0.0, 1.0);
    vec2 n = vec2(-e.y, e.x);
    float grow = 1.001 * abs(sz);
    float pad = slack + flut;
    vec2 bc = 0.5 * (rLo + rHi);
    vec2 bh = 0.5 * (rHi - rLo) + pad;
    // The box: centre cp + e * (-0.35 len sz), half-extents 0.65 len sz along e, 1.142 sz across.
    vec2 oc = cp - e * (0.35 * len * grow);
    float ha = 0.65 * len * grow;
    float hn = 1.142 * grow;
    vec2 t = oc - bc;
    bool boxMiss = abs(t.x) > bh.x + ha * abs(e.x) + hn * abs(n.x) ||
                   abs(t.y) > bh.y + ha * abs(e.y) + hn * abs(n.y) ||
                   abs(dot(t, e)) > bh.x * abs(e.x) + bh.y * abs(e.y) + ha ||
                   abs(dot(t, n)) > bh.x * abs(n.x) + bh.y * abs(n.y) + hn;
    vec2 d = max(max(rLo - pad - cp, cp - rHi - pad), vec2(0.0));
    float r = 2.03 * grow;
    bool discMiss = dot(d, d) > r * r;
    return boxMiss && discMiss;
}

#include "piece_view.glsl"

const float TILE = 16.0;

// Whether piece i can change a pixel of the tile whose mask texel is `tileTexel`.
bool touches(int i, vec2 tileTexel) {
    vec2 lo = tileTexel * TILE;
    vec2 hi = min(lo + TILE, outSize);
    // The tile's pixel centres in uv, widened by one pixel, then in aspect space.
    vec2 uvLo = (lo - 1.0) / outSize;
    vec2 uvHi = (hi + 1.0) / outSize;
    vec2 rLo = vec2(uvLo.x * aspect, uvLo.y);
    vec2 rHi = vec2(uvHi.x * aspect, uvHi.y);
    float slack = 2.0 * max(aspect / outSize.x, 1.0 / outSize.y);
    bool shadowRows = uvLo.y < 0.08;
    vec2 C = vec2(0.5 * aspect, 0.5);

    ivec2 texel = ivec2(i, 0);
    vec4 S0 = texelFetch(s0Tex, texel, 0);
    vec4 S2 = texelFetch(s2Tex, texel, 0);
    vec4 S3 = texelFetch(s3Tex, texel, 0);
    float life = texelFetch(s1Tex, texel, 0).x;
    // cp and ext exactly as the render pass has them.
    float persp, spd, sz0, ext;
    vec2 cp, vP;
    pieceOnScreen(S0, S2, S3, C, persp, cp, vP, spd, sz0, ext);
    vec2 d = max(max(rLo - cp, cp - rHi), vec2(0.0));
    float reach = 1.001 * abs(ext) + slack;
    // Written so that a reach that is not a number keeps the bit, as the render pass then
    // does not skip the piece either.
    bool far = dot(d, d) > reach * reach;
    bool drawn = !far && !(life <= 0.0);
    if (drawn && mShape == 6 && mQuant <= 0.5 && mTwinkle >= 0.0 && mTwinkle <= 1.0 &&
        lastDt >= 0.0) {
        // The size and flutter reach as the render pass has them for this life.
        float endB = 1.0 - smoothstep(0.0, 0.5, life);
        float sz = sz0 * (1.0 + mExpand * (1.0 - life)) * (1.0 + 0.35 * endB);
        float flut = 1.001 * abs(mFlutA / max(mFlutW, 0.001) * persp);
        drawn = !streakMisses(rLo, rHi, cp, vP, spd, sz, slack, flut);
    }
    // The floor shadow's nearest approach to the tile's shadow rows (y below 0.08 + a pixel).
    float sx = max(max(rLo.x - cp.x, cp.x - rHi.x), 0.0);
    float sy = 5.0 * max(rLo.y - 0.03, max(0.03 - min(rHi.y, 0.08 + slack), 0.0));
    float q = max(2.0 * sz0 * sz0, 0.000001);
    bool shadowNear = !(sx * sx + sy * sy > 1.01 * 110.0 * q);
    bool shadow = shadowRows && S0.y - 0.03 < 0.2 && life >= 0.001 && shadowNear;
    return drawn || shadow;
}

uvec3 pieceBit(int i) {
    uint bit = 1u << uint(i % 32);
    return uvec3(i < 32 ? bit : 0u, i >= 32 && i < 64 ? bit : 0u, i >= 64 ? bit : 0u);
}

void main() {
    vec2 tileTexel = floor(gl_FragCoord.xy);
#ifdef FX_DEBRIS_SCATTER
    if (!touches(piece, tileTexel)) discard;
    bits = uvec4(pieceBit(piece), 0u);
#else
    uvec3 m = uvec3(0u);
    for (int i = 0; i < 96; ++i) {
        if (touches(i, tileTexel)) m |= pieceBit(i);
    }
    bits = uvec4(m, 0u);
#endif
}
