// Debris binning: for each square tile of the output, the pieces whose conservative reach or
// floor shadow can touch one of its pixels, as 24 bits per channel (pieces 0-23 in r, ...).
in vec2 uv;
out vec4 fragColor;

uniform sampler2D s0Tex;
uniform sampler2D s1Tex;
uniform sampler2D s2Tex;
uniform sampler2D s3Tex;
uniform float aspect;
uniform float lastDt;
uniform vec2 outSize;
uniform int binTile;
// mStretch, mExpand and mFlutA: the material's constants, placed ahead of this text

void main()
{
    // the pixel centres of this tile, in uv and in aspect space
    vec2 t = floor(gl_FragCoord.xy);
    vec2 lo = (t * float(binTile) + 0.5) / outSize;
    vec2 hi = (min((t + 1.0) * float(binTile), outSize) - 0.5) / outSize;
    vec2 Plo = vec2(lo.x * aspect, lo.y);
    vec2 Phi = vec2(hi.x * aspect, hi.y);
    vec2 C = vec2(aspect * 0.5, 0.5);
    bool floorBand = lo.y < 0.08;

    vec4 bits = vec4(0.0);
    for (int i = 0; i < 96; ++i) {
        vec4 S0 = texelFetch(s0Tex, ivec2(i, 0), 0);
        vec4 S1 = texelFetch(s1Tex, ivec2(i, 0), 0);
        vec4 S2 = texelFetch(s2Tex, ivec2(i, 0), 0);
        vec4 S3 = texelFetch(s3Tex, ivec2(i, 0), 0);
        float persp = 2.0 / max(2.0 + S3.x, 0.35);
        vec2 cp = C + (vec2(S0.x * aspect, S0.y) - C) * persp;
        float spd = length(vec2(S0.z * aspect, S0.w) * persp);
        float sz0 = S2.x * persp;
        float ext = sz0 * (1.0 + mStretch * spd * 8.0) * (1.0 + mExpand) * 1.7 + mFlutA * 0.2 + spd * lastDt * 1.5;
        // nearest point of the tile to the piece; a little slack for rounding
        vec2 d = cp - clamp(cp, Plo, Phi);
        bool hit = S1.x > 0.0 && dot(d, d) <= ext * ext * 1.0001 + 1e-8;
        // a shadow further away than 4 sizes is below a quarter of a level
        if (!hit && floorBand && S0.y - 0.03 < 0.2 && S1.x >= 0.001)
            hit = abs(d.x) <= 4.0 * max(sz0, 7.1e-4) + 1e-3;
        if (hit) bits[i / 24] += exp2(float(i % 24));
    }
    fragColor = bits;
}
