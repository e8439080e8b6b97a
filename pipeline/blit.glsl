// Plain copy; stretches the internal-size picture over the viewport.
in vec2 uv;
out vec4 fragColor;

uniform sampler2D src;

void main()
{
    fragColor = texture(src, uv);
}
