// Debris simulation: one texel per piece (x = piece index), one stage of the piece state per
// pass. Every pass reads the whole current state and takes the same decisions; `stage` picks
// which four values it writes.
in vec2 uv;
out vec4 fragColor;

uniform sampler2D fxTex;      // this frame's effect output
uniform sampler2D s0Tex;      // pos.xy, vel.xy
uniform sampler2D s1Tex;      // life, gravity, angle, spin
uniform sampler2D s2Tex;      // size, phase, spawned, lifetime scale
uniform sampler2D s3Tex;      // depth, depth speed, tilt, tilt speed
uniform sampler2D physTex;    // rg body velocity
uniform sampler2D fieldTex;   // r mask, g soft blur, b wide blur
uniform sampler2D motionTex;  // r motion trail
uniform float useMotion;
uniform float dt;
uniform float amount;
uniform float inertia;
uniform float seed;
uniform float stage;
uniform float aspect;

uniform float mG, mTau, mInherit, mPop, mSpin, mLife, mSizeMin, mSizeMax, mSpawn, mDrip, mTurb, mSizeBy;
uniform float mRest, mFric, mCollide, mFloor;

float h21(vec2 p)
{
    p = fract(p * vec2(123.34, 456.21));
    p += dot(p, p + 45.32);
    return fract(p.x * p.y);
}

// Central differences of the wide mask blur, not divided by the step.
vec2 wideGradient(vec2 p)
{
    return vec2(texture(fieldTex, p + vec2(0.004, 0.0)).b - texture(fieldTex, p - vec2(0.004, 0.0)).b,
                texture(fieldTex, p + vec2(0.0, 0.004)).b - texture(fieldTex, p - vec2(0.0, 0.004)).b);
}

