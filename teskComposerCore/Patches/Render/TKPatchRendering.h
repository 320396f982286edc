#pragma once

#include "TKColor.h"
#include "TKDrawingPipeline.h"
#include "TKDrawingPorts.h"
#include "TKPatch.h"
#include "TKRenderContext.h"
#include "TKShaderTypes.h"
#include "TKSimd.h"

#include "GPU/RenderPipelineDescriptor.h"
#include "GPU/Types.h"

#include <QStringList>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>

// Base of the patches that draw into the frame's render pass. Always a consumer: containers render
// them in drawing order and each gets the "Enable" input. It draws nothing and has no ports; it
// gives its subclasses the blending, depth-testing and face-culling tables of their menu ports,
// the colour conversion for the shaders and depth-stencil states.
//
// Colour is premultiplied by its alpha end to end: image textures hold premultiplied colour, the
// drawing shaders premultiply the straight colours they are given (Color inputs, vertex colours)
// and output premultiplied colour, and the blending options expect it (see setBlending()).
//
// How a drawing patch is written:
//
//   Ports: the shared groups it has (placement, colour and image, blending/depth/culling) come
//   from TKDrawingPorts.h: inherit the group, put its attribute fragment in the table, bind it in
//   addInputPort() and read it in execute(). Every other port is one TKPortRef member named after
//   its key (WidthInputPortKey -> m_widthInputPort), bound by key in addInputPort() /
//   addOutputPort() with bindPort().
//
//   Settings (a size mode, a path, a count): execute() and the render closures read them, so a
//   setter takes the graph lock (GraphLock graph(*this)) before it writes; a plain value that a
//   view reads without that lock is also atomic.
//
//   execute(time, iteration, arguments), on the composition thread:
//     1. read every input it needs through its port references (ports are read only here);
//     2. do the CPU work (sizes, matrices, vertices that do not depend on the target);
//     3. take the frame's context with TKRenderContext::fromArguments(arguments); without one,
//        queue nothing;
//     4. queue one render closure with context->addRendering(...) that captures the values by
//        copy and the patch weakly (weakSelf<TKPatchFoo>()); images it samples are the
//        dependencies;
//     5. return true.
//
//   The render closure, on the Metal thread:
//     1. lock the patch; gone: draw nothing;
//     2. take drawingTarget(arguments) (context, device, encoder, base descriptor, fill mode) and
//        the textures it samples; anything absent: draw nothing, silently;
//     3. a patch with a pipeline of its own (blending, its own shader function) asks its
//        TKDrawingPipeline member for the state of this frame's base descriptor and its option
//        (null: draw nothing);
//     4. encode: pipeline state; TKVertex array at vertex buffer 0; viewportSize() at vertex
//        buffer 1 (2D patches); Uniforms at vertex buffer 2; textures from fragment texture 0;
//        buildDepthStencilState(...); the cull mode and a counter-clockwise front face for a
//        patch with a Face Culling port; the context's fill mode; the draw;
//     5. after drawing with its own pipeline, restoreCurrentRenderPipeline(arguments, encoder).
//
// State a patch keeps between frames for its drawing (its TKDrawingPipeline, measurements) is
// read and written only by its render closures.
class TKPatchRendering : public TKPatch {
public:
    enum class StandardBlendingOptions : int64_t {
        replace = 0,
        over = 1,
        add = 2,
    };
    // The option of a raw value; none outside 0...2.
    static std::optional<StandardBlendingOptions> standardBlendingOption(int64_t rawValue);
    // Menu texts in case order: "Replace", "Over", "Add".
    static QStringList allBlendingOptions();

    // Depth testing, indexed by the value of a Depth Testing menu port: "None" (always, no
    // write), "Read / Write" (less or equal, write), "Read-Only" (less or equal, no write).
    static const QStringList& standardDepthTestingMenuOptions();
    static const std::array<gpu::CompareFunction, 3>& standardDepthTestingCompareFunction();
    static const std::array<bool, 3>& standardDepthTestingWrite();
    // Face culling, indexed by the value of a Face Culling menu port: "None", "Back Faces",
    // "Front Faces".
    static const QStringList& standardFaceCullingMenuOptions();
    static const std::array<gpu::CullMode, 3>& standardFaceCullingCullMode();

    static TKPlugInExecutionMode defaultExecutionMode() { return TKPlugInExecutionMode::kTKPlugInExecutionModeConsumer; }
    // Always a consumer, whatever is assigned.
    TKPlugInExecutionMode executionMode() const final { return TKPatchRendering::defaultExecutionMode(); }
    void setExecutionMode(TKPlugInExecutionMode) final {}

