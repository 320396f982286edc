// A render pipeline as a comparable value: functions, pixel formats, blending, samples, vertex layout.
#pragma once

#include "GPU/Types.h"

#include <array>
#include <memory>
#include <string>

namespace gpu {

// With blending on, the default factors give source * 1 + destination * 0, so they replace the
// target just as disabled blending does. A slot whose format stays Invalid is unused.
struct RenderPipelineColorAttachmentDescriptor {
    PixelFormat pixelFormat = PixelFormat::Invalid;
    bool blendingEnabled = false;
    BlendOperation rgbBlendOperation = BlendOperation::Add;
    BlendOperation alphaBlendOperation = BlendOperation::Add;
    BlendFactor sourceRGBBlendFactor = BlendFactor::One;
    BlendFactor destinationRGBBlendFactor = BlendFactor::Zero;
    BlendFactor sourceAlphaBlendFactor = BlendFactor::One;
    BlendFactor destinationAlphaBlendFactor = BlendFactor::Zero;
    uint32_t writeMask = ColorWriteMaskAll;
    bool operator==(const RenderPipelineColorAttachmentDescriptor&) const = default;
};

// Its position in VertexDescriptor::attributes is the shader input location. bufferIndex picks the
// entry of layouts that supplies stride and step function, and offset counts bytes from the start
// of that buffer's element.
struct VertexAttributeDescriptor {
    VertexFormat format = VertexFormat::Invalid;
    uint32_t offset = 0;
    uint32_t bufferIndex = 0;
    bool operator==(const VertexAttributeDescriptor&) const = default;
};

struct VertexBufferLayoutDescriptor {
    uint32_t stride = 0; // 0: no layout at this index
    VertexStepFunction stepFunction = VertexStepFunction::PerVertex;
    uint32_t stepRate = 1;
    bool operator==(const VertexBufferLayoutDescriptor&) const = default;
};

// Both arrays are sparse: unused entries keep their defaults. RenderPipelineState sizes its
// stride, attribute and binding arrays with a literal 8, so raising either limit means changing
// those as well.
struct VertexDescriptor {
    static constexpr size_t kMaxAttributes = 8;
    static constexpr size_t kMaxLayouts = 8;
    std::array<VertexAttributeDescriptor, kMaxAttributes> attributes;
    std::array<VertexBufferLayoutDescriptor, kMaxLayouts> layouts;
    bool operator==(const VertexDescriptor&) const = default;
};

struct RenderPipelineDescriptor {
    static constexpr size_t kMaxColorAttachments = 4;
    std::string label;
    FunctionPtr vertexFunction;
    FunctionPtr fragmentFunction;
    std::array<RenderPipelineColorAttachmentDescriptor, kMaxColorAttachments> colorAttachments;
    PixelFormat depthAttachmentPixelFormat = PixelFormat::Invalid;
    uint32_t sampleCount = 1;
    bool alphaToCoverageEnabled = false;
    // While false, pipeline creation fails as soon as the vertex function reads any attribute,
    // even if vertexDescriptor has been filled in. Going through setVertexDescriptor keeps the two
    // in step.
    bool hasVertexDescriptor = false;
    VertexDescriptor vertexDescriptor;

    void setVertexDescriptor(const VertexDescriptor& descriptor)
    {
        vertexDescriptor = descriptor;
        hasVertexDescriptor = true;
    }
    // Contents compare; functions compare by identity (a library gives one object per name).
    bool operator==(const RenderPipelineDescriptor&) const = default;
    // Contents compare apart from the functions.
    bool sameSettings(const RenderPipelineDescriptor& other) const
    {
        return label == other.label && colorAttachments == other.colorAttachments &&
               depthAttachmentPixelFormat == other.depthAttachmentPixelFormat && sampleCount == other.sampleCount &&
               alphaToCoverageEnabled == other.alphaToCoverageEnabled &&
               hasVertexDescriptor == other.hasVertexDescriptor && vertexDescriptor == other.vertexDescriptor;
    }
    // Every field mixed in here must also take part in operator==, otherwise equal descriptors
    // could hash differently and lookups would miss.
    size_t hash() const;
};

using RenderPipelineDescriptorPtr = std::shared_ptr<RenderPipelineDescriptor>;

} // namespace gpu
