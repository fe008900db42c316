#version 410 core
// Debris simulation: advances the 96 pieces by one frame step. Drawn over a 96 x 1 target, so
// fragment i is piece i. Every one of the four passes of a frame computes the whole step from
// identical inputs and writes only the stage named by `stage`, which keeps each pass to one
// colour output while all four agree on every decision.
//
// State (texel (i, 0) of each stage, GL_RGBA32F):
//   s0Tex  pos.xy (frame units, y = 0 at the bottom), vel.xy (frame widths / heights per second)
//   s1Tex  life (1 at birth, 0 dead), grav (downward acceleration), ang (rad), spin (rad/s)
//   s2Tex  size (half extent, frame heights), sd (phase seed 0..97), spawned (1 in the birth
//          frame), lifeS (life-span factor; <= 0.1 reads as 1)
//   s3Tex  z (depth, negative towards the camera, -1.1..3), vz, tilt (rad), tiltSpeed (rad/s)
// Inputs: fxTex this frame's effect output (premultiplied), physTex rg body velocity (uv per
// second), fieldTex r mask, g small blur, b large blur, motionTex r motion history (the field
// again when the effect has no motion).

in vec2 uv;
out vec4 fragColor;

uniform sampler2D fxTex;
uniform sampler2D s0Tex;
uniform sampler2D s1Tex;
uniform sampler2D s2Tex;
uniform sampler2D physTex;
uniform sampler2D fieldTex;
uniform sampler2D motionTex;
uniform sampler2D s3Tex;

uniform float useMotion;
uniform float dt;       // seconds
uniform float amount;   // "Debris"
uniform float inertia;  // "Inertia"
uniform float seed;
uniform float stage;
uniform float aspect;   // render width / render height

uniform float mG;
uniform float mTau;
uniform float mInherit;
uniform float mPop;
uniform float mSpin;
uniform float mLife;
uniform float mSizeMin;
uniform float mSizeMax;
uniform float mSpawn;
uniform float mDrip;
uniform float mTurb;
uniform float mSizeBy;
uniform float mRest;
uniform float mFric;
uniform float mCollide;  // the material's collide flag times "Collide"
uniform float mFloor;    // "Ground"

float h21(vec2 p) {
    p = fract(p * vec2(123.34, 456.21));
    p += dot(p, p + 45.32);
    return fract(p.x * p.y);
}

float largeBlur(vec2 p) {
    return texture(fieldTex, p).b;
}

// Central differences of the large blur, step 0.004 in frame units.
vec2 largeBlurGradient(vec2 p) {
    return vec2(largeBlur(p + vec2(0.004, 0.0)) - largeBlur(p - vec2(0.004, 0.0)),
                largeBlur(p + vec2(0.0, 0.004)) - largeBlur(p - vec2(0.0, 0.004)));
}

