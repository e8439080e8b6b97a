// ---- noise3d: 3D simplex noise and a rotated four-octave sum
vec3 random3(vec3 c)
{
    float j = 4096.0 * sin(dot(c, vec3(17.0, 59.4, 15.0)));
    vec3 r;
    r.z = fract(512.0 * j);
    j *= 0.125;
    r.x = fract(512.0 * j);
    j *= 0.125;
    r.y = fract(512.0 * j);
    return r;
}

const float F3 = 0.3333333;
const float G3 = 0.1666667;

float simplex3d(vec3 p)
{
    vec3 s = floor(p + dot(p, vec3(F3, F3, F3)));
    vec3 x = p - s + dot(s, vec3(G3, G3, G3));

    vec3 e = step(vec3(0.0), x - x.yzx);
    vec3 i1 = e * (1.0 - e.zxy);
    vec3 i2 = 1.0 - e.zxy * (1.0 - e);

    vec3 x1 = x - i1 + G3;
    vec3 x2 = x - i2 + 2.0 * G3;
    vec3 x3 = x - 1.0 + 3.0 * G3;

    vec4 w = max(0.6 - vec4(dot(x, x), dot(x1, x1), dot(x2, x2), dot(x3, x3)), 0.0);
    vec4 d = vec4(dot(random3(s) - 0.5, x),
                  dot(random3(s + i1) - 0.5, x1),
                  dot(random3(s + i2) - 0.5, x2),
                  dot(random3(s + 1.0) - 0.5, x3));
    w *= w;
    w *= w;
    d *= w;
    return dot(d, vec4(52.0, 52.0, 52.0, 52.0));
}

// column by column
const mat3 rot1 = mat3(-0.37,  0.36, 0.85, -0.14, -0.93,  0.34,  0.92,  0.01, 0.4);
const mat3 rot2 = mat3(-0.55, -0.39, 0.74,  0.33, -0.91, -0.24,  0.77,  0.12, 0.63);
const mat3 rot3 = mat3(-0.71,  0.52, -0.47, -0.08, -0.72, -0.68, -0.7, -0.45, 0.56);

float fractal_noise(vec3 m, vec4 coef)
{
    return coef.x * simplex3d(m * rot1)
         + coef.y * simplex3d(2.0 * m * rot2)
         + coef.z * simplex3d(4.0 * m * rot3)
         + coef.w * simplex3d(8.0 * m);
}
