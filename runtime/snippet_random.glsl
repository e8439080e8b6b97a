// ---- random: integer hashes built on the C library's LCG multiplier
const uint random_k = 1103515245u;

float random(uvec2 x)
{
    uvec2 q = random_k * ((x >> 1u) ^ x.yx);
    uint n = random_k * (q.x ^ (q.y >> 3u));
    return float(n) * (1.0 / 4294967295.0);
}

vec3 random3(uvec3 x)
{
    x = ((x >> 8u) ^ x.yzx) * random_k;
    x = ((x >> 8u) ^ x.yzx) * random_k;
    x = ((x >> 8u) ^ x.yzx) * random_k;
    return vec3(x) * (1.0 / 4294967295.0);
}

// differs per pixel and per frame
float random()
{
    uvec2 p = uvec2(gl_FragCoord.xy) + uint(resolution.x) * uint(resolution.y) * uint(frame);
    return random(p);
}
