// Qori Meshglobus: a glowing wire grid over the picture that bulges into a slowly spinning
// globe in the middle of the frame, lit by the picture's brightness and made opaque where the
// body is.

// Shared set-up: frame coordinate, premultiplied input, straight colour and its luma. One line:
// GLSL 4.10 has no line continuation.
#define SETUP vec2 uv = i_uv / maxUV; vec4 s4 = srcPM(uv); float a = s4.a; vec3 s = s4.a > 1e-4 ? s4.rgb / s4.a : vec3(0.0); float L = luma(s);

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
        g = c / (mix(1.0, z, Bulge) + 1e-3) * Grid + vec2(time * Spin * 2.0, 0.0);
    }
    vec2 f = abs(fract(g) - vec2(0.5));
    float ln = smoothstep(0.5 - 0.02 - Line * 0.06, 0.5, max(f.x, f.y)) * (globe ? 1.0 : 0.35);

    vec3 col = vec3(ln * (0.35 + L * 0.9)) + s * Image * 0.6;
    float alpha = max(a, ln * smoothstep(0.3, 0.6, fieldSmallBlur(uv)));
    fragColor = finish(col, alpha, uv);
}
