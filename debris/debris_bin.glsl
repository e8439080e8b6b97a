// Debris binning: for each square tile of the output, the pieces whose conservative reach or
// floor shadow can touch one of its pixels, as 24 bits per channel (pieces 0-23 in r, ...).
in vec2 uv;
out vec4 fragColor;

uniform sampler2D pieceTex;  // the piece table: row 0 (centre, reach, life), 1 (size), 5 (height)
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
    bool floorBand = lo.y < 0.08;

    vec4 bits = vec4(0.0);
    for (int i = 0; i < 96; ++i) {
        vec4 r0 = texelFetch(pieceTex, ivec2(i, 0), 0);
        vec2 cp = r0.xy;
        float ext = r0.z, life = r0.w;
        // nearest point of the tile to the piece; a little slack for rounding
        vec2 d = cp - clamp(cp, Plo, Phi);
        bool hit = life > 0.0 && dot(d, d) <= ext * ext * 1.0001 + 1e-8;
        // a shadow further away than 4 sizes is below a quarter of a level
        if (!hit && floorBand && life >= 0.001) {
            float sz0 = texelFetch(pieceTex, ivec2(i, 1), 0).x;
            float hgt = texelFetch(pieceTex, ivec2(i, 5), 0).w;
            hit = hgt < 0.2 && abs(d.x) <= 4.0 * max(sz0, 7.1e-4) + 1e-3;
        }
        if (hit) bits[i / 24] += exp2(float(i % 24));
    }
    fragColor = bits;
}
