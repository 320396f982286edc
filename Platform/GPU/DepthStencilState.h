// Depth test and depth write of draws.
#pragma once

#include "GPU/Resource.h"

namespace gpu {

struct DepthStencilDescriptor {
    CompareFunction depthCompareFunction = CompareFunction::Always;
    bool depthWriteEnabled = false;
    std::string label;
    bool operator==(const DepthStencilDescriptor& o) const
    {
        return depthCompareFunction == o.depthCompareFunction && depthWriteEnabled == o.depthWriteEnabled;
    }
};

class DepthStencilState : public Resource {
public:
    DepthStencilState(DevicePtr device, const DepthStencilDescriptor& descriptor)
        : Resource(std::move(device)), m_descriptor(descriptor)
    {
    }
    CompareFunction depthCompareFunction() const { return m_descriptor.depthCompareFunction; }
    bool depthWriteEnabled() const { return m_descriptor.depthWriteEnabled; }
    // Vulkan needs the test on for writes; "always, no write" switches it off.
    bool depthTestEnabled() const
    {
        return !(m_descriptor.depthCompareFunction == CompareFunction::Always && !m_descriptor.depthWriteEnabled);
    }

private:
    DepthStencilDescriptor m_descriptor;
};

} // namespace gpu
