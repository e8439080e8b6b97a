// Debris binning, piece by piece: two triangles over the tiles of the bin target that the
// piece's box in the piece table (row 8; with `shadows`, the floor shadow's stretch of row 7)
// can touch, widened by a tile on each side; the fragment program then tests each of those
// tiles exactly and adds the piece's bit.
uniform sampler2D pieceTex;
uniform vec2 outSize;
uniform int binTile;
uniform float aspect;
uniform int shadows;
uniform vec2 binSize;  // the bin target in tiles
flat out int piece;

void main()
{
    const vec2 corners[6] = vec2[6](vec2(0.0, 0.0), vec2(1.0, 0.0), vec2(0.0, 1.0), vec2(0.0, 1.0), vec2(1.0, 0.0),
                                    vec2(1.0, 1.0));
    piece = gl_VertexID / 6;
    vec4 box;  // x0, y0, x1, y1 in aspect space; empty when x0 > x1
    if (shadows != 0) {
        vec4 r7 = texelFetch(pieceTex, ivec2(piece, 7), 0);
        box = r7.w >= 0.0 ? vec4(r7.x - r7.w, 0.0, r7.x + r7.w, 1.0) : vec4(1.0, 0.0, 0.0, 1.0);
    } else {
        box = texelFetch(pieceTex, ivec2(piece, 8), 0);
    }
    vec2 tile = float(binTile) / outSize * vec2(aspect, 1.0);  // a tile in aspect space
    vec2 lo = clamp(floor(box.xy / tile) - 1.0, vec2(-1.0), binSize + 1.0);
    vec2 hi = clamp(floor(box.zw / tile) + 2.0, vec2(-1.0), binSize + 1.0);
    if (shadows != 0) lo.y = 0.0, hi.y = binSize.y;
    vec2 at = mix(lo, hi, corners[gl_VertexID % 6]) / binSize;
    // a piece without a box: every corner at one point outside the target
    gl_Position = box.x <= box.z && box.y <= box.w ? vec4(at * 2.0 - 1.0, 0.0, 1.0) : vec4(-2.0, -2.0, 0.0, 1.0);
}
