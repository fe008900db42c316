#version 410 core
// Debris render: the frame the host receives. Per output pixel it walks the pieces in index
// order (all 96; with FX_DEBRIS_TILED only those its tile's mask names), shapes each by the
// material, lights it like an object in the room and composites the pieces behind and in
// front of the effect's output, with glow for emissive materials and a soft contact shadow on
// the floor. No blending is set anywhere: this pass writes the complete pixel, effect and
// debris together, as premultiplied RGBA.
//
// Spaces: P is the pixel in aspect space (one unit = the frame height), C the frame centre.
// The camera sits 2 frame heights in front of the performer's plane; +z of a piece's normal
// points at the camera.
//
// The tiled form (FX_DEBRIS_TILED; vertex stage tile_points.vert.glsl) is drawn twice: with
// FX_DEBRIS_EMPTY_TILES over every pixel (no piece loop: the effect's output with the final
// clamps, which is what the piece program gives wherever its tile names no piece), then
// without it over the tiles whose mask names a piece, one 16-pixel point per tile. Its uv
// comes from the pixel's window position (FX_DEBRIS_PIXEL_UV), the same in both draws whatever
// primitive covers the pixel; the faithful form interpolates it across the full-screen quad
// unless FX_DEBRIS_PIXEL_UV is defined for it too (the two agree to a unit in the last place).

#if defined(FX_DEBRIS_TILED) && !defined(FX_DEBRIS_PIXEL_UV)
#define FX_DEBRIS_PIXEL_UV 1
#endif
#ifdef FX_DEBRIS_PIXEL_UV
vec2 uv;
uniform ivec2 tileOrigin;  // the host viewport: origin
uniform vec2 viewSize;     // and size, in pixels
#else
in vec2 uv;
#endif
out vec4 fragColor;

uniform sampler2D fxTex;     // the effect's output, premultiplied
uniform sampler2D atlasTex;  // the current atlas: 12 x 8 tiles, one per piece
uniform sampler2D s0Tex;     // pos.xy, vel.xy
uniform sampler2D s1Tex;     // life, grav, ang, spin
uniform sampler2D s2Tex;     // size, sd, spawned, lifeS
uniform sampler2D s3Tex;     // z, vz, tilt, tiltSpeed

uniform float lastDt;  // frame step, seconds
uniform float aspect;  // render width / render height
uniform float ptime;   // debris time, seconds (wrapped at 4096)
uniform float mLife;
uniform float mStretch;
uniform float mExpand;
uniform float mTwinkle;
uniform float mAdditive;
uniform float mQuant;
uniform float mFlutA;
uniform float mFlutW;
uniform int mShape;
#ifdef FX_DEBRIS_TILED
// Tiled form: the pieces that can touch this pixel's 16 x 16 tile (tiles.frag.glsl), one bit
// per piece; the tiles count from the host viewport's origin.
uniform usampler2D tileMask;

// The lowest piece index still pending, taken out of `pending`; -1 when none is left.
int takePiece(inout uvec3 pending) {
    if (pending.x != 0u) {
        int i = findLSB(pending.x);
        pending.x &= pending.x - 1u;
        return i;
    }
    if (pending.y != 0u) {
        int i = 32 + findLSB(pending.y);
        pending.y &= pending.y - 1u;
        return i;
    }
    if (pending.z != 0u) {
        int i = 64 + findLSB(pending.z);
        pending.z &= pending.z - 1u;
        return i;
    }
    return -1;
}
#endif

#include "piece_view.glsl"

const vec3 Lk = vec3(-0.4472, 0.6202, 0.6202);  // key light
const vec3 WHITE = vec3(1.0);

float h21(vec2 p) {
    p = fract(p * vec2(123.34, 456.21));
    p += dot(p, p + 45.32);
    return fract(p.x * p.y);
}

// Straight colour of a premultiplied one, or `fallback` where it is (nearly) transparent.
vec3 unpm(vec4 c, vec3 fallback) {
    return c.a > 0.001 ? c.rgb / c.a : fallback;
}

