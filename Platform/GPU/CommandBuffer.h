// Records encoders, is committed once, and reports completion on the device's completion thread.
//
// Hazards are tracked here: each texture's layout is followed through the buffer's encoders,
// and the layout the buffer expects first is reconciled at commit with the layout that the
// buffers committed before left, so buffers may be recorded in any order (a buffer committed
// from inside another buffer's encoding runs before it).
#pragma once

#include "GPU/Resource.h"
#include "GPU/Types.h"

#include <vulkan/vulkan.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace gpu {

struct RenderPassDescriptor;
class UploadChunk;
class CommandAllocator;

class CommandBuffer : public std::enable_shared_from_this<CommandBuffer> {
public:
    using Handler = std::function<void(CommandBuffer&)>;

    static CommandBufferPtr make(const CommandQueuePtr& queue);
    ~CommandBuffer();

    // Null (with error() of the encoder in lastEncoderError()) when the pass is not valid.
    RenderCommandEncoderPtr renderCommandEncoder(const RenderPassDescriptor& descriptor);
    ComputeCommandEncoderPtr computeCommandEncoder();
    BlitCommandEncoderPtr blitCommandEncoder();
    const std::string& lastEncoderError() const { return m_encoderError; }

    // Presents the drawable once the work committed with this buffer is done.
    void presentDrawable(const DrawablePtr& drawable);
    // Called once, on the completion thread, in commit order.
    void addCompletedHandler(Handler handler);
    void commit();
    // Returns when the buffer has completed and its handlers have run (at once if never committed).
    void waitUntilCompleted();
    void waitUntilScheduled() {}
    CommandBufferStatus status() const;
    std::string error() const;

    const std::string& label() const { return m_label; }
    void setLabel(const std::string& label) { m_label = label; }
    void pushDebugGroup(const std::string& name);
    void popDebugGroup();
    const CommandQueuePtr& commandQueue() const { return m_queue; }
    const DevicePtr& device() const { return m_device; }

    // --- used inside the layer ---
    struct InlineSlice {
        VkBuffer buffer = VK_NULL_HANDLE;
        VkDeviceSize offset = 0;
        VkDeviceSize range = 0;
    };
    // What inline bytes are read as: vertex data may start a draw further into its buffer.
    enum class InlineUse { Vertices, Constants };
    // Copies bytes into the upload ring, aligned for their use (at least 16 bytes), zero-padded to
    // 16 bytes; an empty slice when out of memory.
    InlineSlice allocateInline(const void* bytes, size_t length, InlineUse use = InlineUse::Constants);
    template <typename T>
    void retain(const std::shared_ptr<T>& resource)
    {
        if (resource && resource->lastRetainedBy.exchange(m_tag, std::memory_order_relaxed) != m_tag)
            m_retained.push_back(resource);
    }
    void retainObject(std::shared_ptr<void> object) { m_objects.push_back(std::move(object)); }
    // Queues a barrier moving the texture to the layout (or ordering access in it).
    void useTexture(const TexturePtr& texture, VkImageLayout layout);
    // Records that the texture reached the layout by barriers recorded elsewhere.
    void setTrackedLayout(Texture* texture, VkImageLayout layout);
    // Records queued barriers, with a full memory barrier, into the primary command buffer.
    void flushBarriers(bool memoryBarrier);
    VkCommandBuffer primary() const { return m_primary; }
    VkCommandBuffer newSecondary();
    bool isEncoding() const { return m_encoderOpen; }
    void encoderEnded(bool recordedWork);
    void setEncoderError(const std::string& error) { m_encoderError = error; }
    uint64_t tag() const { return m_tag; }
    bool committed() const { return m_committed; }
    // Completion thread: releases everything and runs the handlers.
    void complete(bool ok, const std::string& error);

private:
    CommandBuffer() = default;
    bool begin();
    bool recordPrologue(VkCommandBuffer prologue);
    void openEncoder();

    DevicePtr m_device;
    CommandQueuePtr m_queue;
    uint64_t m_tag = 0;
    std::string m_label;
    std::string m_encoderError;

    std::unique_ptr<CommandAllocator> m_allocator;
    VkCommandBuffer m_primary = VK_NULL_HANDLE;
    VkCommandBuffer m_prologue = VK_NULL_HANDLE;

    struct Tracked {
        Texture* texture;
        VkImageLayout initial;
        VkImageLayout current;
    };
    std::vector<Tracked> m_tracked;
    std::unordered_map<Texture*, uint32_t> m_trackedIndex;
    std::vector<VkImageMemoryBarrier2> m_barriers;
    bool m_anyEncoder = false;

    std::vector<std::shared_ptr<Resource>> m_retained;
    std::vector<std::shared_ptr<void>> m_objects;
    std::vector<std::shared_ptr<UploadChunk>> m_chunks;
    UploadChunk* m_chunk = nullptr;
    std::vector<DrawablePtr> m_drawables;
    std::vector<Handler> m_handlers;

    bool m_encoderOpen = false;
    bool m_committed = false;
    mutable std::mutex m_mutex;
    std::condition_variable m_condition;
    CommandBufferStatus m_status = CommandBufferStatus::NotEnqueued;
    std::string m_error;
    bool m_finished = false;
};

} // namespace gpu
