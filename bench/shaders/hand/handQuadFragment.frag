#version 450

layout(location = 0) in vec4 vColor;
layout(location = 1) in vec2 vTextureCoordinate;
layout(location = 0) out vec4 fragColor;
layout(set = 0, binding = 0) uniform sampler2D imageTexture;

void main()
{
    fragColor = vec4(vColor.rgb * vColor.a, vColor.a) * texture(imageTexture, vTextureCoordinate);
}
