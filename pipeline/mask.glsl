// Subject mask field: 2x2 supersample of the input per field texel.
// r = mask (alpha matte, luma key or full frame), a = premultiplied luma.
in vec2 uv;
out vec4 fragColor;

uniform sampler2D inputTexture;
uniform vec2 maxUV;
uniform vec2 fieldTexel;
uniform float maskMode;
uniform float lumaKey;

void main()
{
    int mode = int(maskMode + 0.5);
    vec2 o = fieldTexel * 0.25;
    vec2 offs[4] = vec2[4](vec2(-o.x, -o.y), vec2(o.x, -o.y), vec2(-o.x, o.y), vec2(o.x, o.y));

    float m = 0.0;
    float l = 0.0;
    for (int t = 0; t < 4; ++t) {
        vec4 c = texture(inputTexture, fxVisibleUV(inputTexture, maxUV, uv + offs[t]));
        vec3 s = c.a > 1e-4 ? c.rgb / c.a : vec3(0.0);
        float y = luma(s);

        float mm;
        if (mode == 1)      mm = smoothstep(lumaKey - 0.04, lumaKey + 0.04, y) * step(1e-4, c.a);
        else if (mode == 2) mm = 1.0;
        else                mm = c.a;

        m += mm;
        l += y * c.a;
    }
    fragColor = vec4(m * 0.25, 0.0, 0.0, l * 0.25);
}
