// Debris drawing: every output pixel composites the living pieces that reach it over (in front
// of the effect) and under (behind it) the effect picture, each with its material's shape and
// look, perspective, motion blur, room and bounce light, glow, end-of-life blur, depth haze and
// a floor shadow, visiting the pieces in increasing index order.
//
// The work is split in two. Everything about a piece that is the same at every pixel (its
// projection, the frame of its shape, the region outside which it adds nothing, its colour
// where that does not depend on the pixel, its fading) is worked out once per frame into the
// piece table (pieceRow, the table's main). A pixel then reads the table rows of the pieces
// that can reach it and does only the work that depends on where it is.
//
// The material's drawing values (mShape, mLife, mStretch, mExpand, mTwinkle, mAdditive, mQuant,
// mFlutA, mFlutW) are constants placed ahead of this text: one program per material, so that
// the compiler drops every shape and term the material does not use.
out vec4 fragColor;
// The pixel's place in the output, 0..1, worked out from its window position by every drawing
// program alike (pixelUv), so that all of them see the same value at a pixel.
vec2 uv;
uniform vec4 viewRect;  // the output's viewport: x, y, width, height
vec2 pixelUv() { return (gl_FragCoord.xy - viewRect.xy) / viewRect.zw; }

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
const bool SHINY = mShape == kShapeChunk || mShape == kShapePixel;
// Shapes that read the atlas at a point of their own frame: a pixel works that frame out by the
// very steps of the plain formulas (flutter, then motion blur, then rotation), so that the
// point is the same to the last bit and the atlas filter picks the same texels.
const bool ATLAS_FRAME = mShape <= kShapeLeaf || mShape == kShapeGas;
// A pixel adds a piece only where its coverage is above a thousandth; the regions of the table
// keep everything above nine ten-thousandths: the blob's share of it at most HALF_FLOOR, the
// shape's the rest.
const float REGION_FLOOR = 0.0009;
const float HALF_FLOOR = 0.5 * REGION_FLOOR;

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

vec4 atlasAt(vec2 tile, vec2 q) { return texture(atlasTex, (tile + q) / vec2(kAtlasColumns, kAtlasRows)); }

// ---- the shapes ------------------------------------------------------------------------------

// Each shape's coverage at a point of the piece's own frame (lf: widened by the piece's
// foreshortening, l: not), with the thickness of its rim and its picture where they depend on
// the point alone. The binned drawing and the tests' plain loop over all pieces both shade with
// these; tile and tuv are the piece's tile of the atlas and the point's place in it.

// Irregular fragment: a wobbly disc, ph its phase.
float fragmentShape(vec2 lf, float ph, float fore, vec2 tile, vec2 tuv, out float thick, out vec4 c)
{
    float th = satan(lf.y, lf.x);
    float rr = 0.72 + 0.14 * sin(3.0 * th + ph) + 0.08 * sin(5.0 * th + 1.7 * ph);
    float r = length(lf);
    thick = smoothstep(rr - 0.12 - (1.0 - fore) * 0.25, rr - 0.04, r) * 0.35;
    c = atlasAt(tile, tuv);
    return 1.0 - smoothstep(rr - 0.06, rr, r);
}

// Polygon chunk with a polished cut edge: `sides` corners, turned by `turn`.
float chunkShape(vec2 lf, float sides, float turn, float fore, vec2 tile, vec2 tuv, out float thick, out vec4 c)
{
    float th = satan(lf.y, lf.x) + turn;
    float rp = cos(3.14159 / sides) / cos(mod(th, 6.28318 / sides) - 3.14159 / sides);
    float r = length(lf);
    thick = smoothstep(0.82 * rp - 0.1 - (1.0 - fore) * 0.35, 0.82 * rp - 0.02, r);
    c = atlasAt(tile, tuv);
    c.rgb += 0.3 * thick * c.a;
    return 1.0 - smoothstep(0.82 * rp - 0.03, 0.82 * rp, r);
}

