// Debris drawing: every output pixel composites the living pieces that reach it over (in front
// of the effect) and under (behind it) the effect picture, each with its material's shape and
// look, perspective, motion blur, room and bounce light, glow, end-of-life blur, depth haze and
// a floor shadow. The pieces are visited in increasing index order by the main of the program.
//
// The material's drawing values (mShape, mLife, mStretch, mExpand, mTwinkle, mAdditive, mQuant,
// mFlutA, mFlutW) are constants placed ahead of this text: one program per material, so that
// the compiler drops every shape and term the material does not use.
in vec2 uv;
out vec4 fragColor;

uniform sampler2D fxTex;     // the effect output
uniform sampler2D atlasTex;  // each piece's picture, captured at its spawn
uniform sampler2D s0Tex;
uniform sampler2D s1Tex;
uniform sampler2D s2Tex;
uniform sampler2D s3Tex;
uniform float aspect;
uniform float ptime;         // debris clock, seconds
uniform float lastDt;        // this frame's interval

const float DCAM = 2.0;                        // camera distance in picture heights
const vec3 LK = vec3(-0.4472, 0.6202, 0.6202);  // key light

float h21(vec2 p)
{
    p = fract(p * vec2(123.34, 456.21));
    p += dot(p, p + 45.32);
    return fract(p.x * p.y);
}

// Straight colour, or d where there is next to no coverage.
vec3 unpm(vec4 c, vec3 d) { return c.a > 1e-3 ? c.rgb / c.a : d; }

// An angle defined everywhere, equal on every platform.
float satan(float y, float x) { return abs(x) + abs(y) < 1e-20 ? 0.0 : atan(y, x); }

// The layers one pixel builds up over its pieces.
struct Debris {
    vec4 front;
    vec4 back;
    vec3 glowF;
    vec3 glowB;
    float floorShadow;
    vec3 env;        // bounce light of the surrounding effect (debrisLight)
    vec3 floorLight; // the effect's colour at the floor below the pixel
};

Debris debrisStart()
{
    return Debris(vec4(0.0), vec4(0.0), vec3(0.0), vec3(0.0), 0.0, vec3(0.0), vec3(0.0));
}

vec4 atlasAt(vec2 tile, vec2 q) { return texture(atlasTex, (tile + q) / vec2(12.0, 8.0)); }

// How far from its projected centre a piece of this size and speed can show at all.
float sz0Reach(float sz0, float spd)
{
    return sz0 * (1.0 + mStretch * spd * 8.0) * (1.0 + mExpand) * 1.7 + mFlutA * 0.2 + spd * lastDt * 1.5;
}

// What a piece looks like this frame, the same for every pixel: worked out from its state for
// each pixel by the plain loop, and once per piece into the piece table by the table pass.
struct Piece {
    vec2 cp;         // projected centre, aspect space
    float ext;       // conservative reach
    float life;
    float sz0;       // projected size
    float sz;        // drawn size: growth and the end-of-life swell
    float endB;      // end-of-life blur, 0..1
    float age;       // seconds
    vec2 flutter;    // sideways offset of the flutter
    float ca, sa;    // cos and sin of the in-plane angle
    vec2 vP;         // projected velocity
    float spd;
    float blurLen;   // motion blur relative to the size
    float fore;      // foreshortening by the tilt
    float dif;       // diffuse key light on the tilted surface
    float backside;  // 0.62 when the back faces the viewer
    float ph;        // per-piece phase
    vec3 n;          // surface normal
    float hgt;       // height above the floor line
    float depth;
};

