/*
 * Draws a container's sub-patches through a projection and fragment function made for one eye.
 * render() first brings the cached stereo descriptor in line with the context's base, then queues
 * an eye closure, lets the base class queue the sub-patches, and queues a restore closure. That
 * order matters, because the closures communicate through the shared render context and an entry
 * in the frame arguments. The descriptor is guarded by a mutex; the current eye is an atomic that
 * the eye closure flips as it runs.
 */
#include "TKPatchStereoscope.h"

#include "TKDrawingPipeline.h"
#include "TKMatrix.h"
#include "TKPortAttributes.h"
#include "TKPortNumber.h"
#include "TKRenderContext.h"
#include "TKShaderTypes.h"
#include "TKUUID.h"

#include "GPU/RenderCommandEncoder.h"

namespace {

using C = TKCompositionConstants;

const TKPortAttributeTables& stereoscopeInputTables()
{
    static const TKPortAttributeTables tables{
        TKPortAttributes(TKPatchStereoscope::EyeDistanceInputPortKey, C::TKPortTypeNumber).defaultValue(0.03),
    };
    return tables;
}

void setProjection(gpu::RenderCommandEncoder& encoder, const TKFloat4x4& matrix)
{
    ProjectionUniforms projection;
    projection.projectionMatrix = matrix;
    encoder.setVertexBytes(&projection, sizeof projection, TKPatchGeneralShaderInputIndexProjectionUniforms);
}

// Stands in for an absent projection. Multiplying it by the eye matrices leaves it zero, so the
// eye's projection is then zero as well.
const TKFloat4x4 kZeroMatrix{};

} // namespace

TKDictionaryPtr TKPatchStereoscope::inputPortAttributes(const QString& key) const
{
    return stereoscopeInputTables().find(key);
}

void TKPatchStereoscope::addInputPort(const TKPortPtr& port)
{
    TKPatch::addInputPort(port);
    bindPort(port, EyeDistanceInputPortKey, m_eyeDistanceInputPort);
}

TKPipelineDescriptorPtr TKPatchStereoscope::pipelineStateDescriptor() const
{
    std::lock_guard lock(m_descriptorMutex);
    return m_pipelineStateDescriptor;
}

TKFloat4x4 TKPatchStereoscope::eyeProjection(const TKFloat4x4& projection, float eyeDistance, bool leftEye)
{
    // The rightmost matrix acts first: a point is shifted sideways for the eye, turned about y,
    // moved 3 units along negative z and then projected.
    const TKFloat4x4 moved = projection * matrix_translation(TKFloat3(0, 0, -3));
    // The sign mirrors both the turn and the shift. With an eye distance of 0.03, the left eye
    // gets +0.015 radians and an x shift of -0.03, the right eye -0.015 and +0.03.
    const float side = leftEye ? 1.0f : -1.0f;
    return moved * matrix_rotation(TKFloat3(0, 1, 0), side * eyeDistance * 0.5f) *
           matrix_translation(TKFloat3(-side * eyeDistance, 0, 0));
}

