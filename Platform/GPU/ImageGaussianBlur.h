// A Gaussian blur of a texture into another, made for one use.
#pragma once

#include "GPU/ImageKernel.h"
#include "GPU/Types.h"

#include <cstdint>
#include <string>
#include <vector>

namespace gpu {

// Destination pixel d is the source around d + offset, weighted by a Gaussian of the given sigma
// (in pixels), the source read beyond its edges under the edge mode. Separable, two passes
// through an RGBA16Float texture; the weights, normalised, reach ceil(3 sigma) pixels (small
// kernels run in strips of pixels per thread, each source pixel read once per strip). Sigma 0
// copies. Above kDirectSigmaLimit the blur runs on a copy reduced by a whole factor and is
// enlarged again bilinearly, its sigma chosen so that the variances add up to sigma squared: the
// cost then no longer grows with sigma.
class ImageGaussianBlur {
public:
    static constexpr float kDirectSigmaLimit = 16.0f;
    // The widest half kernel that the strip kernels take: sigma up to 16 / 3.
    static constexpr int kStripRadiusLimit = 16;

    ImageGaussianBlur(DevicePtr device, float sigma);

    const DevicePtr& device() const { return m_device; }
    float sigma() const { return m_sigma; }
    ImageEdgeMode edgeMode() const { return m_edgeMode; }
    void setEdgeMode(ImageEdgeMode mode) { m_edgeMode = mode; }
    ImageOffset offset() const { return m_offset; }
    void setOffset(ImageOffset offset) { m_offset = offset; }
    const std::string& label() const { return m_label; }
    void setLabel(std::string label) { m_label = std::move(label); }

    // Encodes the blur of source into destination (any size: the offset places it) in an encoder
    // of its own. False, with the reason in error and nothing encoded, when the sigma is not a
    // finite number of at least 0, its reach passes kReachLimit, the textures do not fit (see
    // imagekernels::checkTextures), or a kernel or an intermediate texture cannot be made.
    bool encode(const CommandBufferPtr& commandBuffer, const TexturePtr& source, const TexturePtr& destination,
                std::string* error = nullptr) const;

    // How far the blur of a sigma spreads: ceil(3 sigma) pixels, 0 for a sigma that is not above
    // 0, kUnboundedReach for one too large to count (an infinite sigma). Arithmetic: no weight is
    // computed.
    static int64_t reach(float sigma);
    static constexpr int64_t kUnboundedReach = int64_t(1) << 53;
    // Wider reaches are refused: the blur's offsets are 32-bit texel coordinates.
    static constexpr int64_t kReachLimit = int64_t(1) << 29;

    // The normalised half kernel of a sigma: weights[0] for the centre, weights[k] for both
    // pixels k away, k up to reach(sigma); {1} for sigma 0. One weight per pixel of the reach:
    // for the sigmas the blur runs directly (up to kDirectSigmaLimit).
    static std::vector<float> halfKernel(float sigma);

private:
    bool encodeDirect(const CommandBufferPtr& commandBuffer, const TexturePtr& source, const TexturePtr& destination,
                      std::string& error) const;
    bool encodeReduced(const CommandBufferPtr& commandBuffer, const TexturePtr& source, const TexturePtr& destination,
                       std::string& error) const;

    DevicePtr m_device;
    float m_sigma = 0;
    ImageEdgeMode m_edgeMode = ImageEdgeMode::Zero;
    ImageOffset m_offset;
    std::string m_label;
};

} // namespace gpu
