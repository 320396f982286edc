/*
 * Encodes and checks the socket messages, and writes and reads frames in the three-slot shared
 * memory. MemoryWriter fills the slot after the latest one and then names it in the header's
 * latest word; MemoryReader follows that word to a slot, checks its header and copies the pixels.
 * The two sides share no lock: a reader calls newestFrame(), passes the result to copyFrame() and
 * may use the pixels only if that returns true. write() advances the numbering unguarded, so a
 * memory takes one writer at a time.
 */
#include "FrameShareProtocol.h"

#include <cstring>

namespace frameshare {

namespace {

constexpr uint64_t kHeaderBytes = sizeof(MemoryHeader);
constexpr uint64_t kSlotHeaderBytes = sizeof(SlotHeader);

void putWord(uint8_t* out, uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out[i] = uint8_t(value >> (8 * i));
}

uint64_t getWord(const uint8_t* in, int bytes)
{
    uint64_t value = 0;
    for (int i = 0; i < bytes; ++i)
        value |= uint64_t(in[i]) << (8 * i);
    return value;
}

// With a capacity of 128 the slots start at 64, 256 and 448, and the memory ends at 640. The
// capacity must be a multiple of 64, or the slot headers lose the alignment their type demands.
uint64_t slotOffset(uint64_t capacity, uint32_t slot)
{
    return kHeaderBytes + slot * (kSlotHeaderBytes + capacity);
}

const MemoryHeader& headerAt(const uint8_t* base)
{
    return *reinterpret_cast<const MemoryHeader*>(base);
}

const SlotHeader& slotHeaderAt(const uint8_t* base, uint64_t capacity, uint32_t slot)
{
    return *reinterpret_cast<const SlotHeader*>(base + slotOffset(capacity, slot));
}

// The pixel copy races with a writer by design: the sequence check afterwards tells whether the
// copy holds.
#if defined(__clang__) || defined(__GNUC__)
__attribute__((no_sanitize("thread")))
#endif
void copyRows(const uint8_t* source, size_t sourceStride, uint8_t* destination, size_t destinationStride,
              size_t rowBytes, uint32_t rows)
{
    if (sourceStride == rowBytes && destinationStride == rowBytes) {
        std::memcpy(destination, source, rowBytes * rows);
        return;
    }
    for (uint32_t y = 0; y < rows; ++y)
        std::memcpy(destination + y * destinationStride, source + y * sourceStride, rowBytes);
}

} // namespace

void encodeMessage(const Message& message, uint8_t (&bytes)[kMessageSize])
{
    putWord(bytes, kMagic, 4);
    putWord(bytes + 4, kVersion, 4);
    putWord(bytes + 8, uint32_t(message.type), 4);
    putWord(bytes + 12, 0, 4);
    putWord(bytes + 16, message.type == MessageType::Memory ? message.memorySize : 0, 8);
}

std::optional<Message> decodeMessage(const uint8_t* bytes, size_t size)
{
    // The size is tested first, so that getWord() never reads past a short datagram.
    if (!bytes || size != kMessageSize || getWord(bytes, 4) != kMagic || getWord(bytes + 4, 4) != kVersion)
        return std::nullopt;
    Message message;
    const uint64_t type = getWord(bytes + 8, 4);
    if (type == uint32_t(MessageType::Subscribe)) {
        message.type = MessageType::Subscribe;
        return message;
    }
    if (type != uint32_t(MessageType::Memory))
        return std::nullopt;
    message.type = MessageType::Memory;
    message.memorySize = getWord(bytes + 16, 8);
    if (!validMemorySize(message.memorySize))
        return std::nullopt;
    return message;
}

// 100 becomes 128, while 128 and 0 stay as they are.
uint64_t roundedCapacity(uint64_t bytes)
{
    return (bytes + 63) / 64 * 64;
}

uint64_t memorySize(uint64_t slotCapacity)
{
    return kHeaderBytes + kSlotCount * (kSlotHeaderBytes + slotCapacity);
}

// Only the bounds are tested, from 256 bytes (the header and three empty slots) upwards; whether a
// size suits the actual capacity is settled in MemoryReader::make().
bool validMemorySize(uint64_t size)
{
    return size >= memorySize(0) && size <= memorySize(roundedCapacity(kMaximumSlotCapacity));
}

std::optional<MemoryReader> MemoryReader::make(const uint8_t* base, uint64_t size)
{
    if (!base || size < kHeaderBytes)
        return std::nullopt;
    const MemoryHeader& header = headerAt(base);
    // Read once: the peer may change the header at any time, the capacity is kept from here on.
    const uint64_t capacity = header.slotCapacity;
    // The capacity is bounded before memorySize() multiplies it: a huge value could wrap around to
    // a small size and pass the last test.
    if (header.magic != kMagic || header.version != kVersion || header.slotCount != kSlotCount ||
        capacity > roundedCapacity(kMaximumSlotCapacity) || capacity % 64 != 0 || memorySize(capacity) > size)
        return std::nullopt;
    return MemoryReader(base, capacity);
}

std::optional<SlotFrame> MemoryReader::newestFrame(uint64_t lastFrameNumber) const
{
    // Pairs with the release store that ends write(), so the slot named here is seen with that
    // frame's contents. A value of 21 means frame 5 in slot 1.
    const uint64_t latest = headerAt(m_base).latest.load(std::memory_order_acquire);
    if (latest == 0)
        return std::nullopt;
    SlotFrame frame;
    frame.slot = uint32_t(latest & 3);
    if (frame.slot >= kSlotCount)
        return std::nullopt;
    const SlotHeader& slot = slotHeaderAt(m_base, m_capacity, frame.slot);
    frame.sequence = slot.sequence.load(std::memory_order_acquire);
    if (frame.sequence & 1)
        return std::nullopt;
    constexpr auto relaxed = std::memory_order_relaxed;
    frame.width = slot.width.load(relaxed);
    frame.height = slot.height.load(relaxed);
    frame.stride = slot.stride.load(relaxed);
    const uint32_t layout = slot.layout.load(relaxed);
    frame.frameNumber = slot.frameNumber.load(relaxed);
    // A number other than the one in latest means that the slot was reused after latest was read;
    // the caller gets no frame this time.
    if (frame.frameNumber == lastFrameNumber || frame.frameNumber != latest >> 2)
        return std::nullopt;
    if (layout != uint32_t(PixelLayout::RGBA8) && layout != uint32_t(PixelLayout::BGRA8))
        return std::nullopt;
    frame.layout = PixelLayout(layout);
    // Widened to 64 bits, since stride times height can exceed 32 bits and wrap below the
    // capacity.
    if (frame.width == 0 || frame.height == 0 || frame.width > kMaximumDimension ||
        frame.height > kMaximumDimension || uint64_t(frame.stride) < uint64_t(frame.width) * 4 ||
        uint64_t(frame.stride) * frame.height > m_capacity)
        return std::nullopt;
    return frame;
}

bool MemoryReader::copyFrame(const SlotFrame& frame, uint8_t* destination, size_t destinationStride) const
{
    // Checked again here: the frame may come from elsewhere than newestFrame().
    if (frame.slot >= kSlotCount || frame.width == 0 || frame.width > kMaximumDimension ||
        frame.height > kMaximumDimension || uint64_t(frame.stride) < uint64_t(frame.width) * 4 ||
        uint64_t(frame.stride) * frame.height > m_capacity || destinationStride < size_t(frame.width) * 4)
        return false;
    const uint8_t* pixels = m_base + slotOffset(m_capacity, frame.slot) + kSlotHeaderBytes;
    copyRows(pixels, frame.stride, destination, destinationStride, size_t(frame.width) * 4, frame.height);
    // Keeps the second look at the sequence after the pixel reads; done earlier, it could miss a
    // write that began during the copy.
    std::atomic_thread_fence(std::memory_order_acquire);
    return slotHeaderAt(m_base, m_capacity, frame.slot).sequence.load(std::memory_order_relaxed) == frame.sequence;
}

MemoryWriter MemoryWriter::initialize(uint8_t* base, uint64_t slotCapacity)
{
    const uint64_t capacity = roundedCapacity(slotCapacity);
    auto* header = new (base) MemoryHeader{};
    header->magic = kMagic;
    header->version = kVersion;
    header->slotCount = kSlotCount;
    header->slotCapacity = capacity;
    header->latest.store(0, std::memory_order_relaxed);
    for (uint32_t slot = 0; slot < kSlotCount; ++slot)
        new (base + slotOffset(capacity, slot)) SlotHeader{};
    std::atomic_thread_fence(std::memory_order_release);
    return MemoryWriter(base, capacity);
}

bool MemoryWriter::write(const uint8_t* pixels, uint32_t width, uint32_t height, uint32_t stride, PixelLayout layout)
{
    if (!pixels || width == 0 || height == 0 || width > kMaximumDimension || height > kMaximumDimension ||
        uint64_t(stride) < uint64_t(width) * 4)
        return false;
    const uint32_t rowBytes = width * 4;
    if (!fits(height, rowBytes))
        return false;
    auto& header = *reinterpret_cast<MemoryHeader*>(m_base);
    const uint64_t latest = header.latest.load(std::memory_order_relaxed);
    // Slots go round 0, 1, 2, 0, and the remainder keeps the index in range whatever the two low
    // bits hold. The first three frames leave latest at 4, 9 and 14.
    const uint32_t slotIndex = latest == 0 ? 0 : uint32_t(((latest & 3) + 1) % kSlotCount);
    auto& slot = *reinterpret_cast<SlotHeader*>(m_base + slotOffset(m_capacity, slotIndex));

    const uint32_t sequence = slot.sequence.load(std::memory_order_relaxed);
    slot.sequence.store(sequence + 1, std::memory_order_relaxed);
    // The odd sequence must become visible before any new field or pixel, or a reader could copy a
    // mix of two frames and still find the sequence unchanged.
    std::atomic_thread_fence(std::memory_order_release);
    constexpr auto relaxed = std::memory_order_relaxed;
    slot.width.store(width, relaxed);
    slot.height.store(height, relaxed);
    // Rows are packed in the slot: the source's padding is dropped and the stride stored is width
    // x 4.
    slot.stride.store(rowBytes, relaxed);
    slot.layout.store(uint32_t(layout), relaxed);
    slot.frameNumber.store(++m_frameNumber, relaxed);
    copyRows(pixels, stride, m_base + slotOffset(m_capacity, slotIndex) + kSlotHeaderBytes, rowBytes, rowBytes, height);
    slot.sequence.store(sequence + 2, std::memory_order_release);
    // Comes last, so that latest does not name a slot still being filled.
    header.latest.store((m_frameNumber << 2) | slotIndex, std::memory_order_release);
    return true;
}

} // namespace frameshare