// Leaf with a midrib.
float leafShape(vec2 lf, vec2 tile, vec2 tuv, out float thick, out vec4 c)
{
    float w = 0.42 * pow(max(1.0 - lf.y * lf.y, 0.0), 0.7);
    thick = smoothstep(w - 0.1, w - 0.02, abs(lf.x)) * 0.25;
    c = atlasAt(tile, tuv);
    c.rgb *= 0.85 + 0.3 * smoothstep(-0.4, 0.4, lf.x);
    c.rgb += vec3(0.12, 0.14, 0.05) * exp(-lf.x * lf.x * 90.0) * c.a;
    return (1.0 - smoothstep(w - 0.05, w, abs(lf.x))) * step(abs(lf.y), 1.0);
}

// Drop: a small clear sphere of colour `body`, q in its circle (already divided by its
// stretch along the path), lit by the light around it, env.
float dropShape(vec2 q, vec3 body, vec3 env, out vec4 c)
{
    float r = length(q);
    vec3 nd = vec3(q * 0.9, sqrt(max(1.0 - dot(q, q) * 0.81, 0.0)));
    float fr = pow(1.0 - nd.z, 3.0);
    vec3 col = mix(body * 1.05 + 0.08, env + body * 0.6 + 0.25, fr);
    col += 1.6 * pow(max(dot(reflect(-LK, nd), vec3(0.0, 0.0, 1.0)), 0.0), 50.0);
    c = vec4(col, 0.85 + 0.15 * fr);
    return 1.0 - smoothstep(0.85, 1.0, r);
}

// Gas cloud: three soft lobes, the two smaller ones at o1 and o2, rolling around each other.
float gasShape(vec2 l, vec2 o1, vec2 o2, vec2 tile, out vec4 c)
{
    float r = length(l);
    vec2 d1 = l - o1;
    vec2 d2 = l - o2;
    c = vec4(unpm(atlasAt(tile, clamp(l * 0.15 + 0.5, 0.02, 0.98)), vec3(0.5)), 1.0);
    return (exp(-r * r * 2.2) + 0.7 * exp(-dot(d1, d1) * 3.0) + 0.6 * exp(-dot(d2, d2) * 3.5)) * 0.32;
}

// Light point: a core and a four-point star, before its twinkle.
float lightShape(vec2 l)
{
    float r = length(l);
    return exp(-r * r * 14.0)
         + (exp(-abs(l.x) * 22.0) * exp(-l.y * l.y * 1.5) + exp(-abs(l.y) * 22.0) * exp(-l.x * l.x * 1.5)) * 0.5;
}

// Spark streak of length len along its path, q in its frame, before its twinkle.
float sparkShape(vec2 q, float len)
{
    float along = clamp(q.x / len, -1.0, 0.3);
    return exp(-q.y * q.y * 6.0) * smoothstep(-1.0, -0.2, along) * (1.0 - smoothstep(0.0, 0.3, q.x / len));
}

// Grain: a small soft disc.
float grainShape(vec2 l) { return 1.0 - smoothstep(0.7, 1.0, length(l)); }

// Pixel square, lq the offset from its centre in its own size.
float squareShape(vec2 lq, vec2 tile, out float thick, out vec4 c)
{
    float box = max(abs(lq.x), abs(lq.y));
    thick = box >= 0.55 ? 0.4 : 0.0;
    c = atlasAt(tile, clamp(lq * 0.5 + 0.5, 0.02, 0.98));
    return box <= 0.7 ? 1.0 : 0.0;
}

// ---- a piece as the camera sees it ----------------------------------------------------------

