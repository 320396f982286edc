#version 450

layout(location = 0) in vec2 vTextureCoordinate;
layout(location = 0) out vec4 fragColor;
layout(set = 0, binding = 0) uniform sampler2D imageTexture;

void main()
{
    fragColor = texture(imageTexture, vTextureCoordinate);
}
