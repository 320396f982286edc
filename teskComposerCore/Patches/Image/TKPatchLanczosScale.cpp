/*
 * Resizes an image with a Lanczos filter by a scale and an aspect ratio. The patch supplies the
 * parts that are its own, the output size and the encoding step, and hands them with its ports to
 * the shared TKImageFilterExecute. The output size is settled first in whole pixels, and the
 * filter's factors are then derived from that size, not from the scale input.
 */
#include "TKPatchLanczosScale.h"

#include "TKPortAttributes.h"
#include "TKPortImage.h"
#include "TKPortNumber.h"

#include "GPU/ImageLanczosScale.h"
#include "GPU/Texture.h"

#include <cmath>

namespace {

const TKPortAttributeTables& lanczosScaleInputTables()
{
    using C = TKCompositionConstants;
    using P = TKPatchLanczosScale;
    static const TKPortAttributeTables tables{
        TKPortAttributes(P::ImageInputPortKey, C::TKPortTypeImage),
        TKPortAttributes(P::ScaleInputPortKey, C::TKPortTypeNumber).minimum(0.0).defaultValue(1.0),
        TKPortAttributes(P::AspectRatioInputPortKey, C::TKPortTypeNumber).minimum(0.0).defaultValue(1.0),
    };
    return tables;
}

} // namespace

std::optional<QStringList> TKPatchLanczosScale::sortedPropertyInputPortKeys() const
{
    return lanczosScaleInputTables().keys();
}

TKDictionaryPtr TKPatchLanczosScale::inputPortAttributes(const QString& key) const
{
    return lanczosScaleInputTables().find(key);
}

TKDictionaryPtr TKPatchLanczosScale::outputPortAttributes(const QString& key) const
{
    // Image is the only output, so any other key has no attributes.
    if (key != ImageOutputPortKey)
        return nullptr;
    static const TKDictionaryPtr table = TKPortAttributes(ImageOutputPortKey, TKCompositionConstants::TKPortTypeImage);
    return table;
}

void TKPatchLanczosScale::addInputPort(const TKPortPtr& port)
{
    // The base class takes the port before the references that execute reads are bound.
    TKPatch::addInputPort(port);
    bindPort(port, ImageInputPortKey, m_imageInputPort);
    bindPort(port, ScaleInputPortKey, m_scaleInputPort);
    bindPort(port, AspectRatioInputPortKey, m_aspectRatioInputPort);
}

void TKPatchLanczosScale::addOutputPort(const TKPortPtr& port)
{
    TKPatch::addOutputPort(port);
    bindPort(port, ImageOutputPortKey, m_imageOutputPort);
}

// The aspect ratio stretches the width only. A height of 0 or less is refused first because the
// height is a divisor below.
std::optional<TKImageFilterSize> TKPatchLanczosScale::outputSize(int64_t width, int64_t height, double scale,
                                                                 double aspectRatio, int64_t limit)
{
    if (height <= 0)
        return std::nullopt;
    const double w = double(width);
    const double h = double(height);
    // Halves round away from zero; the width follows the rounded height.
    const double outputHeight = std::round(h * scale);
    // For 100 x 75 at scale 0.5 and aspect ratio 1, the height 37.5 rounds to 38 and the width is
    // 100 * 38 / 75 = 50.67, rounded up to 51.
    const double outputWidth = std::ceil((w * (outputHeight / h)) * aspectRatio);
    return TKImageFilterQualifiedSize(outputWidth, outputHeight, limit);
}

// Both input sides must be above 0. For the sizes 100 x 75 and 51 x 38 the factors are 0.51 and
// about 0.507 instead of 0.5, so the input spans the output exactly despite the rounding.
gpu::ScaleTransform TKPatchLanczosScale::scaleTransform(TKImageFilterSize output, int64_t width, int64_t height)
{
    gpu::ScaleTransform transform;
    transform.scaleX = double(output.width) / double(width);
    transform.scaleY = double(output.height) / double(height);
    return transform;
}

bool TKPatchLanczosScale::execute(double, int64_t, const TKFrameArguments& arguments)
{
    const TKPortNumber* scalePort = m_scaleInputPort.get();
    const TKPortNumber* aspectPort = m_aspectRatioInputPort.get();
    // Without their ports both factors are 1, the same as the defaults in the table.
    const double scale = scalePort ? scalePort->getDoubleValue() : 1.0;
    const double aspectRatio = aspectPort ? aspectPort->getDoubleValue() : 1.0;
    const auto sizeOf = [&](const TKMetalImage* input, int64_t limit) {
        // Without an input image there is no size to give.
        return input ? outputSize(input->width(), input->height(), scale, aspectRatio, limit) : std::nullopt;
    };
    TKImageFilterExecute("TKPatchLanczosScale", *this, m_failure, TKImageFilterInput(m_imageInputPort.get()),
                         m_imageOutputPort.get(), arguments, sizeOf,
                         [](const TKImageFilterFrame& f, const gpu::TexturePtr& output, std::string& error) {
                             gpu::ImageLanczosScale lanczos(f.device);
                             lanczos.setLabel("MPSImageLanczosScale");
                             // Uses the size of the texture actually handed in, so the factors
                             // match what is written to.
                             lanczos.setScaleTransform(scaleTransform({int64_t(output->width()), int64_t(output->height())},
                                                                      f.input->width(), f.input->height()));
                             return lanczos.encode(f.commandBuffer, f.source, output, &error);
                         });
    return true;
}