    // The size the general vertex shader takes at vertex buffer 1 from 2D patches: (2, 2).
    TKFloat2 viewportSize() const { return m_viewportSize; }
    void setViewportSize(TKFloat2 size) { m_viewportSize = size; }

    // The colour's sRGB components as floats; none gives clear (0, 0, 0, 0).
    static TKFloat4 generateMetalColor(const std::optional<TKColor>& color);
    // A depth-stencil state with that depth test and depth write; none without a device (an
    // encoder given none compares always and writes nothing).
    gpu::DepthStencilStatePtr buildDepthStencilState(const gpu::DevicePtr& device,
                                                     gpu::CompareFunction compareFunction = gpu::CompareFunction::LessEqual,
                                                     bool write = true) const;
    // The attribute table of a Blending, Depth Testing or Face Culling menu port: name, type,
    // maximum 2, the menu items, default 1.
    static TKDictionaryPtr menuPortAttributes(const QString& key, const QStringList& items);
    // A menu port's value as an index into the tables above (anything outside 0...2 gives 0).
    static size_t menuIndex(int64_t value);

    // The model-view matrix of an object placed by position and rotation ports:
    // modelView x T(position) x Rx x Ry x Rz, rotations in degrees (z acts first).
    static TKFloat4x4 modelViewMatrix(const TKFloat4x4& modelView, TKFloat3 position, TKFloat3 rotationDegrees);
    // Sets the depth test of a Depth Testing value, counter-clockwise front faces, the cull mode of
    // a Face Culling value and the fill mode on the encoder.
    void setDepthAndCulling(gpu::RenderCommandEncoder& encoder, const gpu::DevicePtr& device, int64_t depthTesting,
                            int64_t faceCulling, gpu::TriangleFillMode fillMode) const;
    void setDepthAndCulling(gpu::RenderCommandEncoder& encoder, const gpu::DevicePtr& device, const TKDrawingModes& modes,
                            gpu::TriangleFillMode fillMode) const
    {
        setDepthAndCulling(encoder, device, modes.depthTesting, modes.faceCulling, fillMode);
    }

    // Configures the blending of one colour attachment for a StandardBlendingOptions raw value,
    // for premultiplied sources (what every drawing shader outputs): replace switches blending off
    // and leaves operations and factors alone; over is source + (1 - source alpha) x destination;
    // add is source + destination. Any other value leaves the attachment as it is.
    static void setBlending(int64_t option, gpu::RenderPipelineColorAttachmentDescriptor& attachment);

    // What a render closure draws with.
    struct DrawingTarget {
        TKRenderContextPtr context;
        gpu::DevicePtr device;
        gpu::RenderCommandEncoderPtr encoder;
        TKPipelineDescriptorPtr pipelineStateDescriptor;
        gpu::TriangleFillMode fillMode = gpu::TriangleFillMode::Fill;
    };
    // The frame's context with its device, encoder, base pipeline descriptor and fill mode; none
    // when any of them is absent.
    static std::optional<DrawingTarget> drawingTarget(const TKFrameArguments& arguments);
    // Sets the pipeline state recorded under MTLCurrentRenderPipelineKey back on the encoder (nothing
    // when none is recorded).
    static void restoreCurrentRenderPipeline(const TKFrameArguments& arguments, gpu::RenderCommandEncoder& encoder);

protected:
    TKPatchRendering() = default;

    // Draws vertices with the pipeline bound on the encoder, as the patches without a pipeline of
    // their own do: no texture at fragment texture 0 (an earlier patch's image must not tint them),
    // the vertices inline at vertex buffer 0, identity matrices and white at vertex buffer 2, the
    // depth test of a Depth Testing menu value (0...2; anything else reads as 0), no culling with a
    // counter-clockwise front face, and the context's fill mode. None of it is restored.
    void drawWithBoundPipeline(const TKRenderContext& context, const TKVertex* vertices, size_t count,
                               int64_t depthTesting, gpu::PrimitiveType type) const;

    // This patch as its class, weakly, for the closures it queues.
    template <typename PatchClass>
    std::weak_ptr<PatchClass> weakSelf()
    {
        return std::static_pointer_cast<PatchClass>(shared_from_this());
    }

private:
    TKFloat2 m_viewportSize{2.0f, 2.0f};
};
