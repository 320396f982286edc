// Makes command buffers. All queues of a device share one Vulkan queue: commit order is execution order.
#pragma once

#include "GPU/Types.h"

#include <string>

namespace gpu {

class CommandQueue : public std::enable_shared_from_this<CommandQueue> {
public:
    explicit CommandQueue(DevicePtr device) : m_device(std::move(device)) {}
    // Null when the device was lost.
    CommandBufferPtr commandBuffer();
    const DevicePtr& device() const { return m_device; }
    const std::string& label() const { return m_label; }
    void setLabel(const std::string& label) { m_label = label; }

private:
    DevicePtr m_device;
    std::string m_label;
};

} // namespace gpu
