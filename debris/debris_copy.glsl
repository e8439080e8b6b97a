// Debris drawing, first over the whole picture: the effect picture alone, as valid
// premultiplied colour, which stays where no piece can show.
out vec4 fragColor;

uniform sampler2D fxTex;
uniform vec4 viewRect;  // the output's viewport: x, y, width, height

void main()
{
    // the pixel's place as the other drawing programs work it out
    vec4 f = texture(fxTex, (gl_FragCoord.xy - viewRect.xy) / viewRect.zw);
    fragColor = vec4(clamp(f.rgb, vec3(0.0), vec3(f.a)), f.a);
}
