/*
 * Encodes a count of a texture's pixels into a range of a buffer, as two steps in one command
 * buffer: a blit that zeroes the range, then a compute dispatch with one threadgroup per tile.
 * Arguments are checked and the pipeline is fetched before either encoder opens, so a refusal
 * there encodes nothing. Results are in the buffer only once the command buffer has run.
 */
#include "GPU/ImageHistogram.h"

#include "GPU/BlitCommandEncoder.h"
#include "GPU/Buffer.h"
#include "GPU/CommandBuffer.h"
#include "GPU/ComputeCommandEncoder.h"
#include "GPU/ImageKernel.h"
#include "GPU/Device.h"
#include "GPU/Texture.h"

#include <algorithm>

namespace gpu {

namespace {

// Pixels a side of the tile one threadgroup counts (imageHistogram.comp reads it from the record).
constexpr uint32_t kHistogramTile = 64;

bool checkHistogramTargets(const CommandBufferPtr& commandBuffer, const TexturePtr& source, const BufferPtr& histogram,
                           size_t offset, std::string& error)
{
    if (!commandBuffer) {
        error = "no command buffer";
        return false;
    }
    if (!source || !histogram) {
        error = "no source texture or no histogram buffer";
        return false;
    }
    if (source->device() != commandBuffer->device() || histogram->device() != commandBuffer->device()) {
        error = "the texture or the buffer belongs to another device";
        return false;
    }
    if (source->sampleCount() != 1) {
        error = "a multisample texture cannot be counted";
        return false;
    }
    // The range is bound as a storage buffer, so its offset must meet the device's limit, and at
    // least the 4 bytes of a uint32_t: a limit of 1 gives 4, one of 64 stays 64.
    const size_t alignment =
        std::max<size_t>(sizeof(uint32_t), commandBuffer->device()->properties().limits.minStorageBufferOffsetAlignment);
    // The offset is compared with the length before the subtraction, which is unsigned: length 100
    // and offset 104 would wrap to a huge remainder and pass.
    if (offset % alignment != 0 || offset > histogram->length() ||
        histogram->length() - offset < ImageHistogram::kHistogramLength) {
        error = "the histogram does not fit in the buffer at that offset";
        return false;
    }
    return true;
}

} // namespace

ImageHistogram::ImageHistogram(DevicePtr device) : m_device(std::move(device)) {}

bool ImageHistogram::encode(const CommandBufferPtr& commandBuffer, const TexturePtr& source, const BufferPtr& histogram,
                            size_t offset, std::string* error) const
{
    std::string reason;
    const auto fail = [&] {
        if (error)
            *error = reason;
        return false;
    };
    if (!checkHistogramTargets(commandBuffer, source, histogram, offset, reason))
        return fail();
    const ComputePipelineStatePtr kernel = imagekernels::pipeline(m_device, "imageHistogram", reason);
    if (!kernel)
        return fail();

    const BlitCommandEncoderPtr clear = commandBuffer->blitCommandEncoder();
    if (!clear) {
        reason = "no blit encoder";
        return fail();
    }
    clear->setLabel(m_label.empty() ? "ImageHistogram clear" : m_label);
    const bool cleared = clear->fillBuffer(histogram, offset, kHistogramLength, 0);
    // Ended before the result is looked at, so that no path leaves the blit encoder open.
    clear->endEncoding();
    if (!cleared) {
        reason = "the histogram could not be cleared";
        return fail();
    }

    const ComputeCommandEncoderPtr encoder = commandBuffer->computeCommandEncoder();
    if (!encoder) {
        reason = "no compute encoder";
        return fail();
    }
    encoder->setLabel(m_label.empty() ? "ImageHistogram" : m_label);
    // Taken before the dispatch, whose failure shows only as a rise in this count.
    const uint64_t skipped = encoder->skippedDispatches();
    const uint32_t tile = kHistogramTile;
    encoder->setComputePipelineState(kernel);
    encoder->setTexture(source, 0);
    encoder->setBuffer(histogram, offset, 1);
    encoder->setBytes(&tile, sizeof tile, 0);
    // Rounded up so that partial tiles at the right and bottom are counted too: 130 x 64 pixels
    // take 3 x 1 groups, the third covering the last 2 columns.
    const Size groups{(source->width() + tile - 1) / tile, (source->height() + tile - 1) / tile, 1};
    encoder->dispatchThreadgroups(groups, imagekernels::kThreadgroupSize);
    encoder->endEncoding();
    if (encoder->skippedDispatches() != skipped) {
        reason = "the histogram kernel could not be dispatched";
        return fail();
    }
    return true;
}

} // namespace gpu
