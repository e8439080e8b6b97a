#version 410 core
// The plug-in's picture (premultiplied, bottom line first) as the host takes it: straight
// alpha, top line first; colour without alpha is black.
uniform sampler2D frame;
out vec4 colour;

void main() {
    ivec2 size = textureSize(frame, 0);
    ivec2 p = ivec2(gl_FragCoord.xy);
    vec4 c = texelFetch(frame, ivec2(p.x, size.y - 1 - p.y), 0);
    float a = clamp(c.a, 0.0, 1.0);
    colour = a > 0.0 ? vec4(clamp(c.rgb / a, 0.0, 1.0), a) : vec4(0.0);
}
