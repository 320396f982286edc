// What server and client of a shared frame agree on: the messages on the server's socket and the
// layout of the shared memory that carries the frames. Everything read here comes from another
// process and is checked before use; nothing here makes a system call.
//
// Memory: a header, then three slots, each a slot header followed by room for one frame. A slot
// header is a sequence lock: the writer makes the sequence odd, writes, makes it even again; a
// reader that sees an odd or changed sequence drops what it copied. The header's "latest" names
// the newest complete frame: (frame number << 2) | slot index, 0 before the first.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace frameshare {

constexpr uint32_t kMagic = 0x53464b54; // "TKFS"
constexpr uint32_t kVersion = 1;
constexpr uint32_t kSlotCount = 3;
constexpr uint32_t kMaximumDimension = 16384;
// Room for the largest frame of 4 bytes a pixel, and no more.
constexpr uint64_t kMaximumSlotCapacity = uint64_t(kMaximumDimension) * kMaximumDimension * 4;

// Pixel layouts of a frame, 4 bytes a pixel, premultiplied alpha.
enum class PixelLayout : uint32_t { RGBA8 = 1, BGRA8 = 2 };

// ---- Messages (one datagram each on a SOCK_SEQPACKET socket)

enum class MessageType : uint32_t {
    Subscribe = 1, // client to server: send me frames
    Memory = 2,    // server to client: the shared memory (its descriptor rides along) of this size
};

struct Message {
    MessageType type = MessageType::Subscribe;
    uint64_t memorySize = 0; // Memory only
};

constexpr size_t kMessageSize = 24;

// The wire form of a message: magic, version, type, reserved, then the memory size, little endian.
void encodeMessage(const Message& message, uint8_t (&bytes)[kMessageSize]);
// A message of exactly kMessageSize bytes with our magic, version and a known type; a Memory
// message names a size that holds a layout (validMemorySize).
std::optional<Message> decodeMessage(const uint8_t* bytes, size_t size);

// ---- Shared memory

struct alignas(64) MemoryHeader {
    uint32_t magic;
    uint32_t version;
    uint32_t slotCount;
    uint32_t reserved;
    uint64_t slotCapacity; // bytes of pixels a slot holds
    std::atomic<uint64_t> latest;
};

struct alignas(64) SlotHeader {
    // Atomic each, read relaxed: a reader trusts them only once the sequence is found unchanged.
    std::atomic<uint32_t> sequence;
    std::atomic<uint32_t> width;
    std::atomic<uint32_t> height;
    std::atomic<uint32_t> stride;
    std::atomic<uint32_t> layout;
    uint32_t reserved;
    std::atomic<uint64_t> frameNumber;
};

static_assert(sizeof(MemoryHeader) == 64 && sizeof(SlotHeader) == 64);
static_assert(std::atomic<uint64_t>::is_always_lock_free && std::atomic<uint32_t>::is_always_lock_free);

// The slot capacity rounded up to whole cache lines.
uint64_t roundedCapacity(uint64_t bytes);
// Bytes of a memory whose slots hold capacity bytes each (capacity already rounded).
uint64_t memorySize(uint64_t slotCapacity);
// Whether a size can be the size of a memory of at most the largest capacity.
bool validMemorySize(uint64_t size);

// A frame's place in a slot, as checked against the memory.
struct SlotFrame {
    uint32_t slot = 0;
    uint32_t sequence = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t stride = 0;
    PixelLayout layout = PixelLayout::RGBA8;
    uint64_t frameNumber = 0;
};

// Shared memory as a client reads it: its address and the size the descriptor has (fstat), with
// the capacity read once from the header when it was accepted.
class MemoryReader {
public:
    // A reader when the header fits the size: our magic and version, three slots, a capacity
    // within bounds whose layout the size holds.
    static std::optional<MemoryReader> make(const uint8_t* base, uint64_t size);

    // The newest complete frame when its number differs from lastFrameNumber, its slot header
    // checked: width and height 1...16384, stride at least width x 4, the frame within the slot.
    std::optional<SlotFrame> newestFrame(uint64_t lastFrameNumber) const;
    // Copies the frame's rows (width x 4 bytes each) to destination; false when the writer touched
    // the slot meanwhile (what was copied is to be dropped).
    bool copyFrame(const SlotFrame& frame, uint8_t* destination, size_t destinationStride) const;

    uint64_t slotCapacity() const { return m_capacity; }

private:
    MemoryReader(const uint8_t* base, uint64_t capacity) : m_base(base), m_capacity(capacity) {}
    const uint8_t* m_base;
    uint64_t m_capacity;
};

// Shared memory as its server writes it. The frame goes into the slot after the latest one, so
// that a reader of the latest frame is disturbed only by a writer two frames ahead of it.
class MemoryWriter {
public:
    // Lays out an empty memory of the capacity (rounded) at base, which holds memorySize() bytes.
    static MemoryWriter initialize(uint8_t* base, uint64_t slotCapacity);

    // Whether a frame of these dimensions fits a slot.
    bool fits(uint32_t height, uint32_t stride) const { return uint64_t(height) * stride <= m_capacity; }
    // Writes one frame (rows of stride bytes, width x 4 of them pixels) and makes it the latest;
    // false, writing nothing, when its dimensions are out of bounds or it does not fit.
    bool write(const uint8_t* pixels, uint32_t width, uint32_t height, uint32_t stride, PixelLayout layout);

    uint64_t slotCapacity() const { return m_capacity; }
    uint64_t framesWritten() const { return m_frameNumber; }
    // Carries the frame numbering on into a new memory.
    void continueNumberingFrom(uint64_t frameNumber) { m_frameNumber = frameNumber; }

private:
    MemoryWriter(uint8_t* base, uint64_t capacity) : m_base(base), m_capacity(capacity) {}
    uint8_t* m_base;
    uint64_t m_capacity;
    uint64_t m_frameNumber = 0;
};

} // namespace frameshare
