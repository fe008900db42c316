
// The framework's main(): runs around the effect's own main (renamed fxMainQor) on every pixel
// of the main pass. Each stage is compiled only under its switch and skipped at run time
// while its parameter is at zero.
//
// A variant of the program (FX_VARIANT defined) is built for one combination of settings: a
// stage its settings switch off is left out at compile time (FX_VARIANT_* 0) and a stage they
// switch on runs without its run-time test. The framework draws with a variant only on frames
// whose settings pass exactly the tests the full program makes, so both draw the same picture.

#if !defined(FX_VARIANT)
#define FX_VARIANT_INERTIA 3
#define FX_VARIANT_TAP_MARKS 0
#define FX_VARIANT_STUDIO_3D 1
#define FX_VARIANT_MOTION_REVEAL 1
#endif

#if FX_GENERIC_INERTIA && FX_VARIANT_TAP_MARKS
// One texel per 8 x 8 block of the physics field: 1 where the rest gate can pass somewhere in
// the taps' reach of the block, 0 where every tap average stays below it.
uniform sampler2D fxInertiaMarks;
#endif

#if FX_GENERIC_INERTIA
// Sum of the 9 inertia taps around uv0 on a golden-angle spiral, the centre tap weighted twice
// (weights sum to 10).
vec2 fxInertiaTapSum(vec2 uv0) {
    vec2 sum = vec2(0.0);
    for (int k = 0; k < 9; ++k) {
        float angle = 2.39996 * float(k);
        float radius = k == 0 ? 0.0 : FX_TAP_REACH * sqrt(float(k) / 8.0);
        vec2 offset =
            vec2(cos(angle) * radius * resolution.y / resolution.x, sin(angle) * radius);
        sum += (k == 0 ? 2.0 : 1.0) * inertiaD(uv0 + offset);
    }
    return sum;
}

// The coordinate the effect reads through for a low-passed displacement Dm.
vec2 fxInertiaShift(vec2 Dm) {
    float dl = length(Dm);
    if (dl > 0.02) Dm = Dm * 0.02 / dl;
    // Rest gate: a body at rest shows no jitter.
    Dm = Dm * smoothstep(FX_REST_GATE, 0.005, dl);
    return i_uv - Dm * Inertia * maxUV;
}
#endif

void main() {
    vec2 uv0 = i_uv / maxUV;
    fxUV = i_uv;
    fxUV0 = i_uv;

#if FX_GENERIC_INERTIA
    // The effect samples its input where the body was, so it lags behind and overshoots it.
#if FX_VARIANT_INERTIA == 3
    if (Inertia > 0.0) {
        vec2 Dm;
        if (fxInertiaPre > 0.5) {
            Dm = texture(inertiaField, clamp(uv0, 0.0, 1.0)).rg;
        } else {
            Dm = fxInertiaTapSum(uv0) / 10.0;
        }
        fxUV = fxInertiaShift(Dm);
    }
#elif FX_VARIANT_INERTIA == 2
    fxUV = fxInertiaShift(texture(inertiaField, clamp(uv0, 0.0, 1.0)).rg);
#elif FX_VARIANT_INERTIA == 1 && FX_VARIANT_TAP_MARKS
    // Where the block's mark is 0 no tap average can pass the rest gate: the shift is exactly
    // zero, so the taps are not taken. A GPU branches here, and a group of pixels that all sit
    // in unmarked blocks skips the taps. (A software rasteriser that runs both sides of a branch
    // pays the taps plus one fetch; a loop of 0 or 1 runs would cost it the taps twice where
    // marked, since such a loop runs its body once more with every pixel masked before it ends.)
    ivec2 field = textureSize(physField, 0);
    ivec2 block = min(ivec2(clamp(uv0, 0.0, 1.0) * vec2(field)) / FX_MARK_BLOCK,
                      textureSize(fxInertiaMarks, 0) - ivec2(1));
    vec2 sum = vec2(0.0);
    if (texelFetch(fxInertiaMarks, block, 0).r > 0.5) sum = fxInertiaTapSum(uv0);
    fxUV = fxInertiaShift(sum / 10.0);
#elif FX_VARIANT_INERTIA == 1
    fxUV = fxInertiaShift(fxInertiaTapSum(uv0) / 10.0);
#endif
#endif

    fxMainQor();

#if FX_MAKE_3D && FX_VARIANT_STUDIO_3D
#if !defined(FX_VARIANT)
    if (Studio_3D > FX_STAGE_ON)
#endif
    {
        fragColor = make3DPM(fragColor, uv0, Studio_3D * 0.9, Studio_3D * 0.6, Studio_3D * 0.7);
    }
#endif

#if FX_MOTION_REVEAL && FX_VARIANT_MOTION_REVEAL
    // Fade back to the untouched input wherever the performer does not move.
#if !defined(FX_VARIANT)
    if (Motion_Mode > FX_OPTION_ON && Motion > FX_STAGE_ON)
#endif
    {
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
