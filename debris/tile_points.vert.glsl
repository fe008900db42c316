#version 410 core
// Vertex stage of the tiled debris render; no attributes, positions from gl_VertexID.
// busyTiles 1, drawn as GL_POINTS, one vertex per tile (row by row from the host viewport's
// lower left): a tile whose mask names a piece becomes a point 16 pixels wide centred on the
// tile; any other is moved outside the clip volume and draws nothing. The draw's viewport is
// the whole tile grid (a whole number of 16 x 16 tiles from the host viewport's origin), so
// every tile's centre lies inside the clip volume and the points cover their tiles exactly,
// without gaps or overlap; a scissor box at the host viewport keeps the cut last row and
// column inside it. One vertex per tile, where two triangles per tile took six.
// busyTiles 2, drawn as GL_TRIANGLES: vertices 0..2 are one triangle over the whole viewport.
// Uniforms: tileMask (usampler2D) one texel per tile, a bit per piece (tiles.frag.glsl);
//           busyTiles (int) as above.

uniform usampler2D tileMask;
uniform int busyTiles;

void main() {
    gl_PointSize = 16.0;
    if (busyTiles == 2) {
        gl_Position = vec4(gl_VertexID == 1 ? 3.0 : -1.0, gl_VertexID == 2 ? 3.0 : -1.0, 0.0, 1.0);
        return;
    }
    ivec2 grid = textureSize(tileMask, 0);
    ivec2 at = ivec2(gl_VertexID % grid.x, gl_VertexID / grid.x);
    bool busy = any(notEqual(texelFetch(tileMask, at, 0).rgb, uvec3(0u)));
    vec2 centre = (vec2(at) + 0.5) / vec2(grid) * 2.0 - 1.0;
    gl_Position = busy ? vec4(centre, 0.0, 1.0) : vec4(4.0, 4.0, 0.0, 1.0);
}
