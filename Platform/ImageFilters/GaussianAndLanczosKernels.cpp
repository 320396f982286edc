/*
 * Wraps the GPU layer's blur and scale as stages that work on regions of an image. For an output
 * region, inputRegion() names the input pixels needed, and encode() then runs the GPU kernel on
 * textures holding such regions. Textures count from their own corner while regions use image
 * coordinates, so each encode() passes on the difference between the two origins.
 */
#include "ImageFilters/GaussianAndLanczosKernels.h"

#include "GPU/CommandBuffer.h"
#include "GPU/ImageGaussianBlur.h"
#include "GPU/ImageLanczosScale.h"

#include <algorithm>
#include <cfloat>

namespace imf {

GaussianBlurKernel::GaussianBlurKernel(double sigma, gpu::ImageEdgeMode edges)
    : m_sigma(float(std::clamp(sigma, 0.0, double(FLT_MAX)))), m_edges(edges)
{
}

Image GaussianBlurKernel::blur(const Image& input, double sigma, gpu::ImageEdgeMode edges)
{
    auto kernel = std::make_shared<GaussianBlurKernel>(sigma, edges);
    // The negated test also catches NaN, which passes through the clamp unchanged, and a sigma
    // such as 1e-60 that becomes 0 as a float.
    if (!(kernel->m_sigma > 0.0f))
        return input;
    // The extent has to be worked out before the next line moves the kernel away.
    const Rect extent = input.extent().grown(double(kernel->reach()));
    return Image::withNeighbourhoodKernel(std::move(kernel), {input}, extent);
}

int64_t GaussianBlurKernel::reach() const
{
    return gpu::ImageGaussianBlur::reach(m_sigma);
}

Region GaussianBlurKernel::inputRegion(size_t, const Region& output) const
{
    const int64_t r = reach();
    // With a reach of 6, an output from x 10 of width 20 needs input from x 4 of width 32.
    return {output.x - r, output.y - r, output.width + 2 * r, output.height + 2 * r};
}

bool GaussianBlurKernel::fitsDevice(const gpu::Device& device, std::string& error) const
{
    return reachFitsDevice(reach(), device, error);
}

bool GaussianBlurKernel::encode(const gpu::CommandBufferPtr& commandBuffer, const std::vector<Source>& inputs,
                                const gpu::TexturePtr& destination, const Region& output, std::string& error) const
{
    const Source& source = inputs.front();
    gpu::ImageGaussianBlur blur(commandBuffer->device(), m_sigma);
    blur.setEdgeMode(m_edges);
    // If the source region is exactly the one inputRegion() asked for, this offset equals the
    // reach on both axes.
    blur.setOffset({int32_t(output.x - source.region.x), int32_t(output.y - source.region.y), 0});
    blur.setLabel(name());
    return blur.encode(commandBuffer, source.texture, destination, &error);
}

Region LanczosScaleKernel::inputRegion(size_t, const Region& output) const
{
    // Three lobes, widened by the reduction when shrinking, and a pixel for rounding.
    const double reachX = 3.0 / std::min(m_scaleX, 1.0) + 1.0;
    // A scale of 0.5 reads 3 / 0.5 + 1 = 7 input pixels to each side; a scale of 2 reads 3 / 1 + 1
    // = 4.
    const double reachY = 3.0 / std::min(m_scaleY, 1.0) + 1.0;
    const Rect source{double(output.x) / m_scaleX - reachX, double(output.y) / m_scaleY - reachY,
                      double(output.x + output.width) / m_scaleX + reachX,
                      double(output.y + output.height) / m_scaleY + reachY};
    return Region::covering(source);
}

bool LanczosScaleKernel::encode(const gpu::CommandBufferPtr& commandBuffer, const std::vector<Source>& inputs,
                                const gpu::TexturePtr& destination, const Region& output, std::string& error) const
{
    const Source& source = inputs.front();
    // Destination texel d is image point d + output origin = (s + source origin) x scale.
    gpu::ImageLanczosScale scale(commandBuffer->device());
    // With scale 2, a source from x 5 and an output from x 14, the shift is 10 - 14 = -4: source
    // texel 3, image x 8, lands on destination texel 2, image x 16.
    scale.setScaleTransform({m_scaleX, m_scaleY, double(source.region.x) * m_scaleX - double(output.x),
                             double(source.region.y) * m_scaleY - double(output.y)});
    scale.setLabel(name());
    return scale.encode(commandBuffer, source.texture, destination, &error);
}

} // namespace imf
