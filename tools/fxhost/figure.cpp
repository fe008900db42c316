// The built-in test picture: the walking figure.
#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "image.h"

namespace fxhost {

// --- The figure ------------------------------------------------------------------------------

namespace {

// Draws a walking person from ten round-ended parts, posed purely from the time given, so the same
// arguments give the same picture. Lengths are in picture heights with y pointing up, hence x runs
// from 0 to the aspect ratio. RenderFigure places the joints with Limb, then colours each pixel by
// the part whose outline SegmentDistance finds nearest. The result is premultiplied.
struct Vec2 {
    double x, y;
};

// A line from a to b thickened by radius; with a equal to b, as for the head, it is a disc.
struct Part {
    Vec2 a, b;
    double radius;
    std::array<double, 3> colour;
};

double SegmentDistance(Vec2 p, Vec2 a, Vec2 b) {
    const double bax = b.x - a.x, bay = b.y - a.y;
    const double pax = p.x - a.x, pay = p.y - a.y;
    const double len2 = bax * bax + bay * bay;
    // The nearest point of the segment as a fraction from a to b; a segment of no length uses a
    // and avoids dividing by zero.
    const double h = len2 > 0 ? std::clamp((pax * bax + pay * bay) / len2, 0.0, 1.0) : 0.0;
    return std::hypot(pax - bax * h, pay - bay * h);
}

Vec2 Limb(Vec2 from, double angle, double length) {
    // angle 0 points straight down.
    return {from.x + std::sin(angle) * length, from.y - std::cos(angle) * length};
}

}  // namespace

// With crossSeconds zero or negative the figure walks on the spot, a quarter of the way along its
// path.
Image RenderFigure(uint32_t width, uint32_t height, double seconds, double crossSeconds) {
    Image out(width, height);
    if (width == 0 || height == 0) return out;
    const double aspect = static_cast<double>(width) / height;
    const double crossing = crossSeconds > 0 ? seconds / crossSeconds : 0.0;
    // Starts a quarter of the way in, so that the first frames already show the whole body.
    const double cycle = crossing + 0.25;
    // The path runs from -0.3 to aspect + 0.3. The limbs reach less than 0.3 to either side, so
    // the jump back to the start falls outside the picture at all but tiny heights.
    const double cx = -0.3 + (aspect + 0.6) * (cycle - std::floor(cycle));
    const double phase = 2.0 * std::numbers::pi * 0.9 * seconds;  // strides per second
    const double swing = 0.5 * std::sin(phase);
    // Two bobs a stride: highest as the legs pass each other, lowest at full swing.
    const double bob = 0.012 * std::cos(2.0 * phase);

    const Vec2 hip{cx, 0.42 + bob};
    const Vec2 shoulder{cx + 0.02, 0.70 + bob};
    const Vec2 head{cx + 0.03, 0.83 + bob};
    const std::array<double, 3> skin{0.92, 0.72, 0.58}, shirt{0.20, 0.48, 0.90},
        trousers{0.22, 0.24, 0.32}, sleeve{0.16, 0.38, 0.78};

    const Vec2 kneeL = Limb(hip, swing, 0.19), kneeR = Limb(hip, -swing, 0.19);
    // The shin bends back only while its own thigh is forward; the right leg does the same half a
    // stride later.
    const Vec2 footL = Limb(kneeL, swing - 0.35 * std::max(0.0, std::sin(phase)), 0.19);
    const Vec2 footR = Limb(kneeR, -swing - 0.35 * std::max(0.0, -std::sin(phase)), 0.19);
    // Each arm swings against the leg of its side.
    const Vec2 elbowL = Limb(shoulder, -0.8 * swing, 0.14),
               elbowR = Limb(shoulder, 0.8 * swing, 0.14);
    const Vec2 handL = Limb(elbowL, -0.8 * swing - 0.4, 0.13);
    const Vec2 handR = Limb(elbowR, 0.8 * swing - 0.4, 0.13);

    const std::array<Part, 10> parts{{
        {head, head, 0.068, skin},
        {hip, shoulder, 0.075, shirt},
        {hip, kneeL, 0.045, trousers},
        {kneeL, footL, 0.038, trousers},
        {hip, kneeR, 0.045, trousers},
        {kneeR, footR, 0.038, trousers},
        {shoulder, elbowL, 0.032, sleeve},
        {elbowL, handL, 0.028, skin},
        {shoulder, elbowR, 0.032, sleeve},
        {elbowR, handR, 0.028, skin},
    }};

    // Soft matte: about 1.5 output pixels plus a little, so small sizes keep a visible edge.
    const double soft = 1.5 / height + 0.004;
    const double left = cx - 0.45, right = cx + 0.45;
    // Only columns near the body are visited. Clamping comes before the cast because a negative
    // double has no defined conversion to unsigned.
    const auto x0 =
        static_cast<uint32_t>(std::clamp(std::floor(left * height), 0.0, double(width)));
    const auto x1 =
        static_cast<uint32_t>(std::clamp(std::ceil(right * height), 0.0, double(width)));
    for (uint32_t y = 0; y < height; ++y) {
        const double py = (y + 0.5) / height;
        for (uint32_t x = x0; x < x1; ++x) {
            const Vec2 p{(x + 0.5) / height, py};
            double best = 1e9;
            const Part* nearest = &parts[0];
            for (const Part& part : parts) {
                // Negative inside the part, zero on its outline. On a tie the part listed first
                // wins.
                const double d = SegmentDistance(p, part.a, part.b) - part.radius;
                if (d < best) {
                    best = d;
                    nearest = &part;
                }
            }
            if (best > soft) continue;
            const double t = std::clamp((soft - best) / (2.0 * soft), 0.0, 1.0);
            // A smooth step across the edge: on the outline t is 0.5 and alpha 0.5; at soft
            // outside it reaches 0, at soft inside 1.
            const double alpha = t * t * (3.0 - 2.0 * t);
            // Light from above-left: brightness varies over the body, as on real footage.
            const double shade = 0.75 + 0.25 * std::clamp(py + (cx - p.x), 0.0, 1.0);
            uint8_t* px = out.At(x, y);
            for (int c = 0; c < 3; ++c) {
                px[c] =
                    static_cast<uint8_t>(std::lround(255.0 * nearest->colour[c] * shade * alpha));
            }
            px[3] = static_cast<uint8_t>(std::lround(255.0 * alpha));
        }
    }
    return out;
}

}  // namespace fxhost
