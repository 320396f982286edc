/*
 * Turns a sequence of encoders into one queue submission and follows it to completion. Encoders
 * record into the primary buffer while useTexture() notes the layouts they need; commit() then
 * records a prologue that joins those layouts to what earlier submissions left, and submits
 * prologue and primary together. Layouts last promised to the queue live in each texture's
 * committedLayout, which is changed here only under the device's queue mutex. complete() later
 * settles the status, runs the handlers, drops what the buffer kept alive and wakes the waiters.
 * One encoder may be open at a time, and it must end before commit().
 */
#include "GPU/CommandBuffer.h"

#include "GPU/BlitCommandEncoder.h"
#include "GPU/Buffer.h"
#include "GPU/CommandAllocator.h"
#include "GPU/CommandQueue.h"
#include "GPU/ComputeCommandEncoder.h"
#include "GPU/Device.h"
#include "GPU/Drawable.h"
#include "GPU/RenderCommandEncoder.h"
#include "GPU/RenderPassDescriptor.h"
#include "GPU/Texture.h"
#include "GPU/UploadChunk.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

namespace gpu {

namespace {
// Tags start at 1, so a tag handed out here differs from the 0 that m_tag holds by default.
// retain() compares tags to skip a resource this buffer was the last to retain.
std::atomic<uint64_t> g_nextTag{1};
constexpr size_t kChunkSize = 1 << 20;

// Covers every mip level but only array layer 0. The stages are as wide as possible, so callers
// need not know which work came before or follows. A `from` of VK_IMAGE_LAYOUT_UNDEFINED lets the
// driver discard the old contents.
VkImageMemoryBarrier2 imageBarrier(Texture* texture, VkImageLayout from, VkImageLayout to)
{
    VkImageMemoryBarrier2 b{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2};
    b.srcStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
    b.srcAccessMask = VK_ACCESS_2_MEMORY_WRITE_BIT;
    b.dstStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
    b.dstAccessMask = VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT;
    b.oldLayout = from;
    b.newLayout = to;
    b.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.image = texture->vkImage();
    b.subresourceRange = {texture->aspect(), 0, VK_REMAINING_MIP_LEVELS, 0, 1};
    return b;
}

void recordBarriers(VkCommandBuffer commandBuffer, const std::vector<VkImageMemoryBarrier2>& images, bool memory)
{
    VkMemoryBarrier2 global{VK_STRUCTURE_TYPE_MEMORY_BARRIER_2};
    global.srcStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
    global.srcAccessMask = VK_ACCESS_2_MEMORY_WRITE_BIT;
    global.dstStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
    global.dstAccessMask = VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT;
    VkDependencyInfo info{VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
    info.memoryBarrierCount = memory ? 1 : 0;
    info.pMemoryBarriers = &global;
    info.imageMemoryBarrierCount = uint32_t(images.size());
    info.pImageMemoryBarriers = images.data();
    // An empty dependency is skipped, so callers may pass no images and no memory barrier.
    if (info.memoryBarrierCount || info.imageMemoryBarrierCount)
        vkCmdPipelineBarrier2(commandBuffer, &info);
}
} // namespace

CommandBufferPtr CommandBuffer::make(const CommandQueuePtr& queue)
{
    CommandBufferPtr commandBuffer(new CommandBuffer());
    commandBuffer->m_device = queue->device();
    commandBuffer->m_queue = queue;
    commandBuffer->m_tag = g_nextTag.fetch_add(1);
    // If begin() fails, the destructor still gives back an allocator that was already taken.
    if (!commandBuffer->begin())
        return nullptr;
    return commandBuffer;
}

bool CommandBuffer::begin()
{
    m_allocator = m_device->takeCommandAllocator();
    if (!m_allocator)
        return false;
    // Only the primary starts recording here. The prologue waits for commit(), because the layouts
    // it must start from depend on which buffers are committed before this one.
    m_primary = m_allocator->primary();
    m_prologue = m_allocator->prologue();
    VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    if (vkBeginCommandBuffer(m_primary, &begin) != VK_SUCCESS)
        return false;
    m_retained.reserve(64);
    m_tracked.reserve(16);
    return true;
}

CommandBuffer::~CommandBuffer()
{
    // Never submitted, or completed: the GPU is done with the allocator's buffers.
    if (m_allocator)
        m_device->returnCommandAllocator(std::move(m_allocator));
    // After complete() this list is empty; the loop matters for a buffer that was never committed.
    for (auto& chunk : m_chunks)
        m_device->returnUploadChunk(std::move(chunk));
}

VkCommandBuffer CommandBuffer::newSecondary() { return m_allocator->nextSecondary(); }

// Only reports the clash; the callers test m_encoderOpen themselves and refuse the new encoder.
void CommandBuffer::openEncoder()
{
    if (m_encoderOpen)
        std::fprintf(stderr, "gpu: a new encoder was made while another was open on command buffer '%s'\n",
                     m_label.c_str());
}

RenderCommandEncoderPtr CommandBuffer::renderCommandEncoder(const RenderPassDescriptor& descriptor)
{
    if (m_committed) {
        m_encoderError = "the command buffer was already committed";
        return nullptr;
    }
    openEncoder();
    if (m_encoderOpen)
        return nullptr;
    // The encoder counts as open only if make() succeeds, so a rejected pass leaves the buffer
    // free for another encoder. The reason for the rejection lands in m_encoderError.
    auto encoder = RenderCommandEncoder::make(shared_from_this(), descriptor, m_encoderError);
    if (encoder)
        m_encoderOpen = true;
    return encoder;
}

ComputeCommandEncoderPtr CommandBuffer::computeCommandEncoder()
{
    if (m_committed || m_encoderOpen) {
        openEncoder();
        return nullptr;
    }
    m_encoderOpen = true;
    // Earlier encoders' writes need a memory barrier only if one of them recorded work. The first
    // encoder relies on the full memory barrier that the prologue records ahead of the primary
    // buffer.
    flushBarriers(m_anyEncoder);
    return ComputeCommandEncoderPtr(new ComputeCommandEncoder(shared_from_this()));
}

BlitCommandEncoderPtr CommandBuffer::blitCommandEncoder()
{
    if (m_committed || m_encoderOpen) {
        openEncoder();
        return nullptr;
    }
    m_encoderOpen = true;
    flushBarriers(m_anyEncoder);
    return BlitCommandEncoderPtr(new BlitCommandEncoder(shared_from_this()));
}

void CommandBuffer::encoderEnded(bool recordedWork)
{
    // m_anyEncoder stays set once work was recorded; an encoder that ends empty does not clear it.
    m_encoderOpen = false;
    if (recordedWork)
        m_anyEncoder = true;
}

void CommandBuffer::useTexture(const TexturePtr& texture, VkImageLayout layout)
{
    Texture* t = texture.get();
    auto it = m_trackedIndex.find(t);
    // The first use queues no barrier, because the layout the texture will arrive in is unknown
    // until commit. It is stored as `initial`, and the prologue brings the texture there. retain()
    // also keeps the raw pointer in m_tracked valid.
    if (it == m_trackedIndex.end()) {
        retain(texture);
        m_trackedIndex.emplace(t, uint32_t(m_tracked.size()));
        m_tracked.push_back({t, layout, layout});
        return;
    }
    Tracked& tracked = m_tracked[it->second];
    // A texture first used in GENERAL and then in SHADER_READ_ONLY_OPTIMAL keeps GENERAL as
    // `initial`, gets one barrier and ends with the second as `current`. Repeated use in the same
    // layout queues nothing; ordering then comes from the memory barrier in flushBarriers().
    if (tracked.current != layout) {
        m_barriers.push_back(imageBarrier(t, tracked.current, layout));
        tracked.current = layout;
    }
}

// Queues no barrier, and ignores a texture that useTexture() has not seen in this buffer.
void CommandBuffer::setTrackedLayout(Texture* texture, VkImageLayout layout)
{
    auto it = m_trackedIndex.find(texture);
    if (it != m_trackedIndex.end())
        m_tracked[it->second].current = layout;
}

void CommandBuffer::flushBarriers(bool memoryBarrier)
{
    recordBarriers(m_primary, m_barriers, memoryBarrier);
    // Cleared so that the next flush does not repeat transitions from layouts the textures have
    // already left.
    m_barriers.clear();
}

CommandBuffer::InlineSlice CommandBuffer::allocateInline(const void* bytes, size_t length, InlineUse use)
{
    // Rounds up to 16 bytes, with at least one byte assumed: a length of 20 gives 32, and 0 gives
    // 16, so a successful slice is never empty.
    const size_t padded = (std::max<size_t>(length, 1) + 15) & ~size_t(15);
    const size_t storageAlignment =
        std::max<size_t>(16, m_device->properties().limits.minStorageBufferOffsetAlignment);
    // Vertex data at the usual strides' alignment, so that draws can start further into the ring
    // instead of binding the buffer again.
    const bool vertices = use == InlineUse::Vertices;
    // With a device minimum of 16, constants are aligned to 16 and vertices to 64; with a minimum
    // of 256, both get 256.
    const size_t alignment = vertices ? std::max<size_t>(64, storageAlignment) : storageAlignment;
    const auto place = [&] {
        return vertices ? m_chunk->allocate(padded, alignment) : m_chunk->allocateFromBack(padded, alignment);
    };
    size_t offset = m_chunk ? place() : SIZE_MAX;
    if (offset == SIZE_MAX) {
        // SIZE_MAX means no chunk yet or no room in it. The extra `alignment` bytes leave space to
        // align the start: 3,000,000 bytes at alignment 256 ask for 3,000,256, while small
        // requests get the usual 1 MiB.
        auto chunk = m_device->takeUploadChunk(std::max(kChunkSize, padded + alignment));
        if (!chunk)
            return {};
        m_chunk = chunk.get();
        // Earlier chunks stay in m_chunks until completion, since slices already handed out still
        // point into them.
        m_chunks.push_back(std::move(chunk));
        offset = place();
        if (offset == SIZE_MAX)
            return {};
    }
    uint8_t* destination = m_chunk->data() + offset;
    // With null bytes the space is reserved but not written, apart from the padding cleared below.
    if (bytes && length)
        std::memcpy(destination, bytes, length);
    if (padded > length)
        std::memset(destination + length, 0, padded - length);
    return {m_chunk->vk(), offset, padded};
}

void CommandBuffer::presentDrawable(const DrawablePtr& drawable)
{
    if (!drawable || m_committed)
        return;
    // The flag belongs to the drawable, so a second request to present it is ignored even when it
    // comes from another command buffer.
    if (drawable->presentScheduled.exchange(true))
        return;
    m_drawables.push_back(drawable);
}

void CommandBuffer::addCompletedHandler(Handler handler)
{
    std::lock_guard lock(m_mutex);
    if (m_finished) {
        // Already complete: run it at once, as late handlers do.
        handler(*this);
        return;
    }
    m_handlers.push_back(std::move(handler));
}

void CommandBuffer::pushDebugGroup(const std::string& name)
{
    // The label entry points may be null, in which case groups are skipped. After commit the
    // primary buffer can no longer be recorded into.
    if (m_device->pfnBeginLabel && !m_committed) {
        VkDebugUtilsLabelEXT label{VK_STRUCTURE_TYPE_DEBUG_UTILS_LABEL_EXT};
        label.pLabelName = name.c_str();
        m_device->pfnBeginLabel(m_primary, &label);
    }
}

void CommandBuffer::popDebugGroup()
{
    if (m_device->pfnEndLabel && !m_committed)
        m_device->pfnEndLabel(m_primary);
}

// Called from commit() with the queue mutex held, so committedLayout reflects the buffers
// submitted before this one. Each tracked texture is moved from that layout to the one this buffer
// expects first, with pending uploads copied on the way.
bool CommandBuffer::recordPrologue(VkCommandBuffer prologue)
{
    VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    if (vkBeginCommandBuffer(prologue, &begin) != VK_SUCCESS)
        return false;
    std::vector<VkImageMemoryBarrier2> before, after;
    struct Copy {
        Texture* texture;
        std::vector<Texture::PendingUpload> uploads;
    };
    std::vector<Copy> copies;
    for (Tracked& tracked : m_tracked) {
        Texture* texture = tracked.texture;
        if (texture->hasPendingUploads()) {
            // A texture with uploads takes two steps: committed layout to TRANSFER_DST_OPTIMAL
            // before the copies, then to `initial` after them.
            Copy copy{texture, texture->takePendingUploads()};
            if (!copy.uploads.empty()) {
                before.push_back(imageBarrier(texture, texture->committedLayout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL));
                after.push_back(imageBarrier(texture, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, tracked.initial));
                // The copies read the staging buffers on the GPU, so they are held until
                // complete().
                for (auto& upload : copy.uploads)
                    m_retained.push_back(upload.staging);
                copies.push_back(std::move(copy));
                // The next buffer to commit will find the texture as this buffer's last use leaves
                // it, hence `current` and not `initial`.
                texture->committedLayout = tracked.current;
                continue;
            }
        }
        // If the last buffer left the texture in the layout expected here, no image barrier is
        // needed; the memory barrier below still orders the accesses.
        if (texture->committedLayout != tracked.initial)
            before.push_back(imageBarrier(texture, texture->committedLayout, tracked.initial));
        texture->committedLayout = tracked.current;
    }
    recordBarriers(prologue, before, true);
    for (const Copy& copy : copies) {
        for (const auto& upload : copy.uploads) {
            VkBufferImageCopy region{};
            // Data starts at the beginning of each staging buffer, and the zeroed row length and
            // image height mean tightly packed rows.
            region.bufferOffset = 0;
            region.imageSubresource = {copy.texture->aspect(), upload.level, 0, 1};
            region.imageOffset = {int32_t(upload.region.origin.x), int32_t(upload.region.origin.y), 0};
            region.imageExtent = {upload.region.size.width, upload.region.size.height, 1};
            vkCmdCopyBufferToImage(prologue, upload.staging->vk(), copy.texture->vkImage(),
                                   VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
        }
    }
    // Image barriers alone suffice here, since the copies wrote nothing but these textures.
    if (!after.empty())
        recordBarriers(prologue, after, false);
    return vkEndCommandBuffer(prologue) == VK_SUCCESS;
}

void CommandBuffer::commit()
{
    if (m_committed) {
        std::fprintf(stderr, "gpu: command buffer '%s' was committed twice\n", m_label.c_str());
        return;
    }
    if (m_encoderOpen)
        std::fprintf(stderr, "gpu: command buffer '%s' committed with an encoder still open\n", m_label.c_str());
    m_committed = true;
    {
        std::lock_guard lock(m_mutex);
        m_status = CommandBufferStatus::Committed;
    }
    // Drawables that the presentation engine needs in its own layout.
    for (const DrawablePtr& drawable : m_drawables) {
        // Keeps the drawable alive until completion. An UNDEFINED present layout means its
        // provider needs no transition.
        retainObject(drawable);
        VkImageLayout present = drawable->provider()->presentLayout();
        if (present != VK_IMAGE_LAYOUT_UNDEFINED)
            useTexture(drawable->texture(), present);
    }
    // Must come before the primary buffer is ended, as this is the last chance to record the
    // transitions queued above.
    flushBarriers(false);
    bool ok = !m_encoderOpen && vkEndCommandBuffer(m_primary) == VK_SUCCESS;
    std::string failure = ok ? std::string() : std::string("the command buffer could not be recorded");

    Device& device = *m_device;
    // Held to the end of commit(), so that timeline values, layout hand-over, submission and the
    // completion queue all follow the same order across threads.
    std::unique_lock lock(device.queueMutex());
    if (ok && device.isLost()) {
        ok = false;
        failure = "the GPU device was lost";
    }
    if (ok && !recordPrologue(m_prologue)) {
        ok = false;
        failure = "the command buffer could not be recorded";
    }
    // Stays 0 unless the submission succeeds, which tells a failed buffer from one with a timeline
    // value to wait for.
    uint64_t value = 0;
    if (ok) {
        value = device.nextTimelineValue();
        std::vector<VkSemaphoreSubmitInfo> waits, signals;
        VkSemaphoreSubmitInfo timeline{VK_STRUCTURE_TYPE_SEMAPHORE_SUBMIT_INFO};
        timeline.semaphore = device.timelineSemaphore();
        timeline.value = value;
        timeline.stageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
        signals.push_back(timeline);
        for (const DrawablePtr& drawable : m_drawables)
            drawable->provider()->addSemaphores(*drawable, waits, signals);
        // The prologue comes first: its barriers and copies must take effect before the primary
        // buffer's commands.
        VkCommandBufferSubmitInfo buffers[2] = {{VK_STRUCTURE_TYPE_COMMAND_BUFFER_SUBMIT_INFO, nullptr, m_prologue, 0},
                                                {VK_STRUCTURE_TYPE_COMMAND_BUFFER_SUBMIT_INFO, nullptr, m_primary, 0}};
        VkSubmitInfo2 submit{VK_STRUCTURE_TYPE_SUBMIT_INFO_2};
        submit.waitSemaphoreInfoCount = uint32_t(waits.size());
        submit.pWaitSemaphoreInfos = waits.data();
        submit.commandBufferInfoCount = 2;
        submit.pCommandBufferInfos = buffers;
        submit.signalSemaphoreInfoCount = uint32_t(signals.size());
        submit.pSignalSemaphoreInfos = signals.data();
        VkResult result = vkQueueSubmit2(device.vkQueue(), 1, &submit, VK_NULL_HANDLE);
        if (result != VK_SUCCESS) {
            ok = false;
            failure = "submission failed (" + std::to_string(int(result)) + ")";
            if (result == VK_ERROR_DEVICE_LOST)
                device.markLost(failure);
            value = 0;
            // Whatever the buffer expected never happened: forget the layouts it promised.
            for (Tracked& tracked : m_tracked)
                tracked.texture->committedLayout = VK_IMAGE_LAYOUT_UNDEFINED;
        } else {
            for (const DrawablePtr& drawable : m_drawables)
                drawable->provider()->presentSubmitted(*drawable);
        }
    }
    if (!ok) {
        // The failure is stored before the buffer is queued for completion, so complete() reports
        // it even if called with ok set.
        std::lock_guard statusLock(m_mutex);
        m_error = failure;
    }
    // Failed buffers are handed over too, because only complete() sets m_finished and wakes
    // waiters. The shared pointer keeps the buffer alive after the caller lets go.
    device.enqueueCompletion(value, shared_from_this());
}

void CommandBuffer::complete(bool ok, const std::string& error)
{
    std::vector<Handler> handlers;
    {
        std::lock_guard lock(m_mutex);
        if (!ok || !m_error.empty()) {
            m_status = CommandBufferStatus::Error;
            // An error found during commit() takes precedence over the one passed in.
            if (m_error.empty())
                m_error = error;
        } else {
            m_status = CommandBufferStatus::Completed;
        }
        // Handlers are taken out under the lock but run without it, since status() and error()
        // lock the same mutex.
        handlers.swap(m_handlers);
    }
    const bool success = m_status == CommandBufferStatus::Completed;
    for (const DrawablePtr& drawable : m_drawables)
        drawable->provider()->drawableCompleted(*drawable, success);
    for (Handler& handler : handlers)
        handler(*this);
    // Released only after the handlers, which may still look at the buffer's resources. The
    // allocator is not returned here but in the destructor.
    m_retained.clear();
    m_objects.clear();
    m_drawables.clear();
    for (auto& chunk : m_chunks)
        m_device->returnUploadChunk(std::move(chunk));
    m_chunks.clear();
    m_chunk = nullptr;
    {
        std::lock_guard lock(m_mutex);
        // Set last, so a thread leaving waitUntilCompleted() finds the handlers run and the
        // resources released.
        m_finished = true;
    }
    m_condition.notify_all();
}

void CommandBuffer::waitUntilCompleted()
{
    std::unique_lock lock(m_mutex);
    if (!m_committed)
        return;
    // Handlers run before m_finished is set, on the thread that would have to set it, so waiting
    // there could not end. A buffer that already finished passes this test and the wait returns at
    // once.
    if (m_device->isCompletionThread() && !m_finished) {
        lock.unlock();
        std::fprintf(stderr, "gpu: waitUntilCompleted inside a completion handler would wait forever\n");
        return;
    }
    m_condition.wait(lock, [this] { return m_finished; });
}

CommandBufferStatus CommandBuffer::status() const
{
    std::lock_guard lock(m_mutex);
    return m_status;
}

std::string CommandBuffer::error() const
{
    std::lock_guard lock(m_mutex);
    return m_error;
}

} // namespace gpu
