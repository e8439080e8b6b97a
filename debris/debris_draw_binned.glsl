// Visits only the pieces the binning pass found for this pixel's tile, in increasing index
// order, with their values from the piece table: the same picture as a loop over all 96 pieces
// that works each piece out at every pixel. It runs on the tiles where pieces can show (see
// debris_tiles.glsl); FLOOR_BAND, a constant placed ahead of this text, makes the program for
// the tiles of the floor band where a shadow can fall.
//
// A software rasteriser runs both sides of a branch, and every loop at least once, for a block
// of pixels: a piece listed for the tile is worked out at all of its pixels, and where it
// does not reach, its coverage is set to nothing.
uniform sampler2D binTex;     // per tile, 24 piece bits in each channel
uniform sampler2D shadowTex;  // per tile column, the pieces that can shade the floor band
uniform vec2 outSize;         // output size in pixels
uniform int binTile;          // tile side in pixels

// How much of a piece glows rather than covers.
const float EMISSIVE = mShape == kShapeGas ? mAdditive : (mShape == kShapeLight || mShape == kShapeSpark) ? 1.0 : 0.0;
// Pixel squares and sparks have a square region in their frame, the others a round one.
const bool BOX_REGION = mShape == kShapeSpark || mQuant > 0.5;
// Shapes whose own frame is their region's frame (l = t R); the others read their own.
const bool ROUND_FRAME = mShape == kShapeLight || mShape == kShapeGrain;

// The layers one pixel builds up over its pieces, and the light around it.
struct Debris {
    vec4 front;
    vec4 back;
    vec3 glowF;
    vec3 glowB;
    vec3 env;         // bounce light of the surrounding effect
    vec3 floorLight;  // the effect's colour at the floor below the pixel
};

// Piece i at pixel P: its coverage m and colour c, composited over its layer; nothing where
// the pixel is beyond its reach or outside the region where it adds anything.
void shadePiece(int i, vec2 P, inout Debris D)
{
    vec4 r0 = tableRow(i, 0);  // projected centre, squared reach
    vec4 r1 = tableRow(i, 1);  // region centre
    vec2 d0 = P - r0.xy;
    // Beyond its region a piece covers less than a thousandth anyway: the shapes that read
    // their frame by the plain steps leave the region's frame unread.
    vec2 t = ATLAS_FRAME ? vec2(0.0) : apply(tableRow(i, 2), P - r1.xy);
    bool inside = dot(d0, d0) <= r0.z && (BOX_REGION ? max(abs(t.x), abs(t.y)) <= 1.0 : dot(t, t) <= 1.0);
    vec4 r4 = tableRow(i, 4);  // end-of-life blur, fading, tint, in front
    vec4 r5 = tableRow(i, 5);
    vec4 r6 = tableRow(i, 6);
    float endB = r4.x;

    vec2 l;
    if (ATLAS_FRAME) {
        // flutter, one frame of motion blur along the path, rotation (see ATLAS_FRAME)
        vec4 r3 = tableRow(i, 3);
        vec2 e = r1.zw;
        vec2 dp = d0 - vec2(r3.x, 0.0);
        dp -= e * dot(dp, e) * r3.y;
        l = vec2(r3.z * dp.x + r3.w * dp.y, -r3.w * dp.x + r3.z * dp.y) / r6.z;
    } else {
        l = ROUND_FRAME ? t * r1.z : apply(tableRow(i, 3), P - (mQuant > 0.5 ? r1.xy : r0.xy));
    }
    float fore = (mShape <= kShapeLeaf || mShape >= kShapePixel) ? r5.x : mShape == kShapeDrop ? r5.w : r6.x;
    vec2 lf = vec2(l.x / fore, l.y);

    vec2 tile = vec2(float(i % kAtlasColumns), float(i / kAtlasColumns));
    vec2 tuv = clamp(lf * 0.5 + 0.5, 0.02, 0.98);
    float m = 0.0;
    float thick = 0.0;
    vec4 c = vec4(0.0);

    if (mShape == kShapeFragment) {
        m = fragmentShape(lf, r5.y, fore, tile, tuv, thick, c);
    } else if (mShape == kShapeChunk) {
        m = chunkShape(lf, r6.x, r5.y, fore, tile, tuv, thick, c);
    } else if (mShape == kShapeLeaf) {
        m = leafShape(lf, tile, tuv, thick, c);
    } else if (mShape == kShapeDrop) {
        // q already divided by the stretch; the body's colour is the table's
        m = dropShape(t * r1.zw, r5.rgb, D.env, c);
    } else if (mShape == kShapeGas) {
        m = gasShape(l, r5.xy, r5.zw, tile, c);
    } else if (mShape == kShapeLight) {
        // the twinkle and the colour are the table's
        m = lightShape(l) * r5.w;
        c = vec4(r5.rgb, 1.0);
    } else if (mShape == kShapeSpark) {
        // the twinkle and the colour are the table's
        m = sparkShape(vec2(t.x * r1.z + r6.z, t.y * r1.w), r6.y);
        m *= r5.w;
        c = vec4(r5.rgb, 1.0);
    } else if (mShape == kShapeGrain) {
        // the colour is the table's
        m = grainShape(l);
        c = vec4(r5.rgb, 1.0);
    } else {
        // pixel square (the table has left out those blinked off)
        m = squareShape((P - r1.xy) / r1.z, tile, thick, c);
    }

    if (EMISSIVE < 0.5 && mShape != kShapeDrop) {
        // room light, bounce light from the effect and from the floor
        // (a gas cloud glows at least half, mAdditive 0.5, and so is never lit by the room)
        float lit = mShape == kShapeGrain ? r5.w : r5.z;
        float nearFloor = mShape == kShapeGrain ? r6.y : r5.w;
        vec3 alb = unpm(c, vec3(0.5));
        vec3 col = alb * lit + D.env * alb * 0.45 + D.floorLight * nearFloor * alb;
        col = mix(col, col * 0.55, thick);
        if (SHINY) col += r6.y;
        c = vec4(min(col, vec3(1.0)) * c.a, c.a);
    }
    if (mShape != kShapeLight && mShape != kShapeSpark) c.rgb *= r4.z;
    if (mShape == kShapeGas) m *= r6.y;
    if (mShape == kShapeLight) m += 0.18 / (1.0 + dot(l, l) * 10.0);

    // the end of life softens into a blur while it fades
    float rb = length(lf);
    float blob = exp(-rb * rb * 1.6) * 0.85;
    m = mix(m, min(m, blob) + blob * 0.35, endB) * (1.0 - 0.85 * endB);
    m *= r4.y;
    m = inside && m > 0.001 ? m : 0.0;  // adds nothing below a thousandth

    bool front = r4.w > 0.5;
    if (EMISSIVE > 0.0) {
        vec3 glow = c.rgb * m * EMISSIVE;
        D.glowF += front ? glow : vec3(0.0);
        D.glowB += front ? vec3(0.0) : glow;
    }
    if (EMISSIVE < 1.0) {
        c *= (1.0 - EMISSIVE) * m;
        vec4 cF = front ? c : vec4(0.0);
        vec4 cB = front ? vec4(0.0) : c;
        D.front = cF + D.front * (1.0 - cF.a);
        D.back = cB + D.back * (1.0 - cB.a);
    }
}

