// The physics step once a pass has summed the flow window around its texel: the regularised
// Lucas-Kanade solve for the body's velocity, the velocities of the neighbours spread in, and
// the semi-implicit damped spring that lags behind the body. Placed ahead of the pass's own
// text, which sums the window (5 x 5 points, 1.5 texels apart) and calls physicsStep.
uniform sampler2D fieldTex;   // this frame's mask field
uniform sampler2D physTex;    // previous (velocity, displacement)
uniform float warm;
uniform float inertia;

const float K_SPRING = 101.0;

float clean(float x) { return fxBadF(x) ? 0.0 : x; }

// The window's sums of gradient products, each term weighted by the window's Gaussian.
struct FlowWindow {
    float xx, xy, yy, xt, yt;
};

// Adds point (i, j) of the 5 x 5 window, where the signal's gradient is (gx, gy) and its change
// over the frame gt.
void addWindowPoint(inout FlowWindow S, int i, int j, float gx, float gy, float gt)
{
    float w = exp(-float(i * i + j * j) * 0.25);
    S.xx += gx * gx * w;
    S.xy += gx * gy * w;
    S.yy += gy * gy * w;
    S.xt += gx * gt * w;
    S.yt += gy * gt * w;
}

// uv: the texel's centre; e: a field texel in uv; h: the time step; F, P, V: this texel of the
// mask field, of the previous physics and of the previous spring. Answers the spring ring's
// value (spring velocity, soft mask, luma) and the physics ring's (body velocity, spring
// displacement).
void physicsStep(vec2 uv, vec2 e, float h, vec4 F, vec4 P, vec4 V, FlowWindow S,
                 out vec4 springValue, out vec4 physValue)
{
    // regularised solve; small flow is treated as noise
    float tr = S.xx + S.yy;
    float lam = 0.02 * tr + 0.001;
    float det = (S.xx + lam) * (S.yy + lam) - S.xy * S.xy;
    vec2 vn = -vec2((S.yy + lam) * S.xt - S.xy * S.yt,
                    (S.xx + lam) * S.yt - S.xy * S.xt) / max(det, 1e-6);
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
    springValue = vec4(clean(s0.x), clean(s0.y), clean(s0.z), clean(s0.w));
    physValue = vec4(clean(s1.x), clean(s1.y), clean(s1.z), clean(s1.w));
}