// Arc tangent defined for every input on every platform.
float satan(float y, float x) {
    return abs(x) + abs(y) < 1e-20 ? 0.0 : atan(y, x);
}

vec4 atlasAt(vec2 tile, vec2 x) {
    return texture(atlasTex, (tile + x) / vec2(12.0, 8.0));
}

void main() {
#ifdef FX_DEBRIS_PIXEL_UV
    uv = (gl_FragCoord.xy - vec2(tileOrigin)) / viewSize;
#endif
    vec2 P = vec2(uv.x * aspect, uv.y);
    vec2 C = vec2(0.5 * aspect, 0.5);
    vec4 f = texture(fxTex, uv);
    vec4 front = vec4(0.0);
    vec4 back = vec4(0.0);
    float floorShadow = 0.0;
    vec3 glowF = vec3(0.0);
    vec3 glowB = vec3(0.0);
#ifdef FX_DEBRIS_SHAPE
    // A program made for one shape: the other shapes' code is not compiled.
    const int shape = FX_DEBRIS_SHAPE;
#else
    // Any other shape index draws as "Digital".
    int shape = (mShape >= 0 && mShape <= 8) ? mShape : 8;
#endif
    bool shadowRows = uv.y < 0.08;

    // Light bounced from the effect around the pixel, and from the floor line below it: the
    // same for every piece, so looked up once.
    vec4 envS = texture(fxTex, uv + vec2(0.05 / aspect, 0.0)) +
                texture(fxTex, uv - vec2(0.05 / aspect, 0.0)) + texture(fxTex, uv + vec2(0.0, 0.05)) +
                texture(fxTex, uv - vec2(0.0, 0.05));
    vec3 env = unpm(envS / 4.0, vec3(0.0)) * min(envS.a / 4.0 + 0.15, 1.0);
    vec3 floorLight = unpm(texture(fxTex, vec2(uv.x, 0.04)), env);

#ifndef FX_DEBRIS_EMPTY_TILES
#ifdef FX_DEBRIS_TILED
    // Only the pieces of this pixel's tile, in index order; the work per piece is the same.
    // The next piece is taken before the work on this one, and the loop tests for it at the
    // end: a group of pixels runs the body as often as its busiest pixel has pieces (a test at
    // the top would cost one more run, with every pixel masked, before the loop could end).
    ivec2 tileAt = clamp((ivec2(gl_FragCoord.xy) - tileOrigin) / 16, ivec2(0),
                         textureSize(tileMask, 0) - 1);
    uvec3 pending = texelFetch(tileMask, tileAt, 0).rgb;
    int nextPiece = takePiece(pending);
    do {
        if (nextPiece < 0) break;
        int i = nextPiece;
        nextPiece = takePiece(pending);
#else
    for (int i = 0; i < 96; ++i) {
#endif
        ivec2 texel = ivec2(i, 0);
        vec4 S0 = texelFetch(s0Tex, texel, 0);
        vec4 S2 = texelFetch(s2Tex, texel, 0);
        vec4 S3 = texelFetch(s3Tex, texel, 0);
        float persp, spd, sz0, ext;
        vec2 cp, vP;
        pieceOnScreen(S0, S2, S3, C, persp, cp, vP, spd, sz0, ext);
        vec2 dp0 = P - cp;

        float hgt = S0.y - 0.03;
        if (shadowRows && hgt < 0.2 && texelFetch(s1Tex, texel, 0).x >= 0.001) {
            vec2 sp = vec2(P.x - cp.x, 5.0 * (P.y - 0.03));
            floorShadow = max(floorShadow, exp(-dot(sp, sp) / max(2.0 * sz0 * sz0, 0.000001)) *
                                               exp(-12.0 * max(hgt, 0.0)) * 0.5);
        }
        if (dot(dp0, dp0) > ext * ext) continue;
        vec4 S1 = texelFetch(s1Tex, texel, 0);
        float life = S1.x;
        if (life <= 0.0) continue;

        float age = (1.0 - life) * mLife;
        float ph = S2.y;
        float endB = 1.0 - smoothstep(0.0, 0.5, life);  // the last part of its life
        float sz = sz0 * (1.0 + mExpand * (1.0 - life)) * (1.0 + 0.35 * endB);

        vec2 dp = dp0 - vec2(mFlutA / max(mFlutW, 0.001) * sin(mFlutW * age + ph), 0.0) * persp;

        // One frame of shutter: stretched along its travel.
        float blurLen = 0.5 * spd * lastDt / max(sz, 0.0001);
        if (spd > 0.0001 && shape != 3 && shape != 6) {
            vec2 e = vP / spd;
            dp -= e * dot(dp, e) * (1.0 - 1.0 / (1.0 + blurLen));
        }
        if (mQuant > 0.5) {
            float q = max(sz, 0.004);
            dp = P - (floor(cp / q) + 0.5) * q;  // snaps to a grid of cell q
        }

        float ang = S1.z;
        float tilt = S3.z;
        if (mFlutW > 0.0) {
            ang += 0.7 * sin(mFlutW * age + 1.3 * ph);
            tilt += 0.9 * sin(0.7 * mFlutW * age + ph);
        }
        float ct = cos(tilt);
        float fore = max(abs(ct), shape == 2 ? 0.38 : 0.2);  // leaves stay mostly face-on
        float ca = cos(ang);
        float sa = sin(ang);
        vec2 l = vec2(ca * dp.x + sa * dp.y, -sa * dp.x + ca * dp.y) / sz;
        vec2 lf = vec2(l.x / fore, l.y);

        vec3 n = normalize(vec3(ca * sin(tilt), sa * sin(tilt), ct));
        float dif = abs(dot(n, Lk));
        float backside = ct < 0.0 ? 0.62 : 1.0;

        vec2 tile = vec2(float(i % 12), float(i / 12));
        vec2 tuv = clamp(0.5 * lf + 0.5, 0.02, 0.98);
        float m = 0.0;
        float emissive = 0.0;
        float thick = 0.0;  // how much of the side face shows
        vec4 c = vec4(0.0);
        float r = length(lf);

        if (shape == 0) {
            // Irregular chip.
            float th = satan(lf.y, lf.x);
            float rr = 0.72 + 0.14 * sin(3.0 * th + ph) + 0.08 * sin(5.0 * th + 1.7 * ph);
            m = 1.0 - smoothstep(rr - 0.06, rr, r);
            thick = 0.35 * smoothstep(rr - 0.12 - 0.25 * (1.0 - fore), rr - 0.04, r);
            c = atlasAt(tile, tuv);
        } else if (shape == 1) {
            // Regular polygon of 3, 4 or 5 sides; the cut edge catches light.
            float nn = 3.0 + floor(3.0 * fract(0.37 * ph));
            float th = satan(lf.y, lf.x) + ph;
            float rp = cos(3.14159 / nn) / cos(mod(th, 6.28318 / nn) - 3.14159 / nn);
            m = 1.0 - smoothstep(0.82 * rp - 0.03, 0.82 * rp, r);
            thick = smoothstep(0.82 * rp - 0.1 - 0.35 * (1.0 - fore), 0.82 * rp - 0.02, r);
            c = atlasAt(tile, tuv);
            c.rgb += 0.3 * thick * c.a;
        } else if (shape == 2) {
            // Leaf with a midrib.
            float w = 0.42 * pow(max(1.0 - lf.y * lf.y, 0.0), 0.7);
            m = abs(lf.y) > 1.0 ? 0.0 : 1.0 - smoothstep(w - 0.05, w, abs(lf.x));
            thick = 0.25 * smoothstep(w - 0.1, w - 0.02, abs(lf.x));
            c = atlasAt(tile, tuv);
            c.rgb *= 0.85 + 0.3 * smoothstep(-0.4, 0.4, lf.x);
            c.rgb += vec3(0.12, 0.14, 0.05) * exp(-90.0 * lf.x * lf.x) * c.a;
        } else if (shape == 3) {
            // Droplet: a small lit sphere stretched along its travel, with a bright rim that
            // reflects the room.
            vec2 e = spd > 0.0001 ? vP / spd : vec2(0.0, -1.0);
            vec2 q = vec2(dot(dp, e), e.x * dp.y - e.y * dp.x) / sz;
            q.x /= 1.0 + 8.0 * mStretch * spd + blurLen;
            m = 1.0 - smoothstep(0.85, 1.0, length(q));
            vec3 body = unpm(atlasAt(tile, vec2(0.5)), vec3(0.6));
            vec3 nd = vec3(0.9 * q.x, 0.9 * q.y, sqrt(max(1.0 - 0.81 * dot(q, q), 0.0)));
            float fr = pow(1.0 - nd.z, 3.0);
            vec3 col = mix(1.05 * body + 0.08, env + 0.6 * body + 0.25, fr);
            col += WHITE * 1.6 * pow(max(dot(reflect(-Lk, nd), vec3(0.0, 0.0, 1.0)), 0.0), 50.0);
            c = vec4(col, 0.85 + 0.15 * fr);
        } else if (shape == 4) {
            // Three soft lobes rolling round each other.
            float rot = age * (0.6 + 0.4 * fract(ph));
            vec2 o1 = 0.45 * vec2(cos(ph + rot), sin(ph + rot));
            vec2 o2 = 0.4 * vec2(cos(1.7 * ph - rot), sin(1.7 * ph - rot));
            m = 0.32 * (exp(-2.2 * dot(l, l)) + 0.7 * exp(-3.0 * dot(l - o1, l - o1)) +
                        0.6 * exp(-3.5 * dot(l - o2, l - o2)));
            c = vec4(unpm(atlasAt(tile, clamp(0.15 * l + 0.5, 0.02, 0.98)), vec3(0.5)), 1.0);
            emissive = mAdditive;
        } else if (shape == 5) {
            // Glowing point with a cross flare.
            float tw = 0.55 + 0.45 * sin(ptime * (14.0 + 10.0 * fract(ph)) + 5.0 * ph);
            m = (exp(-14.0 * dot(l, l)) + 0.5 * (exp(-22.0 * abs(l.x)) * exp(-1.5 * l.y * l.y) +
                                                 exp(-22.0 * abs(l.y)) * exp(-1.5 * l.x * l.x))) *
                mix(1.0, tw, mTwinkle);
            c = vec4(1.6 * mix(unpm(atlasAt(tile, vec2(0.5)), WHITE), WHITE, 0.35), 1.0);
            emissive = 1.0;
        } else if (shape == 6) {
            // Streak with a bright head and a tail; cools from white through orange to red.
            vec2 e = spd > 0.0001 ? vP / spd : vec2(0.0, 1.0);
            vec2 q = vec2(dot(dp, e), e.x * dp.y - e.y * dp.x) / sz;
            float len = 1.0 + 14.0 * mStretch * spd + blurLen;
            float along = clamp(q.x / len, -1.0, 0.3);
            m = exp(-6.0 * q.y * q.y) * smoothstep(-1.0, -0.2, along) *
                (1.0 - smoothstep(0.0, 0.3, q.x / len));
            m *= mix(1.0, 0.7 + 0.3 * sin(30.0 * ptime + 7.0 * ph), mTwinkle);
            float cool = smoothstep(0.0, 1.0, age / max(mLife, 0.001));
            vec3 hot = 1.8 * mix(unpm(atlasAt(tile, vec2(0.5)), vec3(1.0, 0.7, 0.3)),
                                 vec3(1.0, 0.95, 0.8), 0.4);
            c = vec4(mix(hot, vec3(1.0, 0.35, 0.08), 0.6 * cool), 1.0);
            emissive = 1.0;
        } else if (shape == 7) {
            // Round grain.
            m = 1.0 - smoothstep(0.7, 1.0, length(l));
            c = vec4(unpm(atlasAt(tile, vec2(0.5)), vec3(0.7)) * (0.8 + 0.4 * h21(vec2(i, 3.0))),
                     1.0);
        } else {
            // Square pixel, upright whatever the rotation; about 18 % blink out at any moment,
            // re-drawn 15 times a second.
            if (h21(vec2(float(i), floor(15.0 * ptime))) < 0.18) continue;
            vec2 lq = dp / sz;
            float s = max(abs(lq.x), abs(lq.y));
            m = s <= 0.7 ? 1.0 : 0.0;
            thick = s >= 0.55 ? 0.4 : 0.0;
            c = atlasAt(tile, clamp(0.5 * lq + 0.5, 0.02, 0.98));
        }

        if (emissive < 0.5 && shape != 3) {
            vec3 alb = unpm(c, vec3(0.5));
            float nearFloor = exp(-10.0 * max(S0.y - 0.03, 0.0));
            vec3 floorBounce = floorLight * 0.25 * nearFloor;
            vec3 col = alb * (0.34 + 0.8 * dif) * backside + 0.45 * env * alb + floorBounce * alb;
            col = mix(col, 0.55 * col, thick);  // the side face is in shade
            if (shape == 1 || shape == 8) {
                col += WHITE * 0.8 * pow(max(dot(reflect(-Lk, n), vec3(0.0, 0.0, 1.0)), 0.0), 40.0);
            }
            c = vec4(min(col, 1.0) * c.a, c.a);
        }
        c.rgb *= 0.72 + 0.56 * fract(3.17 * ph);  // variety

        if (shape == 4) {
            float grow = 1.0 + mExpand * (1.0 - life);
            m /= grow * grow;  // the same mass over a growing area
        } else if (shape == 5) {
            m += 0.18 / (1.0 + 10.0 * dot(l, l));  // inverse-square halo
        }
        // Edges melt into a soft blob while it fades.
        float blob = 0.85 * exp(-1.6 * dot(lf, lf));
        m = mix(m, min(m, blob) + 0.35 * blob, endB) * (1.0 - 0.85 * endB);

        float dz = S3.x;
        m *= 1.0 - 0.35 * clamp(0.35 * abs(dz), 0.0, 0.6);
        if (dz > 0.0) c.rgb *= 1.0 - clamp(0.18 * dz, 0.0, 0.45);  // far pieces dimmer

        m = m * smoothstep(0.0, 0.3, life) / (1.0 + 0.3 * blurLen);
        if (m <= 0.001) continue;

        bool isFront = dz < -0.05;  // flying at the camera: passes in front of the body
        if (emissive > 0.0) {
            if (isFront) {
                glowF += c.rgb * m * emissive;
            } else {
                glowB += c.rgb * m * emissive;
            }
            c *= 1.0 - emissive;
        }
        c *= m;
        // Later pieces lie over earlier ones; there is no depth sort.
        if (isFront) {
            front = c + front * (1.0 - c.a);
        } else {
            back = c + back * (1.0 - c.a);
        }
#ifdef FX_DEBRIS_TILED
    } while (nextPiece >= 0);
#else
    }
#endif
#endif

    vec4 gB = vec4(glowB, clamp(max(glowB.r, max(glowB.g, glowB.b)), 0.0, 1.0));
    vec4 gF = vec4(glowF, clamp(max(glowF.r, max(glowF.g, glowF.b)), 0.0, 1.0));
    vec4 behind = back + gB * (1.0 - back.a);
    behind += vec4(0.0, 0.0, 0.0, floorShadow) * (1.0 - behind.a);
    vec4 res = f + behind * (1.0 - f.a);  // the effect lies over the pieces behind it
    vec4 infront = front + gF * (1.0 - front.a);
    vec4 o = infront + res * (1.0 - infront.a);
    o.a = clamp(o.a, 0.0, 1.0);
    fragColor = vec4(clamp(o.rgb, vec3(0.0), vec3(o.a)), o.a);
}
