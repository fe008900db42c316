#version 410 core
// Tile quads of the tiled debris render: vertex 6 t + k is corner k of tile t's two triangles
// (no attributes; tiles row by row from the host viewport's lower left, 16 x 16 pixels, the
// last row and column cut at the viewport's edge). A tile of the class this draw is not for
// collapses to one point and draws nothing; neighbouring tiles share their corners exactly,
// so every pixel of the viewport is drawn by exactly one tile of exactly one of the two draws.
// Uniforms: tileMask (usampler2D) one texel per tile, a bit per piece (tiles.frag.glsl);
//           viewSize (vec2) the host viewport in pixels;
//           busyTiles (int) 1: the tiles whose mask names a piece, 0: the others, 2: every tile.

uniform usampler2D tileMask;
uniform vec2 viewSize;
uniform int busyTiles;

const ivec2 kCorners[6] =
    ivec2[6](ivec2(0, 0), ivec2(1, 0), ivec2(1, 1), ivec2(0, 0), ivec2(1, 1), ivec2(0, 1));

void main() {
    ivec2 grid = textureSize(tileMask, 0);
    int tile = gl_VertexID / 6;
    ivec2 at = ivec2(tile % grid.x, tile / grid.x);
    bool busy = any(notEqual(texelFetch(tileMask, at, 0).rgb, uvec3(0u)));
    bool drawn = busyTiles == 2 || (busyTiles == 1) == busy;
    vec2 corner = min(vec2((at + kCorners[gl_VertexID % 6]) * 16), viewSize);
    gl_Position = drawn ? vec4(corner / viewSize * 2.0 - 1.0, 0.0, 1.0) : vec4(0.0, 0.0, 0.0, 1.0);
}
