/*
 * Makes command buffers tied to this queue, and gives null once the device is lost.
 */
#include "GPU/CommandQueue.h"

#include "GPU/CommandBuffer.h"
#include "GPU/Device.h"

namespace gpu {

CommandBufferPtr CommandQueue::commandBuffer()
{
    if (m_device->isLost())
        return nullptr;
    return CommandBuffer::make(shared_from_this());
}

} // namespace gpu
