// ---------------------------------------------------------------- inertia rest check
#if FX_GENERIC_INERTIA
uniform sampler2D fxInertiaRest;  // per field tile: the largest |D| per axis the disc can read
uniform vec2 fxInertiaRestScale;  // uv to tile index
uniform float fxInertiaRestOn;

// Whether the disc around uv0 can only read displacements too short to survive the cut-off:
// its mean is then no longer than 0.0015 (with room for rounding) and becomes zero.
bool fxInertiaAtRest(vec2 uv0)
{
    if (fxInertiaRestOn < 0.5) return false;
    ivec2 last = textureSize(fxInertiaRest, 0) - 1;
    vec2 m = texelFetch(fxInertiaRest, clamp(ivec2(uv0 * fxInertiaRestScale), ivec2(0), last), 0).rg;
    return length(m) < 0.0014;
}
#endif
