// The binding model of the GPU layer (GPU/Bindings.h) for shaders (GLSL 450): where buffers,
// textures and samplers of a pipeline stand, and the kernels' threadgroup size and push constants.
#ifndef TK_BINDINGS_GLSL
#define TK_BINDINGS_GLSL

// ---- Descriptor set 0 ----
// Vertex buffer i (also kernel buffer i), i < 8.
#define TK_VERTEX_BUFFER(i) layout(std430, set = 0, binding = (i))
#define TK_KERNEL_BUFFER(i) layout(std430, set = 0, binding = (i))
// Fragment buffer i, i < 6.
#define TK_FRAGMENT_BUFFER(i) layout(std430, set = 0, binding = (8 + (i)))
// Fragment or kernel texture i read as a sampled image (texture2D), i < 8.
#define TK_TEXTURE(i) layout(set = 0, binding = (14 + (i)))
// Vertex texture i, i < 2.
#define TK_VERTEX_TEXTURE(i) layout(set = 0, binding = (22 + (i)))
// Kernel texture i written as a storage image (image2D), i < 4; add the format, e.g. TK_IMAGE(1, rgba8).
#define TK_IMAGE(i, format) layout(set = 0, binding = (24 + (i)), format)
// Sampler i set by the host, i < 4.
#define TK_SAMPLER(i) layout(set = 0, binding = (28 + (i)))

// Data passed from the vertex to the fragment function of one text: declare its interface block
// once, "layout(location = 0) TK_VARYING Block { ... } name;". The run-time compiler defines
// TK_VERTEX_STAGE or TK_FRAGMENT_STAGE.
#if defined(TK_VERTEX_STAGE)
#define TK_VARYING out
#elif defined(TK_FRAGMENT_STAGE)
#define TK_VARYING in
#endif

// Fixed samplers, always bound.
layout(set = 1, binding = 0) uniform sampler tkLinearClampSampler;
layout(set = 1, binding = 1) uniform sampler tkNearestClampSampler;
layout(set = 1, binding = 2) uniform sampler tkLinearRepeatSampler;
layout(set = 1, binding = 3) uniform sampler tkNearestRepeatSampler;

// ---- Kernels ----
// The threadgroup size comes from the dispatch: declare TK_KERNEL_LAYOUT; in kernels.
#define TK_KERNEL_LAYOUT layout(local_size_x_id = 0, local_size_y_id = 1, local_size_z_id = 2) in
// Size of the dispatched grid in threads; an exact grid (dispatchThreads) may end inside a threadgroup.
// A kernel with values of its own in the push constants defines TK_KERNEL_PUSH_CONSTANTS as their
// member declarations before including this header (at most 128 bytes, and no more than
// ComputeCommandEncoder::pushConstantCapacity()); it reads them as tkPush.<member>, and the
// encoder sets them with setPushConstants.
#ifndef TK_KERNEL_PUSH_CONSTANTS
#define TK_KERNEL_PUSH_CONSTANTS
#endif
layout(push_constant) uniform TKPushConstants { uvec4 tkGrid; TK_KERNEL_PUSH_CONSTANTS } tkPush;
uvec3 tkGridSize() { return tkPush.tkGrid.xyz; }

#endif
