// ---------------------------------------------------------------- QorFX common
// The shared vocabulary of every effect program: coordinate spaces, the premultiplied input,
// the person mask, the low-resolution body fields, hashes and noise, a lit relief built from
// the mask, gradient maps and the premultiplied-colour rules hosts expect.
// Expects ahead of it: resolution, time, inputTexture and the parameter uniforms Scope,
// Mask_Source, Luma_Key and Inertia. Every texture lookup clamps its coordinate to the frame.

uniform vec2 maxUV;           // visible part of the input texture, in texture coordinates
uniform sampler2D inputAtPixel;  // the input once more: see srcPMAtPixel
uniform sampler2D maskField;  // r mask, g small blur, b large blur, a luma
uniform sampler2D maskSmallBlur;  // its g alone: see fieldSmallBlur
uniform vec2 fieldTexel;      // one field texel in uv units
uniform float beatClock;      // host bars elapsed, fractional
uniform sampler2D motionField;  // r motion history, g raw motion, b luma
uniform sampler2D physField;    // rg body velocity (uv/s), ba spring displacement (uv)
uniform sampler2D stateTex;     // effect memory from the previous frame
uniform vec2 stateTexel;
uniform float stateDt;
uniform int stateIter;
uniform sampler2D echoTex0;  // past frames, newest first
uniform sampler2D echoTex1;
uniform sampler2D echoTex2;
uniform sampler2D echoTex3;
uniform vec4 echoAge;  // seconds, one per echo texture
uniform int echoCount;
uniform sampler2D preTex;  // pre-pass output
uniform vec2 preTexel;

#define PI 3.14159265359
#define TAU 6.28318530718

float luma(vec3 c);

// ---- field and frame access (p in uv)

vec4 motionAt(vec2 p) { return texture(motionField, clamp(p, 0.0, 1.0)); }
vec2 bodyVel(vec2 p) { return texture(physField, clamp(p, 0.0, 1.0)).rg; }
vec2 inertiaD(vec2 p) { return texture(physField, clamp(p, 0.0, 1.0)).ba; }

vec4 echoAt(int i, vec2 p) {
    vec2 q = clamp(p, 0.0, 1.0);
    if (i == 0) return texture(echoTex0, q);
    if (i == 1) return texture(echoTex1, q);
    if (i == 2) return texture(echoTex2, q);
    return texture(echoTex3, q);
}

vec4 stateAt(vec2 p) { return texture(stateTex, clamp(p, 0.0, 1.0)); }

// The texel under p, unfiltered; p = (1, 1) gives the last texel, never a wrapped one.
vec4 stateCell(vec2 p) {
    ivec2 s = textureSize(stateTex, 0);
    return texelFetch(stateTex, clamp(ivec2(p * vec2(s)), ivec2(0), s - 1), 0);
}

vec4 preAt(vec2 p) { return texture(preTex, clamp(p, 0.0, 1.0)); }

vec4 preCell(vec2 p) {
    ivec2 s = textureSize(preTex, 0);
    return texelFetch(preTex, clamp(ivec2(p * vec2(s)), ivec2(0), s - 1), 0);
}

vec4 field(vec2 p) { return texture(maskField, clamp(p, 0.0, 1.0)); }
// field(p).g, the same value, read from a one-channel copy of that channel (a cheaper read).
float fieldSmallBlur(vec2 p) { return texture(maskSmallBlur, clamp(p, 0.0, 1.0)).r; }

vec4 srcPM(vec2 p) { return texture(inputTexture, clamp(p, 0.0, 1.0) * maxUV); }

// srcPM at the pixel's own, undisplaced place p (fxUV0 / maxUV in the main pass), the same
// value through a unit of its own, which a main-program variant at "Mix" 1 leaves out.
// Unbound, it reads the input's own unit 0.
// At any other place the read may land between texels: use srcPM there.
vec4 srcPMAtPixel(vec2 p) { return texture(inputAtPixel, clamp(p, 0.0, 1.0) * maxUV); }

