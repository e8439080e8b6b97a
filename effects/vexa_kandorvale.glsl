// ---------------------------------------------------------------- Vexa helpers
// Locals every Vexa effect starts from: uv, P (aspect space), tx (one
// pixel), s4 / a (premultiplied input and its alpha), s / L (straight
// input colour and its luma). Kept on one physical line: GLSL 4.10 has no
// line continuation.
#define SETUP vec2 uv = i_uv / maxUV; vec2 P = toP(uv); vec2 tx = 1.0 / resolution; vec4 s4 = srcPM(uv); float a = s4.a; vec3 s = s4.a > 1e-4 ? s4.rgb / s4.a : vec3(0.0); float L = luma(s);

vec3 S(vec2 p) { return srcRGB(p); }

float LU(vec2 p) { return luma(srcRGB(p)); }

// counter stepping r times per second
float tick(float r) { return floor(time * r); }

// per-pixel film grain, changing over time
float grain(float amt)
{
    return (hash21(gl_FragCoord.xy + fract(time * 13.7) * 97.0) - 0.5) * amt;
}

vec3 rgb2hsv(vec3 c)
{
    vec4 K = vec4(0.0, -1.0 / 3.0, 2.0 / 3.0, -1.0);
    vec4 p = mix(vec4(c.b, c.g, K.w, K.z), vec4(c.g, c.b, K.x, K.y), step(c.b, c.g));
    vec4 q = mix(vec4(p.x, p.y, p.w, c.r), vec4(c.r, p.y, p.z, p.x), step(p.x, c.r));
    float d = q.x - min(q.w, q.y);
    return vec3(abs(q.z + (q.w - q.y) / (6.0 * d + 1e-10)), d / (q.x + 1e-10), q.x);
}

vec3 hsv2rgb(vec3 c)
{
    vec3 p = abs(fract(c.xxx + vec3(0.0, 2.0 / 3.0, 1.0 / 3.0)) * 6.0 - 3.0);
    return c.z * mix(vec3(1.0), clamp(p - 1.0, 0.0, 1.0), c.y);
}

vec3 hueRGB(float h, float sat) { return hsv2rgb(vec3(fract(h), sat, 1.0)); }

float contrastF(float v, float c) { return clamp((v - 0.5) * (1.0 + 2.0 * c) + 0.5, 0.0, 1.0); }

// Sobel magnitude of the input luma, taps r pixels apart
float edgeMag(vec2 uv, float r)
{
    vec2 o = r / resolution;
    float tl = LU(uv + vec2(-o.x,  o.y));
    float tc = LU(uv + vec2( 0.0,  o.y));
    float tr = LU(uv + vec2( o.x,  o.y));
    float ml = LU(uv + vec2(-o.x,  0.0));
    float mr = LU(uv + vec2( o.x,  0.0));
    float bl = LU(uv + vec2(-o.x, -o.y));
    float bc = LU(uv + vec2( 0.0, -o.y));
    float br = LU(uv + vec2( o.x, -o.y));
    float gx = (tr + 2.0 * mr + br) - (tl + 2.0 * ml + bl);
    float gy = (tl + 2.0 * tc + tr) - (bl + 2.0 * bc + br);
    return length(vec2(gx, gy));
}

// disc blur of radius r pixels: centre plus two rings of eight
vec3 blurR(vec2 uv, float r)
{
    vec3 c = S(uv) * 2.0;
    float w = 2.0;
    for (int i = 0; i < 8; ++i) {
        float an = float(i) * 0.785398 + 0.39;
        vec2 d = vec2(cos(an), sin(an)) / resolution;
        c += S(uv + d * r) + S(uv + d * r * 0.5) * 1.5;
        w += 2.5;
    }
    return c / w;
}

// Voronoi: distances to the nearest and second-nearest feature points
vec2 vor(vec2 q)
{
    float d1 = 9.0;
    float d2 = 9.0;
    for (int oy = -1; oy <= 1; ++oy) {
        for (int ox = -1; ox <= 1; ++ox) {
            vec2 id = floor(q) + vec2(float(ox), float(oy));
            float d = length(q - id - hash22(id));
            if (d < d1) {
                d2 = d1;
                d1 = d;
            } else if (d < d2) {
                d2 = d;
            }
        }
    }
    return vec2(d1, d2);
}

// family's last step: volume look, blend over the input, guarded output
vec4 finish(vec3 col, float alpha, vec2 uv)
{
    vec4 o = srcPM(uv);
    vec3 orig = o.a > 1e-4 ? o.rgb / o.a : vec3(0.0);
    vec3 c = mix(orig, clamp(vol3D(clamp(col, 0.0, 1.0), uv, Volume_3D), 0.0, 1.0), Mix);
    float aa = mix(o.a, clamp(alpha, 0.0, 1.0), Mix);
    return safePM(vec4(c * aa, aa));
}
// ---------------------------------------------------------------- end Vexa helpers

// tap i of 24 towards the centre c: bright taps count more. The brightness ramp is the
// smoothstep from Threshold to Threshold + 0.3 with its width `ramp` worked out once per pixel
// (never near zero, so the guarded form's equal-edges case cannot arise).
void streakTap(int i, vec2 c, vec2 d, float amt, float ramp, inout vec3 acc, inout float w)
{
    float k = float(i) / 23.0;
    vec3 cs = S(c + d * (1.0 - amt * 0.45 * k));
    float t = clamp((luma(cs) - Threshold) / ramp, 0.0, 1.0);
    float wt = mix(1.0, t * t * (3.0 - 2.0 * t), k) * (1.0 - 0.6 * k);
    acc += cs * wt;
    w += wt;
}

// Beat streak: gather 24 taps towards the centre, bright taps count more,
// the length jumps on every quarter bar and decays until the next.
void main()
{
    SETUP

    // envelope: 1 at each quarter bar, falling linearly to 0
    float beat = 1.0 - fract(beatClock * 4.0);
    float amt = Amount * (1.0 + Pulse * beat * beat);

    vec2 c = vec2(Center_X, Center_Y);
    vec2 d = uv - c;

    // two taps a turn: a loop of twelve turns is one the compiler unrolls
    vec3 acc = vec3(0.0);
    float w = 0.0;
    float ramp = (Threshold + 0.3) - Threshold;
    for (int i = 0; i < 24; i += 2) {
        streakTap(i, c, d, amt, ramp, acc, w);
        streakTap(i + 1, c, d, amt, ramp, acc, w);
    }

    // lifted streak, never darker than the pixel itself
    vec3 col = max(s, acc / max(w, 1e-3) * 1.1);

    // warm desaturation
    col = mix(col, luma(col) * vec3(1.05, 1.0, 0.88), Desat);

    // sepia posterisation
    if (int(Mode + 0.5) == 1) {
        float lv = floor(Levels + 0.5);
        float v = floor(luma(col) * lv) / max(lv - 1.0, 1.0);
        col = mix(vec3(0.12, 0.08, 0.05), vec3(0.95, 0.85, 0.65), v);
    }

    fragColor = finish(col, a, uv);
}
