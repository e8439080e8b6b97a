// Where the spring is at rest: the largest displacement, per axis, that the main program's
// 9-tap inertia disc can read around each tile of the field. A pixel whose tile is bounded
// below the wrapper's cut-off skips the disc, which would give no displacement anyway.
// FX_REST_DILATE 0: (max |D.x|, max |D.y|) over the `tile` x `tile` field texels of this texel;
// FX_REST_DILATE 1: the largest of those within `reach` tiles around.
out vec4 fragColor;

uniform sampler2D src;
uniform int tile;
uniform ivec2 reach;

void main()
{
    ivec2 p = ivec2(gl_FragCoord.xy);
    ivec2 last = textureSize(src, 0) - 1;
    vec2 m = vec2(0.0);
#if FX_REST_DILATE
    for (int j = -reach.y; j <= reach.y; ++j)
        for (int i = -reach.x; i <= reach.x; ++i)
            m = max(m, texelFetch(src, clamp(p + ivec2(i, j), ivec2(0), last), 0).rg);
#else
    for (int j = 0; j < tile; ++j)
        for (int i = 0; i < tile; ++i)
            m = max(m, abs(texelFetch(src, min(p * tile + ivec2(i, j), last), 0).ba));
#endif
    fragColor = vec4(m, 0.0, 1.0);
}
