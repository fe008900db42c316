
// The framework's main(): runs around the effect's own main (renamed fxMainQor) on every pixel
// of the main pass. Each stage is compiled only under its switch and skipped at run time
// while its parameter is at zero.
void main() {
    vec2 uv0 = i_uv / maxUV;
    fxUV = i_uv;
    fxUV0 = i_uv;

#if FX_GENERIC_INERTIA
    // The effect samples its input where the body was, so it lags behind and overshoots it.
    if (Inertia > 0.0) {
        vec2 Dm;
        if (fxInertiaPre > 0.5) {
            Dm = texture(inertiaField, clamp(uv0, 0.0, 1.0)).rg;
        } else {
            // 9 taps on a golden-angle spiral, the centre tap weighted twice (weights sum to 10).
            vec2 sum = vec2(0.0);
            for (int k = 0; k < 9; ++k) {
                float angle = 2.39996 * float(k);
                float radius = k == 0 ? 0.0 : 0.04 * sqrt(float(k) / 8.0);
                vec2 offset = vec2(cos(angle) * radius * resolution.y / resolution.x,
                                   sin(angle) * radius);
                sum += (k == 0 ? 2.0 : 1.0) * inertiaD(uv0 + offset);
            }
            Dm = sum / 10.0;
        }
        float dl = length(Dm);
        if (dl > 0.02) Dm = Dm * 0.02 / dl;
        // Rest gate: a body at rest shows no jitter.
        Dm = Dm * smoothstep(0.0015, 0.005, dl);
        fxUV = i_uv - Dm * Inertia * maxUV;
    }
#endif

    fxMainQor();

#if FX_MAKE_3D
    if (Studio_3D > 0.001) {
        fragColor = make3DPM(fragColor, uv0, Studio_3D * 0.9, Studio_3D * 0.6, Studio_3D * 0.7);
    }
#endif

#if FX_MOTION_REVEAL
    // Fade back to the untouched input wherever the performer does not move.
    if (Motion_Mode > 0.5 && Motion > 0.001) {
        float mv = smoothstep(0.02, 0.5, texture(revealField, i_uv).r);
        // The weight stays a blend weight when "Motion" is set beyond its range (a weight
        // outside 0..1 would extrapolate and leave colour above alpha); inside it, unchanged.
        fragColor = mix(srcPM(uv0), fragColor, clamp(mix(1.0, mv, Motion), 0.0, 1.0));
    }
#endif

#if FX_BRAND
    fragColor = brandScreen(fragColor, uv0);
#endif
}
