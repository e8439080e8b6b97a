// Where the spring is at rest: a bound, per axis, on the mean displacement that the main
// program's 9-tap inertia disc can read for any pixel of each tile of the field. A pixel whose
// tile is bounded below the wrapper's cut-off skips the disc, which would give no displacement
// anyway.
// FX_REST_DILATE 0: (max |D.x|, max |D.y|) over the `tile` x `tile` field texels of this texel;
// FX_REST_DILATE 1: the disc's weighted sum of, for each tap, the largest of those maxima over
//                   the tiles that the tap's filtered reads can fall in from this tile.
out vec4 fragColor;

uniform sampler2D src;
uniform int tile;
uniform vec2 fieldSize;  // the physics field in texels (FX_REST_DILATE 1)
uniform float aspYX;     // the main pass's height / width (FX_REST_DILATE 1)

void main()
{
    ivec2 p = ivec2(gl_FragCoord.xy);
    ivec2 last = textureSize(src, 0) - 1;
    vec2 m = vec2(0.0);
#if FX_REST_DILATE
    // The tile's pixels sit in [t0, t1) in field texels; a tap at offset o reads the texels
    // around [t0 + o, t1 + o] half a texel in, and one texel of room on each side takes up
    // the rounding of uv in the main pass.
    ivec2 lastTexel = ivec2(fieldSize) - 1;
    vec2 t0 = vec2(p * tile), t1 = t0 + float(tile);
    for (int k = 0; k < 9; ++k) {
        vec3 t = fxDiscTap(k, aspYX);
        vec2 o = t.xy * fieldSize;
        ivec2 lo = clamp(ivec2(floor(t0 + o - 0.5)) - 1, ivec2(0), lastTexel) / tile;
        ivec2 hi = clamp(ivec2(floor(t1 + o - 0.5)) + 2, ivec2(0), lastTexel) / tile;
        vec2 tapMax = vec2(0.0);
        for (int y = lo.y; y <= hi.y; ++y)
            for (int x = lo.x; x <= hi.x; ++x)
                tapMax = max(tapMax, texelFetch(src, min(ivec2(x, y), last), 0).rg);
        m += t.z * tapMax;
    }
    m /= 10.0;
#else
    for (int j = 0; j < tile; ++j)
        for (int i = 0; i < tile; ++i)
            m = max(m, abs(texelFetch(src, min(p * tile + ivec2(i, j), last), 0).ba));
#endif
    fragColor = vec4(m, 0.0, 1.0);
}
