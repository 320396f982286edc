// Counts of a texture's pixel values per channel.
#pragma once

#include "GPU/Types.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace gpu {

// 256 bins for each of red, green, blue and alpha over the range 0 to 1: a value v lands in bin
// round(v x 255), clamped to the range, so the 8-bit value k/255 lands in bin k. The counts are
// written as uint32 R[256], G[256], B[256], A[256] from an offset into a buffer, replacing what it
// held there. Each threadgroup counts a tile of the texture in threadgroup memory (a thread's run of
// pixels in equal bins with one atomic per channel) and adds its non-zero bins to the buffer
// atomically.
class ImageHistogram {
public:
    static constexpr uint32_t kBinCount = 256;
    static constexpr uint32_t kChannelCount = 4;
    // Bytes the counts take in the buffer.
    static constexpr size_t kHistogramLength = sizeof(uint32_t) * kBinCount * kChannelCount;

    explicit ImageHistogram(DevicePtr device);

    const DevicePtr& device() const { return m_device; }
    const std::string& label() const { return m_label; }
    void setLabel(std::string label) { m_label = std::move(label); }

    // Encodes the counting of source into histogram at offset (a multiple of the device's storage
    // buffer offset alignment). False, with the
    // reason in error and nothing encoded, when a texture, buffer or command buffer is missing or
    // of another device, the source is multisampled, the counts do not fit in the buffer, or the
    // kernel cannot be made.
    bool encode(const CommandBufferPtr& commandBuffer, const TexturePtr& source, const BufferPtr& histogram,
                size_t offset, std::string* error = nullptr) const;

private:
    DevicePtr m_device;
    std::string m_label;
};

} // namespace gpu
