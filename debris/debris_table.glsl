// The piece table: each piece's values for this frame's drawing, worked out once (x = piece,
// y = row of the table).
void main()
{
    ivec2 t = ivec2(gl_FragCoord.xy);
    fragColor = pieceRow(t.x, t.y);
}
