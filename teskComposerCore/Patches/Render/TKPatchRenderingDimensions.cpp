/*
 * Publishes the size of the frame's render destination as numbers. One static table supplies both
 * the output keys and their attributes, and addOutputPort() ties the ports made from it to the
 * references that execute() writes through. Each execution takes the render context from the frame
 * arguments, derives pixel and unit sizes from its destination, writes the outputs and reports
 * whether a value changed.
 */
#include "TKPatchRenderingDimensions.h"

#include "TKPortAttributes.h"
#include "TKPortNumber.h"
#include "TKRenderContext.h"

namespace {

using C = TKCompositionConstants;

const TKPortAttributeTables& renderingDimensionsOutputTables()
{
    using T = TKPatchRenderingDimensions;
    static const TKPortAttributeTables tables{
        TKPortAttributes(T::WidthOutputPortKey, C::TKPortTypeNumber),
        TKPortAttributes(T::HeightOutputPortKey, C::TKPortTypeNumber),
        TKPortAttributes(T::PixelsWidthOutputPortKey, C::TKPortTypeNumber),
        TKPortAttributes(T::PixelsHeightOutputPortKey, C::TKPortTypeNumber),
        TKPortAttributes(T::AspectRatioOutputPortKey, C::TKPortTypeNumber),
        TKPortAttributes(T::ResolutionOutputPortKey, C::TKPortTypeNumber),
    };
    return tables;
}

} // namespace

std::optional<QStringList> TKPatchRenderingDimensions::sortedPropertyOutputPortKeys() const
{
    return renderingDimensionsOutputTables().keys();
}

TKDictionaryPtr TKPatchRenderingDimensions::outputPortAttributes(const QString& key) const
{
    return renderingDimensionsOutputTables().find(key);
}

void TKPatchRenderingDimensions::addOutputPort(const TKPortPtr& port)
{
    TKPatch::addOutputPort(port);
    bindPort(port, WidthOutputPortKey, m_widthOutputPort);
    bindPort(port, HeightOutputPortKey, m_heightOutputPort);
    bindPort(port, PixelsWidthOutputPortKey, m_pixelsWidthOutputPort);
    bindPort(port, PixelsHeightOutputPortKey, m_pixelsHeightOutputPort);
    bindPort(port, AspectRatioOutputPortKey, m_aspectRatioOutputPort);
    bindPort(port, ResolutionOutputPortKey, m_resolutionOutputPort);
}

bool TKPatchRenderingDimensions::execute(double, int64_t, const TKFrameArguments& arguments)
{
    // These zeros are what the outputs receive when there is no context or no usable size, so the
    // ports never keep the numbers of an earlier frame.
    int64_t pixelsWidth = 0;
    int64_t pixelsHeight = 0;
    double width = 0;
    double height = 0;
    double aspectRatio = 0;
    double resolution = 0;
    const TKRenderContextPtr context = TKRenderContext::fromArguments(arguments);
    // A destination without area (no width or no height) counts as no size.
    if (context && context->renderDestinationDimensions && !context->renderDestinationDimensions->isEmpty()) {
        const double w = context->renderDestinationDimensions->width();
        const double h = context->renderDestinationDimensions->height();
        // The destination spans 2 units across, so half its pixel width is the pixels per unit.
        // For 1920 x 1080 that is 960, which gives a width of 2, a height of 1.125 and an aspect
        // ratio of about 1.778.
        resolution = w / 2.0;
        aspectRatio = w / h;
        // The cast drops a fractional pixel, while the unit sizes and the ratio use the unrounded
        // values.
        pixelsWidth = static_cast<int64_t>(w);
        pixelsHeight = static_cast<int64_t>(h);
        width = w / resolution;
        height = h / resolution;
    }

    bool changed = false;
    const auto set = [&changed](const TKPortRef<TKPortNumber>& ref, const TKValue& value) {
        // setValue() stands left of the || so that it runs for each bound port; with the operands
        // swapped, the first change would short-circuit the writes that follow.
        if (TKPortNumber* port = ref.get())
            changed = port->setValue(value) || changed;
    };
    set(m_pixelsWidthOutputPort, TKValue(pixelsWidth));
    set(m_pixelsHeightOutputPort, TKValue(pixelsHeight));
    set(m_widthOutputPort, TKValue(width));
    set(m_heightOutputPort, TKValue(height));
    set(m_aspectRatioOutputPort, TKValue(aspectRatio));
    set(m_resolutionOutputPort, TKValue(resolution));
    return changed;
}
