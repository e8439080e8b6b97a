// Separable soft (sigma 2) and wide (sigma 12, stride 3) blurs of the mask.
// Horizontal run reads r for both; vertical run reads g (soft) and b (wide).
in vec2 uv;
out vec4 fragColor;

uniform sampler2D src;
uniform vec2 dir;
uniform float passIndex;

void main()
{
    bool hor = passIndex < 0.5;
    vec4 c = texture(src, uv);

    float ss = 0.0;
    float sw = 0.0;
    for (int i = -4; i <= 4; ++i) {
        float fi = float(i);
        float w = exp(-fi * fi / 8.0);
        vec4 v = texture(src, uv + dir * fi);
        ss += w * (hor ? v.r : v.g);
        sw += w;
    }
    float gs = ss / sw;

    float ls = 0.0;
    float lw = 0.0;
    for (int i = -7; i <= 7; ++i) {
        float fi = float(i);
        float w = exp(-fi * fi / 32.0);
        vec4 v = texture(src, uv + dir * (3.0 * fi));
        ls += w * (hor ? v.r : v.b);
        lw += w;
    }
    float gw = ls / lw;

    fragColor = vec4(c.r, gs, gw, c.a);
}
