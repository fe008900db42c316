// Qori Meshglobus: a glowing wire grid over the picture that bulges into a slowly spinning
// globe in the middle of the frame, lit by the picture's brightness and made opaque where the
// body is.

// Shared set-up: frame coordinate, premultiplied input, straight colour and its luma. One line:
// GLSL 4.10 has no line continuation.
#define SETUP vec2 uv = i_uv / maxUV; vec4 s4 = srcPM(uv); float a = s4.a; vec3 s = s4.a > 1e-4 ? s4.rgb / s4.a : vec3(0.0); float L = luma(s);

// How far the globe's grid has scrolled, in cells, in [0, 1): the framework accumulates it from
// "Spin" (2 cells per second and unit) frame by frame, so that turning "Spin" changes only the
// speed of the scroll and the scroll stays smooth however long the instance runs.
uniform float spinPhase;

// The integrals over [0, u] (u in 0..1 of one cell) of the line's profile across one grid axis
// (x) and of its square (y): the profile is the smooth step over the width w next to each
// border of the cell, 1 on the border. Over [0, t] of the step, 3s^2 - 2s^3 integrates to
// t^3 - t^4/2 (1/2 over the whole step) and its square to 9t^5/5 - 2t^6 + 4t^7/7 (13/35).
vec2 gridLineIntegrals(float u, float w) {
    vec2 t = clamp(vec2(1.0 - u / w, 1.0 - (1.0 - u) / w), 0.0, 1.0);  // cell start, end
    vec2 t3 = t * t * t;
    vec2 i1 = t3 - 0.5 * t3 * t;
    vec2 i2 = t3 * t * t * (1.8 - 2.0 * t + (4.0 / 7.0) * t * t);
    return w * vec2(0.5 - i1.x + i1.y, 13.0 / 35.0 - i2.x + i2.y);
}

// The mean over a box of `box` cells around x of the line's profile across one axis (x) and of
// its square (y): the line's coverage of the pixel and how strong it is where it is. Every
// cell holds w of line (both borders' halves) and 26w/35 of its square, so whatever the box
// the means over a cell stay those of the line as drawn.
vec2 gridLineCoverage(float x, float w, float box) {
    box = max(box, 1e-4);
    float u = fract(x);
    float lo = u - 0.5 * box;
    float hi = u + 0.5 * box;
    vec2 whole = (floor(hi) - floor(lo)) * w * vec2(1.0, 26.0 / 35.0);
    vec2 sum = whole + gridLineIntegrals(fract(hi), w) - gridLineIntegrals(fract(lo), w);
    return clamp(sum / box, 0.0, 1.0);
}

// Closing step of the IMAG family: optional volume lighting, the Mix blend over the untouched
// input and the final premultiplied guard. The untouched input is read at the pixel's own,
// undisplaced place (fxUV0): only the effect rides the body's spring, so "Mix" 0 shows the
// input exactly and lower "Mix" values never tear or double a moving performer.
vec4 finish(vec3 col, float alpha, vec2 uv) {
    vec3 lit = clamp(vol3D(clamp(col, 0.0, 1.0), uv, Volume_3D), 0.0, 1.0);
    vec4 m = mixWithInput(fxUV0 / maxUV, lit, clamp(alpha, 0.0, 1.0), Mix);
    return safePM(vec4(m.rgb * m.a, m.a));
}

void main() {
    SETUP

    // Centred aspect-space position; the globe is the disc of radius 0.48 frame heights.
    vec2 c = (uv - vec2(0.5)) * vec2(ASPECT(), 1.0);
    float rr = length(c) / 0.48;
    vec2 g = c * Grid;
    bool globe = rr < 1.0;
    if (globe) {
        // Spread the grid towards the rim as a sphere's surface does, and scroll it sideways.
        float z = sqrt(1.0 - rr * rr);
        g = c / (mix(1.0, z, Bulge) + 1e-3) * Grid + vec2(spinPhase, 0.0);
    }
    vec2 f = abs(fract(g) - vec2(0.5));
    // The line's soft edge is w cells wide; the pixel spans `footprint` cells along each axis.
    float w = 0.02 + Line * 0.06;
    vec2 footprint = fwidth(g);
    float shade = globe ? 1.0 : 0.35;
    vec3 picture = s * Image * 0.6;
    float body = smoothstep(0.3, 0.6, fieldSmallBlur(uv));
    vec3 col;
    float alpha;
    if (footprint.x <= w && footprint.y <= w) {
        // Every edge spans at least a pixel: the line as drawn, sampled at the pixel.
        float ln = smoothstep(0.5 - 0.02 - Line * 0.06, 0.5, max(f.x, f.y)) * shade;
        col = vec3(ln * (0.35 + L * 0.9)) + picture;
        alpha = max(a, ln * body);
    } else {
        // Thinner than a pixel: the line by its coverage of the pixel, so that it neither breaks
        // into dots nor shimmers. The box widens the edge to the footprint (the widths add in
        // quadrature, so both forms agree where the footprint reaches w). Along each axis the
        // line covers a share of the pixel at a strength that give the mean and the mean
        // square of its profile over the box; the pixel mixes, as premultiplied colour, the
        // picture with the line of either axis, of both (the stronger), or of none, each over
        // the share it covers.
        float ww = max(w, 1e-3);
        vec2 box = sqrt(max(footprint * footprint - vec2(ww * ww), vec2(0.0)));
        vec2 cx = gridLineCoverage(g.x, ww, box.x);
        vec2 cy = gridLineCoverage(g.y, ww, box.y);
        vec2 on = vec2(cx.x > 1e-6 ? clamp(cx.y / cx.x, 0.0, 1.0) : 0.0,
                       cy.x > 1e-6 ? clamp(cy.y / cy.x, 0.0, 1.0) : 0.0);
        vec2 share = vec2(on.x > 1e-6 ? clamp(cx.x / on.x, 0.0, 1.0) : 0.0,
                          on.y > 1e-6 ? clamp(cy.x / on.y, 0.0, 1.0) : 0.0);
        vec4 weights = vec4(share.x * share.y, share.x * (1.0 - share.y),
                            share.y * (1.0 - share.x), (1.0 - share.x) * (1.0 - share.y));
        vec4 strengths = vec4(max(on.x, on.y), on.x, on.y, 0.0) * shade;
        vec3 premultiplied = vec3(0.0);
        alpha = 0.0;
        for (int i = 0; i < 4; ++i) {
            float lineAlpha = clamp(max(a, strengths[i] * body), 0.0, 1.0);
            vec3 lineCol = clamp(vec3(strengths[i] * (0.35 + L * 0.9)) + picture, 0.0, 1.0);
            premultiplied += weights[i] * lineCol * lineAlpha;
            alpha += weights[i] * lineAlpha;
        }
        col = alpha > 1e-6 ? premultiplied / alpha : picture;
    }
    fragColor = finish(col, alpha, uv);
}
