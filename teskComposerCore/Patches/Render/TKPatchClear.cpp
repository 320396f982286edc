#include "TKPatchClear.h"

#include "TKPortColor.h"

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
    // RENDER CONTEXT HOOK: when `arguments` hold the frame's TKRenderContext under
    // TKRenderContextKey, set its clear colour to the red, green, blue and alpha of
    // colorInputPort() (as stored, not premultiplied). Filled in with TKRenderContext.
    (void)arguments;
    return true;
}
