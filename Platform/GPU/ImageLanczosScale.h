// Lanczos resampling of a texture into another, made for one use.
#pragma once

#include "GPU/ImageKernel.h"
#include "GPU/Types.h"

#include <string>

namespace gpu {

// Destination position d shows source position (d - translate) / scale, resampled with a
// Lanczos kernel of 3 lobes, separable (two passes through an RGBA16Float texture). When
// shrinking, the kernel is widened by 1 / scale; the source's edges are clamped.
class ImageLanczosScale {
public:
    explicit ImageLanczosScale(DevicePtr device) : m_device(std::move(device)) {}

    const DevicePtr& device() const { return m_device; }
    const ScaleTransform& scaleTransform() const { return m_transform; }
    void setScaleTransform(const ScaleTransform& transform) { m_transform = transform; }
    const std::string& label() const { return m_label; }
    void setLabel(std::string label) { m_label = std::move(label); }

    // Encodes the resampling in an encoder of its own. False, with the reason in error and nothing
    // encoded, when a scale is not a number above 0 within single precision or a translation not
    // finite, the textures do not fit (imagekernels::checkTextures), or a kernel or texture cannot
    // be made. A translation that moves the whole destination beyond the source is clamped where
    // it shows the same pixels, so any finite one works in single precision.
    bool encode(const CommandBufferPtr& commandBuffer, const TexturePtr& source, const TexturePtr& destination,
                std::string* error = nullptr) const;

private:
    DevicePtr m_device;
    ScaleTransform m_transform;
    std::string m_label;
};

} // namespace gpu
