// Debris drawing, tile by tile: two triangles over each bin tile of the output, collapsed to
// nothing unless the tile is of the kind this draw covers. Each kind has a drawing program of
// its own, so that a pixel runs only the work its tile needs (a software rasteriser runs every
// loop of a program at least once, wanted or not).
//   0  no piece can show (drawn as a whole beforehand: the effect picture alone)
//   1  pieces, and no floor shadow
//   2  the floor band where a shadow can fall, with or without pieces
uniform sampler2D binTex;     // per tile, the pieces that can add to it
uniform sampler2D shadowTex;  // per tile column, the pieces that can shade the floor band
uniform vec2 outSize;
uniform int binTile;
uniform int tileKind;

void main()
{
    const ivec2 corners[6] = ivec2[6](ivec2(0, 0), ivec2(1, 0), ivec2(0, 1), ivec2(0, 1), ivec2(1, 0), ivec2(1, 1));
    int columns = textureSize(binTex, 0).x;
    ivec2 tile = ivec2(gl_VertexID / 6 % columns, gl_VertexID / 6 / columns);
    bool floorBand = (float(tile.y * binTile) + 0.5) / outSize.y < kFloorBand;
    bool shadows = floorBand && texelFetch(shadowTex, ivec2(tile.x, 0), 0) != vec4(0.0);
    bool pieces = texelFetch(binTex, tile, 0) != vec4(0.0);
    int kind = shadows ? 2 : pieces ? 1 : 0;

    vec2 corner = min(vec2((tile + corners[gl_VertexID % 6]) * binTile), outSize) / outSize;
    // a tile of another kind: every corner at one point outside the picture
    gl_Position = kind == tileKind ? vec4(corner * 2.0 - 1.0, 0.0, 1.0) : vec4(-2.0, -2.0, 0.0, 1.0);
}
