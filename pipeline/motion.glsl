// Motion field: r = fading, slightly spreading trail, g = raw motion of
// this frame, b = luma (reference for the next frame).
in vec2 uv;
out vec4 fragColor;

uniform sampler2D inputTexture;
uniform sampler2D prevTex;
uniform vec2 maxUV;
uniform vec2 fieldTexel;
uniform float sens;
uniform float decay;
uniform float warm;

vec4 prevAt(ivec2 t)
{
    return texelFetch(prevTex, clamp(t, ivec2(0), textureSize(prevTex, 0) - 1), 0);
}

void main()
{
    // 2x2 supersample of the premultiplied luma, taps kept on the visible picture
    vec2 o = fieldTexel * 0.25;
    float Lc = 0.25 * (luma(texture(inputTexture, fxVisibleUV(inputTexture, maxUV, uv + vec2(-o.x, -o.y))).rgb)
                     + luma(texture(inputTexture, fxVisibleUV(inputTexture, maxUV, uv + vec2( o.x, -o.y))).rgb)
                     + luma(texture(inputTexture, fxVisibleUV(inputTexture, maxUV, uv + vec2(-o.x,  o.y))).rgb)
                     + luma(texture(inputTexture, fxVisibleUV(inputTexture, maxUV, uv + vec2( o.x,  o.y))).rgb));

    // the previous field sits texel for texel under this one: fetched, edges repeated
    ivec2 c = ivec2(gl_FragCoord.xy);
    vec4 p = prevAt(c);

    float thr = mix(0.14, 0.012, sens);
    float raw = fxSmoothstep(thr, 2.5 * thr + 0.02, abs(Lc - p.b)) * warm;

    float nb = 0.25 * (prevAt(c + ivec2(1, 0)).r
                     + prevAt(c - ivec2(1, 0)).r
                     + prevAt(c + ivec2(0, 1)).r
                     + prevAt(c - ivec2(0, 1)).r);

    float hist = max(raw, mix(p.r, nb, 0.5) * decay);
    fragColor = vec4(hist, raw, Lc, 1.0);
}
