// Copy of the used part of the input (without the host texture's padding).
in vec2 uv;
out vec4 fragColor;

uniform sampler2D inputTexture;
uniform vec2 maxUV;

void main()
{
    fragColor = texture(inputTexture, fxVisibleUV(inputTexture, maxUV, uv));
}
