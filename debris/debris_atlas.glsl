// Debris atlas: kAtlasColumns x kAtlasRows tiles of kAtlasTile texels a side, tile i for piece i. A piece spawned this frame
// captures the patch of the effect picture it broke off from; every other tile keeps its picture.
in vec2 uv;
out vec4 fragColor;

uniform sampler2D fxTex;
uniform sampler2D prevAtlas;
uniform sampler2D s0Tex;
uniform sampler2D s2Tex;
uniform float aspect;

void main()
{
    vec2 t = floor(uv * vec2(kAtlasColumns, kAtlasRows));
    int i = int(t.y) * kAtlasColumns + int(t.x);
    vec4 S2 = texelFetch(s2Tex, ivec2(i, 0), 0);
    if (S2.z < 0.5) {
        fragColor = texture(prevAtlas, uv);
        return;
    }
    vec2 loc = fract(uv * vec2(kAtlasColumns, kAtlasRows)) * 2.0 - 1.0;
    vec2 c = texelFetch(s0Tex, ivec2(i, 0), 0).xy;
    fragColor = texture(fxTex, c + loc * S2.x * vec2(1.0 / aspect, 1.0));
}
