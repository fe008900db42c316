#version 410 core
// Inertia spring physics, one damped spring per field texel. Estimates the body's velocity
// from the change of the tracking signal (soft mask + a quarter of the luma) between two frames
// with a regularised Lucas-Kanade flow over a 5 x 5 window, spreads it to the 8 neighbours so
// limbs move as a whole, and drives the spring with the body's acceleration (against it, so the
// effect lags and overshoots). One run writes both halves of the new state:
//   output 0 -> spring texture:  rg spring velocity (uv/s), b soft mask, a luma (the signal of
//               this frame, for the next frame's temporal derivative);
//   output 1 -> physics texture: rg body velocity (uv/s), ba spring displacement (uv, +-0.08).
// Compile-time switches (defined after the version line):
//   FX_PHYSICS_TWO_PASS  one output; the uniform `stage` (0 or 1) picks which half is written,
//                        so the program runs twice per frame computing the same state each time.
//   FX_GRADIENT_PREPASS  the flow window reads the signal's differences from gradTex (written
//                        by the gradient prepass) with one bilinear read per tap, instead of
//                        differencing the field and the spring texture at every tap.
// Units:    0 fieldTex (sampler2D) newest stabilised mask field; 1 physTex (sampler2D) previous
//           physics texture; 2 physVTex (sampler2D) previous spring texture; 3 gradTex
//           (sampler2D, FX_GRADIENT_PREPASS only) the prepass's padded differences.
// Uniforms: fieldTexel (vec2) (1/480, 1/height); dt (float) frame step in seconds, used within
//           1/240..1/15; warm (float) 0 while the previous state is not valid; inertia (float)
//           drive gain 0..2 (0 leaves the springs undriven); stage (float, FX_PHYSICS_TWO_PASS
//           only) 0 or 1, as above; gradScale, gradOffset (vec2, FX_GRADIENT_PREPASS only) map a
//           field uv to gradTex's uv: uv * gradScale + gradOffset.
in vec2 uv;
layout(location = 0) out vec4 fragColor;
#ifndef FX_PHYSICS_TWO_PASS
layout(location = 1) out vec4 physicsOut;
#endif

uniform sampler2D fieldTex;
uniform sampler2D physTex;
uniform sampler2D physVTex;
uniform vec2 fieldTexel;
uniform float dt;
uniform float warm;
uniform float inertia;
#ifdef FX_PHYSICS_TWO_PASS
uniform float stage;
#endif
#ifdef FX_GRADIENT_PREPASS
uniform sampler2D gradTex;
uniform vec2 gradScale;
uniform vec2 gradOffset;
#endif

const float kStiffness = 101.0;                      // 1/s^2: about 1.6 Hz
const float kDamping = 2.0 * 0.35 * sqrt(kStiffness);  // 1/s: damping ratio 0.35

float signalNow(vec2 q) {
    vec4 f = texture(fieldTex, q);
    return 0.75 * f.g + 0.25 * f.a;
}

float signalBefore(vec2 q) {
    vec4 v = texture(physVTex, q);
    return 0.75 * v.b + 0.25 * v.a;
}

void main() {
    // The frame step is clamped on the CPU already; the divisions below must never see 0.
    float h = clamp(dt, 1.0 / 240.0, 1.0 / 15.0);
    vec4 F = texture(fieldTex, uv);
    vec4 P = texture(physTex, uv);
    vec4 V = texture(physVTex, uv);
    vec2 e = fieldTexel;

    float sxx = 0.0, sxy = 0.0, syy = 0.0, sxt = 0.0, syt = 0.0;
    for (int n = -2; n <= 2; ++n) {
        for (int m = -2; m <= 2; ++m) {
            vec2 q = uv + vec2(float(m), float(n)) * e * 1.5;
#ifdef FX_GRADIENT_PREPASS
            // The differences are linear in the texels, so the bilinear read of the texel-centre
            // differences at q equals the differences of the bilinear reads (rounding aside).
            vec3 g = texture(gradTex, q * gradScale + gradOffset).rgb;
            float gx = g.r / (2.0 * e.x);
            float gy = g.g / (2.0 * e.y);
            float gt = g.b / h;
#else
            float gx = (signalNow(q + vec2(e.x, 0.0)) - signalNow(q - vec2(e.x, 0.0))) / (2.0 * e.x);
            float gy = (signalNow(q + vec2(0.0, e.y)) - signalNow(q - vec2(0.0, e.y))) / (2.0 * e.y);
            float gt = (signalNow(q) - signalBefore(q)) / h;
#endif
            float wq = exp(-float(m * m + n * n) * 0.25);
            sxx += gx * gx * wq;
            sxy += gx * gy * wq;
            syy += gy * gy * wq;
            sxt += gx * gt * wq;
            syt += gy * gt * wq;
        }
    }
    // Tikhonov-regularised solve of (S + lambda I) v = -(sxt, syt).
    float tr = sxx + syy;
    float lambda = 0.02 * tr + 0.001;
    float det = (sxx + lambda) * (syy + lambda) - sxy * sxy;
    vec2 flow = -vec2((syy + lambda) * sxt - sxy * syt, (sxx + lambda) * syt - sxy * sxt) /
                max(det, 1e-6);
    flow = clamp(flow, -4.0, 4.0);
    flow *= smoothstep(0.03, 0.09, length(flow));  // keying and sensor noise is not motion
    float confidence = smoothstep(20.0, 200.0, tr) * warm;  // only where there is structure

    vec2 nbr = vec2(0.0);
    float nbrWeight = 0.0;
    for (int d = 0; d < 8; ++d) {
        float angle = 6.2831853 * float(d) / 8.0;
        vec2 q = uv + vec2(cos(angle), sin(angle)) * e * 2.5;
        float wm = 0.3 + texture(fieldTex, q).g;  // velocities from inside the body count more
        nbr += wm * texture(physTex, q).rg;
        nbrWeight += wm;
    }
    nbr /= nbrWeight;

    float inside = smoothstep(0.3, 0.7, F.g);
    float keep = exp(-h * mix(4.0, 1.5, inside));
    vec2 vel = mix(mix(nbr, P.rg, 0.35) * keep, flow, confidence * 0.6) * warm;
    vec2 acc = clamp((vel - P.rg) / h, -6.0, 6.0);

    // Semi-implicit Euler: velocity first, then the displacement with the new velocity.
    vec2 sv = V.rg + (-kStiffness * P.ba - kDamping * V.rg - acc * 3.0 * inertia) * h;
    vec2 D = clamp(P.ba + sv * h, -0.08, 0.08);

#ifdef FX_PHYSICS_TWO_PASS
    fragColor = stage < 0.5 ? vec4(sv * warm, F.g, F.a) : vec4(vel, D * warm);
#else
    fragColor = vec4(sv * warm, F.g, F.a);
    physicsOut = vec4(vel, D * warm);
#endif
}
