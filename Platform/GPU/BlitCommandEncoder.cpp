/*
 * Records buffer and texture transfers into the primary Vulkan command buffer of one
 * CommandBuffer. Operations share a path: check the arguments, hand the resources to the command
 * buffer, flush its barriers, record the Vulkan command, then set m_recorded. The checks come
 * first, so a refused call leaves the command buffer as it was and the encoder still usable.
 * endEncoding comes last: it passes m_recorded on to the command buffer, and later operations are
 * refused.
 */
#include "GPU/BlitCommandEncoder.h"

#include "GPU/Buffer.h"
#include "GPU/CommandBuffer.h"
#include "GPU/Device.h"
#include "GPU/Texture.h"

#include <algorithm>
#include <cstdio>

namespace gpu {

BlitCommandEncoder::BlitCommandEncoder(CommandBufferPtr commandBuffer) : m_commandBuffer(std::move(commandBuffer)) {}

// Only warns, and only while the command buffer is uncommitted. It does not end the encoding, so
// encoderEnded is not called from here; the owner has to call endEncoding.
BlitCommandEncoder::~BlitCommandEncoder()
{
    if (!m_ended && !m_commandBuffer->committed())
        std::fprintf(stderr, "gpu: blit command encoder released without endEncoding\n");
}

bool BlitCommandEncoder::fail(const std::string& why)
{
    std::fprintf(stderr, "gpu: blit skipped: %s\n", why.c_str());
    return false;
}

// Copies a region of one mip level into a buffer, rows destinationBytesPerRow apart. Only slice 0
// of a single-sampled texture is accepted, since Vulkan cannot copy multisampled images to
// buffers.
bool BlitCommandEncoder::copyFromTexture(const TexturePtr& source, uint32_t sourceSlice, uint32_t sourceLevel,
                                         Origin sourceOrigin, Size sourceSize, const BufferPtr& destination,
                                         size_t destinationOffset, size_t destinationBytesPerRow)
{
    // A call after endEncoding is refused here too, under the same message.
    if (m_ended || !source || !destination)
        return fail("missing source or destination");
    if (sourceSlice != 0 || sourceLevel >= source->mipmapLevelCount() || source->sampleCount() != 1)
        return fail("bad source texture level");
    const uint32_t pixel = bytesPerPixel(source->pixelFormat());
    // A mip level halves per step but never falls below 1: a width of 5 gives 2 at level 1, 1 at
    // level 2, and 0 raised to 1 at level 3.
    const uint32_t w = std::max(1u, source->width() >> sourceLevel), h = std::max(1u, source->height() >> sourceLevel);
    if (sourceOrigin.x + sourceSize.width > w || sourceOrigin.y + sourceSize.height > h || sourceSize.width == 0 ||
        sourceSize.height == 0)
        return fail("region outside the texture");
    // Vulkan takes the row pitch in texels, so it must be a whole number of pixels, and no shorter
    // than the copied row or rows would overlap.
    if (destinationBytesPerRow % pixel || destinationBytesPerRow < size_t(sourceSize.width) * pixel)
        return fail("bad bytes per row");
    // The last row needs no padding. For 100 x 50 pixels of 4 bytes with 512 bytes per row, the
    // copy needs 512 * 49 + 400 = 25488 bytes after the offset, not 25600.
    if (destinationOffset % 4 ||
        destinationOffset + destinationBytesPerRow * (sourceSize.height - 1) + size_t(sourceSize.width) * pixel >
            destination->length())
        return fail("destination buffer too small");
    CommandBuffer& cb = *m_commandBuffer;
    // The GPU runs the copy after this call has returned, so the buffer must outlive the caller's
    // own reference.
    cb.retain(destination);
    // The layout requested here must match the one named in the copy command below, and the
    // barriers must be flushed before that command is recorded.
    cb.useTexture(source, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    cb.flushBarriers(true);
    VkBufferImageCopy region{};
    region.bufferOffset = destinationOffset;
    // In texels, not bytes: 512 bytes per row at 4 bytes a pixel gives 128. bufferImageHeight
    // stays 0, which means the rows follow each other without extra ones.
    region.bufferRowLength = uint32_t(destinationBytesPerRow / pixel);
    region.imageSubresource = {source->aspect(), sourceLevel, 0, 1};
    region.imageOffset = {int32_t(sourceOrigin.x), int32_t(sourceOrigin.y), 0};
    region.imageExtent = {sourceSize.width, sourceSize.height, 1};
    vkCmdCopyImageToBuffer(cb.primary(), source->vkImage(), VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, destination->vk(), 1,
                           &region);
    m_recorded = true;
    return true;
}

// The mirror of the texture-to-buffer copy: the same limits apply, with the texture now the
// destination and so in the transfer destination layout.
bool BlitCommandEncoder::copyFromBuffer(const BufferPtr& source, size_t sourceOffset, size_t sourceBytesPerRow,
                                        Size sourceSize, const TexturePtr& destination, uint32_t destinationSlice,
                                        uint32_t destinationLevel, Origin destinationOrigin)
{
    if (m_ended || !source || !destination)
        return fail("missing source or destination");
    if (destinationSlice != 0 || destinationLevel >= destination->mipmapLevelCount() || destination->sampleCount() != 1)
        return fail("bad destination texture level");
    const uint32_t pixel = bytesPerPixel(destination->pixelFormat());
    const uint32_t w = std::max(1u, destination->width() >> destinationLevel);
    const uint32_t h = std::max(1u, destination->height() >> destinationLevel);
    if (destinationOrigin.x + sourceSize.width > w || destinationOrigin.y + sourceSize.height > h ||
        sourceSize.width == 0 || sourceSize.height == 0)
        return fail("region outside the texture");
    // Pitch, offset and length are checked together, again without padding after the last row, so
    // a tightly cut source buffer passes.
    if (sourceBytesPerRow % pixel || sourceBytesPerRow < size_t(sourceSize.width) * pixel || sourceOffset % 4 ||
        sourceOffset + sourceBytesPerRow * (sourceSize.height - 1) + size_t(sourceSize.width) * pixel > source->length())
        return fail("source buffer too small");
    CommandBuffer& cb = *m_commandBuffer;
    cb.retain(source);
    cb.useTexture(destination, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    cb.flushBarriers(true);
    VkBufferImageCopy region{};
    region.bufferOffset = sourceOffset;
    region.bufferRowLength = uint32_t(sourceBytesPerRow / pixel);
    region.imageSubresource = {destination->aspect(), destinationLevel, 0, 1};
    region.imageOffset = {int32_t(destinationOrigin.x), int32_t(destinationOrigin.y), 0};
    region.imageExtent = {sourceSize.width, sourceSize.height, 1};
    vkCmdCopyBufferToImage(cb.primary(), source->vk(), destination->vkImage(), VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1,
                           &region);
    m_recorded = true;
    return true;
}

// Copies whole textures, level by level. Source and destination must differ, because one image
// would otherwise be requested in two layouts for the same command.
bool BlitCommandEncoder::copyFromTexture(const TexturePtr& source, const TexturePtr& destination)
{
    if (m_ended || !source || !destination || source == destination)
        return fail("missing or identical source and destination");
    if (source->width() != destination->width() || source->height() != destination->height() ||
        source->pixelFormat() != destination->pixelFormat() || source->sampleCount() != destination->sampleCount())
        return fail("textures differ in size, format or sample count");
    // Only levels present in both are copied: with 5 levels in the source and 1 in the
    // destination, just level 0 is.
    const uint32_t levels = std::min(source->mipmapLevelCount(), destination->mipmapLevelCount());
    CommandBuffer& cb = *m_commandBuffer;
    cb.useTexture(source, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    cb.useTexture(destination, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    cb.flushBarriers(true);
    for (uint32_t level = 0; level < levels; ++level) {
        VkImageCopy copy{};
        copy.srcSubresource = {source->aspect(), level, 0, 1};
        copy.dstSubresource = {destination->aspect(), level, 0, 1};
        copy.extent = {std::max(1u, source->width() >> level), std::max(1u, source->height() >> level), 1};
        vkCmdCopyImage(cb.primary(), source->vkImage(), VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, destination->vkImage(),
                       VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &copy);
    }
    m_recorded = true;
    return true;
}

bool BlitCommandEncoder::copyFromBuffer(const BufferPtr& source, size_t sourceOffset, const BufferPtr& destination,
                                        size_t destinationOffset, size_t size)
{
    // Vulkan does not accept an empty copy region, so a size of 0 is refused rather than counted
    // as done.
    if (m_ended || !source || !destination || size == 0)
        return fail("missing source or destination");
    if (sourceOffset + size > source->length() || destinationOffset + size > destination->length())
        return fail("range outside a buffer");
    CommandBuffer& cb = *m_commandBuffer;
    cb.retain(source);
    cb.retain(destination);
    cb.flushBarriers(true);
    VkBufferCopy copy{sourceOffset, destinationOffset, size};
    vkCmdCopyBuffer(cb.primary(), source->vk(), destination->vk(), 1, &copy);
    m_recorded = true;
    return true;
}

bool BlitCommandEncoder::fillBuffer(const BufferPtr& buffer, size_t offset, size_t length, uint8_t value)
{
    if (m_ended || !buffer || length == 0 || offset + length > buffer->length() || offset % 4 || length % 4)
        return fail("fill range must be inside the buffer and 4-byte aligned");
    CommandBuffer& cb = *m_commandBuffer;
    cb.retain(buffer);
    cb.flushBarriers(true);
    // vkCmdFillBuffer writes 32-bit words, hence the 4-byte alignment above; the byte is repeated
    // in all four places, so 0xAB becomes 0xABABABAB.
    uint32_t word = value * 0x01010101u;
    vkCmdFillBuffer(cb.primary(), buffer->vk(), offset, length, word);
    m_recorded = true;
    return true;
}

// Builds each level by a linear blit from the one above it, so level 0 must hold its contents
// first. An 8 x 4 texture with 4 levels goes to 4 x 2, 2 x 1 and 1 x 1.
bool BlitCommandEncoder::generateMipmaps(const TexturePtr& texture)
{
    if (m_ended || !texture)
        return fail("no texture");
    // With a single level there is nothing to build: this succeeds without recording, and
    // m_recorded keeps its value.
    if (texture->mipmapLevelCount() < 2)
        return true;
    VkFormatProperties properties;
    vkGetPhysicalDeviceFormatProperties(m_commandBuffer->device()->vkPhysicalDevice(), texture->vkFormat(), &properties);
    // The blit reads and writes the same format with a linear filter, so the format has to support
    // all three uses in optimal tiling.
    if (!(properties.optimalTilingFeatures & VK_FORMAT_FEATURE_SAMPLED_IMAGE_FILTER_LINEAR_BIT) ||
        !(properties.optimalTilingFeatures & VK_FORMAT_FEATURE_BLIT_SRC_BIT) ||
        !(properties.optimalTilingFeatures & VK_FORMAT_FEATURE_BLIT_DST_BIT))
        return fail("the pixel format cannot be filtered for mipmaps");
    CommandBuffer& cb = *m_commandBuffer;
    cb.useTexture(texture, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    cb.flushBarriers(true);
    VkCommandBuffer primary = cb.primary();
    // Moves one level between layouts, apart from the rest of the image. It also makes the writes
    // to that level visible to later commands, without which the next blit could read unfinished
    // texels.
    auto levelBarrier = [&](uint32_t level, VkImageLayout from, VkImageLayout to) {
        VkImageMemoryBarrier2 b{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2};
        b.srcStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
        b.srcAccessMask = VK_ACCESS_2_MEMORY_WRITE_BIT;
        b.dstStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
        b.dstAccessMask = VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT;
        b.oldLayout = from;
        b.newLayout = to;
        b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        b.image = texture->vkImage();
        b.subresourceRange = {texture->aspect(), level, 1, 0, 1};
        VkDependencyInfo info{VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
        info.imageMemoryBarrierCount = 1;
        info.pImageMemoryBarriers = &b;
        vkCmdPipelineBarrier2(primary, &info);
    };
    for (uint32_t level = 1; level < texture->mipmapLevelCount(); ++level) {
        // All levels start as destinations. The level above was just written, or is level 0, and
        // becomes a source before it is read, while this level stays a destination.
        levelBarrier(level - 1, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
        VkImageBlit blit{};
        blit.srcSubresource = {texture->aspect(), level - 1, 0, 1};
        blit.srcOffsets[1] = {int32_t(std::max(1u, texture->width() >> (level - 1))),
                              int32_t(std::max(1u, texture->height() >> (level - 1))), 1};
        blit.dstSubresource = {texture->aspect(), level, 0, 1};
        blit.dstOffsets[1] = {int32_t(std::max(1u, texture->width() >> level)),
                              int32_t(std::max(1u, texture->height() >> level)), 1};
        vkCmdBlitImage(primary, texture->vkImage(), VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, texture->vkImage(),
                       VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &blit, VK_FILTER_LINEAR);
    }
    // Every level ends in the source layout; the tracker follows.
    levelBarrier(texture->mipmapLevelCount() - 1, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                 VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    // levelBarrier records its barriers directly, so the command buffer would otherwise still hold
    // the destination layout requested through useTexture, and the next barrier would start from
    // the wrong layout.
    cb.setTrackedLayout(texture.get(), VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    m_recorded = true;
    return true;
}

// Repeated calls do nothing, so the command buffer hears of the end once, along with whether any
// command was recorded.
void BlitCommandEncoder::endEncoding()
{
    if (m_ended)
        return;
    m_ended = true;
    m_commandBuffer->encoderEnded(m_recorded);
}

} // namespace gpu
