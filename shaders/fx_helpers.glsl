// ---- helpers shared by the effect programs and the framework's own passes

// Rec. 601 luma of a colour.
float luma(vec3 c) { return dot(c, vec3(0.299, 0.587, 0.114)); }

// NaN / Inf test that does not rely on IEEE compare semantics.
bool fxBadF(float x)
{
    return isnan(x) || isinf(x) || (floatBitsToUint(x) & 0x7F800000u) == 0x7F800000u;
}

// Texture coordinate of the uv point p in a host texture whose used part is 0..used: the
// point is held to the centres of the visible picture's edge texels, so linear filtering
// never pulls in the padding of a larger texture.
vec2 fxVisibleUV(sampler2D tex, vec2 used, vec2 p)
{
    vec2 vis = max(vec2(textureSize(tex, 0)) * used, vec2(1.0));
    return clamp(p, 0.5 / vis, 1.0 - 0.5 / vis) * used;
}

// Tap k (0..8) of the golden-angle disc of radius 0.04 used to low-pass the inertia
// displacement: xy the offset in uv (x scaled by aspYX = height / width), z the weight
// (the centre counts twice, so the nine weights sum to 10).
vec3 fxDiscTap(int k, float aspYX)
{
    float an = 2.39996 * float(k);
    float rr = (k == 0) ? 0.0 : 0.04 * sqrt(float(k) / 8.0);
    return vec3(cos(an) * rr * aspYX, sin(an) * rr, (k == 0) ? 2.0 : 1.0);
}
