// The blurs of the catalogue (category Blur) and what the sharpening and stylize filters build on:
// means over spans of rows, clamped Gaussians and kernel-language stages.
#pragma once

#include "ImageFilters/Image.h"
#include "ImageFilters/ImageStages.h"
#include "ImageFilters/KernelLanguage.h"
#include "ImageFilters/Value.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace imf {

// The mean of the input over a neighbourhood made of one span per row, symmetric about the
// pixel: rows up to reach away, the row dy away spanning halfWidth(|dy|) pixels either side;
// beyond the input transparent. One pass of running sums along rows (32-bit floats), one
// difference per row of the neighbourhood: the cost grows with the reach, not its square. The
// square is separable: a difference along rows, then one along columns, each pixel's cost
// independent of the reach.
class SpanMeanKernel final : public NeighbourhoodKernel {
public:
    // Reaches beyond this are refused (no device holds such textures).
    static constexpr int64_t kMaxReach = int64_t(1) << 16;

    // The square of side 2 halfSide + 1.
    static std::shared_ptr<SpanMeanKernel> box(int64_t halfSide);
    // The pixels whose centres lie within radius of the pixel's.
    static std::shared_ptr<SpanMeanKernel> disc(double radius);

    int64_t reach() const { return m_reach; }
    // Pixels of the whole neighbourhood.
    double area() const { return m_area; }

    std::string name() const override { return m_name; }
    Region inputRegion(size_t index, const Region& output) const override;
    bool fitsDevice(const gpu::Device& device, std::string& error) const override;
    bool encode(const gpu::CommandBufferPtr& commandBuffer, const std::vector<Source>& inputs,
                const gpu::TexturePtr& destination, const Region& output, std::string& error) const override;

private:
    SpanMeanKernel(std::string name, int64_t reach) : m_name(std::move(name)), m_reach(reach) {}

    std::string m_name;
    int64_t m_reach = 0;
    bool m_separable = false;
    double m_area = 1;
    std::vector<int32_t> m_halfWidths; // for |dy| = 0 .. reach (the square: its half side alone); empty beyond kMaxReach
};

namespace catalogue {

// G(image, sigma): the GPU layer's Gaussian blur with the input's edges clamped; its extent
// grows by the blur's reach. Sigma 0 gives the image.
Image clampedGaussian(const Image& image, double sigma);

// The kernel of kernels/<name>.kernel (catalogue::kernel) applied over the extent, arguments in
// the kernel's order, reading an infinite input where roi says; empty when it does not compile.
Image kernelStage(std::string_view name, const Rect& extent, const std::vector<Value>& arguments,
                  Kernel::RegionOfInterest roi);

// Each pixel the mean m of its 3 x 3 neighbours whose luma lies within level of its own (itself
// included), then m + sharpness (m - the 3 x 3 mean of m); the image's extent.
Image noiseReduction(const Image& image, double level, double sharpness);

} // namespace catalogue

} // namespace imf