// The lowest piece left in a set of piece bits (24 in each channel), taken out of it; 96 when
// the set is empty.
int nextPiece(inout uvec4 bits)
{
    int w = bits.x != 0u ? 0 : bits.y != 0u ? 1 : bits.z != 0u ? 2 : 3;
    uint b = bits[w];
    bits[w] = b & (b - 1u);
    return b == 0u ? kPieces : w * kPieceBitsPerChannel + findLSB(b);
}

// The darkest floor shadow of the pieces in the set.
float floorShadowAt(vec2 P, uvec4 bits)
{
    float shadow = 0.0;
    for (int i = nextPiece(bits); i < kPieces; i = nextPiece(bits)) {
        vec4 r7 = tableRow(i, 7);
        vec2 sp = vec2(P.x - r7.x, (P.y - 0.03) * 5.0);
        shadow = max(shadow, exp(-dot(sp, sp) / r7.y) * r7.z);
    }
    return shadow;
}

// The layers around the effect picture f: pieces, glow and shadow behind it, the rest in front.
vec4 debrisFinish(vec4 f, Debris D, float floorShadow)
{
    vec4 gB = vec4(D.glowB, clamp(max(max(D.glowB.r, D.glowB.g), D.glowB.b), 0.0, 1.0));
    vec4 gF = vec4(D.glowF, clamp(max(max(D.glowF.r, D.glowF.g), D.glowF.b), 0.0, 1.0));
    vec4 behind = D.back + gB * (1.0 - D.back.a);
    behind = behind + vec4(0.0, 0.0, 0.0, floorShadow) * (1.0 - behind.a);
    vec4 res = f + behind * (1.0 - f.a);
    vec4 infront = D.front + gF * (1.0 - D.front.a);
    vec4 o = infront + res * (1.0 - infront.a);
    if (fxBadF(o.r) || fxBadF(o.g) || fxBadF(o.b) || fxBadF(o.a)) o = f;
    o.a = clamp(o.a, 0.0, 1.0);
    return vec4(clamp(o.rgb, vec3(0.0), vec3(o.a)), o.a);
}

void main()
{
    uv = pixelUv();
    vec4 f = texture(fxTex, uv);
    vec2 P = vec2(uv.x * aspect, uv.y);
    ivec2 tile = ivec2(floor(uv * outSize)) / binTile;
    Debris D = Debris(vec4(0.0), vec4(0.0), vec3(0.0), vec3(0.0), vec3(0.0), vec3(0.0));
    vec4 envS = texture(fxTex, uv + vec2(0.05 / aspect, 0.0)) + texture(fxTex, uv - vec2(0.05 / aspect, 0.0))
              + texture(fxTex, uv + vec2(0.0, 0.05)) + texture(fxTex, uv - vec2(0.0, 0.05));
    D.env = unpm(envS * 0.25, vec3(0.0)) * min(envS.a * 0.25 + 0.15, 1.0);
    D.floorLight = unpm(texture(fxTex, vec2(uv.x, 0.04)), D.env);

    float floorShadow = 0.0;
    if (FLOOR_BAND) {
        float shadow = floorShadowAt(P, uvec4(texelFetch(shadowTex, ivec2(tile.x, 0), 0)));
        floorShadow = uv.y < kFloorBand ? shadow : 0.0;
    }
    uvec4 bits = uvec4(texelFetch(binTex, tile, 0));
    for (int i = nextPiece(bits); i < kPieces; i = nextPiece(bits)) shadePiece(i, P, D);
    fragColor = debrisFinish(f, D, floorShadow);
}