void main() {
    int index = clamp(int(gl_FragCoord.x), 0, 95);
    float i = float(index);
    ivec2 texel = ivec2(index, 0);
    vec4 S0 = texelFetch(s0Tex, texel, 0);
    vec4 S1 = texelFetch(s1Tex, texel, 0);
    vec4 S2 = texelFetch(s2Tex, texel, 0);
    vec4 S3 = texelFetch(s3Tex, texel, 0);

    vec2 pos = S0.xy;
    vec2 vel = S0.zw;
    float life = S1.x;
    float grav = S1.y;
    float ang = S1.z;
    float spin = S1.w;
    float size = S2.x;
    float sd = S2.y;
    float spawned = 0.0;
    float lifeS = S2.w;  // stored as it is; a value <= 0.1 reads as 1 in the life step
    float z = S3.x;
    float vz = S3.y;
    float tilt = S3.z;
    float tspd = S3.w;

    if (life > 0.0) {
        float sizeMid = 0.5 * (mSizeMin + mSizeMax);
        // Bigger pieces are heavier for their area and fall faster.
        float tau = mTau * clamp(size / max(sizeMid, 0.0001), 0.35, 2.8);
        // Exact solution of linear drag towards the terminal velocity: frame-rate independent.
        float k = exp(-dt / tau);
        vec2 gv = vec2(0.0, -grav * tau);
        vec2 vPrev = vel;
        vel = gv + (vPrev - gv) * k;
        vel += vec2(h21(vec2(i, seed)) - 0.5, h21(vec2(seed, i + 5.0)) - 0.5) * mTurb *
               vec2(1.0 / aspect, 1.0) * sqrt(dt) * 4.0;
        // The drag path from vPrev; this frame's turbulence kick moves it from the next frame.
        pos += gv * dt + (vPrev - gv) * tau * (1.0 - k);
        float age = (1.0 - life) * mLife;

        // Body collision, only for pieces at the body's depth.
        if (mCollide > 0.0 && age > 0.08 && abs(z) < 0.28) {
            vec4 Fc = texture(fieldTex, pos);
            if (Fc.r > 0.5) {
                vec2 gn = largeBlurGradient(pos);
                vec2 gP = vec2(gn.x / aspect, gn.y);
                float gl = length(gP);
                if (gl > 0.000001) {
                    vec2 n = -gP / gl;
                    vec2 vP = vec2(vel.x * aspect, vel.y);
                    vec2 bP = 1.6 * texture(physTex, pos).rg;
                    bP.x *= aspect;
                    vec2 vr = vP - bP;
                    float vn = dot(vr, n);
                    if (vn < 0.0) {
                        vec2 vt = vr - vn * n;
                        float r = mRest * mCollide;
                        float fr = mFric * mCollide;
                        vr = -r * vn * n + vt * (1.0 - fr);
                        spin += (vt.x * n.y - vt.y * n.x) * 40.0 * fr;  // grazing hits tumble
                        tspd += abs(vn) * 6.0 * fr;
                        vP = bP + vr;
                        vel = vec2(vP.x / aspect, vP.y);
                    }
                    float pen = max((Fc.g - 0.5) * 0.03, 0.0) + 0.004;
                    pos += vec2(n.x / aspect, n.y) * pen * mCollide;
                }
            }
        }

        // Floor.
        if (mFloor > 0.5 && mCollide > 0.0 && grav > 0.05) {
            float fy = 0.03 + 0.5 * size;
            if (pos.y < fy) {
                pos.y = fy;
                if (vel.y < 0.0) {
                    vel.y = -vel.y * mRest;
                    if (vel.y < 0.06) vel.y = 0.0;  // settled: no more bouncing
                    vel.x *= 1.0 - 0.7 * mFric;
                    spin *= 0.4;
                    tspd *= 0.3;
                }
                vel.x *= exp(-dt * 6.0 * mFric);
                // Lie flat: a quarter of the way to the nearest half turn each frame.
                tilt = mix(tilt, floor(tilt / 3.14159 + 0.5) * 3.14159, 0.25);
            }
        }

        // Side walls; there is no ceiling.
        if (mCollide > 0.0) {
            if (pos.x < 0.0 && vel.x < 0.0) {
                pos.x = 0.0;
                vel.x = -vel.x * mRest;
            }
            if (pos.x > 1.0 && vel.x > 0.0) {
                pos.x = 1.0;
                vel.x = -vel.x * mRest;
            }
        }

        vz *= k;
        z = clamp(z + vz * dt, -1.1, 3.0);
        ang += spin * dt;
        spin *= exp(-dt / 1.5);
        tilt += tspd * dt;
        tspd *= exp(-dt / 2.0);

        life -= dt / (mLife * (lifeS > 0.1 ? lifeS : 1.0));  // every piece lives its own time
        if (pos.x < -0.2 || pos.x > 1.2 || pos.y < -0.2 || pos.y > 1.35) life = 0.0;
    } else if (h21(vec2(i, seed)) < min(amount * 0.6 * mSpawn, 0.95)) {
        for (int kc = 0; kc < 24; ++kc) {
            float k = float(kc);
            vec2 c = vec2(h21(vec2(i * 1.37 + k, seed * 1.1)),
                          h21(vec2(k * 2.11 + i, seed * 1.7 + 3.0)));
            vec2 bv = 1.6 * texture(physTex, c).rg;
            float spd = length(bv * vec2(aspect, 1.0));
            float edge = 1.0 - abs(largeBlur(c) - 0.5) * 2.0;
            float mot = useMotion > 0.5 ? texture(motionTex, c).r : 1.0;
            if (edge < 0.35 || mot < 0.3 || texture(fxTex, c).a < 0.6) continue;
            vec2 gn = largeBlurGradient(c);
            float gl = length(gn);
            vec2 nout = gl > 0.00001 ? -gn / gl : vec2(0.0);
            bool drip = mDrip > 0.0 && nout.y < -0.55 && spd < 0.15;
            if (spd < 0.15 && !drip) continue;
            if (drip && h21(vec2(i + 3.0, seed * 2.3)) > 0.25) continue;

            vec4 hh = vec4(h21(vec2(i, seed + 7.0)), h21(vec2(i + 9.0, seed)),
                           h21(vec2(seed, i * 3.0)), h21(vec2(seed * 0.7, i + 11.0)));
            float strong = smoothstep(0.15, 1.2, spd);
            pos = c;
            z = 0.0;
            life = 1.0;
            ang = 0.0;
            tilt = 0.0;
            vec2 inh = bv * mInherit * inertia;
            if (drip) {
                vel = vec2(0.0, -0.05);
                vz = 0.0;
            } else {
                vel = inh + nout * (mPop * (0.6 + 0.8 * hh.z) * (0.5 + strong)) *
                                vec2(1.0 / aspect, 1.0) * inertia +
                      (hh.xy - 0.5) * vec2(0.14 / aspect, 0.14) * (0.5 + strong);
                vz = (hh.w - 0.5) * 2.0 * (1.8 * mPop + 0.15) * (0.4 + strong) * inertia;
            }
            grav = (mG >= 0.0 && mG < 0.5) ? 0.02 + 0.12 * hh.x : mG * (0.8 + 0.4 * hh.x);
            spin = (hh.y - 0.5) * 2.0 * mSpin * (0.5 + strong);
            tspd = (hh.z - 0.5) * 2.0 * (1.2 * mSpin + 0.4) * (0.4 + strong);

            // Log-normal and wide: tiny bits and a few big chunks.
            float sMid = 0.5 * (mSizeMin + mSizeMax);
            float tgt = mSizeBy >= 0.0 ? mSizeMax : mSizeMin;
            size = mix(sMid, tgt, strong * abs(mSizeBy)) * (0.65 + 0.7 * hh.z);
            size *= exp((hh.w - 0.5) * 1.9);
            size = clamp(size, 0.4 * mSizeMin, 2.0 * mSizeMax);
            // Light pieces are flung harder, heavy ones lag.
            float massK = clamp(size / max(sMid, 0.0001), 0.4, 2.5);
            if (!drip) vel = (vel - inh) / sqrt(massK) + inh * (0.7 + 0.6 * fract(hh.y * 5.3));

            lifeS = 0.6 + 0.8 * fract(hh.x * 7.31 + hh.w);
            sd = 97.0 * hh.x;
            spawned = 1.0;
            break;
        }
    }

    if (stage < 0.5) {
        fragColor = vec4(pos, vel);
    } else if (stage < 1.5) {
        fragColor = vec4(max(life, 0.0), grav, ang, spin);
    } else if (stage < 2.5) {
        fragColor = vec4(size, sd, spawned, lifeS);
    } else {
        fragColor = vec4(z, vz, tilt, tspd);
    }
}
