// The GPU layer's Gaussian blur and Lanczos scale as neighbourhood stages: the blurs of the
// catalogue and the Lanczos scale transform build on them.
#pragma once

#include "ImageFilters/Image.h"
#include "ImageFilters/ImageStages.h"

#include "GPU/ImageKernel.h"

#include <cstdint>
#include <string>
#include <vector>

namespace imf {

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
