#version 410 core
// 9-tap golden-angle disc low-pass of the spring displacement, done once
// per field texel for large outputs.
in vec2 uv;
out vec4 fragColor;

uniform sampler2D physTex;
uniform float aspYX;

void main()
{
    vec2 sum = vec2(0.0);
    float wsum = 0.0;
    for (int m = 0; m < 9; ++m) {
        float an = 2.39996 * float(m);
        float r = m == 0 ? 0.0 : 0.04 * sqrt(float(m) / 8.0);
        vec2 o = vec2(cos(an) * r * aspYX, sin(an) * r);
        float w = m == 0 ? 2.0 : 1.0;
        sum += w * texture(physTex, clamp(uv + o, 0.0, 1.0)).ba;
        wsum += w;
    }
    vec2 Dm = sum / wsum;
    fragColor = vec4(Dm, 0.0, 1.0);
}
