// Reference values for the shader-library GL tests, worked out on the CPU from the same
// formulas the library states (hashes in float like the GPU, noise and lighting in double).
#pragma once

#include <algorithm>
#include <array>
#include <cmath>

namespace fxtest::ref {

using V3 = std::array<double, 3>;
using V4 = std::array<double, 4>;

inline double Clamp01(double x) {
    return std::clamp(x, 0.0, 1.0);
}
// A must differ from b, since the division by b - a has no guard. Smoothstep(0.0, 0.6, 0.3) gives
// t = 0.5 and returns 0.5.
inline double Smoothstep(double a, double b, double x) {
    const double t = Clamp01((x - a) / (b - a));
    return t * t * (3.0 - 2.0 * t);
}
// An x equal to the edge counts as past it and gives 1, which settles ties in Snoise's axis
// ordering.
inline double Step(double edge, double x) {
    return x < edge ? 0.0 : 1.0;
}
// t is not clamped: Make3DOpaqueOnFlatField passes 1.18 to go beyond b.
inline double Mix(double a, double b, double t) {
    return a + (b - a) * t;
}
inline double Dot(const V3& a, const V3& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
// A zero vector divides by zero, so callers must pass a nonzero one; the lighting functions do so
// through a fixed nonzero z.
inline V3 Normalize(const V3& v) {
    const double l = std::sqrt(Dot(v, v));
    return {v[0] / l, v[1] / l, v[2] / l};
}

// Using floor rather than truncation carries negatives into the unit range as well: Fract(-0.25f)
// is 0.75f.
inline float Fract(float x) {
    return x - std::floor(x);
}

inline float Hash11(float p) {
    p = Fract(p * 0.1031f);
    p *= p + 33.33f;
    p *= p + p;
    return Fract(p);
}

// x and z both start from px and stay equal; px and py still play different parts, so swapping the
// arguments generally changes the result.
inline float Hash21(float px, float py) {
    float x = Fract(px * 0.1031f), y = Fract(py * 0.1031f), z = Fract(px * 0.1031f);
    const float d = x * (y + 33.33f) + y * (z + 33.33f) + z * (x + 33.33f);
    x += d, y += d, z += d;
    return Fract((x + y) * z);
}

// The three multipliers differ so that x and z, both taken from px, do not coincide as they do in
// Hash21.
inline std::array<float, 3> Hash3Base(float px, float py) {
    return {Fract(px * 0.1031f), Fract(py * 0.1030f), Fract(px * 0.0973f)};
}

inline std::array<float, 2> Hash22(float px, float py) {
    auto [x, y, z] = Hash3Base(px, py);
    const float d = x * (y + 33.33f) + y * (z + 33.33f) + z * (x + 33.33f);
    x += d, y += d, z += d;
    return {Fract((x + y) * z), Fract((x + z) * y)};
}

inline std::array<float, 3> Hash32(float px, float py) {
    auto [x, y, z] = Hash3Base(px, py);
    // This pairing of components differs from the one in Hash22, so the two hashes cannot share d.
    const float d = x * (y + 33.33f) + y * (x + 33.33f) + z * (z + 33.33f);
    x += d, y += d, z += d;
    return {Fract((x + y) * z), Fract((x + z) * y), Fract((y + z) * x)};
}

// 3D simplex noise, step by step as the library states it.
inline double Snoise(double vx, double vy, double vz) {
    // The lattice hashing runs in float as on the GPU: with the constant 0.142857142857, 7 * n
    // rounds to 1 in float but stays below 1 in double, which picks another gradient.
    auto m289 = [](float x) { return x - std::floor(x * (1.0f / 289.0f)) * 289.0f; };
    // Arguments here reach about 577, where the product is about 11.3 million. That is below 2^24,
    // so float still holds it exactly.
    auto perm = [&](float x) { return m289((x * 34.0f + 1.0f) * x); };
    const double s = (vx + vy + vz) / 3.0;
    const V3 i = {std::floor(vx + s), std::floor(vy + s), std::floor(vz + s)};
    const double t = (i[0] + i[1] + i[2]) / 6.0;
    const V3 x0 = {vx - i[0] + t, vy - i[1] + t, vz - i[2] + t};
    // Ranks the offsets to find which simplex of the cell holds the point. For x0 = (0.5, 0.25,
    // 0), g is (1, 1, 0) and l is (0, 0, 1), so i1 = (1, 0, 0) and i2 = (1, 1, 0): the corners
    // step along the largest axis first, then the next.
    const V3 g = {Step(x0[1], x0[0]), Step(x0[2], x0[1]), Step(x0[0], x0[2])};
    const V3 l = {1 - g[0], 1 - g[1], 1 - g[2]};
    const V3 i1 = {std::min(g[0], l[2]), std::min(g[1], l[0]), std::min(g[2], l[1])};
    const V3 i2 = {std::max(g[0], l[2]), std::max(g[1], l[0]), std::max(g[2], l[1])};
    std::array<V3, 4> x;
    for (int k = 0; k < 3; ++k) {
        x[0][k] = x0[k];
        // Each unit step to a further corner adds 1/6 when unskewed, hence 1/6, 1/3 and, for the
        // last corner, -1 + 1/2.
        x[1][k] = x0[k] - i1[k] + 1.0 / 6.0;
        x[2][k] = x0[k] - i2[k] + 1.0 / 3.0;
        x[3][k] = x0[k] - 0.5;
    }
    const V3 im = {m289(i[0]), m289(i[1]), m289(i[2])};
    const V4 oz = {0, i1[2], i2[2], 1}, oy = {0, i1[1], i2[1], 1}, ox = {0, i1[0], i2[0], 1};
    std::array<float, 4> p;
    for (int c = 0; c < 4; ++c) {
        // The nesting order z, y, x is part of the hash; another order would pick other gradients.
        p[c] = perm(perm(perm(float(im[2] + oz[c])) + float(im[1] + oy[c])) + float(im[0] + ox[c]));
    }
    const float n = 0.142857142857f;
    const float ns[3] = {2.0f * n, 0.5f * n - 1.0f, n};
    V4 gx, gy, h;
    for (int c = 0; c < 4; ++c) {
        // Takes p modulo 49 and splits it into a 7 x 7 grid cell: p = 60 gives j = 11, xq = 1, yq
        // = 4, so gx is about -0.643, gy 0.214 and h 0.143.
        const float j = p[c] - 49.0f * std::floor(p[c] * ns[2] * ns[2]);
        const float xq = std::floor(j * ns[2]);
        const float yq = std::floor(j - 7.0f * xq);
        gx[c] = xq * ns[0] + ns[1];
        gy[c] = yq * ns[0] + ns[1];
        h[c] = 1.0 - std::abs(gx[c]) - std::abs(gy[c]);
    }
    // Corner c's gradient: (x + (floor(x)*2+1) * sh, y + (floor(y)*2+1) * sh, h), sh = -1 when h <=
    // 0.
    double sum = 0.0;
    for (int c = 0; c < 4; ++c) {
        const double sh = h[c] <= 0.0 ? -1.0 : 0.0;
        V3 gr = {gx[c] + (std::floor(gx[c]) * 2.0 + 1.0) * sh,
                 gy[c] + (std::floor(gy[c]) * 2.0 + 1.0) * sh, h[c]};
        // A linear approximation of the inverse square root around 0.7, so gradients are not
        // exactly unit length; Normalize would give different noise values.
        const double norm = 1.79284291400159 - 0.85373472095314 * Dot(gr, gr);
        for (double& v : gr) v *= norm;
        // A corner whose squared distance is 0.6 or more contributes nothing; the others fade with
        // the fourth power of m.
        double m = std::max(0.6 - Dot(x[c], x[c]), 0.0);
        m = m * m;
        sum += m * m * Dot(gr, x[c]);
    }
    return 42.0 * sum;
}

// vol3D from the five field reads (F at uv, then +x, -x, +y, -y two texels away).
inline V3 Vol3D(const V3& col, const V4& F, const V4& Fx1, const V4& Fx0, const V4& Fy1,
                const V4& Fy0, double amt) {
    // The threshold is inclusive: an amt of exactly 0.001 returns the colour untouched.
    if (amt <= 0.001) return col;
    auto hgt = [](const V4& f) { return 0.65 * f[2] + 0.35 * f[1]; };
    const double gB[2] = {hgt(Fx1) - hgt(Fx0), hgt(Fy1) - hgt(Fy0)};
    const double inside = Step(0.2, F[0]);
    const double gL[2] = {(Fx1[3] - Fx0[3]) * inside, (Fy1[3] - Fy0[3]) * inside};
    const double gM[2] = {Fx1[0] - Fx0[0], Fy1[0] - Fy0[0]};
    const V3 N = Normalize(
        {-(gB[0] * 7 + gM[0] * 1.2 + gL[0] * 1.8), -(gB[1] * 7 + gM[1] * 1.2 + gL[1] * 1.8), 1.0});
    const V3 Ld = Normalize({-0.45, 0.55, 0.7});
    const V3 H = Normalize({Ld[0], Ld[1], Ld[2] + 1.0});
    // Diffuse and specular are measured against a surface facing the viewer. With equal neighbour
    // reads N is (0, 0, 1), so dif is 1, spc and rim are 0, and occlusion alone changes the
    // colour.
    const double flatD = 0.3 + Ld[2];
    const double flatS = std::pow(H[2], 40.0);
    const double dif = (0.3 + Clamp01(Dot(N, Ld))) / flatD;
    const double rim = std::pow(1.0 - Clamp01(N[2]), 1.6);
    const double spc = std::max(std::pow(Clamp01(Dot(N, H)), 40.0) - flatS, 0.0);
    // Occlusion is dropped once F[2] exceeds about 0.98; at F[2] = 0.3 the factor is 0.775.
    const double ao = Mix(1.0, 0.55 + 0.45 * Smoothstep(0.0, 0.6, F[2]), Step(0.02, 1.0 - F[2]));
    const double w = amt * Smoothstep(0.02, 0.25, F[0] + F[1] * 0.5);
    V3 out;
    for (int k = 0; k < 3; ++k) {
        const double lit = col[k] * dif * ao + (col[k] * 0.6 + 0.4) * rim * 0.7 + spc * 0.55;
        out[k] = Mix(col[k], lit, w);
    }
    return out;
}

// make3DPM of an opaque colour on a flat full-frame field (every channel 1): the normal faces
// the viewer, no tube, no shadow through the opaque result. bv is the body velocity (uv/s).
inline V4 Make3DOpaqueOnFlatField(const V3& c, double relief, double bvx, double bvy) {
    const V3 N = {0, 0, 1};
    const double bx = bvx * 1.6, by = bvy * 1.6;
    // Body velocity pushes the key light the opposite way before normalizing, which also lowers
    // its z share and so dims dk.
    const V3 Lk = Normalize({-0.45 - bx * 0.5, 0.62 - by * 0.5, 0.62});
    const V3 Lr = Normalize({0.75, 0.25, -0.35});
    const V3 Lf = Normalize({0.5, -0.3, 0.8});
    const double dk = std::max(Dot(N, Lk), 0.0);
    const double df = std::max(Dot(N, Lf), 0.0);
    const double wrapR = Clamp01((Dot(N, Lr) + 0.55) / 1.55);
    const double fres = 0.0;  // (1 - N.z)^2.5 with N.z = 1
    const V3 Hk = Normalize({Lk[0], Lk[1], Lk[2] + 1.0});
    const double coat = std::pow(std::max(Dot(N, Hk), 0.0), 110.0);
    const double broad = std::pow(std::max(Dot(N, Hk), 0.0), 14.0);
    const double cm = std::max({c[0], c[1], c[2]});
    const V3 hueC = cm > 1e-3 ? V3{c[0] / cm, c[1] / cm, c[2] / cm} : V3{1, 1, 1};
    const V3 key = {1.0, 0.96, 0.9}, fill = {0.75, 0.85, 1.0}, spec = {1.0, 0.97, 0.92},
             sky = {0.65, 0.8, 1.0};
    V3 lit;
    for (int k = 0; k < 3; ++k) {
        lit[k] = c[k] * (key[k] * dk + fill[k] * df * 0.28 + 0.4) +
                 spec[k] * (coat * 0.95 + broad * 0.18) +
                 Mix(sky[k], hueC[k], 0.65) * fres * wrapR * 0.9;
        // Exponential tone curve: a lit value of 1 becomes about 0.817, and larger ones approach
        // 1.
        lit[k] = 1.0 - std::exp(-lit[k] * 1.7);
    }
    // Needs all three tone-mapped channels, so it cannot move into the loop above.
    const double y = 0.299 * lit[0] + 0.587 * lit[1] + 0.114 * lit[2];
    V4 out{0, 0, 0, 1};
    // The 1.18 pushes each channel away from luma: y = 0.5 and lit = 0.8 give 0.854. The blend is
    // complete from a relief of about 0.91, and the result is not clamped.
    for (int k = 0; k < 3; ++k) out[k] = Mix(c[k], Mix(y, lit[k], 1.18), Clamp01(relief * 1.1));
    return out;
}

}  // namespace fxtest::ref