// The effect's straight colour col and coverage alpha over the untouched input at the pixel's
// own place p (as srcPMAtPixel reads it), by amount: (mix(input colour, col, amount),
// mix(input alpha, alpha, amount)), the input's straight colour black where its alpha is at or
// below 1e-4. At amount 1 the result is (col, alpha) itself (the blend's rounding would leave a
// last-bit trace of the input), and a main-program variant built for that (FX_VARIANT_BLEND 0)
// leaves the input read out.
#if defined(FX_VARIANT_BLEND)
#if FX_VARIANT_BLEND == 0
#define FX_BLEND_EFFECT_ALONE 1
#endif
#endif
vec4 mixWithInput(vec2 p, vec3 col, float alpha, float amount) {
#if defined(FX_BLEND_EFFECT_ALONE)
    return vec4(col, alpha);
#else
    if (amount == 1.0) return vec4(col, alpha);
    vec4 o = srcPMAtPixel(p);
    vec3 orig = o.a > 1e-4 ? o.rgb / o.a : vec3(0.0);
    return vec4(mix(orig, col, amount), mix(o.a, alpha, amount));
#endif
}

vec3 srcRGB(vec2 p) {
    vec4 c = srcPM(p);
    return c.a > 1e-4 ? c.rgb / c.a : vec3(0.0);
}

// The person mask at full resolution, per pixel what the mask-field pass computes per texel.
float maskAt(vec2 p) {
    vec4 c = srcPM(p);
    if (Scope < FX_OPTION_ON) return 1.0;
    int m = int(Mask_Source + 0.5);
    if (m == 1) {
        vec3 s = c.a > 1e-4 ? c.rgb / c.a : vec3(0.0);
        // Fully transparent pixels are never keyed in, whatever their colour.
        return smoothstep(Luma_Key - 0.04, Luma_Key + 0.04, luma(s)) * step(1e-4, c.a);
    }
    if (m == 2) return 1.0;
    return c.a;
}

// Central difference over 3 field texels; points towards the inside of the person.
vec2 fieldGrad(vec2 p, int ch) {
    vec2 e = fieldTexel * 1.5;
    vec4 a = field(p + vec2(e.x, 0.0));
    vec4 b = field(p - vec2(e.x, 0.0));
    vec4 c = field(p + vec2(0.0, e.y));
    vec4 d = field(p - vec2(0.0, e.y));
    return vec2((a[ch] - b[ch]) / (2.0 * e.x), (c[ch] - d[ch]) / (2.0 * e.y));
}

// ---- space and maths

float ASPECT() { return resolution.x / max(resolution.y, 1.0); }
float PX() { return 1.0 / max(resolution.y, 1.0); }
vec2 toP(vec2 uv) { return vec2(uv.x * ASPECT(), uv.y); }
vec2 toUV(vec2 P) { return vec2(P.x / ASPECT(), P.y); }

// Counter-clockwise rotation by a radians.
mat2 rot2(float a) {
    float c = cos(a);
    float s = sin(a);
    return mat2(c, s, -s, c);
}

float luma(vec3 c) { return 0.299 * c.r + 0.587 * c.g + 0.114 * c.b; }

// ---- hashes: multiplies, adds and fract only (no sine, so they agree across drivers)

float hash11(float p) {
    p = fract(p * 0.1031);
    p *= p + 33.33;
    p *= p + p;
    return fract(p);
}

float hash21(vec2 p) {
    vec3 p3 = fract(vec3(p.xyx) * 0.1031);
    p3 += dot(p3, p3.yzx + 33.33);
    return fract((p3.x + p3.y) * p3.z);
}

vec2 hash22(vec2 p) {
    vec3 p3 = fract(vec3(p.xyx) * vec3(0.1031, 0.1030, 0.0973));
    p3 += dot(p3, p3.yzx + 33.33);
    return fract((p3.xx + p3.yz) * p3.zy);
}

vec3 hash32(vec2 p) {
    vec3 p3 = fract(vec3(p.xyx) * vec3(0.1031, 0.1030, 0.0973));
    p3 += dot(p3, p3.yxz + 33.33);
    return fract((p3.xxy + p3.yzz) * p3.zyx);
}

// ---- noise

float vnoise(vec2 p) {
    vec2 i = floor(p);
    vec2 f = fract(p);
    vec2 u = f * f * (3.0 - 2.0 * f);
    return mix(mix(hash21(i), hash21(i + vec2(1.0, 0.0)), u.x),
               mix(hash21(i + vec2(0.0, 1.0)), hash21(i + vec2(1.0, 1.0)), u.x), u.y);
}

