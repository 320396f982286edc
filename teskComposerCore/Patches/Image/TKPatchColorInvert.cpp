/*
 * Runs one image through a filter kernel that needs no parameters: the add methods bind the image
 * ports, and execution hands them to the inherited executeFilter.
 */
#include "TKPatchColorInvert.h"

#include "TKPortAttributes.h"
#include "TKPortImage.h"

TKDictionaryPtr TKPatchColorInvert::inputPortAttributes(const QString& key) const
{
    // A key other than the image's has no attributes here, which the caller sees as null.
    if (key != ImageInputPortKey)
        return nullptr;
    static const TKDictionaryPtr table = TKPortAttributes(ImageInputPortKey, TKCompositionConstants::TKPortTypeImage);
    return table;
}

TKDictionaryPtr TKPatchColorInvert::outputPortAttributes(const QString& key) const
{
    if (key != ImageOutputPortKey)
        return nullptr;
    static const TKDictionaryPtr table = TKPortAttributes(ImageOutputPortKey, TKCompositionConstants::TKPortTypeImage);
    return table;
}

void TKPatchColorInvert::addInputPort(const TKPortPtr& port)
{
    TKPatch::addInputPort(port);
    bindPort(port, ImageInputPortKey, m_imageInputPort);
}

void TKPatchColorInvert::addOutputPort(const TKPortPtr& port)
{
    TKPatch::addOutputPort(port);
    bindPort(port, ImageOutputPortKey, m_imageOutputPort);
}

bool TKPatchColorInvert::execute(double, int64_t, const TKFrameArguments& arguments)
{
    // The last argument is the uniforms record. It stays empty because there are no number ports
    // to pass on.
    executeFilter("TKPatchColorInvert", m_imageInputPort.get(), m_imageOutputPort.get(), arguments, {});
    return true;
}
