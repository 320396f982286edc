#version 450

// The hand-written program's image quad, covering the target; texture row 0 at the top.
layout(location = 0) out vec2 vTextureCoordinate;

void main()
{
    const vec2 corner = vec2(float(gl_VertexIndex & 1), float((gl_VertexIndex >> 1) & 1));
    gl_Position = vec4(corner * 2.0 - 1.0, 0.0, 1.0);
    vTextureCoordinate = vec2(corner.x, 1.0 - corner.y);
}
