// Conversions from the layer's enumerations to Vulkan's.
#pragma once

#include "GPU/Types.h"

#include <vulkan/vulkan.h>

namespace gpu {

// No default case, so a compiler that checks enum switches can report a format added without a
// mapping. Invalid leaves the switch and becomes VK_FORMAT_UNDEFINED.
inline VkFormat toVkFormat(PixelFormat format)
{
    switch (format) {
    case PixelFormat::RGBA8Unorm: return VK_FORMAT_R8G8B8A8_UNORM;
    case PixelFormat::RGBA8Unorm_sRGB: return VK_FORMAT_R8G8B8A8_SRGB;
    case PixelFormat::BGRA8Unorm: return VK_FORMAT_B8G8R8A8_UNORM;
    case PixelFormat::BGRA8Unorm_sRGB: return VK_FORMAT_B8G8R8A8_SRGB;
    case PixelFormat::R32Float: return VK_FORMAT_R32_SFLOAT;
    case PixelFormat::RGBA16Float: return VK_FORMAT_R16G16B16A16_SFLOAT;
    case PixelFormat::RGBA32Float: return VK_FORMAT_R32G32B32A32_SFLOAT;
    case PixelFormat::Depth32Float: return VK_FORMAT_D32_SFLOAT;
    case PixelFormat::Invalid: break;
    }
    return VK_FORMAT_UNDEFINED;
}

// The inverse of toVkFormat() for each format listed there. VkFormat has many more values, such as
// VK_FORMAT_R8_UNORM, and these all become Invalid, so check the result when the format comes from
// outside the layer.
inline PixelFormat fromVkFormat(VkFormat format)
{
    switch (format) {
    case VK_FORMAT_R8G8B8A8_UNORM: return PixelFormat::RGBA8Unorm;
    case VK_FORMAT_R8G8B8A8_SRGB: return PixelFormat::RGBA8Unorm_sRGB;
    case VK_FORMAT_B8G8R8A8_UNORM: return PixelFormat::BGRA8Unorm;
    case VK_FORMAT_B8G8R8A8_SRGB: return PixelFormat::BGRA8Unorm_sRGB;
    case VK_FORMAT_R32_SFLOAT: return PixelFormat::R32Float;
    case VK_FORMAT_R16G16B16A16_SFLOAT: return PixelFormat::RGBA16Float;
    case VK_FORMAT_R32G32B32A32_SFLOAT: return PixelFormat::RGBA32Float;
    case VK_FORMAT_D32_SFLOAT: return PixelFormat::Depth32Float;
    default: return PixelFormat::Invalid;
    }
}

// The cast holds only while both enumerations number their values alike, as in LessEqual 3 and
// VK_COMPARE_OP_LESS_OR_EQUAL 3.
inline VkCompareOp toVk(CompareFunction f) { return VkCompareOp(uint32_t(f)); } // same order

// The toVk() overloads are picked by argument type. Scoped enumerations do not convert to one
// another, so a value cannot land in the wrong overload.
inline VkCullModeFlags toVk(CullMode m)
{
    switch (m) {
    case CullMode::Front: return VK_CULL_MODE_FRONT_BIT;
    case CullMode::Back: return VK_CULL_MODE_BACK_BIT;
    default: return VK_CULL_MODE_NONE;
    }
}

// Vulkan judges winding in framebuffer coordinates, so a viewport of negative height turns front
// faces into back faces under the same setting.
inline VkFrontFace toVk(Winding w)
{
    return w == Winding::CounterClockwise ? VK_FRONT_FACE_COUNTER_CLOCKWISE : VK_FRONT_FACE_CLOCKWISE;
}

inline VkPrimitiveTopology toVk(PrimitiveType t)
{
    switch (t) {
    case PrimitiveType::Point: return VK_PRIMITIVE_TOPOLOGY_POINT_LIST;
    case PrimitiveType::Line: return VK_PRIMITIVE_TOPOLOGY_LINE_LIST;
    case PrimitiveType::LineStrip: return VK_PRIMITIVE_TOPOLOGY_LINE_STRIP;
    case PrimitiveType::Triangle: return VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    case PrimitiveType::TriangleStrip: return VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP;
    }
    // Reached only by a number cast to PrimitiveType that matches no enumerator.
    return VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
}

// 0 points, 1 lines, 2 triangles.
inline uint32_t topologyClass(PrimitiveType t)
{
    // Lists and strips of one kind share a class, as in Vulkan, where a topology set dynamically
    // normally has to stay in the class the pipeline was made with. Line and LineStrip both give
    // 1, so they can share a pipeline; Line and Triangle give 1 and 2 and cannot.
    switch (t) {
    case PrimitiveType::Point: return 0;
    case PrimitiveType::Line:
    case PrimitiveType::LineStrip: return 1;
    default: return 2;
    }
}

// Mapped by name because the numbers disagree: SourceAlpha is 4 here, while 4 in Vulkan is
// VK_BLEND_FACTOR_DST_COLOR.
inline VkBlendFactor toVk(BlendFactor f)
{
    switch (f) {
    case BlendFactor::Zero: return VK_BLEND_FACTOR_ZERO;
    case BlendFactor::One: return VK_BLEND_FACTOR_ONE;
    case BlendFactor::SourceColor: return VK_BLEND_FACTOR_SRC_COLOR;
    case BlendFactor::OneMinusSourceColor: return VK_BLEND_FACTOR_ONE_MINUS_SRC_COLOR;
    case BlendFactor::SourceAlpha: return VK_BLEND_FACTOR_SRC_ALPHA;
    case BlendFactor::OneMinusSourceAlpha: return VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
    case BlendFactor::DestinationColor: return VK_BLEND_FACTOR_DST_COLOR;
    case BlendFactor::OneMinusDestinationColor: return VK_BLEND_FACTOR_ONE_MINUS_DST_COLOR;
    case BlendFactor::DestinationAlpha: return VK_BLEND_FACTOR_DST_ALPHA;
    case BlendFactor::OneMinusDestinationAlpha: return VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA;
    case BlendFactor::SourceAlphaSaturated: return VK_BLEND_FACTOR_SRC_ALPHA_SATURATE;
    // The four constant factors read the blend constants of the pipeline or, when those are
    // dynamic, of vkCmdSetBlendConstants, so they must be set before a draw that uses them.
    case BlendFactor::BlendColor: return VK_BLEND_FACTOR_CONSTANT_COLOR;
    case BlendFactor::OneMinusBlendColor: return VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_COLOR;
    case BlendFactor::BlendAlpha: return VK_BLEND_FACTOR_CONSTANT_ALPHA;
    case BlendFactor::OneMinusBlendAlpha: return VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_ALPHA;
    }
    return VK_BLEND_FACTOR_ONE;
}

inline VkBlendOp toVk(BlendOperation o)
{
    switch (o) {
    case BlendOperation::Add: return VK_BLEND_OP_ADD;
    case BlendOperation::Subtract: return VK_BLEND_OP_SUBTRACT;
    case BlendOperation::ReverseSubtract: return VK_BLEND_OP_REVERSE_SUBTRACT;
    case BlendOperation::Min: return VK_BLEND_OP_MIN;
    case BlendOperation::Max: return VK_BLEND_OP_MAX;
    }
    return VK_BLEND_OP_ADD;
}

inline VkFormat toVk(VertexFormat f)
{
    switch (f) {
    // The shader reads four floats from four bytes: 255 arrives as 1.0 and 51 as 0.2.
    case VertexFormat::UChar4Normalized: return VK_FORMAT_R8G8B8A8_UNORM;
    case VertexFormat::Float: return VK_FORMAT_R32_SFLOAT;
    case VertexFormat::Float2: return VK_FORMAT_R32G32_SFLOAT;
    case VertexFormat::Float3: return VK_FORMAT_R32G32B32_SFLOAT;
    case VertexFormat::Float4: return VK_FORMAT_R32G32B32A32_SFLOAT;
    case VertexFormat::Int: return VK_FORMAT_R32_SINT;
    case VertexFormat::UInt: return VK_FORMAT_R32_UINT;
    case VertexFormat::Invalid: break;
    }
    // Not usable for a vertex attribute, so an Invalid format has to be caught before the pipeline
    // is made.
    return VK_FORMAT_UNDEFINED;
}

inline VkSamplerAddressMode toVk(SamplerAddressMode m)
{
    switch (m) {
    case SamplerAddressMode::ClampToEdge: return VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    case SamplerAddressMode::MirrorClampToEdge: return VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT;
    case SamplerAddressMode::Repeat: return VK_SAMPLER_ADDRESS_MODE_REPEAT;
    case SamplerAddressMode::MirrorRepeat: return VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT;
    // Vulkan takes the colour outside the image from the sampler's borderColor, so reading zero
    // there also depends on a border of transparent black.
    case SamplerAddressMode::ClampToZero: return VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER;
    }
    return VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
}

} // namespace gpu