vec3 _m289(vec3 x) { return x - floor(x * (1.0 / 289.0)) * 289.0; }
vec4 _m289(vec4 x) { return x - floor(x * (1.0 / 289.0)) * 289.0; }
vec4 _perm(vec4 x) { return _m289((x * 34.0 + 1.0) * x); }
vec4 _tis(vec4 r) { return 1.79284291400159 - 0.85373472095314 * r; }

float snoise(vec3 v) {
    const vec2 C = vec2(1.0 / 6.0, 1.0 / 3.0);
    vec3 i = floor(v + dot(v, C.yyy));
    vec3 x0 = v - i + dot(i, C.xxx);

    vec3 g = step(x0.yzx, x0.xyz);
    vec3 l = 1.0 - g;
    vec3 i1 = min(g.xyz, l.zxy);
    vec3 i2 = max(g.xyz, l.zxy);

    vec3 x1 = x0 - i1 + C.xxx;
    vec3 x2 = x0 - i2 + C.yyy;
    vec3 x3 = x0 - 0.5;

    i = _m289(i);
    vec4 p = _perm(_perm(_perm(i.z + vec4(0.0, i1.z, i2.z, 1.0)) + i.y +
                         vec4(0.0, i1.y, i2.y, 1.0)) +
                   i.x + vec4(0.0, i1.x, i2.x, 1.0));

    float n = 0.142857142857;
    vec3 ns = vec3(2.0 * n, 0.5 * n - 1.0, n);
    vec4 j = p - 49.0 * floor(p * ns.z * ns.z);
    vec4 xq = floor(j * ns.z);
    vec4 yq = floor(j - 7.0 * xq);
    vec4 x = xq * ns.x + ns.yyyy;
    vec4 y = yq * ns.x + ns.yyyy;
    vec4 h = 1.0 - abs(x) - abs(y);

    vec4 b0 = vec4(x.xy, y.xy);
    vec4 b1 = vec4(x.zw, y.zw);
    vec4 s0 = floor(b0) * 2.0 + 1.0;
    vec4 s1 = floor(b1) * 2.0 + 1.0;
    vec4 sh = -step(h, vec4(0.0));
    vec4 a0 = b0.xzyw + s0.xzyw * sh.xxyy;
    vec4 a1 = b1.xzyw + s1.xzyw * sh.zzww;
    vec3 g0 = vec3(a0.xy, h.x);
    vec3 g1 = vec3(a0.zw, h.y);
    vec3 g2 = vec3(a1.xy, h.z);
    vec3 g3 = vec3(a1.zw, h.w);

    vec4 norm = _tis(vec4(dot(g0, g0), dot(g1, g1), dot(g2, g2), dot(g3, g3)));
    g0 *= norm.x;
    g1 *= norm.y;
    g2 *= norm.z;
    g3 *= norm.w;

    vec4 m = max(0.6 - vec4(dot(x0, x0), dot(x1, x1), dot(x2, x2), dot(x3, x3)), 0.0);
    m = m * m;
    return 42.0 * dot(m * m, vec4(dot(g0, x0), dot(g1, x1), dot(g2, x2), dot(g3, x3)));
}

float fbm2(vec2 p) {
    float s = 0.0;
    float a = 0.5;
    for (int k = 0; k < 5; ++k) {
        s += a * vnoise(p);
        p = rot2(0.5) * p * 2.03 + 11.7;
        a *= 0.5;
    }
    return s / 0.96875;
}

float fbm3(vec3 p) {
    float s = 0.0;
    float a = 0.5;
    for (int k = 0; k < 4; ++k) {
        s += a * snoise(p);
        p = p * 2.02 + vec3(5.1, 1.7, 9.3);
        a *= 0.5;
    }
    return 0.5 + 0.5 * s / 0.9375;
}

// ---- relief, colour and compositing

