// Visits only the pieces the binning pass found for this pixel's tile, in increasing index
// order, with their values from the piece table: the same picture as a loop over all 96 pieces
// that works each piece out at every pixel.
uniform sampler2D binTex;  // per tile, 24 piece bits in each channel
uniform vec2 outSize;      // output size in pixels
uniform int binTile;       // tile side in pixels

void main()
{
    vec4 f = texture(fxTex, uv);
    vec2 P = vec2(uv.x * aspect, uv.y);
    Debris D = debrisStart();
    vec4 bins = texelFetch(binTex, ivec2(floor(uv * outSize)) / binTile, 0);
    // once, where any piece may show (a loop for the reason given in drawPiece)
    for (int turn = bins == vec4(0.0) ? 1 : 0; turn < 1; ++turn) debrisLight(D);
    bool floorBand = uv.y < 0.08;
    for (int w = 0; w < 4; ++w) {
        uint bits = uint(bins[w]);
        while (bits != 0u) {
            int i = w * 24 + findLSB(bits);
            bits &= bits - 1u;
            // The rest of the table only where the piece can reach this pixel or shade the floor
            // below it; drawPiece makes the same tests again.
            vec4 r0 = texelFetch(pieceTex, ivec2(i, 0), 0);
            vec2 d = P - r0.xy;
            bool reaches = dot(d, d) <= r0.z * r0.z && r0.w > 0.0;
            for (int turn = (reaches || floorBand) ? 0 : 1; turn < 1; ++turn) drawPiece(i, P, pieceFromTable(i), D);
        }
    }
    fragColor = debrisFinish(f, D);
}