void main()
{
    int id = int(gl_FragCoord.x);
    float i = float(id);
    vec4 S0 = texelFetch(s0Tex, ivec2(id, 0), 0);
    vec4 S1 = texelFetch(s1Tex, ivec2(id, 0), 0);
    vec4 S2 = texelFetch(s2Tex, ivec2(id, 0), 0);
    vec4 S3 = texelFetch(s3Tex, ivec2(id, 0), 0);

    vec2 pos = S0.xy;
    vec2 vel = S0.zw;
    float life = S1.x, grav = S1.y, angle = S1.z, spin = S1.w;
    float size = S2.x, phase = S2.y, spawned = 0.0;
    float L = S2.w > 0.1 ? S2.w : 1.0;
    float z = S3.x, vz = S3.y, tilt = S3.z, tiltSpeed = S3.w;

    if (life > 0.0) {
        // air drag, solved exactly over the step (the same path at any frame rate)
        float sizeMid = 0.5 * (mSizeMin + mSizeMax);
        float tau = mTau * clamp(size / max(sizeMid, 1e-4), 0.35, 2.8);
        float k = exp(-dt / tau);
        vec2 gv = vec2(0.0, -grav) * tau;
        vec2 vel0 = vel;
        vel = gv + (vel0 - gv) * k;
        vel += (vec2(h21(vec2(i, seed)), h21(vec2(seed, i + 5.0))) - 0.5) * mTurb * vec2(1.0 / aspect, 1.0)
             * sqrt(dt) * 4.0;
        pos += gv * dt + (vel0 - gv) * tau * (1.0 - k);

        // the body: pieces at its depth bounce off it and take its velocity along
        if (mCollide > 0.0 && (1.0 - life) * mLife > 0.08 && abs(z) < 0.28) {
            vec4 Fc = texture(fieldTex, pos);
            if (Fc.r > 0.5) {
                vec2 gn = wideGradient(pos);
                vec2 gP = vec2(gn.x / aspect, gn.y);
                if (length(gP) > 1e-6) {
                    vec2 n = -gP / length(gP);
                    vec2 vP = vec2(vel.x * aspect, vel.y);
                    vec2 bP = texture(physTex, pos).rg * 1.6;
                    bP.x *= aspect;
                    vec2 vr = vP - bP;
                    float vn = dot(vr, n);
                    if (vn < 0.0) {
                        vec2 vt = vr - vn * n;
                        float r = mRest * mCollide;
                        float fr = mFric * mCollide;
                        vr = -r * vn * n + vt * (1.0 - fr);
                        spin += (vt.x * n.y - vt.y * n.x) * 40.0 * fr;
                        tiltSpeed += abs(vn) * 6.0 * fr;
                        vP = bP + vr;
                        vel = vec2(vP.x / aspect, vP.y);
                    }
                    float pen = max((Fc.g - 0.5) * 0.03, 0.0) + 0.004;
                    pos += vec2(n.x / aspect, n.y) * pen * mCollide;
                }
            }
        }

        // the floor
        if (mFloor > 0.5 && mCollide > 0.0 && grav > 0.05) {
            float fy = 0.03 + size * 0.5;
            if (pos.y < fy) {
                pos.y = fy;
                if (vel.y < 0.0) {
                    vel.y = -vel.y * mRest;
                    if (vel.y < 0.06) vel.y = 0.0;
                    vel.x *= 1.0 - mFric * 0.7;
                    spin *= 0.4;
                    tiltSpeed *= 0.3;
                }
                vel.x *= exp(-dt * 6.0 * mFric);
                tilt = mix(tilt, floor(tilt / 3.14159 + 0.5) * 3.14159, 0.25);
            }
        }

        // the frame's sides
        if (mCollide > 0.0) {
            if (pos.x < 0.0 && vel.x < 0.0) {
                pos.x = 0.0;
                vel.x = -vel.x * mRest;
            }
            if (pos.x > 1.0 && vel.x > 0.0) {
                pos.x = 1.0;
                vel.x = -vel.x * mRest;
            }
        }

        vz *= k;
        z = clamp(z + vz * dt, -1.1, 3.0);
        angle += spin * dt;
        spin *= exp(-dt / 1.5);
        tilt += tiltSpeed * dt;
        tiltSpeed *= exp(-dt / 2.0);
        life -= dt / (mLife * L);
        if (pos.x < -0.2 || pos.x > 1.2 || pos.y < -0.2 || pos.y > 1.35) life = 0.0;
    } else if (h21(vec2(i, seed)) < min(amount * 0.6 * mSpawn, 0.95)) {
        // a dead piece breaks off at the first of 24 random sites on the moving silhouette
        for (int kk = 0; kk < 24; ++kk) {
            float k = float(kk);
            vec2 c = vec2(h21(vec2(i * 1.37 + k, seed * 1.1)), h21(vec2(k * 2.11 + i, seed * 1.7 + 3.0)));
            vec2 bv = texture(physTex, c).rg * 1.6;
            float spd = length(bv * vec2(aspect, 1.0));
            float edge = 1.0 - abs(texture(fieldTex, c).b - 0.5) * 2.0;
            if (edge < 0.35 || texture(fxTex, c).a < 0.6) continue;
            vec2 gn = wideGradient(c);
            vec2 nout = length(gn) > 1e-5 ? -gn / length(gn) : vec2(0.0);
            // the underside of a still body drips; anything else must move
            bool drip = mDrip > 0.0 && nout.y < -0.55 && spd < 0.15;
            if (!drip) {
                float mot = useMotion > 0.5 ? texture(motionTex, c).r : 1.0;
                if (mot < 0.3 || spd < 0.15) continue;
            } else if (h21(vec2(i + 3.0, seed * 2.3)) > 0.25) {
                continue;
            }

            vec4 hh = vec4(h21(vec2(i, seed + 7.0)), h21(vec2(i + 9.0, seed)), h21(vec2(seed, i * 3.0)),
                           h21(vec2(seed * 0.7, i + 11.0)));
            float strong = smoothstep(0.15, 1.2, spd);
            pos = c;
            z = 0.0;
            life = 1.0;
            angle = 0.0;
            tilt = 0.0;
            spawned = 1.0;
            vec2 carried = bv * mInherit * inertia;
            if (drip) {
                vel = vec2(0.0, -0.05);
                vz = 0.0;
            } else {
                vel = carried + nout * (mPop * (0.6 + 0.8 * hh.z) * (0.5 + strong)) * vec2(1.0 / aspect, 1.0) * inertia
                    + (hh.xy - 0.5) * vec2(0.14 / aspect, 0.14) * (0.5 + strong);
                vz = (hh.w - 0.5) * 2.0 * (mPop * 1.8 + 0.15) * (0.4 + strong) * inertia;
            }
            grav = (mG >= 0.0 && mG < 0.5) ? 0.02 + 0.12 * hh.x : mG * (0.8 + 0.4 * hh.x);
            spin = (hh.y - 0.5) * 2.0 * mSpin * (0.5 + strong);
            tiltSpeed = (hh.z - 0.5) * 2.0 * (mSpin * 1.2 + 0.4) * (0.4 + strong);

            // a wide log-normal spread of sizes; violent moves make bigger chunks or smaller drops
            float sMid = 0.5 * (mSizeMin + mSizeMax);
            float target = mSizeBy >= 0.0 ? mSizeMax : mSizeMin;
            size = mix(sMid, target, strong * abs(mSizeBy)) * (0.65 + 0.7 * hh.z);
            size *= exp((hh.w - 0.5) * 1.9);
            size = clamp(size, mSizeMin * 0.4, mSizeMax * 2.0);

            // light pieces are flung harder, heavy ones lag
            if (!drip) {
                float massK = clamp(size / max(sMid, 1e-4), 0.4, 2.5);
                vel = (vel - carried) / sqrt(massK) + carried * (0.7 + 0.6 * fract(hh.y * 5.3));
            }
            L = 0.6 + 0.8 * fract(hh.x * 7.31 + hh.w);
            phase = hh.x * 97.0;
            break;
        }
    }

    if (stage < 0.5)      fragColor = vec4(pos, vel);
    else if (stage < 1.5) fragColor = vec4(max(life, 0.0), grav, angle, spin);
    else if (stage < 2.5) fragColor = vec4(size, phase, spawned, L);
    else                  fragColor = vec4(z, vz, tilt, tiltSpeed);
}
