// Bilinear resampling of a texture into another, made for one use.
#pragma once

#include "GPU/ImageKernel.h"
#include "GPU/Types.h"

#include <string>

namespace gpu {

// Destination position d shows source position (d - translate) / scale, between the four
// nearest source pixels; beyond the source it reads transparent black (edge mode zero) unless
// told to clamp. A unit scale with a whole-pixel translation copies pixels exactly.
class ImageBilinearScale {
public:
    explicit ImageBilinearScale(DevicePtr device) : m_device(std::move(device)) {}

    const DevicePtr& device() const { return m_device; }
    const ScaleTransform& scaleTransform() const { return m_transform; }
    void setScaleTransform(const ScaleTransform& transform) { m_transform = transform; }
    ImageEdgeMode edgeMode() const { return m_edgeMode; }
    void setEdgeMode(ImageEdgeMode mode) { m_edgeMode = mode; }
    const std::string& label() const { return m_label; }
    void setLabel(std::string label) { m_label = std::move(label); }

    // As ImageLanczosScale::encode, in one pass.
    bool encode(const CommandBufferPtr& commandBuffer, const TexturePtr& source, const TexturePtr& destination,
                std::string* error = nullptr) const;

private:
    DevicePtr m_device;
    ScaleTransform m_transform;
    ImageEdgeMode m_edgeMode = ImageEdgeMode::Zero;
    std::string m_label;
};

} // namespace gpu