// The piece's values from its four state texels.
Piece pieceAt(int i)
{
    vec4 S0 = texelFetch(s0Tex, ivec2(i, 0), 0);
    vec4 S1 = texelFetch(s1Tex, ivec2(i, 0), 0);
    vec4 S2 = texelFetch(s2Tex, ivec2(i, 0), 0);
    vec4 S3 = texelFetch(s3Tex, ivec2(i, 0), 0);
    Piece p;

    // projection: nearer is bigger
    vec2 C = vec2(aspect * 0.5, 0.5);
    float persp = DCAM / max(DCAM + S3.x, 0.35);
    p.cp = C + (vec2(S0.x * aspect, S0.y) - C) * persp;
    p.vP = vec2(S0.z * aspect, S0.w) * persp;
    p.spd = length(p.vP);
    p.sz0 = S2.x * persp;
    p.ext = sz0Reach(p.sz0, p.spd);
    p.life = S1.x;
    p.hgt = S0.y - 0.03;
    p.depth = S3.x;

    p.age = (1.0 - S1.x) * mLife;
    p.ph = S2.y;
    p.endB = 1.0 - smoothstep(0.0, 0.5, S1.x);
    p.sz = p.sz0 * (1.0 + mExpand * (1.0 - S1.x)) * (1.0 + 0.35 * p.endB);
    p.flutter = vec2(mFlutA / max(mFlutW, 1e-3) * sin(mFlutW * p.age + p.ph), 0.0) * persp;
    p.blurLen = p.spd * lastDt * 0.5 / max(p.sz, 1e-4);

    float ang = S1.z;
    float tilt = S3.z;
    if (mFlutW > 0.0) {
        ang += 0.7 * sin(mFlutW * p.age + p.ph * 1.3);
        tilt += 0.9 * sin(mFlutW * 0.7 * p.age + p.ph);
    }
    float ct = cos(tilt);
    p.fore = max(abs(ct), mShape == 2 ? 0.38 : 0.2);
    p.ca = cos(ang);
    p.sa = sin(ang);
    p.n = normalize(vec3(p.ca * sin(tilt), p.sa * sin(tilt), ct));
    p.dif = abs(dot(p.n, LK));
    p.backside = ct < 0.0 ? 0.62 : 1.0;
    return p;
}

// The piece table: seven texels a piece (x = piece, y = row), written once per frame.
uniform sampler2D pieceTex;

vec4 pieceRow(Piece p, int row)
{
    if (row == 0) return vec4(p.cp, p.ext, p.life);
    if (row == 1) return vec4(p.sz0, p.sz, p.endB, p.age);
    if (row == 2) return vec4(p.flutter, p.ca, p.sa);
    if (row == 3) return vec4(p.vP, p.spd, p.blurLen);
    if (row == 4) return vec4(p.fore, p.dif, p.backside, p.ph);
    if (row == 5) return vec4(p.n, p.hgt);
    return vec4(p.depth, 0.0, 0.0, 0.0);
}

Piece pieceFromTable(int i)
{
    vec4 r0 = texelFetch(pieceTex, ivec2(i, 0), 0);
    vec4 r1 = texelFetch(pieceTex, ivec2(i, 1), 0);
    vec4 r2 = texelFetch(pieceTex, ivec2(i, 2), 0);
    vec4 r3 = texelFetch(pieceTex, ivec2(i, 3), 0);
    vec4 r4 = texelFetch(pieceTex, ivec2(i, 4), 0);
    vec4 r5 = texelFetch(pieceTex, ivec2(i, 5), 0);
    vec4 r6 = texelFetch(pieceTex, ivec2(i, 6), 0);
    Piece p;
    p.cp = r0.xy; p.ext = r0.z; p.life = r0.w;
    p.sz0 = r1.x; p.sz = r1.y; p.endB = r1.z; p.age = r1.w;
    p.flutter = r2.xy; p.ca = r2.z; p.sa = r2.w;
    p.vP = r3.xy; p.spd = r3.z; p.blurLen = r3.w;
    p.fore = r4.x; p.dif = r4.y; p.backside = r4.z; p.ph = r4.w;
    p.n = r5.xyz; p.hgt = r5.w;
    p.depth = r6.x;
    return p;
}

void shadePiece(int i, vec2 P, Piece p, vec2 dp0, inout Debris D);
void shapePiece(int i, Piece p, vec2 dp, vec2 l, vec2 lf, inout Debris D);

// The light around the pixel, the same for every piece there: the bounce light of the
// surrounding effect and the effect's colour on the floor below.
void debrisLight(inout Debris D)
{
    vec4 envS = texture(fxTex, uv + vec2(0.05 / aspect, 0.0)) + texture(fxTex, uv - vec2(0.05 / aspect, 0.0))
              + texture(fxTex, uv + vec2(0.0, 0.05)) + texture(fxTex, uv - vec2(0.0, 0.05));
    D.env = unpm(envS * 0.25, vec3(0.0)) * min(envS.a * 0.25 + 0.15, 1.0);
    D.floorLight = unpm(texture(fxTex, vec2(uv.x, 0.04)), D.env);
}