// Everything about piece i this frame that is the same at every pixel before its shape: the
// table works it out once, the tests' plain loop at every pixel.
struct Piece {
    vec4 S0, S1, S2, S3;  // its state
    float persp;          // nearer is bigger
    vec2 cp;              // projected centre, aspect space
    vec2 vP;              // projected velocity
    float spd;
    float sz0;            // projected size
    float ext;            // its reach: beyond it from cp the piece draws nothing
    float life;
    float hgt;            // height above the floor
    float age;
    float ph;             // its phase, a random number of its own
    float endB;           // end-of-life blur
    float sz;             // size, grown and blurred
    vec2 flutter;
    float blurLen;        // motion blur, in sizes
    float ang, tilt;      // rotation in the picture and about its axis
    float ct;             // cos(tilt)
    float fore;           // foreshortening
    float ca, sa;         // cos and sin of the angle
    vec3 n;               // normal
    float dif;            // diffuse light of the key
    float backside;       // darker seen from behind
};

Piece pieceAt(int i)
{
    Piece p;
    p.S0 = texelFetch(s0Tex, ivec2(i, 0), 0);
    p.S1 = texelFetch(s1Tex, ivec2(i, 0), 0);
    p.S2 = texelFetch(s2Tex, ivec2(i, 0), 0);
    p.S3 = texelFetch(s3Tex, ivec2(i, 0), 0);

    // projection: nearer is bigger
    vec2 C = vec2(aspect * 0.5, 0.5);
    p.persp = DCAM / max(DCAM + p.S3.x, 0.35);
    p.cp = C + (vec2(p.S0.x * aspect, p.S0.y) - C) * p.persp;
    p.vP = vec2(p.S0.z * aspect, p.S0.w) * p.persp;
    p.spd = length(p.vP);
    p.sz0 = p.S2.x * p.persp;
    p.ext = p.sz0 * (1.0 + mStretch * p.spd * 8.0) * (1.0 + mExpand) * 1.7 + mFlutA * 0.2 + p.spd * lastDt * 1.5;
    p.life = p.S1.x;
    p.hgt = p.S0.y - 0.03;

    p.age = (1.0 - p.life) * mLife;
    p.ph = p.S2.y;
    p.endB = 1.0 - smoothstep(0.0, 0.5, p.life);
    p.sz = p.sz0 * (1.0 + mExpand * (1.0 - p.life)) * (1.0 + 0.35 * p.endB);
    p.flutter = vec2(mFlutA / max(mFlutW, 1e-3) * sin(mFlutW * p.age + p.ph), 0.0) * p.persp;
    p.blurLen = p.spd * lastDt * 0.5 / max(p.sz, 1e-4);

    p.ang = p.S1.z;
    p.tilt = p.S3.z;
    if (mFlutW > 0.0) {
        p.ang += 0.7 * sin(mFlutW * p.age + p.ph * 1.3);
        p.tilt += 0.9 * sin(mFlutW * 0.7 * p.age + p.ph);
    }
    p.ct = cos(p.tilt);
    p.fore = max(abs(p.ct), mShape == kShapeLeaf ? 0.38 : 0.2);
    p.ca = cos(p.ang);
    p.sa = sin(p.ang);
    p.n = normalize(vec3(p.ca * sin(p.tilt), p.sa * sin(p.tilt), p.ct));
    p.dif = abs(dot(p.n, LK));
    p.backside = p.ct < 0.0 ? 0.62 : 1.0;
    return p;
}

// ---- the piece table ------------------------------------------------------------------------

// The piece table, x = piece, y = row:
//   0  projected centre, squared reach (negative: the piece draws nothing this frame)
//   1  centre of the piece's region, and two values of its shape (ATLAS_FRAME: the direction
//      of its motion blur)
//   2  the region's frame: t = (dot(T.xy, d), dot(T.zw, d)) with d = P - centre; the piece adds
//      nothing outside |t.x|, |t.y| <= 1 (the binning tests this box, a pixel its own shape's
//      region within it)
//   3  the piece's own frame: l = (dot(A.xy, d), dot(A.zw, d)), for shapes whose region frame
//      is another one; ATLAS_FRAME: flutter, blur, cos and sin of the angle
//   4  end-of-life blur, fading of the coverage, colour factor, 1 in front of the effect
//   5, 6  the look of the shape (see lookRows)
//   7  floor shadow: centre x, spread, strength, reach (negative: no shadow)
//   8  a box around everything the piece can draw, x0, y0, x1, y1 in aspect space (empty when
//      x0 > x1), for the binning
uniform sampler2D pieceTex;

