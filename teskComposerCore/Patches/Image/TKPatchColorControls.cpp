/*
 * Adjusts an image's saturation, brightness and contrast. The attribute table gives the input
 * ports their order, limits and defaults, and the add methods bind the created ports to typed
 * references. Execution then reads the three numbers, packs them into a raw byte record and passes
 * it with both image ports to the inherited executeFilter.
 */
#include "TKPatchColorControls.h"

#include "TKPortAttributes.h"
#include "TKPortImage.h"
#include "TKPortNumber.h"
#include "TKShaderTypes.h"

#include <cstring>

namespace {

const TKPortAttributeTables& colorControlsInputTables()
{
    using C = TKCompositionConstants;
    using P = TKPatchColorControls;
    // Built once, on the first call, and shared by all instances, so nothing specific to one patch
    // can go in here.
    static const TKPortAttributeTables tables{
        TKPortAttributes(P::ImageInputPortKey, C::TKPortTypeImage),
        TKPortAttributes(P::SaturationInputPortKey, C::TKPortTypeNumber).minimum(0.0).defaultValue(1.0),
        TKPortAttributes(P::BrightnessInputPortKey, C::TKPortTypeNumber).minimum(-1.0).defaultValue(0.0),
        TKPortAttributes(P::ContrastInputPortKey, C::TKPortTypeNumber).minimum(0.0).defaultValue(1.0),
    };
    return tables;
}

} // namespace

std::optional<QStringList> TKPatchColorControls::sortedPropertyInputPortKeys() const
{
    return colorControlsInputTables().keys();
}

TKDictionaryPtr TKPatchColorControls::inputPortAttributes(const QString& key) const
{
    return colorControlsInputTables().find(key);
}

TKDictionaryPtr TKPatchColorControls::outputPortAttributes(const QString& key) const
{
    // Input and output both use the key "Image", so the two attribute methods must stay separate:
    // this one describes the output only.
    if (key != ImageOutputPortKey)
        return nullptr;
    static const TKDictionaryPtr table = TKPortAttributes(ImageOutputPortKey, TKCompositionConstants::TKPortTypeImage);
    return table;
}

void TKPatchColorControls::addInputPort(const TKPortPtr& port)
{
    TKPatch::addInputPort(port);
    bindPort(port, ImageInputPortKey, m_imageInputPort);
    bindPort(port, SaturationInputPortKey, m_saturationInputPort);
    bindPort(port, BrightnessInputPortKey, m_brightnessInputPort);
    bindPort(port, ContrastInputPortKey, m_contrastInputPort);
}

void TKPatchColorControls::addOutputPort(const TKPortPtr& port)
{
    TKPatch::addOutputPort(port);
    bindPort(port, ImageOutputPortKey, m_imageOutputPort);
}

bool TKPatchColorControls::execute(double, int64_t, const TKFrameArguments& arguments)
{
    // The numbers are read in every execution, also without an image.
    const TKPortNumber* saturation = m_saturationInputPort.get();
    const TKPortNumber* brightness = m_brightnessInputPort.get();
    const TKPortNumber* contrast = m_contrastInputPort.get();
    TKPatchColorControlsUniforms uniforms;
    // The fallbacks for an unbound port repeat the defaults of the port table (1, 0, 1). Change
    // both together, or a missing port and an untouched one give different pictures.
    uniforms.colorSaturation = float(saturation ? saturation->getDoubleValue() : 1.0);
    uniforms.colorBrightness = float(brightness ? brightness->getDoubleValue() : 0.0);
    uniforms.colorContrast = float(contrast ? contrast->getDoubleValue() : 1.0);
    // The bytes are copied into a vector that is moved into the call, so the record does not
    // depend on the local struct after this method returns.
    std::vector<char> record(sizeof uniforms);
    std::memcpy(record.data(), &uniforms, sizeof uniforms);
    executeFilter("TKPatchColorControls", m_imageInputPort.get(), m_imageOutputPort.get(), arguments, std::move(record));
    return true;
}