void drawPiece(int i, vec2 P, Piece p, inout Debris D)
{
    vec2 dp0 = P - p.cp;

    // contact shadow on the floor
    if (p.hgt < 0.2 && uv.y < 0.08) {
        vec2 sp = vec2(P.x - p.cp.x, (P.y - 0.03) * 5.0);
        D.floorShadow = max(D.floorShadow, exp(-dot(sp, sp) / max(p.sz0 * p.sz0 * 2.0, 1e-6))
                                               * exp(-max(p.hgt, 0.0) * 12.0) * step(0.001, p.life) * 0.5);
    }
    // The rest as a loop of one turn or none rather than a branch: a software rasteriser runs an
    // untaken branch for a block of pixels anyway, but leaves a loop no pixel enters.
    for (int turn = (dot(dp0, dp0) > p.ext * p.ext || p.life <= 0.0) ? 1 : 0; turn < 1; ++turn)
        shadePiece(i, P, p, dp0, D);
}

void shadePiece(int i, vec2 P, Piece p, vec2 dp0, inout Debris D)
{
    // flutter, then one frame of motion blur along the path
    vec2 dp = dp0 - p.flutter;
    if (p.spd > 1e-4 && mShape != 3 && mShape != 6) {
        vec2 e = p.vP / p.spd;
        dp -= e * dot(dp, e) * (1.0 - 1.0 / (1.0 + p.blurLen));
    }
    if (mQuant > 0.5) {
        float q = max(p.sz, 0.004);
        dp = P - (floor(p.cp / q) + 0.5) * q;
    }

    vec2 l = vec2(p.ca * dp.x + p.sa * dp.y, -p.sa * dp.x + p.ca * dp.y) / p.sz;
    vec2 lf = vec2(l.x / p.fore, l.y);

    // Fragments, chunks, leaves, grains and pixel squares end within 1.1 sizes of their centre,
    // and their end-of-life blob fades below a thousandth within 1.7: beyond that the piece
    // adds nothing here (a loop for the reason given in drawPiece).
    float outline = (mShape <= 2 || mShape >= 7) ? (p.endB > 0.0 ? 1.7 : 1.1) : 1e30;
    for (int turn = dot(l, l) > outline * outline ? 1 : 0; turn < 1; ++turn) shapePiece(i, p, dp, l, lf, D);
}

