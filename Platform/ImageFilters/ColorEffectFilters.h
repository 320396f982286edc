// The colour map, the colour effect that reads its gradient at a place computed per pixel.
#pragma once

#include "ImageFilters/ImageStages.h"

#include <memory>

namespace imf {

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
