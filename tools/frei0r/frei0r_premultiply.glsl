#version 410 core
// The host's frame (straight alpha, top line first) as the plug-in takes it: premultiplied,
// bottom line first. One texel per pixel, no filtering.
uniform sampler2D frame;
out vec4 colour;

void main() {
    ivec2 size = textureSize(frame, 0);
    ivec2 p = ivec2(gl_FragCoord.xy);
    vec4 c = texelFetch(frame, ivec2(p.x, size.y - 1 - p.y), 0);
    colour = vec4(c.rgb * c.a, c.a);
}