void shapePiece(int i, Piece p, vec2 dp, vec2 l, vec2 lf, inout Debris D)
{
    float age = p.age;
    float ph = p.ph;
    float endB = p.endB;
    float sz = p.sz;
    vec2 vP = p.vP;
    float spd = p.spd;
    float blurLen = p.blurLen;
    float fore = p.fore;
    vec3 n = p.n;
    float dif = p.dif;
    float backside = p.backside;

    vec3 env = D.env;

    vec2 tile = vec2(float(i % 12), float(i / 12));
    vec2 tuv = clamp(lf * 0.5 + 0.5, 0.02, 0.98);
    float m = 0.0;
    float emissive = 0.0;
    float thick = 0.0;
    vec4 c = vec4(0.0);

    if (mShape == 0) {
        // irregular fragment
        float th = satan(lf.y, lf.x);
        float rr = 0.72 + 0.14 * sin(3.0 * th + ph) + 0.08 * sin(5.0 * th + 1.7 * ph);
        float r = length(lf);
        m = 1.0 - smoothstep(rr - 0.06, rr, r);
        thick = smoothstep(rr - 0.12 - (1.0 - fore) * 0.25, rr - 0.04, r) * 0.35;
        c = atlasAt(tile, tuv);
    } else if (mShape == 1) {
        // polygon chunk with a polished cut edge
        float nn = 3.0 + floor(fract(ph * 0.37) * 3.0);
        float th = satan(lf.y, lf.x) + ph;
        float rp = cos(3.14159 / nn) / cos(mod(th, 6.28318 / nn) - 3.14159 / nn);
        float r = length(lf);
        m = 1.0 - smoothstep(0.82 * rp - 0.03, 0.82 * rp, r);
        thick = smoothstep(0.82 * rp - 0.1 - (1.0 - fore) * 0.35, 0.82 * rp - 0.02, r);
        c = atlasAt(tile, tuv);
        c.rgb += 0.3 * thick * c.a;
    } else if (mShape == 2) {
        // leaf with a midrib
        float w = 0.42 * pow(max(1.0 - lf.y * lf.y, 0.0), 0.7);
        m = (1.0 - smoothstep(w - 0.05, w, abs(lf.x))) * step(abs(lf.y), 1.0);
        thick = smoothstep(w - 0.1, w - 0.02, abs(lf.x)) * 0.25;
        c = atlasAt(tile, tuv);
        c.rgb *= 0.85 + 0.3 * smoothstep(-0.4, 0.4, lf.x);
        c.rgb += vec3(0.12, 0.14, 0.05) * exp(-lf.x * lf.x * 90.0) * c.a;
    } else if (mShape == 3) {
        // drop: a small clear sphere stretched along its path
        vec2 e = spd > 1e-4 ? vP / spd : vec2(0.0, -1.0);
        vec2 q = vec2(dot(dp, e), e.x * dp.y - e.y * dp.x) / sz;
        q.x /= 1.0 + mStretch * spd * 8.0 + blurLen;
        float r = length(q);
        m = 1.0 - smoothstep(0.85, 1.0, r);
        vec3 body = unpm(atlasAt(tile, vec2(0.5)), vec3(0.6));
        vec3 nd = vec3(q * 0.9, sqrt(max(1.0 - dot(q, q) * 0.81, 0.0)));
        float fr = pow(1.0 - nd.z, 3.0);
        vec3 col = mix(body * 1.05 + 0.08, env + body * 0.6 + 0.25, fr);
        col += 1.6 * pow(max(dot(reflect(-LK, nd), vec3(0.0, 0.0, 1.0)), 0.0), 50.0);
        c = vec4(col, 0.85 + 0.15 * fr);
        n = nd;
        dif = 1.0;
        backside = 1.0;
    } else if (mShape == 4) {
        // gas cloud: three soft lobes rolling around each other
        float rot = age * (0.6 + 0.4 * fract(ph));
        vec2 o1 = vec2(cos(ph + rot), sin(ph + rot)) * 0.45;
        vec2 o2 = vec2(cos(1.7 * ph - rot), sin(1.7 * ph - rot)) * 0.4;
        float r = length(l);
        vec2 d1 = l - o1;
        vec2 d2 = l - o2;
        m = (exp(-r * r * 2.2) + 0.7 * exp(-dot(d1, d1) * 3.0) + 0.6 * exp(-dot(d2, d2) * 3.5)) * 0.32;
        c = vec4(unpm(atlasAt(tile, clamp(l * 0.15 + 0.5, 0.02, 0.98)), vec3(0.5)), 1.0);
        emissive = mAdditive;
    } else if (mShape == 5) {
        // light point: a core and a four-point star, twinkling
        float r = length(l);
        float tw = 0.55 + 0.45 * sin(ptime * (14.0 + 10.0 * fract(ph)) + ph * 5.0);
        m = (exp(-r * r * 14.0)
             + (exp(-abs(l.x) * 22.0) * exp(-l.y * l.y * 1.5) + exp(-abs(l.y) * 22.0) * exp(-l.x * l.x * 1.5)) * 0.5)
          * mix(1.0, tw, mTwinkle);
        c = vec4(mix(unpm(atlasAt(tile, vec2(0.5)), vec3(1.0)), vec3(1.0), 0.35) * 1.6, 1.0);
        emissive = 1.0;
    } else if (mShape == 6) {
        // spark streak cooling from white over orange to red
        vec2 e = spd > 1e-4 ? vP / spd : vec2(0.0, 1.0);
        vec2 q = vec2(dot(dp, e), e.x * dp.y - e.y * dp.x) / sz;
        float len = 1.0 + mStretch * spd * 14.0 + blurLen;
        float along = clamp(q.x / len, -1.0, 0.3);
        m = exp(-q.y * q.y * 6.0) * smoothstep(-1.0, -0.2, along) * (1.0 - smoothstep(0.0, 0.3, q.x / len));
        m *= mix(1.0, 0.7 + 0.3 * sin(ptime * 30.0 + ph * 7.0), mTwinkle);
        float cool = smoothstep(0.0, 1.0, age / max(mLife, 1e-3));
        vec3 hot = mix(unpm(atlasAt(tile, vec2(0.5)), vec3(1.0, 0.7, 0.3)), vec3(1.0, 0.95, 0.8), 0.4) * 1.8;
        c = vec4(mix(hot, vec3(1.0, 0.35, 0.08), cool * 0.6), 1.0);
        emissive = 1.0;
    } else if (mShape == 7) {
        // grain
        m = 1.0 - smoothstep(0.7, 1.0, length(l));
        c = vec4(unpm(atlasAt(tile, vec2(0.5)), vec3(0.7)) * (0.8 + 0.4 * h21(vec2(float(i), 3.0))), 1.0);
    } else {
        // pixel square, blinking off in about 18 % of the 1/15 s slots
        if (h21(vec2(float(i), floor(ptime * 15.0))) < 0.18) return;
        vec2 lq = dp / sz;
        float box = max(abs(lq.x), abs(lq.y));
        m = box <= 0.7 ? 1.0 : 0.0;
        thick = box >= 0.55 ? 0.4 : 0.0;
        c = atlasAt(tile, clamp(lq * 0.5 + 0.5, 0.02, 0.98));
    }

    // room light, bounce light from the effect and from the floor
    if (emissive < 0.5 && mShape != 3) {
        vec3 alb = unpm(c, vec3(0.5));
        float nearFloor = exp(-max(p.hgt, 0.0) * 10.0);
        vec3 floorBounce = D.floorLight * 0.25 * nearFloor;
        vec3 col = alb * (0.34 + 0.8 * dif) * backside + env * alb * 0.45 + floorBounce * alb;
        col = mix(col, col * 0.55, thick);
        if (mShape == 1 || mShape == 8) col += 0.8 * pow(max(dot(reflect(-LK, n), vec3(0.0, 0.0, 1.0)), 0.0), 40.0);
        c = vec4(min(col, vec3(1.0)) * c.a, c.a);
    }
    c.rgb *= 0.72 + 0.56 * fract(ph * 3.17);
    if (mShape == 4) {
        float grow = 1.0 + mExpand * (1.0 - p.life);
        m /= grow * grow;
    }
    if (mShape == 5) m += 0.18 / (1.0 + dot(l, l) * 10.0);

    // the end of life softens into a blur while it fades
    float rb = length(lf);
    float blob = exp(-rb * rb * 1.6) * 0.85;
    m = mix(m, min(m, blob) + blob * 0.35, endB) * (1.0 - 0.85 * endB);

    // depth of field and haze
    float dz = p.depth;
    float dof = clamp(abs(dz) * 0.35, 0.0, 0.6);
    m *= 1.0 - dof * 0.35;
    if (dz > 0.0) c.rgb *= 1.0 - clamp(dz * 0.18, 0.0, 0.45);

    m *= smoothstep(0.0, 0.3, p.life) / (1.0 + blurLen * 0.3);
    if (m <= 0.001) return;

    bool front = dz < -0.05;
    if (emissive > 0.0) {
        if (front) D.glowF += c.rgb * m * emissive;
        else       D.glowB += c.rgb * m * emissive;
        c *= 1.0 - emissive;
    }
    c *= m;
    if (front) D.front = c + D.front * (1.0 - c.a);
    else       D.back = c + D.back * (1.0 - c.a);
}

// The layers around the effect picture f: pieces, glow and shadow behind it, the rest in front.
vec4 debrisFinish(vec4 f, Debris D)
{
    vec4 gB = vec4(D.glowB, clamp(max(max(D.glowB.r, D.glowB.g), D.glowB.b), 0.0, 1.0));
    vec4 gF = vec4(D.glowF, clamp(max(max(D.glowF.r, D.glowF.g), D.glowF.b), 0.0, 1.0));
    vec4 behind = D.back + gB * (1.0 - D.back.a);
    behind = behind + vec4(0.0, 0.0, 0.0, D.floorShadow) * (1.0 - behind.a);
    vec4 res = f + behind * (1.0 - f.a);
    vec4 infront = D.front + gF * (1.0 - D.front.a);
    vec4 o = infront + res * (1.0 - infront.a);
    if (fxBadF(o.r) || fxBadF(o.g) || fxBadF(o.b) || fxBadF(o.a)) o = f;
    o.a = clamp(o.a, 0.0, 1.0);
    return vec4(clamp(o.rgb, vec3(0.0), vec3(o.a)), o.a);
}
