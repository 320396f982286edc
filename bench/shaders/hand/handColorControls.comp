#version 450

// Saturation, brightness and contrast on the straight colour of a premultiplied pixel.
layout(local_size_x = 16, local_size_y = 16) in;
layout(set = 0, binding = 0) uniform sampler2D source;
layout(set = 0, binding = 2, rgba8) writeonly uniform image2D destination;
layout(push_constant) uniform Controls { float saturation, brightness, contrast, pad; } controls;

void main()
{
    const ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    if (any(greaterThanEqual(p, imageSize(destination))))
        return;
    const vec4 pixel = texelFetch(source, p, 0);
    const float a = clamp(pixel.a, 0.0, 1.0);
    vec3 c = a > 0.0 ? pixel.rgb / a : vec3(0.0);
    const float luma = dot(c, vec3(0.2126, 0.7152, 0.0722));
    c = vec3(luma) + (c - vec3(luma)) * controls.saturation + vec3(controls.brightness);
    c = (c - vec3(0.5)) * controls.contrast + vec3(0.5);
    imageStore(destination, p, vec4(clamp(c, 0.0, 1.0) * a, a));
}