vec4 tableRow(int i, int row) { return texelFetch(pieceTex, ivec2(i, row), 0); }

// A 2 x 2 matrix as a row of the table, applied to an offset.
vec2 apply(vec4 M, vec2 d) { return vec2(dot(M.xy, d), dot(M.zw, d)); }

// The radius beyond which a fading of size k of exp(-1.6 r^2) stays below HALF_FLOOR.
float blobRadius(float k) { return k > HALF_FLOOR ? sqrt(log(k / HALF_FLOOR) / 1.6) : 0.0; }

// The radius beyond which a gas cloud, faded by k, stays below `floor_`: its lobes lie within
// 0.45 of its centre, so beyond that each one is at most its weight times its fall-off from the
// nearest point it can be at; that bound falls with the radius, and bisection finds where it
// meets the floor.
float gasRadius(float k, float floor_)
{
    float lo = 0.0, hi = 8.0;
    for (int step = 0; step < 24; ++step) {
        float r = 0.5 * (lo + hi);
        float a = max(r - 0.45, 0.0), b = max(r - 0.4, 0.0);
        float bound = 0.32 * (exp(-2.2 * r * r) + 0.7 * exp(-3.0 * a * a) + 0.6 * exp(-3.5 * b * b)) * k;
        if (bound > floor_) lo = r;
        else hi = r;
    }
    return hi;
}

