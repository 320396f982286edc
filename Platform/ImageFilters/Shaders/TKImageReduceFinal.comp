#version 450
#extension GL_GOOGLE_include_directive : require
#include "tkBindings.glsl"

// Second level of a reduction: threadgroup e folds the partials of output element e (one
// element for a whole area, one per row or column) pairwise over 256 threads and writes the
// element's texel: a sum divided by the element's pixels, or the maximum or minimum, with the
// element's pixels beyond the source counting as transparent.

TK_KERNEL_LAYOUT;
TK_KERNEL_BUFFER(0) readonly buffer ReduceFinalRecord
{
    ivec4 elements; // x: the partial row of element 0 (may lie outside 0..y-1); y: partial rows; z: partials
                    // of a row; w: 0 sum, 1 maximum, 2 minimum
    ivec4 shape;    // x: the step between a row's partials; y: the step between rows; z: 1 when the
                    // elements run down (texel (0, e)), 0 across (texel (e, 0))
    vec4 pixels;    // x: an element's pixels on the source; y: all its pixels
} record;
TK_KERNEL_BUFFER(1) readonly buffer ReduceFinalPartials { vec4 partials[]; } partialsIn;
TK_IMAGE(0, rgba16f) writeonly uniform image2D reduceOutput;

shared vec4 reduceFinalValues[256];

vec4 reduceFinalFold(vec4 a, vec4 b, int op)
{
    return op == 0 ? a + b : op == 1 ? max(a, b) : min(a, b);
}

void main()
{
    const uint thread = gl_LocalInvocationIndex;
    const int e = int(gl_WorkGroupID.x);
    const int op = record.elements.w;
    const int row = record.elements.x + e;
    const bool onSource = row >= 0 && row < record.elements.y;
    vec4 value = vec4(op == 0 ? 0.0 : op == 1 ? -3.402823466e38 : 3.402823466e38);
    if (onSource)
        for (int k = int(thread); k < record.elements.z; k += 256)
            value = reduceFinalFold(value, partialsIn.partials[row * record.shape.y + k * record.shape.x], op);
    reduceFinalValues[thread] = value;
    barrier();
    for (uint step = 128u; step > 0u; step >>= 1u) {
        if (thread < step)
            reduceFinalValues[thread] = reduceFinalFold(reduceFinalValues[thread], reduceFinalValues[thread + step], op);
        barrier();
    }
    if (thread != 0u)
        return;
    vec4 result = reduceFinalValues[0];
    if (!onSource)
        result = vec4(0.0);
    else if (op == 0)
        result /= record.pixels.y; // the mean over all the element's pixels
    else if (record.pixels.x < record.pixels.y)
        result = reduceFinalFold(result, vec4(0.0), op); // pixels beyond the source are transparent
    const ivec2 texel = record.shape.z != 0 ? ivec2(0, e) : ivec2(e, 0);
    imageStore(reduceOutput, texel, result);
}
