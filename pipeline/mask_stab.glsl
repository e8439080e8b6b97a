// Temporal smoothing of the mask field: small changes blend with amin,
// changes of 0.35 or more are taken whole (no ghosting).
out vec4 fragColor;

uniform sampler2D curTex;
uniform sampler2D prevTex;
uniform float amin;
uniform float warm;

void main()
{
    // both fields sit texel for texel under this one
    ivec2 t = ivec2(gl_FragCoord.xy);
    vec4 c = texelFetch(curTex, t, 0);
    vec4 p = texelFetch(prevTex, t, 0);
    vec4 a = clamp(amin + smoothstep(0.06, 0.35, abs(c - p)), 0.0, 1.0);
    fragColor = warm > 0.5 ? mix(p, c, a) : c;
}
