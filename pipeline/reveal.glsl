// Motion-reveal trail: counts changed pixels in a 3x3 neighbourhood and
// keeps a slowly spreading, fading history of where the picture moves.
in vec2 uv;
out vec4 fragColor;

uniform sampler2D curTex;
uniform sampler2D prevTex;
uniform sampler2D histTex;
uniform vec2 texel;
uniform float thr;
uniform float decay;
uniform float warm;
uniform vec2 maxUV;   // visible part of the rings, which cover the whole host texture

// Taps stay on the visible picture (edge texels repeat), never in the host texture's padding.
vec2 inside(vec2 q) { return clamp(q, 0.5 * texel, maxUV - 0.5 * texel); }

void main()
{
    float n = 0.0;
    for (int j = -1; j <= 1; ++j) {
        for (int i = -1; i <= 1; ++i) {
            vec2 q = inside(uv + vec2(float(i), float(j)) * texel);
            vec4 c = texture(curTex, q);
            vec4 o = texture(prevTex, q);
            float dv = max(abs(luma(c.rgb) - luma(o.rgb)), 0.8 * abs(c.a - o.a));
            n += step(thr, dv);
        }
    }
    float raw = smoothstep(2.5, 5.0, n) * warm;

    float hb = 0.5 * texture(histTex, inside(uv)).r
             + 0.125 * (texture(histTex, inside(uv + vec2(2.0 * texel.x, 0.0))).r
                      + texture(histTex, inside(uv - vec2(2.0 * texel.x, 0.0))).r
                      + texture(histTex, inside(uv + vec2(0.0, 2.0 * texel.y))).r
                      + texture(histTex, inside(uv - vec2(0.0, 2.0 * texel.y))).r);

    float h = max(raw, hb * decay);
    fragColor = vec4(h, raw, 0.0, 1.0);
}
