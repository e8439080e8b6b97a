// Inertia physics: body velocity from the mask field by Lucas-Kanade flow,
// spread and damped, driving a damped spring that lags behind the body.
// Both results come from one evaluation, drawn into two targets at once:
// location 0 (spring ring): (spring velocity, soft mask, luma),
// location 1 (physics ring): (body velocity, spring displacement).
// The solve and the spring after the window: physics_step.glsl, placed ahead of this text.
in vec2 uv;
layout(location = 0) out vec4 springOut;
layout(location = 1) out vec4 physOut;

uniform sampler2D gradTex;    // the signal's differences on the padded grid
uniform sampler2D physVTex;   // previous (spring velocity, soft mask, luma)
uniform vec2 fieldTexel;
uniform float gradPad;        // texels of padding around the field in gradTex
uniform float dt;

// The differences at a window point, from the padded grid: the filtered read of the
// differences equals the difference of the filtered reads of the signal.
vec3 diffs(vec2 q)
{
    vec2 size = vec2(textureSize(gradTex, 0));
    return texture(gradTex, (q * (size - 2.0 * gradPad) + gradPad) / size).rgb;
}

void main()
{
    // the time step arrives as [1/240, 1/15]; never divide by zero
    float h = (dt > 1e-5) ? dt : (1.0 / 60.0);
    vec2 e = fieldTexel;
    vec2 e2 = max(2.0 * e, vec2(1e-12));

    // this texel of the fields, which all have the size of this pass
    ivec2 t = ivec2(gl_FragCoord.xy);
    vec4 F = texelFetch(fieldTex, t, 0);
    vec4 P = texelFetch(physTex, t, 0);
    vec4 V = texelFetch(physVTex, t, 0);

    // Lucas-Kanade over a 5x5 window, 1.5 texel spacing
    FlowWindow S = FlowWindow(0.0, 0.0, 0.0, 0.0, 0.0);
    for (int j = -2; j <= 2; ++j) {
        for (int i = -2; i <= 2; ++i) {
            vec3 d = diffs(uv + vec2(float(i), float(j)) * e * 1.5);
            addWindowPoint(S, i, j, d.r / e2.x, d.g / e2.y, d.b / h);
        }
    }
    physicsStep(uv, e, h, F, P, V, S, springOut, physOut);
}
