// Encodes copies between buffers and textures, fills and mipmap generation.
#pragma once

#include "GPU/Types.h"

#include <string>

namespace gpu {

// Lives for one stretch of encoding on a command buffer: make it, call the operations in the order
// the GPU should see them, then call endEncoding once.
class BlitCommandEncoder {
public:
    explicit BlitCommandEncoder(CommandBufferPtr commandBuffer);
    ~BlitCommandEncoder();

    // Each returns false (and encodes nothing) on bad arguments.
    bool copyFromTexture(const TexturePtr& source, uint32_t sourceSlice, uint32_t sourceLevel, Origin sourceOrigin,
                         Size sourceSize, const BufferPtr& destination, size_t destinationOffset,
                         size_t destinationBytesPerRow);
    bool copyFromBuffer(const BufferPtr& source, size_t sourceOffset, size_t sourceBytesPerRow, Size sourceSize,
                        const TexturePtr& destination, uint32_t destinationSlice, uint32_t destinationLevel,
                        Origin destinationOrigin);
    bool copyFromTexture(const TexturePtr& source, const TexturePtr& destination);
    bool copyFromBuffer(const BufferPtr& source, size_t sourceOffset, const BufferPtr& destination,
                        size_t destinationOffset, size_t size);
    bool fillBuffer(const BufferPtr& buffer, size_t offset, size_t length, uint8_t value);
    // Also true for a texture with one level, where nothing is recorded.
    bool generateMipmaps(const TexturePtr& texture);
    void endEncoding();

    const std::string& label() const { return m_label; }
    void setLabel(const std::string& label) { m_label = label; }

private:
    // Logs the reason and returns false, so that a check can end with return fail(...).
    bool fail(const std::string& why);
    CommandBufferPtr m_commandBuffer;
    std::string m_label;
    // Set by endEncoding and never cleared; an ended encoder cannot be reused.
    bool m_ended = false;
    // Turns true with the first command recorded; refused calls leave it alone.
    bool m_recorded = false;
};

} // namespace gpu
