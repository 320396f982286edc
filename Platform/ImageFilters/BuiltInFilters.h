// The built-in filters and the kernels they are made of.
#pragma once

#include "ImageFilters/FilterDescriptor.h"
#include "ImageFilters/Image.h"
#include "ImageFilters/Kernels.h"

#include "GPU/ImageKernel.h"

#include <memory>
#include <vector>

namespace imf {

// The descriptors of the built-in catalogue, in catalogue order.
std::vector<FilterDescriptor> builtInFilterDescriptors();

// Point-wise kernels of the built-in filters.
namespace kernels {
// Each straight channel c becomes 1 - c.
const std::shared_ptr<const PointKernel>& colorInvert();
// Saturation, brightness and contrast (parameter0 x, y, z), as the Color Controls patch.
const std::shared_ptr<const PointKernel>& colorControls();
// input0 over input1 (premultiplied source-over).
const std::shared_ptr<const PointKernel>& sourceOver();
// input0 inside the rectangle parameter0 (x0, y0, x1, y1), transparent outside.
const std::shared_ptr<const PointKernel>& crop();
} // namespace kernels

// A Gaussian blur of sigma pixels (gpu::ImageGaussianBlur), the input read beyond its extent under
// the edge mode: transparent, or its nearest edge pixel.
class GaussianBlurKernel final : public NeighbourhoodKernel {
public:
    // Sigma is taken within what a float holds.
    explicit GaussianBlurKernel(double sigma, gpu::ImageEdgeMode edges = gpu::ImageEdgeMode::Zero);
    // The input blurred, its extent grown by the reach; the input itself for a sigma that is not
    // above 0.
    static Image blur(const Image& input, double sigma, gpu::ImageEdgeMode edges = gpu::ImageEdgeMode::Zero);
    // How far the blur spreads, in whole pixels (gpu::ImageGaussianBlur::reach).
    int64_t reach() const;
    std::string name() const override { return "imfGaussianBlur"; }
    Region inputRegion(size_t index, const Region& output) const override;
    bool fitsDevice(const gpu::Device& device, std::string& error) const override;
    bool encode(const gpu::CommandBufferPtr& commandBuffer, const std::vector<Source>& inputs,
                const gpu::TexturePtr& destination, const Region& output, std::string& error) const override;

private:
    float m_sigma;
    gpu::ImageEdgeMode m_edges;
};

// Lanczos resampling: image point p shows the input at (p.x / scaleX, p.y / scaleY)
// (gpu::ImageLanczosScale, edges clamped).
class LanczosScaleKernel final : public NeighbourhoodKernel {
public:
    LanczosScaleKernel(double scaleX, double scaleY) : m_scaleX(scaleX), m_scaleY(scaleY) {}
    std::string name() const override { return "imfLanczosScale"; }
    Region inputRegion(size_t index, const Region& output) const override;
    bool encode(const gpu::CommandBufferPtr& commandBuffer, const std::vector<Source>& inputs,
                const gpu::TexturePtr& destination, const Region& output, std::string& error) const override;

private:
    double m_scaleX, m_scaleY;
};

} // namespace imf
