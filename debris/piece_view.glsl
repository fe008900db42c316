// A piece as the camera sees it, from its state: the render pass (render.frag.glsl), the
// tile-mask test (tiles.frag.glsl) and the scattering vertex stage (tile_scatter.vert.glsl)
// take this piece in, so that a tile mask never leaves out a piece the render pass would draw.
// The program declares the uniforms aspect, lastDt, mStretch, mExpand and mFlutA before it.
//
// The camera sits DCAM frame heights in front of the performer's plane; C is the frame centre
// in aspect space (one unit = the frame height).

const float DCAM = 2.0;

// From the piece's state texels S0 (pos.xy, vel.xy), S2 (size, ...) and S3 (z, ...):
//   persp  its perspective scale (nearer is bigger),
//   cp     its centre on screen, aspect space,
//   vP     its velocity on screen, spd = |vP|,
//   sz0    its size on screen,
//   ext    its reach from cp: stretch, growth, flutter and one frame of travel.
void pieceOnScreen(vec4 S0, vec4 S2, vec4 S3, vec2 C, out float persp, out vec2 cp,
                   out vec2 vP, out float spd, out float sz0, out float ext) {
    persp = DCAM / max(DCAM + S3.x, 0.35);
    cp = C + (vec2(S0.x * aspect, S0.y) - C) * persp;
    vP = vec2(S0.z * aspect, S0.w) * persp;
    spd = length(vP);
    sz0 = S2.x * persp;
    ext = sz0 * (1.0 + 8.0 * mStretch * spd) * (1.0 + mExpand) * 1.7 + 0.2 * mFlutA +
          1.5 * spd * lastDt;
}
