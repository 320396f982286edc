#version 450

// The hand-written program's quad: rectangle and colour as push constants.
layout(push_constant) uniform Quad { vec4 rect; vec4 color; } quad;
layout(location = 0) out vec4 vColor;
layout(location = 1) out vec2 vTextureCoordinate;

void main()
{
    vec2 corner = vec2(float(gl_VertexIndex & 1), float((gl_VertexIndex >> 1) & 1));
    gl_Position = vec4(quad.rect.xy + corner * quad.rect.zw, 0.0, 1.0);
    vColor = quad.color;
    vTextureCoordinate = vec2(corner.x, 1.0 - corner.y);
}
