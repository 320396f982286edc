#include "TKPatchStereoscope.h"

#include "TKLog.h"
#include "TKMatrix.h"
#include "TKPortAttributes.h"
#include "TKPortNumber.h"
#include "TKRenderContext.h"
#include "TKShaderTypes.h"
#include "TKUUID.h"

#include "GPU/Device.h"
#include "GPU/Library.h"
#include "GPU/RenderCommandEncoder.h"

namespace {

using C = TKCompositionConstants;

const TKPortAttributeTables& inputTables()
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

const TKFloat4x4 kZeroMatrix{};

} // namespace

TKDictionaryPtr TKPatchStereoscope::inputPortAttributes(const QString& key) const
{
    return inputTables().find(key);
}

void TKPatchStereoscope::addInputPort(const TKPortPtr& port)
{
    TKPatch::addInputPort(port);
    bindPort(port, EyeDistanceInputPortKey, m_eyeDistanceInputPort);
}

std::optional<gpu::RenderPipelineDescriptor> TKPatchStereoscope::pipelineStateDescriptor() const
{
    std::lock_guard lock(m_descriptorMutex);
    if (!m_pipelineStateDescriptor)
        return std::nullopt;
    return *m_pipelineStateDescriptor;
}

TKFloat4x4 TKPatchStereoscope::eyeProjection(const TKFloat4x4& projection, float eyeDistance, bool leftEye)
{
    const TKFloat4x4 moved = projection * matrix_translation(TKFloat3(0, 0, -3));
    const float side = leftEye ? 1.0f : -1.0f;
    return moved * matrix_rotation(TKFloat3(0, 1, 0), side * eyeDistance * 0.5f) *
           matrix_translation(TKFloat3(-side * eyeDistance, 0, 0));
}

bool TKPatchStereoscope::render(double time, int64_t iteration, const TKFrameArguments& arguments)
{
    const std::shared_ptr<TKPortNumber> eyeDistancePort = m_eyeDistanceInputPort.lock();
    const float eyeDistance = eyeDistancePort ? eyeDistancePort->getFloatValue() : 0.03f;
    const TKRenderContextPtr context = TKRenderContext::fromArguments(arguments);
    const uint32_t sampleCount = context && context->antiAliasedMode ? 4 : 1;

    std::shared_ptr<const gpu::RenderPipelineDescriptor> descriptor;
    {
        std::lock_guard lock(m_descriptorMutex);
        if (m_pipelineStateDescriptor && m_pipelineStateDescriptor->sampleCount != sampleCount)
            m_pipelineStateDescriptor.reset();
        if (!m_pipelineStateDescriptor && context && context->device && context->pipelineStateDescriptor) {
            gpu::RenderPipelineDescriptor stereo = *context->pipelineStateDescriptor;
            auto library = context->device->newDefaultLibrary();
            if (!library) {
                TKPrintLine(QString::fromStdString(library.error()));
                return false;
            }
            gpu::FunctionPtr function = library.value()->newFunction("stereoscopeFragmentShader");
            if (!function)
                return false;
            stereo.fragmentFunction = std::move(function);
            stereo.label = "stereoscopePipelineStateDescriptor";
            m_pipelineStateDescriptor = std::make_shared<const gpu::RenderPipelineDescriptor>(std::move(stereo));
        }
        descriptor = m_pipelineStateDescriptor;
    }
    if (!context)
        return false;

    // The keys under which the eye closure saves what the restore closure puts back.
    const QString descriptorKey = TKNewUUIDString();
    const QString projectionKey = TKNewUUIDString();
    const std::weak_ptr<TKPatchStereoscope> weakSelf = std::static_pointer_cast<TKPatchStereoscope>(shared_from_this());
    const std::weak_ptr<TKRenderContext> weakContext = context;

    context->addRendering([weakSelf, weakContext, descriptor, descriptorKey, projectionKey,
                           eyeDistance](const TKFrameArguments& arguments) {
        const auto patch = weakSelf.lock();
        const TKRenderContextPtr context = weakContext.lock();
        if (!patch || !context || !context->renderCommandEncoder)
            return;
        if (context->pipelineStateDescriptor)
            arguments->insert(descriptorKey, TKValue::fromObject(std::make_shared<const gpu::RenderPipelineDescriptor>(
                                                 *context->pipelineStateDescriptor)));
        if (descriptor)
            context->pipelineStateDescriptor = *descriptor;
        else
            context->pipelineStateDescriptor.reset();

        const TKFloat4x4 projection = context->projectionMatrix.value_or(kZeroMatrix);
        const bool leftEye = patch->m_leftEye.load();
        const TKFloat4x4 eye = eyeProjection(projection, eyeDistance, leftEye);
        arguments->insert(projectionKey, TKValue::fromObject(std::make_shared<const TKFloat4x4>(projection)));
        context->projectionMatrix = eye;
        gpu::RenderCommandEncoder& encoder = *context->renderCommandEncoder;
        setProjection(encoder, eye);
        patch->m_leftEye.store(!leftEye);
        StereoscopeUniforms uniforms;
        uniforms.leftEye = leftEye;
        encoder.setFragmentBytes(&uniforms, sizeof uniforms, 0);
    });

    const bool result = TKPatch::render(time, iteration, arguments);

    context->addRendering([weakSelf, weakContext, descriptorKey, projectionKey](const TKFrameArguments& arguments) {
        const TKRenderContextPtr context = weakContext.lock();
        if (weakSelf.expired() || !context || !context->renderCommandEncoder)
            return;
        const TKValue* savedDescriptor = arguments->find(descriptorKey);
        const TKValue* savedProjection = arguments->find(projectionKey);
        const auto descriptor = savedDescriptor ? savedDescriptor->object<const gpu::RenderPipelineDescriptor>() : nullptr;
        const auto projection = savedProjection ? savedProjection->object<const TKFloat4x4>() : nullptr;
        if (!descriptor || !projection)
            return;
        context->pipelineStateDescriptor = *descriptor;
        context->projectionMatrix = *projection;
        setProjection(*context->renderCommandEncoder, *projection);
    });
    return result;
}
