// The kernels of the colour effects.
#pragma once

#include "ImageFilters/ImageStages.h"

#include <memory>

namespace imf {

// Point-wise kernels: input0 is S; each keeps S's alpha.
namespace kernels {
// Each straight channel c becomes 1 - c.
const std::shared_ptr<const PointKernel>& colorInvert();
// mix(s, l colour, intensity): parameter0 (colour r, g, b, intensity).
const std::shared_ptr<const PointKernel>& colorMonochrome();
// Each straight component to round(c (L - 1)) / (L - 1): parameter0.x = L - 1.
const std::shared_ptr<const PointKernel>& colorPosterize();
// mix(colour0, colour1, l): parameter0 and parameter1 the colours.
const std::shared_ptr<const PointKernel>& falseColor();
// mix(s, M s, intensity) with the sepia matrix M: parameter0.x the intensity.
const std::shared_ptr<const PointKernel>& sepiaTone();
// White of alpha l S.a.
const std::shared_ptr<const PointKernel>& maskToAlpha();
// Grey of the largest (smallest) straight component.
const std::shared_ptr<const PointKernel>& maximumComponent();
const std::shared_ptr<const PointKernel>& minimumComponent();
} // namespace kernels

// Input 0, the image, takes the gradient's row (input 1) at x = l (w - 1), bilinear between pixel
// centres and transparent beyond the row, premultiplied by the image's alpha. The row: the
// gradient's first row of pixels.
class ColorMapKernel final : public NeighbourhoodKernel {
public:
    explicit ColorMapKernel(Region gradientRow) : m_gradientRow(gradientRow) {}
    std::string name() const override { return "imfColorMap"; }
    size_t inputCount() const override { return 2; }
    Region inputRegion(size_t index, const Region& output) const override;
    bool encodesInto(gpu::PixelFormat format) const override;
    bool encode(const gpu::CommandBufferPtr& commandBuffer, const std::vector<Source>& inputs,
                const gpu::TexturePtr& destination, const Region& output, std::string& error) const override;

private:
    Region m_gradientRow;
};

} // namespace imf
