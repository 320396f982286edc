// Base of the objects that command buffers keep alive until they complete.
#pragma once

#include "GPU/Types.h"

#include <atomic>
#include <memory>
#include <string>

namespace gpu {

class Resource : public std::enable_shared_from_this<Resource> {
public:
    virtual ~Resource() = default;
    const std::string& label() const { return m_label; }
    virtual void setLabel(const std::string& label) { m_label = label; }
    const DevicePtr& device() const { return m_device; }

    // Tag of the last command buffer that retained this object; saves repeated retains.
    std::atomic<uint64_t> lastRetainedBy{0};

protected:
    explicit Resource(DevicePtr device) : m_device(std::move(device)) {}
    DevicePtr m_device;
    std::string m_label;
};

} // namespace gpu
