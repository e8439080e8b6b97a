// Debris binning, as kPieceBitsPerChannel piece bits per channel (pieces 0-23 in r, ...), added up by blending
// over the tiles each piece's box covers (debris_bin_pieces.glsl). A tile gets the piece's bit
// when the piece can add anything to one of its pixels, within its reach and the region where
// it shows; with `shadows` set, a column of tiles (a target one tile high) gets it when the
// piece can shade the floor band there.
flat in int piece;
out vec4 fragColor;

uniform sampler2D pieceTex;  // the piece table: rows 0 (centre, reach), 1 and 2 (region), 7 (shadow)
uniform vec2 outSize;
uniform int binTile;
uniform float aspect;
uniform int shadows;

void main()
{
    // the pixel centres of this tile, in uv and in aspect space
    vec2 t = floor(gl_FragCoord.xy);
    vec2 lo = (t * float(binTile) + 0.5) / outSize;
    vec2 hi = (min((t + 1.0) * float(binTile), outSize) - 0.5) / outSize;
    vec2 Plo = vec2(lo.x * aspect, lo.y);
    vec2 Phi = vec2(hi.x * aspect, hi.y);
    vec2 mid = 0.5 * (Plo + Phi), half_ = 0.5 * (Phi - Plo);

    int i = piece;
    bool hit;
    if (shadows != 0) {
        // a shadow further away than its reach is below a quarter of a level
        vec4 r7 = texelFetch(pieceTex, ivec2(i, 7), 0);
        hit = r7.w >= 0.0 && abs(r7.x - clamp(r7.x, Plo.x, Phi.x)) <= r7.w;
    } else {
        // nearest point of the tile to the piece within its reach (negative: it draws nothing),
        // with a little slack for rounding
        vec4 r0 = texelFetch(pieceTex, ivec2(i, 0), 0);
        vec2 d = r0.xy - clamp(r0.xy, Plo, Phi);
        // the tile in the frame of the piece's region overlaps the box |t| <= 1
        vec2 centre = texelFetch(pieceTex, ivec2(i, 1), 0).xy;
        vec4 T = texelFetch(pieceTex, ivec2(i, 2), 0);
        vec2 tc = vec2(dot(T.xy, mid - centre), dot(T.zw, mid - centre));
        vec2 spread = vec2(dot(abs(T.xy), half_), dot(abs(T.zw), half_));
        hit = dot(d, d) <= r0.z * 1.0001 + 1e-8 && all(lessThanEqual(abs(tc), spread + 1.001));
    }
    if (!hit) discard;
    fragColor = vec4(0.0);
    fragColor[i / kPieceBitsPerChannel] = exp2(float(i % kPieceBitsPerChannel));
}