// Lights straight colour as if the keyed silhouette were an inflated volume. Normalised so a
// flat field (unkeyed or full-frame picture) keeps its look; outside the person it is a no-op.
// A main-program variant built for "Volume_3D" at or below FX_STAGE_ON (FX_VARIANT_VOLUME 0)
// compiles it as the pass-through every call would take.
#if defined(FX_VARIANT_VOLUME)
#if FX_VARIANT_VOLUME == 0
#define FX_VOLUME_PASS_THROUGH 1
#endif
#endif
vec3 vol3D(vec3 col, vec2 uv, float amt) {
#if defined(FX_VOLUME_PASS_THROUGH)
    return col;
#else
    if (amt <= FX_STAGE_ON) return col;
    vec2 e = fieldTexel * 2.0;
    vec4 F = field(uv);
    vec4 Fx1 = field(uv + vec2(e.x, 0.0));
    vec4 Fx0 = field(uv - vec2(e.x, 0.0));
    vec4 Fy1 = field(uv + vec2(0.0, e.y));
    vec4 Fy0 = field(uv - vec2(0.0, e.y));
    vec2 gB = vec2((0.65 * Fx1.b + 0.35 * Fx1.g) - (0.65 * Fx0.b + 0.35 * Fx0.g),
                   (0.65 * Fy1.b + 0.35 * Fy1.g) - (0.65 * Fy0.b + 0.35 * Fy0.g));
    vec2 gL = vec2(Fx1.a - Fx0.a, Fy1.a - Fy0.a) * step(0.2, F.r);
    vec2 gM = vec2(Fx1.r - Fx0.r, Fy1.r - Fy0.r);
    vec3 N = normalize(vec3(-(gB * 7.0 + gM * 1.2 + gL * 1.8), 1.0));
    vec3 Ld = normalize(vec3(-0.45, 0.55, 0.7));
    vec3 H = normalize(Ld + vec3(0.0, 0.0, 1.0));
    float flatD = 0.3 + 1.0 * Ld.z;
    float flatS = pow(H.z, 40.0);
    float dif = (0.3 + 1.0 * clamp(dot(N, Ld), 0.0, 1.0)) / flatD;
    float rim = pow(1.0 - clamp(N.z, 0.0, 1.0), 1.6);
    float spc = max(pow(clamp(dot(N, H), 0.0, 1.0), 40.0) - flatS, 0.0);
    float ao = mix(1.0, 0.55 + 0.45 * smoothstep(0.0, 0.6, F.b), step(0.02, 1.0 - F.b));
    vec3 lit = col * dif * ao + (col * 0.6 + 0.4) * rim * 0.7 + vec3(spc) * 0.55;
    return mix(col, lit, amt * smoothstep(0.02, 0.25, F.r + F.g * 0.5));
#endif
}

vec4 vol3DPM(vec4 pm, vec2 uv, float amt) {
    vec3 c = pm.a > 1e-4 ? pm.rgb / pm.a : vec3(0.0);
    return vec4(vol3D(c, uv, amt) * pm.a, pm.a);
}

// Four-stop gradient map: t = 0, 1/3, 2/3, 1 give a, b, c, d.
vec3 grad4(float t, vec3 a, vec3 b, vec3 c, vec3 d) {
    t = clamp(t, 0.0, 1.0) * 3.0;
    if (t < 1.0) return mix(a, b, t);
    if (t < 2.0) return mix(b, c, t - 1.0);
    return mix(c, d, t - 2.0);
}

// Colour from a 0xRRGGBB integer.
vec3 hex(int h) {
    return vec3(float((h >> 16) & 255), float((h >> 8) & 255), float(h & 255)) / 255.0;
}

// Straight colour plus coverage, as the premultiplied output hosts expect.
vec4 outPM(vec3 c, float a) {
    a = clamp(a, 0.0, 1.0);
    return vec4(clamp(c, 0.0, 1.0) * a, a);
}

// The final guard: valid premultiplied colour (rgb <= a), and transparent instead of any NaN
// or infinity. The test reads the exponent bits, which no floating-point shortcut of a
// compiler can fold away.
vec4 safePM(vec4 c) {
    uvec4 bits = floatBitsToUint(c) & uvec4(0x7f800000u);
    if (any(equal(bits, uvec4(0x7f800000u)))) return vec4(0.0);
    c = clamp(c, 0.0, 1.0);
    return vec4(min(c.r, c.a), min(c.g, c.a), min(c.b, c.a), c.a);
}

vec4 over(vec4 top, vec4 under) { return top + under * (1.0 - top.a); }

// ---------------------------------------------------------------- end common
