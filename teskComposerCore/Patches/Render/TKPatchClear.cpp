/*
 * Keeps two buffer flags and a colour port, and hands the port's colour to the frame's render
 * context. setUp fills the flags from a composition, stateDictionary returns them under the same
 * keys, and addInputPort binds the port that execute reads. execute writes into the context
 * directly instead of queueing a closure, so when several of these patches run on one context, the
 * last one decides the colour.
 */
#include "TKPatchClear.h"

#include "TKCompositionImporterProtocol.h"
#include "TKPortColor.h"
#include "TKRenderContext.h"

#include <algorithm>

void TKPatchClear::setClearColorBuffer(bool on)
{
    m_clearColorBuffer = on;
    notifyChanged(TKPatchProperty::other);
}

void TKPatchClear::setClearDepthBuffer(bool on)
{
    m_clearDepthBuffer = on;
    notifyChanged(TKPatchProperty::other);
}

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
    TKPatchRendering::addInputPort(port);
    bindPort(port, ColorInputPortKey, m_colorInputPort);
}

void TKPatchClear::setUp(const TKDictionaryPtr& attributes, TKCompositionImporterProtocol& importer)
{
    const auto readSetting = [&](const QString& settingsKey, void (TKPatchClear::*setter)(bool)) {
        const QString key = importer.translateIvarKey(settingsKey, this);
        const TKValue* stored = attributes ? attributes->find(key) : nullptr;
        // The setter runs only for a stored boolean, so a failed lookup also sends no change
        // notification.
        if (stored && stored->isBoolean())
            (this->*setter)(stored->toBool());
        else
            importer.reportError(TKImportErrorType::missingIvar,
                                 QStringLiteral("Can't find Ivar '%1' for Clear patch.").arg(settingsKey));
    };
    readSetting(ClearDepthBufferSettingsKey, &TKPatchClear::setClearDepthBuffer);
    readSetting(ClearColorBufferSettingsKey, &TKPatchClear::setClearColorBuffer);
    TKPatchRendering::setUp(attributes, importer);
}

bool TKPatchClear::execute(double, int64_t, const TKFrameArguments& arguments)
{
    const std::shared_ptr<TKPortColor> port = colorInputPort();
    const TKColor color = port ? port->getColorValue() : TKColor::clear();
    // The target holds premultiplied colour, as everything drawn into it.
    const double alpha = std::clamp(color.alpha, 0.0, 1.0);
    // Only alpha is clamped; the components may still exceed 1. Red 1.0 with alpha 0.5 is stored
    // as 0.5, while alpha 3 counts as 1 and leaves red at 1.0. Without a context the colour is
    // dropped.
    if (auto context = TKRenderContext::fromArguments(arguments))
        context->clearColor = gpu::ClearColorMake(color.red * alpha, color.green * alpha, color.blue * alpha, alpha);
    return true;
}

TKDictionaryPtr TKPatchClear::stateDictionary() const
{
    return TKDictionary::make({{ClearDepthBufferSettingsKey, clearDepthBuffer()}, {ClearColorBufferSettingsKey, clearColorBuffer()}});
}
