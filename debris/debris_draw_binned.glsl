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
    for (int w = 0; w < 4; ++w) {
        uint bits = uint(bins[w]);
        while (bits != 0u) {
            int b = findLSB(bits);
            bits &= bits - 1u;
            drawPiece(w * 24 + b, P, pieceFromTable(w * 24 + b), D);
        }
    }
    fragColor = debrisFinish(f, D);
}
