// Bytes from a frame-sharing peer: as a socket message, and as a shared memory whose newest frame
// is read. Neither may read beyond the bytes given; a frame handed out lies within its slot.

#include "../../Platform/FrameSharing/FrameShareProtocol.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace frameshare;
    if (const std::optional<Message> message = decodeMessage(data, size)) {
        if (message->type == MessageType::Memory && !validMemorySize(message->memorySize))
            std::abort();
    }
    decodeMessage(data, size < kMessageSize ? size : kMessageSize);

    // The memory as a mapping would hold it: aligned, exactly as long as the input.
    std::unique_ptr<uint8_t, decltype(&std::free)> memory(
        static_cast<uint8_t*>(std::aligned_alloc(64, (size + 63) / 64 * 64 + 64)), &std::free);
    if (size)
        std::memcpy(memory.get(), data, size);
    const std::optional<MemoryReader> reader = MemoryReader::make(memory.get(), size);
    if (!reader)
        return 0;
    if (memorySize(reader->slotCapacity()) > size)
        std::abort();
    const std::optional<SlotFrame> frame = reader->newestFrame(0);
    if (!frame)
        return 0;
    if (frame->width == 0 || frame->width > kMaximumDimension || frame->height > kMaximumDimension ||
        uint64_t(frame->stride) * frame->height > reader->slotCapacity())
        std::abort();
    std::vector<uint8_t> pixels(size_t(frame->width) * 4 * frame->height);
    if (!reader->copyFrame(*frame, pixels.data(), size_t(frame->width) * 4))
        std::abort(); // nothing writes meanwhile
    return 0;
}