bool TKPatchStereoscope::render(double time, int64_t iteration, const TKFrameArguments& arguments)
{
    const TKPortNumber* eyeDistancePort = m_eyeDistanceInputPort.get();
    const float eyeDistance = eyeDistancePort ? eyeDistancePort->getFloatValue() : 0.03f;
    const TKRenderContextPtr context = TKRenderContext::fromArguments(arguments);

    // The stereo descriptor follows the context's base: made again when the base is another.
    TKPipelineDescriptorPtr descriptor;
    {
        std::lock_guard lock(m_descriptorMutex);
        const TKPipelineDescriptorPtr base = context ? context->pipelineStateDescriptor : nullptr;
        // Bases are compared by pointer, so an unchanged one costs no shader lookup. Without a
        // context or device the cached pair stays as it is.
        if (base != m_baseDescriptor && context && context->device) {
            // Both are cleared before building, so a failed function lookup leaves no base
            // recorded and the next call with a base tries again.
            m_baseDescriptor.reset();
            m_pipelineStateDescriptor.reset();
            if (base) {
                QString error;
                gpu::FunctionPtr function =
                    TKDrawingPipeline::shaderFunction(context->device, "stereoscopeFragmentShader", error);
                if (!function) {
                    m_failure.print(error);
                    return false;
                }
                m_failure.clear();
                // The stereo descriptor is a copy, since the base is shared with whatever else
                // draws from the context; only the fragment function and label differ.
                auto stereo = std::make_shared<gpu::RenderPipelineDescriptor>(*base);
                stereo->fragmentFunction = std::move(function);
                stereo->label = "stereoscopePipelineStateDescriptor";
                m_pipelineStateDescriptor = std::move(stereo);
            }
            m_baseDescriptor = base;
        }
        // Taken under the lock and captured by the closure, so a later rebuild cannot change what
        // an already queued frame draws with.
        descriptor = m_pipelineStateDescriptor;
    }
    if (!context)
        return false;

    // What the eye closure replaces and the restore closure puts back, under a key of this call.
    struct Saved {
        TKPipelineDescriptorPtr descriptor;
        TKFloat4x4 projection;
    };
    // A fresh key per call keeps nested stereoscopes, or several renders sharing the same
    // arguments, from overwriting each other's saved state.
    const QString savedKey = TKNewUUIDString();
    const std::weak_ptr<TKPatchStereoscope> weakSelf = std::static_pointer_cast<TKPatchStereoscope>(shared_from_this());
    const std::weak_ptr<TKRenderContext> weakContext = context;

    context->addRendering([weakSelf, weakContext, descriptor, savedKey, eyeDistance](const TKFrameArguments& arguments) {
        const auto patch = weakSelf.lock();
        const TKRenderContextPtr context = weakContext.lock();
        if (!patch || !context || !context->renderCommandEncoder)
            return;
        const TKFloat4x4 projection = context->projectionMatrix.value_or(kZeroMatrix);
        // Saving has to come before the assignments below, which overwrite the only other
        // reference to the parent's state.
        arguments->insert(savedKey, TKValue::fromObject(std::make_shared<const Saved>(
                                        Saved{context->pipelineStateDescriptor, projection})));
        context->pipelineStateDescriptor = descriptor;

        // The eye is chosen when the closure runs, not when it is queued. An early return above
        // therefore leaves the turn with the same eye.
        const bool leftEye = patch->m_leftEye.load();
        const TKFloat4x4 eye = eyeProjection(projection, eyeDistance, leftEye);
        context->projectionMatrix = eye;
        gpu::RenderCommandEncoder& encoder = *context->renderCommandEncoder;
        // The context's matrix serves code that reads it later, but draws take theirs from the
        // bound vertex bytes, so both must be set.
        setProjection(encoder, eye);
        patch->m_leftEye.store(!leftEye);
        StereoscopeUniforms uniforms;
        uniforms.leftEye = leftEye;
        encoder.setFragmentBytes(&uniforms, sizeof uniforms, 0);
    });

    // Has to sit between the two addRendering() calls so that the sub-patches' closures are queued
    // between them. The result is held back so that the restore closure is queued even when it is
    // false.
    const bool result = TKPatch::render(time, iteration, arguments);

    context->addRendering([weakSelf, weakContext, savedKey](const TKFrameArguments& arguments) {
        const TKRenderContextPtr context = weakContext.lock();
        if (weakSelf.expired() || !context || !context->renderCommandEncoder)
            return;
        const TKValue* entry = arguments->find(savedKey);
        const auto saved = entry ? entry->object<const Saved>() : nullptr;
        // No entry means the eye closure returned early and replaced nothing, so there is nothing
        // to put back.
        if (!saved)
            return;
        context->pipelineStateDescriptor = saved->descriptor;
        context->projectionMatrix = saved->projection;
        setProjection(*context->renderCommandEncoder, saved->projection);
    });
    return result;
}
