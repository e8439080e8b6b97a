// Debris binning: for each square tile of the output, the pieces that can add anything to one
// of its pixels (within their reach and their region) or, in the floor band, shade the floor
// there, as 24 bits per channel (pieces 0-23 in r, ...).
in vec2 uv;
out vec4 fragColor;

uniform sampler2D pieceTex;  // the piece table: rows 0 (centre, reach), 1 and 2 (region), 7 (shadow)
uniform vec2 outSize;
uniform int binTile;
uniform float aspect;

void main()
{
    // the pixel centres of this tile, in uv and in aspect space
    vec2 t = floor(gl_FragCoord.xy);
    vec2 lo = (t * float(binTile) + 0.5) / outSize;
    vec2 hi = (min((t + 1.0) * float(binTile), outSize) - 0.5) / outSize;
    vec2 Plo = vec2(lo.x * aspect, lo.y);
    vec2 Phi = vec2(hi.x * aspect, hi.y);
    vec2 mid = 0.5 * (Plo + Phi), half_ = 0.5 * (Phi - Plo);
    bool floorBand = lo.y < 0.08;

    vec4 bits = vec4(0.0);
    for (int i = 0; i < 96; ++i) {
        vec4 r0 = texelFetch(pieceTex, ivec2(i, 0), 0);
        // nearest point of the tile to the piece, within its reach (negative: draws nothing);
        // a little slack for rounding
        vec2 cp = r0.xy;
        vec2 d = cp - clamp(cp, Plo, Phi);
        bool hit = dot(d, d) <= r0.z * 1.0001 + 1e-8;
        // the tile in the frame of the piece's region overlaps the box |t| <= 1
        vec2 centre = texelFetch(pieceTex, ivec2(i, 1), 0).xy;
        vec4 T = texelFetch(pieceTex, ivec2(i, 2), 0);
        vec2 tc = vec2(dot(T.xy, mid - centre), dot(T.zw, mid - centre));
        vec2 spread = vec2(dot(abs(T.xy), half_), dot(abs(T.zw), half_));
        hit = hit && all(lessThanEqual(abs(tc), spread + 1.001));
        // the floor shadow, in the floor band
        vec4 r7 = texelFetch(pieceTex, ivec2(i, 7), 0);
        hit = hit || (floorBand && r7.w >= 0.0 && abs(r7.x - clamp(r7.x, Plo.x, Phi.x)) <= r7.w);
        if (hit) bits[i / 24] += exp2(float(i % 24));
    }
    fragColor = bits;
}
