/*
 * Presents a drawable through a command buffer that holds nothing else, giving up silently when a
 * present is already scheduled or no queue or command buffer is available.
 */
#include "GPU/Drawable.h"

#include "GPU/CommandBuffer.h"
#include "GPU/CommandQueue.h"
#include "GPU/Device.h"

namespace gpu {

void Drawable::present()
{
    if (presentScheduled.load())
        return;
    auto queue = m_provider->device()->internalQueue();
    auto commandBuffer = queue ? queue->commandBuffer() : nullptr;
    if (!commandBuffer)
        return;
    commandBuffer->presentDrawable(shared_from_this());
    commandBuffer->commit();
}

} // namespace gpu
