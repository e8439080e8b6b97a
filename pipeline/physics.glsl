// Inertia physics: body velocity from the mask field by Lucas-Kanade flow,
// spread and damped, driving a damped spring that lags behind the body.
// Both results come from one evaluation, drawn into two targets at once:
// location 0 (spring ring): (spring velocity, soft mask, luma),
// location 1 (physics ring): (body velocity, spring displacement).
in vec2 uv;
layout(location = 0) out vec4 springOut;
layout(location = 1) out vec4 physOut;

uniform sampler2D fieldTex;   // this frame's mask field
uniform sampler2D gradTex;    // the signal's differences on the padded grid
uniform sampler2D physTex;    // previous (velocity, displacement)
uniform sampler2D physVTex;   // previous (spring velocity, soft mask, luma)
uniform vec2 fieldTexel;
uniform float gradPad;        // texels of padding around the field in gradTex
uniform float dt;
uniform float warm;
uniform float inertia;

const float K_SPRING = 101.0;

// The differences at a window point, from the padded grid: the filtered read of the
// differences equals the difference of the filtered reads of the signal.
vec3 diffs(vec2 q)
{
    vec2 size = vec2(textureSize(gradTex, 0));
    return texture(gradTex, (q * (size - 2.0 * gradPad) + gradPad) / size).rgb;
}

float clean(float x) { return fxBadF(x) ? 0.0 : x; }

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
    float Sxx = 0.0, Sxy = 0.0, Syy = 0.0, Sxt = 0.0, Syt = 0.0;
    for (int j = -2; j <= 2; ++j) {
        for (int i = -2; i <= 2; ++i) {
            vec2 q = uv + vec2(float(i), float(j)) * e * 1.5;
            vec3 d = diffs(q);
            float gx = d.r / e2.x;
            float gy = d.g / e2.y;
            float gt = d.b / h;
            float w = exp(-float(i * i + j * j) * 0.25);
            Sxx += gx * gx * w;
            Sxy += gx * gy * w;
            Syy += gy * gy * w;
            Sxt += gx * gt * w;
            Syt += gy * gt * w;
        }
    }

    // regularised solve; small flow is treated as noise
    float tr = Sxx + Syy;
    float lam = 0.02 * tr + 0.001;
    float det = (Sxx + lam) * (Syy + lam) - Sxy * Sxy;
    vec2 vn = -vec2((Syy + lam) * Sxt - Sxy * Syt,
                    (Sxx + lam) * Syt - Sxy * Sxt) / max(det, 1e-6);
    vn = clamp(vn, -4.0, 4.0);
    vn *= smoothstep(0.03, 0.09, length(vn));

    // flow only counts where there is structure to track
    float wf = smoothstep(20.0, 200.0, tr) * warm;

    // neighbour spread, velocities from inside the body weigh more
    vec2 nbr = vec2(0.0);
    float ws = 0.0;
    for (int m = 0; m < 8; ++m) {
        float an = 6.2831853 * float(m) / 8.0;
        vec2 q = uv + vec2(cos(an), sin(an)) * e * 2.5;
        float wm = 0.3 + texture(fieldTex, q).g;
        nbr += wm * texture(physTex, q).rg;
        ws += wm;
    }
    nbr = abs(ws) > 1e-6 ? nbr / ws : vec2(0.0);

    // velocity persists longer inside the body
    float inside = smoothstep(0.3, 0.7, F.g);
    float keep = exp(-h * mix(4.0, 1.5, inside));

    vec2 vel = mix(mix(nbr, P.rg, 0.35) * keep, vn, 0.6 * wf) * warm;
    vec2 acc = clamp((vel - P.rg) / h, -6.0, 6.0);

    // semi-implicit damped spring driven against the body's acceleration
    float cDamp = 2.0 * 0.35 * sqrt(K_SPRING);
    vec2 sv = V.rg + (-K_SPRING * P.ba - cDamp * V.rg - 3.0 * inertia * acc) * h;
    vec2 D = clamp(P.ba + sv * h, -0.08, 0.08);

    vec4 s0 = vec4(sv * warm, F.g, F.a);
    vec4 s1 = vec4(vel, D * warm);
    springOut = vec4(clean(s0.x), clean(s0.y), clean(s0.z), clean(s0.w));
    physOut = vec4(clean(s1.x), clean(s1.y), clean(s1.z), clean(s1.w));
}
