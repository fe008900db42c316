#version 410 core
// Separable blur of the mask field, run twice: horizontal (mask-field target -> scratch) then
// vertical (scratch -> mask-field target). Together they make g a Gaussian blur of r with
// sigma 2 texels (9 taps) and b one with sigma ~12 texels (15 taps, 3 texels apart). r and a
// pass through. Taps beyond the border repeat the border texel (clamp-to-edge sampling), so a
// body cut by the frame edge keeps its value up to the edge.
// Compile-time switch (defined after the version line):
//   FX_BLUR_FLAT_MASK  for a mask that is 1 at every texel (the whole frame is body): both
//                      blurs of that constant are 1 (the weights sum to their own total, and the
//                      16-bit target rounds any last-bit difference of the sums back to 1), so
//                      only r and a are read, at uv as above, and g and b are written as 1.
// Units:    0 src (sampler2D) the texture being blurred.
// Uniforms: dir (vec2) one texel along the blur axis in uv; passIndex (float) 0 horizontal
//           (reads r into g and b), 1 vertical (reads g and b); below 0.5 counts as horizontal.
in vec2 uv;
layout(location = 0) out vec4 fragColor;

uniform sampler2D src;
uniform vec2 dir;
uniform float passIndex;

void main() {
    vec4 c = texture(src, uv);
#ifdef FX_BLUR_FLAT_MASK
    fragColor = vec4(c.r, 1.0, 1.0, c.a);
#else
    bool horizontal = passIndex < 0.5;

    float soft = 0.0;
    float softWeight = 0.0;
    for (int i = -4; i <= 4; ++i) {
        float w = exp(-float(i * i) / 8.0);
        vec4 t = texture(src, uv + dir * float(i));
        soft += w * (horizontal ? t.r : t.g);
        softWeight += w;
    }

    float wide = 0.0;
    float wideWeight = 0.0;
    for (int i = -7; i <= 7; ++i) {
        float w = exp(-float(i * i) / 32.0);
        vec4 t = texture(src, uv + dir * float(i) * 3.0);
        wide += w * (horizontal ? t.r : t.b);
        wideWeight += w;
    }

    fragColor = vec4(c.r, soft / softWeight, wide / wideWeight, c.a);
#endif
}
