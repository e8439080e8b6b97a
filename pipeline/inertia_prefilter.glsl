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
    for (int k = 0; k < 9; ++k) {
        vec3 t = fxDiscTap(k, aspYX);
        sum += t.z * texture(physTex, clamp(uv + t.xy, 0.0, 1.0)).ba;
        wsum += t.z;
    }
    vec2 Dm = sum / wsum;
    fragColor = vec4(Dm, 0.0, 1.0);
}
