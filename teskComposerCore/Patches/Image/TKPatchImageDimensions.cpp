/*
 * Turns the image on the input port into five numbers on the output ports and keeps no results of
 * its own between executions. execute reads the pixel size, scales it by the width of the render
 * destination found through the frame arguments, and writes the results through the port
 * references that addInputPort and addOutputPort bind beforehand. One static table feeds both the
 * output key list and the attribute lookup, so the two can't name different ports.
 */
#include "TKPatchImageDimensions.h"

#include "TKMetalImage.h"
#include "TKPortAttributes.h"
#include "TKPortImage.h"
#include "TKPortNumber.h"
#include "TKRenderContext.h"

#include "GPU/Texture.h"

QSizeF TKTextureSize(const gpu::Texture& texture)
{
    return QSizeF(double(texture.width()), double(texture.height()));
}

namespace {

const TKPortAttributeTables& imageDimensionsOutputTables()
{
    using C = TKCompositionConstants;
    using P = TKPatchImageDimensions;
    static const TKPortAttributeTables tables{
        TKPortAttributes(P::WidthOutputPortKey, C::TKPortTypeNumber),
        TKPortAttributes(P::HeightOutputPortKey, C::TKPortTypeNumber),
        TKPortAttributes(P::PixelsWidthOutputPortKey, C::TKPortTypeNumber),
        TKPortAttributes(P::PixelsHeightOutputPortKey, C::TKPortTypeNumber),
        TKPortAttributes(P::AspectRatioOutputPortKey, C::TKPortTypeNumber),
    };
    return tables;
}

} // namespace

std::optional<QStringList> TKPatchImageDimensions::sortedPropertyOutputPortKeys() const
{
    return imageDimensionsOutputTables().keys();
}

TKDictionaryPtr TKPatchImageDimensions::inputPortAttributes(const QString& key) const
{
    if (key != ImageInputPortKey)
        return nullptr;
    static const TKDictionaryPtr table = TKPortAttributes(ImageInputPortKey, TKCompositionConstants::TKPortTypeImage);
    return table;
}

TKDictionaryPtr TKPatchImageDimensions::outputPortAttributes(const QString& key) const
{
    return imageDimensionsOutputTables().find(key);
}

void TKPatchImageDimensions::addInputPort(const TKPortPtr& port)
{
    TKPatch::addInputPort(port);
    bindPort(port, ImageInputPortKey, m_imageInputPort);
}

void TKPatchImageDimensions::addOutputPort(const TKPortPtr& port)
{
    TKPatch::addOutputPort(port);
    bindPort(port, WidthOutputPortKey, m_widthOutputPort);
    bindPort(port, HeightOutputPortKey, m_heightOutputPort);
    bindPort(port, PixelsWidthOutputPortKey, m_pixelsWidthOutputPort);
    bindPort(port, PixelsHeightOutputPortKey, m_pixelsHeightOutputPort);
    bindPort(port, AspectRatioOutputPortKey, m_aspectRatioOutputPort);
}

bool TKPatchImageDimensions::execute(double, int64_t, const TKFrameArguments& arguments)
{
    // These zeros are published when the branch below is skipped, so the outputs don't hold on to
    // numbers from an earlier image.
    int64_t pixelsWidth = 0;
    int64_t pixelsHeight = 0;
    double width = 0;
    double height = 0;
    double aspectRatio = 0;
    const TKPortImage* imagePort = m_imageInputPort.get();
    const TKMetalImagePtr image = imagePort ? imagePort->getImageValue() : nullptr;
    const TKRenderContextPtr context = image ? TKRenderContext::fromArguments(arguments) : nullptr;
    if (context && context->renderDestinationDimensions) {
        // One factor for both directions, from the destination's width alone.
        const double scale = 2.0 / context->renderDestinationDimensions->width();
        pixelsWidth = image->width();
        pixelsHeight = image->height();
        // A 960 x 540 image on a destination 1920 wide has a scale of 2 / 1920, which gives a
        // width of 1.0 and a height of 0.5625.
        width = double(pixelsWidth) * scale;
        height = double(pixelsHeight) * scale;
        // The casts keep the fraction: 960 / 540 gives about 1.78, where integer division would
        // give 1.
        aspectRatio = double(pixelsWidth) / double(pixelsHeight);
    }

    bool changed = false;
    // setValue stands to the left of || so that it runs for every bound port. With the operands
    // swapped, the first change would keep the later outputs from being written. A port that isn't
    // bound is skipped.
    const auto set = [&changed](const TKPortRef<TKPortNumber>& ref, const TKValue& value) {
        if (TKPortNumber* port = ref.get())
            changed = port->setValue(value) || changed;
    };
    set(m_pixelsWidthOutputPort, TKValue(pixelsWidth));
    set(m_pixelsHeightOutputPort, TKValue(pixelsHeight));
    set(m_widthOutputPort, TKValue(width));
    set(m_heightOutputPort, TKValue(height));
    set(m_aspectRatioOutputPort, TKValue(aspectRatio));
    return changed;
}
