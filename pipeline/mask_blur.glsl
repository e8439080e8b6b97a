// Separable soft (sigma 2) and wide (sigma 12, stride 3) blurs of the mask.
// The run across (FX_BLUR_ACROSS 1) reads r for both; the run up reads g (soft) and b (wide).
// Every tap sits on a whole texel: it is fetched, with the edge texels repeated.
out vec4 fragColor;

uniform sampler2D src;

vec4 tap(ivec2 p)
{
    return texelFetch(src, clamp(p, ivec2(0), textureSize(src, 0) - 1), 0);
}

void main()
{
    ivec2 p = ivec2(gl_FragCoord.xy);
#if FX_BLUR_ACROSS
    ivec2 dir = ivec2(1, 0);
#else
    ivec2 dir = ivec2(0, 1);
#endif
    vec4 c = tap(p);

    float ss = 0.0;
    float sw = 0.0;
    for (int i = -4; i <= 4; ++i) {
        float fi = float(i);
        float w = exp(-fi * fi / 8.0);
        vec4 v = tap(p + dir * i);
#if FX_BLUR_ACROSS
        ss += w * v.r;
#else
        ss += w * v.g;
#endif
        sw += w;
    }
    float gs = ss / sw;

    float ls = 0.0;
    float lw = 0.0;
    for (int i = -7; i <= 7; ++i) {
        float fi = float(i);
        float w = exp(-fi * fi / 32.0);
        vec4 v = tap(p + dir * (3 * i));
#if FX_BLUR_ACROSS
        ls += w * v.r;
#else
        ls += w * v.b;
#endif
        lw += w;
    }
    float gw = ls / lw;

    fragColor = vec4(c.r, gs, gw, c.a);
}
