// Temporal alpha stabilisation of keyed input: small alpha changes are
// smoothed, large ones pass at once; colour is always this frame's.
in vec2 uv;
out vec4 fragColor;

uniform sampler2D inputTexture;
uniform sampler2D prevTex;
uniform float amin;
uniform float warm;

// One level of the stabilisation ring (8 bits per channel).
const float kLevel = 1.0 / 255.0;

void main()
{
    vec4 c = texture(inputTexture, uv);
    vec4 p = texture(prevTex, uv);

    float k = clamp(amin + smoothstep(0.1, 0.45, abs(c.a - p.a)), 0.0, 1.0);
    float a = warm > 0.5 ? mix(p.a, c.a, k) : c.a;
    // A step of less than half a level would be rounded back to the old value when it is
    // stored, for good: the last level of a faded soft edge would never reach 0. While the
    // new alpha lies on another level, such a step moves one whole level towards it.
    if (abs(a - p.a) < 0.5 * kLevel && abs(c.a - p.a) >= 0.5 * kLevel)
        a = p.a + sign(c.a - p.a) * kLevel;

    vec3 s = vec3(0.0);
    if (c.a > 0.02)       s = c.rgb / c.a;
    else if (p.a > 0.001) s = p.rgb / p.a;

    fragColor = vec4(s * a, a);
}
