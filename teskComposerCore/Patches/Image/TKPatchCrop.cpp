/*
 * Cuts a rectangle out of an image by translating it under an output of the rectangle's size. Each
 * execution reads the four crop numbers and hands TKImageFilterExecute two callables: one that
 * finds the output size, and one that encodes the scaling kernel into a texture of that size. The
 * port tables supply the attributes the ports are made from, and the bindings made as ports are
 * added are what execute reads. Positions count from the bottom-left corner while texture rows
 * count from the top, so scaleTransform converts between the two.
 */
#include "TKPatchCrop.h"

#include "TKPortAttributes.h"
#include "TKPortImage.h"
#include "TKPortNumber.h"

#include "GPU/ImageBilinearScale.h"
#include "GPU/Texture.h"

#include <cmath>

namespace {

// Built once, on the first call, and shared by all patches of this class. The zero default for
// width and height means that a fresh patch has no qualifying output size until both are set.
const TKPortAttributeTables& cropInputTables()
{
    using C = TKCompositionConstants;
    using P = TKPatchCrop;
    static const TKPortAttributeTables tables{
        TKPortAttributes(P::ImageInputPortKey, C::TKPortTypeImage),
        TKPortAttributes(P::CropXInputPortKey, C::TKPortTypeNumber).defaultValue(0.0),
        TKPortAttributes(P::CropYInputPortKey, C::TKPortTypeNumber).defaultValue(0.0),
        TKPortAttributes(P::CropWidthInputPortKey, C::TKPortTypeNumber).minimum(0.0).defaultValue(0.0),
        TKPortAttributes(P::CropHeightInputPortKey, C::TKPortTypeNumber).minimum(0.0).defaultValue(0.0),
    };
    return tables;
}

// A port that is not bound reads as 0.
double cropNumber(const TKPortNumber* port)
{
    return port ? port->getDoubleValue() : 0.0;
}

} // namespace

std::optional<QStringList> TKPatchCrop::sortedPropertyInputPortKeys() const
{
    return cropInputTables().keys();
}

TKDictionaryPtr TKPatchCrop::inputPortAttributes(const QString& key) const
{
    return cropInputTables().find(key);
}

TKDictionaryPtr TKPatchCrop::outputPortAttributes(const QString& key) const
{
    if (key != ImageOutputPortKey)
        return nullptr;
    static const TKDictionaryPtr table = TKPortAttributes(ImageOutputPortKey, TKCompositionConstants::TKPortTypeImage);
    return table;
}

void TKPatchCrop::addInputPort(const TKPortPtr& port)
{
    TKPatch::addInputPort(port);
    bindPort(port, ImageInputPortKey, m_imageInputPort);
    bindPort(port, CropXInputPortKey, m_cropXInputPort);
    bindPort(port, CropYInputPortKey, m_cropYInputPort);
    bindPort(port, CropWidthInputPortKey, m_cropWidthInputPort);
    bindPort(port, CropHeightInputPortKey, m_cropHeightInputPort);
}

void TKPatchCrop::addOutputPort(const TKPortPtr& port)
{
    TKPatch::addOutputPort(port);
    bindPort(port, ImageOutputPortKey, m_imageOutputPort);
}

std::optional<TKImageFilterSize> TKPatchCrop::outputSize(double cropX, double cropY, double cropWidth,
                                                         double cropHeight, int64_t limit)
{
    // The position does not affect the size, but a NaN or infinite one would reach the transform,
    // so it is refused here. Width and height are left to the qualifying call: 99.5 becomes 100,
    // while 0.4 becomes 0 and is refused.
    if (!std::isfinite(cropX) || !std::isfinite(cropY))
        return std::nullopt;
    return TKImageFilterQualifiedSize(std::round(cropWidth), std::round(cropHeight), limit);
}

gpu::ScaleTransform TKPatchCrop::scaleTransform(double cropX, double cropY, TKImageFilterSize output,
                                                int64_t inputHeight)
{
    gpu::ScaleTransform transform;
    transform.translateX = -cropX;
    // The rectangle's top edge lies inputHeight - output.height - cropY rows below the input's
    // top. For an input 100 high, an output 40 high and Crop Y 10 that is row 50, and the
    // translation is 10 - 60 = -50.
    transform.translateY = cropY - double(inputHeight - output.height);
    return transform;
}

bool TKPatchCrop::execute(double, int64_t, const TKFrameArguments& arguments)
{
    const double cropX = cropNumber(m_cropXInputPort.get());
    const double cropY = cropNumber(m_cropYInputPort.get());
    const double cropWidth = cropNumber(m_cropWidthInputPort.get());
    const double cropHeight = cropNumber(m_cropHeightInputPort.get());
    const auto sizeOf = [&](const TKMetalImage* input, int64_t limit) {
        return input ? outputSize(cropX, cropY, cropWidth, cropHeight, limit) : std::nullopt;
    };
    TKImageFilterExecute("TKPatchCrop", *this, m_failure, TKImageFilterInput(m_imageInputPort.get()),
                         m_imageOutputPort.get(), arguments, sizeOf,
                         [cropX, cropY](const TKImageFilterFrame& f, const gpu::TexturePtr& output, std::string& error) {
                             gpu::ImageBilinearScale bilinear(f.device);
                             bilinear.setLabel("MPSImageBilinearScale");
                             // The height comes from the output texture, so the transform uses the
                             // rounded size and not the raw Crop Height.
                             bilinear.setScaleTransform(scaleTransform(
                                 cropX, cropY, {int64_t(output->width()), int64_t(output->height())}, f.input->height()));
                             return bilinear.encode(f.commandBuffer, f.source, output, &error);
                         });
    return true;
}
