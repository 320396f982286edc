#version 450

// Premultiplied source-over: the first image over the second.
layout(local_size_x = 16, local_size_y = 16) in;
layout(set = 0, binding = 0) uniform sampler2D foreground;
layout(set = 0, binding = 1) uniform sampler2D background;
layout(set = 0, binding = 2, rgba8) writeonly uniform image2D destination;

void main()
{
    const ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    if (any(greaterThanEqual(p, imageSize(destination))))
        return;
    const vec4 f = texelFetch(foreground, p, 0);
    imageStore(destination, p, f + texelFetch(background, p, 0) * (1.0 - f.a));
}
