// How textures are filtered and addressed.
#pragma once

#include "GPU/Resource.h"

#include <vulkan/vulkan.h>

namespace gpu {

// The defaulted comparison covers every field, label included, so two descriptors that filter
// alike but carry different labels compare unequal.
struct SamplerDescriptor {
    SamplerMinMagFilter minFilter = SamplerMinMagFilter::Nearest;
    SamplerMinMagFilter magFilter = SamplerMinMagFilter::Nearest;
    SamplerMipFilter mipFilter = SamplerMipFilter::NotMipmapped;
    SamplerAddressMode sAddressMode = SamplerAddressMode::ClampToEdge;
    SamplerAddressMode tAddressMode = SamplerAddressMode::ClampToEdge;
    bool normalizedCoordinates = true;
    std::string label;
    bool operator==(const SamplerDescriptor&) const = default;
};

// Instances come from make() alone, since the constructor is private. The Vulkan handle lives as
// long as the object, so a caller that uses vk() must keep the object alive too.
class SamplerState : public Resource {
public:
    static SamplerStatePtr make(const DevicePtr& device, const SamplerDescriptor& descriptor);
    ~SamplerState() override;
    VkSampler vk() const { return m_sampler; }
    const SamplerDescriptor& descriptor() const { return m_descriptor; }

private:
    explicit SamplerState(DevicePtr device) : Resource(std::move(device)) {}
    SamplerDescriptor m_descriptor;
    VkSampler m_sampler = VK_NULL_HANDLE;
};

} // namespace gpu
