// The kernels of the reductions: two-level compute passes over a region of the input.
#pragma once

#include "ImageFilters/ImageStages.h"

#include <memory>

namespace imf {

// Folds the input's pixels of a region (whole pixels; those beyond the input transparent) into
// the output, which starts at the region's first pixel. The first pass folds tiles into partials
// per threadgroup, the second folds each output element's partials in one threadgroup; sums are
// of 32-bit floats, pairwise above a thread's run of at most 16 pixels. Nothing is read back.
class ReductionKernel final : public NeighbourhoodKernel {
public:
    enum class Mode {
        Average,       // 1 x 1: the mean
        Maximum,       // 1 x 1: each component's maximum
        Minimum,       // 1 x 1: each component's minimum
        RowAverage,    // 1 x height: each row's mean
        ColumnAverage, // width x 1: each column's mean
        Histogram,     // bins x 1: per component, scale times the share of pixels in each bin
    };

    // bins (1..2048) and scale serve the histogram.
    ReductionKernel(Mode mode, Region region, int bins = 0, float scale = 1);

    // The output's extent: at the region's first pixel.
    Rect extent() const;

    std::string name() const override;
    // The histogram counts transparent pixels into bin 0, so it draws without an input.
    bool transparentWithoutInputs() const override { return m_mode != Mode::Histogram; }
    Region inputRegion(size_t index, const Region& output) const override;
    bool encode(const gpu::CommandBufferPtr& commandBuffer, const std::vector<Source>& inputs,
                const gpu::TexturePtr& destination, const Region& output, std::string& error) const override;

private:
    Mode m_mode;
    Region m_region;
    int m_bins;
    float m_scale;

    bool encodeFold(const gpu::CommandBufferPtr& commandBuffer, const Source& input, const gpu::TexturePtr& destination,
                    const Region& output, std::string& error) const;
    bool encodeHistogram(const gpu::CommandBufferPtr& commandBuffer, const Source& input,
                         const gpu::TexturePtr& destination, const Region& output, std::string& error) const;
};

// The pixels whose centres lie in the rectangle (x, y, width, height); empty when the rectangle
// is not finite or has no width or height.
Region reductionPixels(double x, double y, double width, double height);

} // namespace imf
