#include "TKPatchClear.h"

#include "TKPortColor.h"
#include "TKRenderContext.h"

TKDictionaryPtr TKPatchClear::inputPortAttributes(const QString& key) const
{
    if (key != ColorInputPortKey)
        return nullptr;
    return TKDictionary::make({{TKCompositionConstants::TKPortAttributeNameKey, ColorInputPortKey},
                               {TKCompositionConstants::TKPortAttributeTypeKey, TKCompositionConstants::TKPortTypeColor},
                               {TKCompositionConstants::TKPortAttributeDefaultValueKey, TKColor::clear()}});
}

void TKPatchClear::addInputPort(const TKPortPtr& port)
{
    TKPatch::addInputPort(port);
    bindPort(port, ColorInputPortKey, m_colorInputPort);
}

bool TKPatchClear::execute(double, int64_t, const TKFrameArguments& arguments)
{
    if (auto context = TKRenderContext::fromArguments(arguments)) {
        const std::shared_ptr<TKPortColor> port = colorInputPort();
        const TKColor color = port ? port->getColorValue() : TKColor::clear();
        context->clearColor = gpu::ClearColorMake(color.red, color.green, color.blue, color.alpha);
    }
    return true;
}
