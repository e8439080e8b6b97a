// The debris drawing as a plain loop: every output pixel visits all 96 pieces in increasing
// index order and works each one out from its four state texels, with nothing skipped beyond
// the reach test, the dead test and a coverage of a thousandth. The binned drawing of the
// product must give the same picture.
//
// The material's values (mShape, mLife, mStretch, mExpand, mTwinkle, mAdditive, mQuant, mFlutA,
// mFlutW) are constants placed ahead of this text, as for the product's programs, and so is the
// product's piece shading (debris_draw.glsl): its uniforms, helpers and shapes, which this loop
// drives in its own order.
void main()
{
    // uv at the pixel's centre
    vec2 uv = (gl_FragCoord.xy - viewRect.xy) / viewRect.zw;
    vec4 f = texture(fxTex, uv);
    vec2 P = vec2(uv.x * aspect, uv.y);
    vec4 front = vec4(0.0), back = vec4(0.0);
    vec3 glowF = vec3(0.0), glowB = vec3(0.0);
    float floorShadow = 0.0;
    bool shiny = mShape == kShapeChunk || mShape == kShapePixel;

    vec4 envS = texture(fxTex, uv + vec2(0.05 / aspect, 0.0)) + texture(fxTex, uv - vec2(0.05 / aspect, 0.0))
              + texture(fxTex, uv + vec2(0.0, 0.05)) + texture(fxTex, uv - vec2(0.0, 0.05));
    vec3 env = unpm(envS * 0.25, vec3(0.0)) * min(envS.a * 0.25 + 0.15, 1.0);

    for (int i = 0; i < kPieces; ++i) {
        Piece p = pieceAt(i);
        vec2 dp0 = P - p.cp;

        if (p.hgt < 0.2 && uv.y < kFloorBand) {
            vec2 sp = vec2(P.x - p.cp.x, (P.y - 0.03) * 5.0);
            floorShadow = max(floorShadow, exp(-dot(sp, sp) / max(p.sz0 * p.sz0 * 2.0, 1e-6))
                                               * exp(-max(p.hgt, 0.0) * 12.0) * step(0.001, p.S1.x) * 0.5);
        }
        if (dot(dp0, dp0) > p.ext * p.ext || p.S1.x <= 0.0) continue;

        vec2 dp = dp0 - p.flutter;
        if (p.spd > 1e-4 && mShape != kShapeDrop && mShape != kShapeSpark) {
            vec2 e = p.vP / p.spd;
            dp = dp - e * dot(dp, e) * (1.0 - 1.0 / (1.0 + p.blurLen));
        }
        if (mQuant > 0.5) {
            float q = max(p.sz, 0.004);
            dp = P - (floor(p.cp / q) + 0.5) * q;
        }

        vec2 l = vec2(p.ca * dp.x + p.sa * dp.y, -p.sa * dp.x + p.ca * dp.y) / p.sz;
        vec2 lf = vec2(l.x / p.fore, l.y);

        vec2 tile = vec2(float(i % kAtlasColumns), float(i / kAtlasColumns));
        vec2 tuv = clamp(lf * 0.5 + 0.5, 0.02, 0.98);
        float m = 0.0;
        float emissive = 0.0;
        float thick = 0.0;
        vec4 c = vec4(0.0);

        if (mShape == kShapeFragment) {
            m = fragmentShape(lf, p.ph, p.fore, tile, tuv, thick, c);
        } else if (mShape == kShapeChunk) {
            m = chunkShape(lf, 3.0 + floor(fract(p.ph * 0.37) * 3.0), p.ph, p.fore, tile, tuv, thick, c);
        } else if (mShape == kShapeLeaf) {
            m = leafShape(lf, tile, tuv, thick, c);
        } else if (mShape == kShapeDrop) {
            vec2 e = p.spd > 1e-4 ? p.vP / p.spd : vec2(0.0, -1.0);
            vec2 q = vec2(dot(dp, e), e.x * dp.y - e.y * dp.x) / p.sz;
            q.x /= 1.0 + mStretch * p.spd * 8.0 + p.blurLen;
            m = dropShape(q, unpm(atlasAt(tile, vec2(0.5)), vec3(0.6)), env, c);
        } else if (mShape == kShapeGas) {
            float rot = p.age * (0.6 + 0.4 * fract(p.ph));
            vec2 o1 = vec2(cos(p.ph + rot), sin(p.ph + rot)) * 0.45;
            vec2 o2 = vec2(cos(1.7 * p.ph - rot), sin(1.7 * p.ph - rot)) * 0.4;
            m = gasShape(l, o1, o2, tile, c);
            emissive = mAdditive;
        } else if (mShape == kShapeLight) {
            float tw = 0.55 + 0.45 * sin(ptime * (14.0 + 10.0 * fract(p.ph)) + p.ph * 5.0);
            m = lightShape(l) * mix(1.0, tw, mTwinkle);
            c = vec4(mix(unpm(atlasAt(tile, vec2(0.5)), vec3(1.0)), vec3(1.0), 0.35) * 1.6, 1.0);
            emissive = 1.0;
        } else if (mShape == kShapeSpark) {
            vec2 e = p.spd > 1e-4 ? p.vP / p.spd : vec2(0.0, 1.0);
            vec2 q = vec2(dot(dp, e), e.x * dp.y - e.y * dp.x) / p.sz;
            m = sparkShape(q, 1.0 + mStretch * p.spd * 14.0 + p.blurLen);
            m *= mix(1.0, 0.7 + 0.3 * sin(ptime * 30.0 + p.ph * 7.0), mTwinkle);
            float cool = smoothstep(0.0, 1.0, p.age / max(mLife, 1e-3));
            vec3 hot = mix(unpm(atlasAt(tile, vec2(0.5)), vec3(1.0, 0.7, 0.3)), vec3(1.0, 0.95, 0.8), 0.4) * 1.8;
            c = vec4(mix(hot, vec3(1.0, 0.35, 0.08), cool * 0.6), 1.0);
            emissive = 1.0;
        } else if (mShape == kShapeGrain) {
            m = grainShape(l);
            c = vec4(unpm(atlasAt(tile, vec2(0.5)), vec3(0.7)) * (0.8 + 0.4 * h21(vec2(float(i), 3.0))), 1.0);
        } else {
            if (h21(vec2(float(i), floor(ptime * 15.0))) < 0.18) continue;
            m = squareShape(dp / p.sz, tile, thick, c);
        }

        if (emissive < 0.5 && mShape != kShapeDrop) {
            vec3 alb = unpm(c, vec3(0.5));
            float nearFloor = exp(-max(p.S0.y - 0.03, 0.0) * 10.0);
            vec3 floorBounce = unpm(texture(fxTex, vec2(uv.x, 0.04)), env) * 0.25 * nearFloor;
            vec3 col = alb * (0.34 + 0.8 * p.dif) * p.backside + env * alb * 0.45 + floorBounce * alb;
            col = mix(col, col * 0.55, thick);
            if (shiny) col += 0.8 * pow(max(dot(reflect(-LK, p.n), vec3(0.0, 0.0, 1.0)), 0.0), 40.0);
            c = vec4(min(col, vec3(1.0)) * c.a, c.a);
        }
        c.rgb *= 0.72 + 0.56 * fract(p.ph * 3.17);
        if (mShape == kShapeGas) m = m / ((1.0 + mExpand * (1.0 - p.S1.x)) * (1.0 + mExpand * (1.0 - p.S1.x)));
        if (mShape == kShapeLight) m += 0.18 / (1.0 + dot(l, l) * 10.0);

        float rb = length(lf);
        float blob = exp(-rb * rb * 1.6) * 0.85;
        m = mix(m, min(m, blob) + blob * 0.35, p.endB) * (1.0 - 0.85 * p.endB);

        float dz = p.S3.x;
        float dof = clamp(abs(dz) * 0.35, 0.0, 0.6);
        m *= 1.0 - dof * 0.35;
        if (dz > 0.0) c.rgb *= 1.0 - clamp(dz * 0.18, 0.0, 0.45);

        m *= smoothstep(0.0, 0.3, p.S1.x) / (1.0 + p.blurLen * 0.3);
        if (m <= 0.001) continue;

        bool isFront = dz < -0.05;
        if (emissive > 0.0) {
            if (isFront) glowF += c.rgb * m * emissive;
            else         glowB += c.rgb * m * emissive;
            c *= 1.0 - emissive;
        }
        c *= m;
        if (isFront) front = c + front * (1.0 - c.a);
        else         back = c + back * (1.0 - c.a);
    }

    vec4 gB = vec4(glowB, clamp(max(max(glowB.r, glowB.g), glowB.b), 0.0, 1.0));
    vec4 gF = vec4(glowF, clamp(max(max(glowF.r, glowF.g), glowF.b), 0.0, 1.0));
    vec4 behind = back + gB * (1.0 - back.a);
    behind = behind + vec4(0.0, 0.0, 0.0, floorShadow) * (1.0 - behind.a);
    vec4 res = f + behind * (1.0 - f.a);
    vec4 infront = front + gF * (1.0 - front.a);
    vec4 o = infront + res * (1.0 - infront.a);
    o.a = clamp(o.a, 0.0, 1.0);
    fragColor = vec4(clamp(o.rgb, vec3(0.0), vec3(o.a)), o.a);
}
