// Differences of the tracked signal for the flow window, once per texel: r = across
// (x + 1 minus x - 1), g = up (y + 1 minus y - 1), b = this frame minus the previous one.
// The grid is padded by `pad` texels on every side with the edge texels repeated, as a
// filtered read of the field repeats them: a filtered read of these differences anywhere in
// the window equals the difference of two filtered reads of the signal, edges included.
out vec4 fragColor;

uniform sampler2D fieldTex;   // this frame's mask field
uniform sampler2D physVTex;   // previous (spring velocity, soft mask, luma)
uniform int pad;

float sigAt(ivec2 t)
{
    vec4 f = texelFetch(fieldTex, clamp(t, ivec2(0), textureSize(fieldTex, 0) - 1), 0);
    return 0.75 * f.g + 0.25 * f.a;
}

void main()
{
    ivec2 t = ivec2(gl_FragCoord.xy) - ivec2(pad);
    ivec2 c = clamp(t, ivec2(0), textureSize(fieldTex, 0) - 1);
    vec4 v = texelFetch(physVTex, c, 0);
    fragColor = vec4(sigAt(t + ivec2(1, 0)) - sigAt(t - ivec2(1, 0)),
                     sigAt(t + ivec2(0, 1)) - sigAt(t - ivec2(0, 1)),
                     sigAt(t) - (0.75 * v.b + 0.25 * v.a),
                     0.0);
}
