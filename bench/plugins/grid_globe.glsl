// The benchmark's bare grid globe (bench/plugins/grid_globe.cpp): the look of the effect's grid
// and globe as one shader over the input, after the SDK's fragment header and parameter
// declarations (Grid, Bulge, Line, Spin).
uniform vec2 maxUV;
void main() {
    vec2 uv = i_uv / maxUV;
    vec4 s4 = texture(inputTexture, i_uv);
    vec3 s = s4.a > 1e-4 ? s4.rgb / s4.a : vec3(0.0);
    float L = dot(s, vec3(0.299, 0.587, 0.114));
    vec2 c = (uv - vec2(0.5)) * vec2(resolution.x / max(resolution.y, 1.0), 1.0);
    float rr = length(c) / 0.48;
    vec2 g = c * Grid;
    bool globe = rr < 1.0;
    if (globe) {
        float z = sqrt(1.0 - rr * rr);
        g = c / (mix(1.0, z, Bulge) + 1e-3) * Grid + vec2(time * Spin * 2.0, 0.0);
    }
    vec2 f = abs(fract(g) - vec2(0.5));
    float ln = smoothstep(0.5 - 0.02 - Line * 0.06, 0.5, max(f.x, f.y)) * (globe ? 1.0 : 0.35);
    vec3 col = clamp(vec3(ln * (0.35 + L * 0.9)) + s * 0.6, 0.0, 1.0);
    float alpha = max(s4.a, ln);
    fragColor = vec4(col * alpha, alpha);
}
