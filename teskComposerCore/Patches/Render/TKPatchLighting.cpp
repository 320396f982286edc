#include "TKPatchLighting.h"

#include "TKPortAttributes.h"
#include "TKPortColor.h"
#include "TKPortNumber.h"

#include "GPU/Device.h"
#include "GPU/Library.h"
#include "GPU/RenderCommandEncoder.h"

namespace {

using C = TKCompositionConstants;

const TKPortAttributeTables& lightingInputTables()
{
    using L = TKPatchLighting;
    static const TKPortAttributeTables tables{
        TKPortAttributes(L::XPositionLight1InputPortKey, C::TKPortTypeNumber).defaultValue(0.0),
        TKPortAttributes(L::YPositionLight1InputPortKey, C::TKPortTypeNumber).defaultValue(0.0),
        TKPortAttributes(L::ZPositionLight1InputPortKey, C::TKPortTypeNumber).defaultValue(0.0),
        TKPortAttributes(L::AmbientLightColorInputPortKey, C::TKPortTypeColor).defaultValue(TKColor::white()),
        TKPortAttributes(L::DiffuseLightColorInputPortKey, C::TKPortTypeColor).defaultValue(TKColor::white()),
    };
    return tables;
}

// A light colour: the colour's components with alpha 1; no port gives black.
TKFloat4 lightColor(const TKPortColor* port)
{
    if (!port)
        return TKFloat4{0, 0, 0, 1};
    const TKColor color = port->getColorValue();
    return TKFloat4{float(color.red), float(color.green), float(color.blue), 1};
}

void bindLight(gpu::RenderCommandEncoder& encoder, const LightingUniforms& light)
{
    encoder.setFragmentBytes(&light, sizeof light, TKPatchGeneralShaderFragmentIndexLighting);
}

} // namespace

// What the set-up and restore closures of one render call share. The call fills in the
// descriptor before it queues the set-up closure and the light once it has evaluated the inputs
// (the closures run only after the frame's evaluation has ended); the set-up closure saves what
// the context held for the restore closure.
struct TKPatchLighting::Call {
    TKPipelineDescriptorPtr descriptor;
    LightingUniforms light;

    bool saved = false;
    TKPipelineDescriptorPtr savedDescriptor;
    LightingUniforms savedLight;
};

std::optional<QStringList> TKPatchLighting::sortedPropertyInputPortKeys() const
{
    return lightingInputTables().keys();
}

TKDictionaryPtr TKPatchLighting::inputPortAttributes(const QString& key) const
{
    return lightingInputTables().find(key);
}

void TKPatchLighting::addInputPort(const TKPortPtr& port)
{
    TKPatch::addInputPort(port);
    bindPort(port, XPositionLight1InputPortKey, m_xPositionLight1InputPort);
    bindPort(port, YPositionLight1InputPortKey, m_yPositionLight1InputPort);
    bindPort(port, ZPositionLight1InputPortKey, m_zPositionLight1InputPort);
    bindPort(port, AmbientLightColorInputPortKey, m_ambientLightColorInputPort);
    bindPort(port, DiffuseLightColorInputPortKey, m_diffuseLightColorInputPort);
}

void TKPatchLighting::setNumberOfLights(int64_t count)
{
    m_numberOfLights = count;
    notifyChanged(TKPatchProperty::other);
}

LightingUniforms TKPatchLighting::light() const
{
    const auto value = [](const TKPortRef<TKPortNumber>& ref) {
        const TKPortNumber* port = ref.get();
        return port ? port->getFloatValue() : 0.0f;
    };
    LightingUniforms light;
    light.ambientLightColor = lightColor(m_ambientLightColorInputPort.get());
    light.lightPosition =
        TKFloat4{value(m_xPositionLight1InputPort), value(m_yPositionLight1InputPort), value(m_zPositionLight1InputPort), 1};
    light.diffuseLightColor = lightColor(m_diffuseLightColorInputPort.get());
    return light;
}

bool TKPatchLighting::updateLightingDescriptor(const TKRenderContext& context)
{
    const TKPipelineDescriptorPtr& base = context.pipelineStateDescriptor;
    if (!context.device || !base) {
        // Nothing to copy: the sub-patches get no descriptor (and draw nothing) while it lasts.
        m_lightingBase.reset();
        m_lightingDescriptor.reset();
        return true;
    }
    // Frames hand out one object for as long as their base stays the same (its sample count
    // included), so the copy is made again only when the base changes.
    if (base == m_lightingBase)
        return true;

    auto library = context.device->newDefaultLibrary();
    if (!library) {
        m_libraryFailure.print(QString::fromStdString(library.error()));
        return false;
    }
    m_libraryFailure.clear();
    gpu::FunctionPtr function = library.value()->newFunction(LightingFragmentFunctionName);
    if (!function)
        return false;

    auto descriptor = std::make_shared<gpu::RenderPipelineDescriptor>(*base);
    descriptor->fragmentFunction = std::move(function);
    descriptor->label = LightingDescriptorLabel;
    m_lightingBase = base;
    m_lightingDescriptor = std::move(descriptor);
    return true;
}

bool TKPatchLighting::render(double time, int64_t iteration, const TKFrameArguments& arguments)
{
    const TKRenderContextPtr context = TKRenderContext::fromArguments(arguments);
    if (!context || !updateLightingDescriptor(*context))
        return false;

    const auto call = std::make_shared<Call>();
    call->descriptor = m_lightingDescriptor;
    const std::weak_ptr<TKPatch> weakPatch = weak_from_this();
    const std::weak_ptr<TKRenderContext> weakContext = context;

    context->addRendering([weakPatch, weakContext, call](const TKFrameArguments&) {
        const TKRenderContextPtr context = weakContext.lock();
        if (weakPatch.expired() || !context || !context->renderCommandEncoder)
            return;
        const TKFloat4 none{0, 0, 0, 0};
        call->savedDescriptor = context->pipelineStateDescriptor;
        call->savedLight.ambientLightColor = context->ambientLightColor.value_or(none);
        call->savedLight.lightPosition = context->lightPostion.value_or(none);
        call->savedLight.diffuseLightColor = context->diffuseLightColor.value_or(none);
        call->saved = true;

        context->pipelineStateDescriptor = call->descriptor;
        context->ambientLightColor = call->light.ambientLightColor;
        context->lightPostion = call->light.lightPosition;
        context->diffuseLightColor = call->light.diffuseLightColor;
        bindLight(*context->renderCommandEncoder, call->light);
    });

    const bool result = TKPatch::render(time, iteration, arguments);
    // The base render has pulled the inputs for this time and iteration.
    call->light = light();

    context->addRendering([weakPatch, weakContext, call](const TKFrameArguments&) {
        const TKRenderContextPtr context = weakContext.lock();
        if (weakPatch.expired() || !context || !context->renderCommandEncoder || !call->saved)
            return;
        context->pipelineStateDescriptor = call->savedDescriptor;
        context->ambientLightColor = call->savedLight.ambientLightColor;
        context->lightPostion = call->savedLight.lightPosition;
        context->diffuseLightColor = call->savedLight.diffuseLightColor;
        bindLight(*context->renderCommandEncoder, call->savedLight);
    });
    return result;
}
