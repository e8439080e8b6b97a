#version 410 core
// Copy of the used part of the input (without the host texture's padding).
in vec2 uv;
out vec4 fragColor;

uniform sampler2D inputTexture;
uniform vec2 maxUV;

void main()
{
    vec2 vis = max(vec2(textureSize(inputTexture, 0)) * maxUV, vec2(1.0));
    vec2 q = clamp(uv, 0.5 / vis, 1.0 - 0.5 / vis);
    fragColor = texture(inputTexture, q * maxUV);
}
