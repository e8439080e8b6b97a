#version 410 core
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

// smoothstep that tolerates equal edges
float sstep(float a, float b, float x)
{
    float d = b - a;
    float t = abs(d) < 1e-20 ? step(a, x) : clamp((x - a) / d, 0.0, 1.0);
    return t * t * (3.0 - 2.0 * t);
}

void main()
{
    // keep taps on the visible picture's edge-texel centres (no padding bleed)
    vec2 vis = max(vec2(textureSize(inputTexture, 0)) * maxUV, vec2(1.0));
    vec2 lo = 0.5 / vis;
    vec2 hi = 1.0 - 0.5 / vis;
    const vec3 W = vec3(0.299, 0.587, 0.114);

    vec2 o = fieldTexel * 0.25;
    float Lc = 0.25 * (dot(texture(inputTexture, clamp(uv + vec2(-o.x, -o.y), lo, hi) * maxUV).rgb, W)
                     + dot(texture(inputTexture, clamp(uv + vec2( o.x, -o.y), lo, hi) * maxUV).rgb, W)
                     + dot(texture(inputTexture, clamp(uv + vec2(-o.x,  o.y), lo, hi) * maxUV).rgb, W)
                     + dot(texture(inputTexture, clamp(uv + vec2( o.x,  o.y), lo, hi) * maxUV).rgb, W));

    vec4 p = texture(prevTex, uv);

    float thr = mix(0.14, 0.012, sens);
    float raw = sstep(thr, 2.5 * thr + 0.02, abs(Lc - p.b)) * warm;

    float nb = 0.25 * (texture(prevTex, uv + vec2(fieldTexel.x, 0.0)).r
                     + texture(prevTex, uv - vec2(fieldTexel.x, 0.0)).r
                     + texture(prevTex, uv + vec2(0.0, fieldTexel.y)).r
                     + texture(prevTex, uv - vec2(0.0, fieldTexel.y)).r);

    float hist = max(raw, mix(p.r, nb, 0.5) * decay);
    fragColor = vec4(hist, raw, Lc, 1.0);
}