// One row of the table for piece i: everything the drawing of the piece needs that is the same
// at every pixel, by the same formulas as a pixel would use.
vec4 pieceRow(int i, int row)
{
    Piece p = pieceAt(i);

    if (row == 7) {
        float strength = p.hgt < 0.2 ? exp(-max(p.hgt, 0.0) * 12.0) * step(0.001, p.life) * 0.5 : 0.0;
        // a shadow further away than 4 sizes is below a quarter of a level
        return vec4(p.cp.x, max(p.sz0 * p.sz0 * 2.0, 1e-6), strength, strength > 0.0 ? 4.0 * max(p.sz0, 7.1e-4) + 1e-3 : -1.0);
    }

    // fading of the coverage by depth of field, life and motion blur, the colour factor of
    // variety and haze, the layer
    float dz = p.S3.x;
    float dof = clamp(abs(dz) * 0.35, 0.0, 0.6);
    float fade = (1.0 - dof * 0.35) * (smoothstep(0.0, 0.3, p.life) / (1.0 + p.blurLen * 0.3));
    float tint = (0.72 + 0.56 * fract(p.ph * 3.17)) * (dz > 0.0 ? 1.0 - clamp(dz * 0.18, 0.0, 0.45) : 1.0);
    if (row == 4) return vec4(p.endB, fade, tint, dz < -0.05 ? 1.0 : 0.0);

    // The region outside which the piece adds nothing: its shape, where it covers more than
    // shapeFloor after the fading, joined with its end-of-life blob (|lf| >= |l|), which adds at
    // most blobFade, or HALF_FLOOR beyond blobR.
    float shapeFade = (1.0 - 0.85 * p.endB) * fade;
    float blobFade = 0.35 * p.endB * 0.85 * shapeFade;
    float blobR = blobRadius(blobFade);
    float shapeFloor = REGION_FLOOR - min(blobFade, HALF_FLOOR);
    // the highest coverage of the shape before its fading: a light point's core and star arms
    // reach 2 and its halo 0.18
    float peak = mShape == kShapeLight ? 2.18 : 1.0;
    float shows = shapeFade * peak > shapeFloor ? 1.0 : 0.0;
    vec2 tile = vec2(float(i % kAtlasColumns), float(i / kAtlasColumns));
    float grow = 1.0 + mExpand * (1.0 - p.life);
    if (row == 5 || row == 6) {
        // the look: per shape, what its pixels share
        float lit = (0.34 + 0.8 * p.dif) * p.backside;
        float nearFloor = 0.25 * exp(-max(p.hgt, 0.0) * 10.0);
        float spec = SHINY ? 0.8 * pow(max(dot(reflect(-LK, p.n), vec3(0.0, 0.0, 1.0)), 0.0), 40.0) : 0.0;
        if (mShape == kShapeDrop) {
            vec3 body = unpm(atlasAt(tile, vec2(0.5)), vec3(0.6));
            return row == 5 ? vec4(body, p.fore) : vec4(0.0);
        }
        if (mShape == kShapeGas) {
            float rot = p.age * (0.6 + 0.4 * fract(p.ph));
            vec2 o1 = vec2(cos(p.ph + rot), sin(p.ph + rot)) * 0.45;
            vec2 o2 = vec2(cos(1.7 * p.ph - rot), sin(1.7 * p.ph - rot)) * 0.4;
            return row == 5 ? vec4(o1, o2) : vec4(p.fore, 1.0 / (grow * grow), p.sz, 0.0);
        }
        if (mShape == kShapeLight) {
            float tw = 0.55 + 0.45 * sin(ptime * (14.0 + 10.0 * fract(p.ph)) + p.ph * 5.0);
            vec3 col = mix(unpm(atlasAt(tile, vec2(0.5)), vec3(1.0)), vec3(1.0), 0.35) * 1.6;
            return row == 5 ? vec4(col * tint, mix(1.0, tw, mTwinkle)) : vec4(p.fore, 0.0, 0.0, 0.0);
        }
        if (mShape == kShapeSpark) {
            float cool = smoothstep(0.0, 1.0, p.age / max(mLife, 1e-3));
            vec3 hot = mix(unpm(atlasAt(tile, vec2(0.5)), vec3(1.0, 0.7, 0.3)), vec3(1.0, 0.95, 0.8), 0.4) * 1.8;
            vec3 col = mix(hot, vec3(1.0, 0.35, 0.08), cool * 0.6);
            float len = 1.0 + mStretch * p.spd * 14.0 + p.blurLen;
            float twinkle = mix(1.0, 0.7 + 0.3 * sin(ptime * 30.0 + p.ph * 7.0), mTwinkle);
            // where the spark's region is centred along its path (see below)
            float lo = -max(len * shows, blobR), hi = max(0.3 * len * shows, blobR);
            return row == 5 ? vec4(col * tint, twinkle) : vec4(p.fore, len, 0.5 * (lo + hi), 0.0);
        }
        if (mShape == kShapeGrain) {
            vec3 alb = unpm(atlasAt(tile, vec2(0.5)), vec3(0.7)) * (0.8 + 0.4 * h21(vec2(float(i), 3.0)));
            return row == 5 ? vec4(alb, lit) : vec4(p.fore, nearFloor, 0.0, 0.0);
        }
        // the shapes that take their picture from the atlas at every pixel
        float sides = 3.0 + floor(fract(p.ph * 0.37) * 3.0);
        return row == 5 ? vec4(p.fore, p.ph, lit, nearFloor) : vec4(sides, spec, p.sz, 0.0);
    }

    bool blinkedOff = mShape >= kShapePixel && h21(vec2(float(i), floor(ptime * 15.0))) < 0.18;

    vec2 e = p.spd > 1e-4 ? p.vP / p.spd : vec2(0.0, mShape == kShapeSpark ? 1.0 : -1.0);
    vec4 rot = vec4(p.ca, p.sa, -p.sa, p.ca) / p.sz;  // l of an offset that is not blurred
    vec2 centre = p.cp;
    vec4 T;
    vec2 shapeValues = vec2(0.0);
    float R;  // for the round regions: radius in the piece's own frame
    if (mShape == kShapeDrop) {
        // drop: q' = (along / stretch, across) / sz in the unit circle; the blob is round in
        // piece units, an ellipse of half axes (blobR / stretch, blobR) in q'
        float stretch = 1.0 + mStretch * p.spd * 8.0 + p.blurLen;
        vec2 half_ = max(max(vec2(shows), vec2(blobR / stretch, blobR)), 1e-6);
        shapeValues = half_;
        T = vec4(e / (p.sz * stretch * half_.x), vec2(-e.y, e.x) / (p.sz * half_.y));
        R = max(shows, blobR);
    } else if (mShape == kShapeSpark) {
        // spark: along in [-len, 0.3 len], across where exp(-6 q.y^2) can still count
        float len = 1.0 + mStretch * p.spd * 14.0 + p.blurLen;
        float across = shows > 0.0 ? sqrt(max(log(shapeFade / shapeFloor) / 6.0, 0.0)) : 0.0;
        float lo = -max(len * shows, blobR), hi = max(0.3 * len * shows, blobR);
        vec2 half_ = vec2(max(0.5 * (hi - lo), 1e-6), max(max(across, blobR), 1e-6));
        float mid = 0.5 * (lo + hi);
        centre = p.cp + e * p.sz * mid;
        T = vec4(e / (p.sz * half_.x), vec2(-e.y, e.x) / (p.sz * half_.y));
        R = max(shows, blobR);
        shapeValues = half_;
    } else if (mQuant > 0.5) {
        // pixel squares on a grid of their own size: lq = (P - centre) / sz, unrotated
        float q = max(p.sz, 0.004);
        centre = (floor(p.cp / q) + 0.5) * q;
        R = max(0.71 * shows, blobR);
        T = vec4(1.0, 0.0, 0.0, 1.0) / (p.sz * max(R, 1e-6));
        if (row == 1) return vec4(centre, p.sz, R);
    } else {
        // the round shapes, in the piece's own frame after flutter and motion blur
        centre = p.cp + p.flutter;
        float shapeR = mShape == kShapeFragment ? 0.95 : mShape == kShapeChunk ? 0.83 : mShape == kShapeLeaf ? 1.09 : mShape == kShapeGrain ? 1.01 : 1e4;
        if (mShape == kShapeGas) {
            float k = shapeFade / (grow * grow);
            shapeR = k * 0.736 > shapeFloor ? gasRadius(k, shapeFloor) : 0.0;
        }
        R = max(shapeR * shows, blobR);
        mat2 blur = mat2(1.0);
        if (p.spd > 1e-4) blur -= outerProduct(e, e) * (1.0 - 1.0 / (1.0 + p.blurLen));
        vec4 A = vec4(rot.xy * blur, rot.zw * blur);  // rows of rotation times blur
        T = A / max(R, 1e-6);
        shapeValues = vec2(R);
    }
    bool draws = p.life > 0.0 && R > 0.0 && !blinkedOff;
    if (row == 0) return vec4(p.cp, draws ? p.ext * p.ext : -1.0, 0.0);
    if (row == 8) {
        // the reach and the region's box (its frame's inverse on the corners) overlap
        float det = abs(T.x * T.w - T.y * T.z);
        vec2 region = det > 0.0 ? vec2(abs(T.w) + abs(T.y), abs(T.z) + abs(T.x)) / det : vec2(1e30);
        vec4 box = vec4(max(p.cp - p.ext, centre - region), min(p.cp + p.ext, centre + region));
        return draws ? box : vec4(1.0, 0.0, 0.0, 0.0);
    }
    if (row == 1) return vec4(centre, ATLAS_FRAME ? (p.spd > 1e-4 ? p.vP / p.spd : vec2(0.0)) : shapeValues);
    if (row == 3 && ATLAS_FRAME) return vec4(p.flutter.x, p.spd > 1e-4 ? 1.0 - 1.0 / (1.0 + p.blurLen) : 0.0, p.ca, p.sa);
    if (row == 2) return T;
    return rot;  // row 3
}
