// ---------------------------------------------------------------- framework main
// Displaces the effect by the inertia field, runs it, then applies Studio 3D and motion reveal.
void main()
{
    vec2 uv0 = i_uv / maxUV;
    fxUV = i_uv;
    fxUV0 = i_uv;
#if FX_GENERIC_INERTIA
    if (Inertia > 0.0)
    {
        vec2 Dm;
        if (fxInertiaPre > 0.5)
        {
            Dm = texture(inertiaField, clamp(uv0, 0.0, 1.0)).rg;
        }
        else
        {
            // 9-tap golden-angle disc around the pixel, centre weighted twice; skipped where
            // the spring is at rest all around (the cut-off below would zero it anyway)
            float aspYX = resolution.y / max(resolution.x, 1.0);
            vec2 sum = vec2(0.0);
            int taps = fxInertiaAtRest(uv0) ? 0 : 9;
            for (int k = 0; k < taps; ++k)
            {
                vec3 t = fxDiscTap(k, aspYX);
                sum += t.z * inertiaD(uv0 + t.xy);
            }
            Dm = sum / 10.0;
        }
        float dl = length(Dm);
        if (dl > 0.02)
            Dm *= 0.02 / dl;
        Dm *= smoothstep(0.0015, 0.005, dl);
        fxUV = i_uv - Dm * Inertia * maxUV;
    }
#endif
    fxMainQor();
#if FX_MAKE_3D
    if (Studio_3D > 0.001)
    {
        // The relief can leave the premultiplied range; guard it like every other output.
        fragColor = safePM(make3DPM(fragColor, uv0, Studio_3D * 0.9, Studio_3D * 0.6, Studio_3D * 0.7));
    }
#endif
#if FX_MOTION_REVEAL
    if (Motion_Mode > 0.5 && Motion > 0.001)
    {
        float mv = smoothstep(0.02, 0.5, texture(revealField, i_uv).r);
        fragColor = mix(srcPM(uv0), fragColor, mix(1.0, mv, Motion));
    }
#endif
}
