/*
 * Turns a descriptor into a Vulkan sampler and owns it until destruction; the object keeps the
 * descriptor as asked for, even where Vulkan's rules make the sampler differ from it.
 */
#include "GPU/SamplerState.h"

#include "GPU/Device.h"
#include "GPU/VulkanConvert.h"

namespace gpu {

SamplerStatePtr SamplerState::make(const DevicePtr& device, const SamplerDescriptor& descriptor)
{
    SamplerStatePtr sampler(new SamplerState(device));
    sampler->m_descriptor = descriptor;
    sampler->m_label = descriptor.label;
    VkSamplerCreateInfo info{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
    info.magFilter = descriptor.magFilter == SamplerMinMagFilter::Linear ? VK_FILTER_LINEAR : VK_FILTER_NEAREST;
    info.minFilter = descriptor.minFilter == SamplerMinMagFilter::Linear ? VK_FILTER_LINEAR : VK_FILTER_NEAREST;
    info.mipmapMode = descriptor.mipFilter == SamplerMipFilter::Linear ? VK_SAMPLER_MIPMAP_MODE_LINEAR
                                                                        : VK_SAMPLER_MIPMAP_MODE_NEAREST;
    info.addressModeU = toVk(descriptor.sAddressMode);
    info.addressModeV = toVk(descriptor.tAddressMode);
    info.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    info.borderColor = VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK;
    // Without mipmaps the level of detail is held between 0 and 0.25: nearest rounding then picks
    // level 0, yet a value above 0 still selects minFilter, which an upper limit of 0 would rule
    // out.
    info.maxLod = descriptor.mipFilter == SamplerMipFilter::NotMipmapped ? 0.25f : VK_LOD_CLAMP_NONE;
    info.unnormalizedCoordinates = descriptor.normalizedCoordinates ? VK_FALSE : VK_TRUE;
    // Vulkan allows unnormalised coordinates only with equal min and mag filters, nearest
    // mipmapping, no level of detail and edge or border clamping, so magFilter wins here and the
    // address modes asked for are replaced.
    if (info.unnormalizedCoordinates) {
        info.minFilter = info.magFilter;
        info.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
        info.maxLod = 0;
        info.addressModeU = info.addressModeV = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    }
    if (vkCreateSampler(device->vkDevice(), &info, nullptr, &sampler->m_sampler) != VK_SUCCESS)
        return nullptr;
    return sampler;
}

SamplerState::~SamplerState()
{
    if (m_sampler)
        vkDestroySampler(m_device->vkDevice(), m_sampler, nullptr);
}

} // namespace gpu
