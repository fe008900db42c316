#version 410 core
// Debris atlas: 12 x 8 tiles of 32 x 32 pixels (384 x 256), one per piece; piece i owns column
// i mod 12, row i / 12 from the bottom. A piece born this frame gets its tile cut from this
// frame's effect output around its birthplace: tile coordinates -1..1 cover the piece's size
// (frame heights) on both axes. Every other tile is carried over from the previous atlas, so a
// piece keeps the look of the spot it broke away from for its whole life.

in vec2 uv;
out vec4 fragColor;

uniform sampler2D fxTex;      // this frame's effect output, premultiplied
uniform sampler2D prevAtlas;  // the current slot's atlas
uniform sampler2D s0Tex;      // stage 0 just written: pos is the birthplace
uniform sampler2D s2Tex;      // stage 2 just written: size, sd, spawned, lifeS
uniform float aspect;         // render width / render height

void main() {
    vec2 tile = floor(uv * vec2(12.0, 8.0));
    int index = clamp(int(12.0 * tile.y + tile.x), 0, 95);
    vec4 S2 = texelFetch(s2Tex, ivec2(index, 0), 0);
    if (S2.z < 0.5) {
        fragColor = texture(prevAtlas, uv);
        return;
    }
    vec2 loc = fract(uv * vec2(12.0, 8.0)) * 2.0 - 1.0;
    vec2 birthplace = texelFetch(s0Tex, ivec2(index, 0), 0).xy;
    fragColor = texture(fxTex, birthplace + loc * S2.x * vec2(1.0 / aspect, 1.0));
}
