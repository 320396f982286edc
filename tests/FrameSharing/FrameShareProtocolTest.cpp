// The messages and the shared memory as another process may leave them: round trips of what the
// server writes, and every header field out of bounds refused without a read beyond the memory.

#include "FrameSharing/FrameShareProtocol.h"

#include "Support/TKFrameShareTestFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

using namespace frameshare;

namespace {

// A memory of the capacity in an aligned heap block, exactly as large as its layout.
struct TestMemory {
    // The members are initialised in the order they are declared: bytes is allocated with size,
    // and writer lays out the block in bytes. Reordering the declarations below would use a member
    // before it has a value.
    explicit TestMemory(uint64_t capacity)
        : size(memorySize(roundedCapacity(capacity))),
          bytes(static_cast<uint8_t*>(std::aligned_alloc(64, size_t(size))), &std::free),
          writer(MemoryWriter::initialize(bytes.get(), capacity))
    {
    }
    uint64_t size;
    std::unique_ptr<uint8_t, decltype(&std::free)> bytes;
    MemoryWriter writer;

    MemoryHeader& header() { return *reinterpret_cast<MemoryHeader*>(bytes.get()); }
    // Slots follow the 64-byte memory header, each with a 64-byte header of its own before its
    // pixels. With a capacity of 64, slot 1 starts at 64 + 1 x 128 = 192.
    SlotHeader& slot(uint32_t index)
    {
        return *reinterpret_cast<SlotHeader*>(bytes.get() + 64 + index * (64 + writer.slotCapacity()));
    }
};

// Rows of the test pattern with padding after each row.
std::vector<uint8_t> patternRows(int width, int height, int stride)
{
    // Padding is 0xee, so a copy that ran rows together without skipping it would show. A row of
    // 64 pixels at stride 300 has 256 pixel bytes and 44 of padding.
    std::vector<uint8_t> rows(size_t(stride * height), 0xee);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 4; ++c)
                rows[size_t(y * stride + x * 4 + c)] = tkframesharetest::framePatternComponent(x, y, c);
    return rows;
}

TEST(FrameShareMessageTest, RoundTripsAndRefusesWhatIsNotOurs)
{
    uint8_t bytes[kMessageSize];
    encodeMessage({MessageType::Memory, memorySize(4096)}, bytes);
    const std::optional<Message> memory = decodeMessage(bytes, sizeof bytes);
    ASSERT_TRUE(memory);
    EXPECT_EQ(memory->type, MessageType::Memory);
    EXPECT_EQ(memory->memorySize, memorySize(4096));
    encodeMessage({MessageType::Subscribe, 0}, bytes);
    ASSERT_TRUE(decodeMessage(bytes, sizeof bytes));
    EXPECT_EQ(decodeMessage(bytes, sizeof bytes)->type, MessageType::Subscribe);

    struct Case {
        const char* name;
        std::function<void(uint8_t*)> spoil;
        size_t size = kMessageSize;
    };
    // The spoilt offsets are the fields of the encoded message: magic at 0, version at 4, type at
    // 8 and the memory size in the eight bytes from 16. The last two cases also set the type to 2,
    // because they start from a Subscribe message and the size matters for a Memory message.
    const std::vector<Case> cases = {
        {"short", [](uint8_t*) {}, kMessageSize - 1},
        {"long", [](uint8_t*) {}, kMessageSize + 1},
        {"magic", [](uint8_t* b) { b[0] ^= 1; }},
        {"version", [](uint8_t* b) { b[4] = 2; }},
        {"unknown type", [](uint8_t* b) { b[8] = 3; }},
        {"memory too small for a layout", [](uint8_t* b) { b[8] = 2, std::memset(b + 16, 0, 8), b[16] = 10; }},
        {"memory beyond the largest frame", [](uint8_t* b) { b[8] = 2, std::memset(b + 16, 0xff, 8); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One byte longer than a message, so the "long" case can pass kMessageSize + 1 and stay
        // inside the array. The cast below hands encodeMessage the array of exact length it asks
        // for.
        uint8_t spoilt[kMessageSize + 1] = {};
        encodeMessage({MessageType::Subscribe, 0}, reinterpret_cast<uint8_t(&)[kMessageSize]>(spoilt));
        c.spoil(spoilt);
        EXPECT_FALSE(decodeMessage(spoilt, c.size));
    }
    EXPECT_FALSE(decodeMessage(nullptr, kMessageSize));
}

TEST(FrameShareMemoryTest, AFrameArrivesWholeAndOnlyOnce)
{
    // Room for exactly one 64 x 32 frame of four bytes per pixel, 8192 bytes in a slot.
    TestMemory memory(64 * 32 * 4);
    const std::optional<MemoryReader> reader = MemoryReader::make(memory.bytes.get(), memory.size);
    ASSERT_TRUE(reader);
    // The argument is the number of the last frame the caller has seen, with 0 for none.
    EXPECT_FALSE(reader->newestFrame(0)) << "nothing written yet";

    // Source rows padded to 300 bytes; the slot keeps them tight.
    const std::vector<uint8_t> rows = patternRows(64, 32, 300);
    ASSERT_TRUE(memory.writer.write(rows.data(), 64, 32, 300, PixelLayout::BGRA8));
    const std::optional<SlotFrame> frame = reader->newestFrame(0);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->width, 64u);
    EXPECT_EQ(frame->height, 32u);
    // 64 x 4, not the 300 of the source: the writer packs the rows as it copies them.
    EXPECT_EQ(frame->stride, 256u);
    EXPECT_EQ(frame->layout, PixelLayout::BGRA8);
    std::vector<uint8_t> copied(64 * 32 * 4);
    ASSERT_TRUE(reader->copyFrame(*frame, copied.data(), 256));
    for (int y = 0; y < 32; ++y)
        ASSERT_EQ(std::memcmp(copied.data() + y * 256, rows.data() + y * 300, 256), 0) << "row " << y;
    EXPECT_FALSE(reader->newestFrame(frame->frameNumber)) << "the same frame is not handed out twice";

    // Past all three slots: the newest is always the last written.
    for (uint8_t i = 1; i <= 4; ++i) {
        // Each frame is filled with its own number, so the first byte read back tells which of the
        // four it is.
        std::vector<uint8_t> solid(16 * 4, i);
        ASSERT_TRUE(memory.writer.write(solid.data(), 4, 4, 16, PixelLayout::RGBA8));
    }
    const std::optional<SlotFrame> newest = reader->newestFrame(frame->frameNumber);
    ASSERT_TRUE(newest);
    // The three frames in between are skipped, not queued: a slow reader gets the newest one, four
    // numbers further on.
    EXPECT_EQ(newest->frameNumber, frame->frameNumber + 4);
    uint8_t pixels[64];
    ASSERT_TRUE(reader->copyFrame(*newest, pixels, 16));
    EXPECT_EQ(pixels[0], 4);
}

TEST(FrameShareMemoryTest, ACopyThatAWriterOvertookIsDropped)
{
    TestMemory memory(16);
    const std::optional<MemoryReader> reader = MemoryReader::make(memory.bytes.get(), memory.size);
    ASSERT_TRUE(reader);
    const uint8_t first[16] = {1};
    ASSERT_TRUE(memory.writer.write(first, 2, 2, 8, PixelLayout::RGBA8));
    // Describes the slot without locking it, so the writer is free to reuse the slot while the
    // reader still has the description.
    const std::optional<SlotFrame> frame = reader->newestFrame(0);
    ASSERT_TRUE(frame);
    // Three more frames bring the writer back to the slot being read.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(memory.writer.write(first, 2, 2, 8, PixelLayout::RGBA8));
    uint8_t copied[16];
    // All four frames have the same pixels, so the bytes cannot give the change away. The refusal
    // has to come from the state of the slot, which no longer belongs to the frame described.
    EXPECT_FALSE(reader->copyFrame(*frame, copied, 8));
}

TEST(FrameShareMemoryTest, TheWriterRefusesFramesOutOfBounds)
{
    TestMemory memory(64);
    const uint8_t pixels[64] = {};
    // 5 x 4 pixels need 80 bytes where a slot has 64. The source array has 64 as well, so the size
    // has to be checked before any pixel is read.
    EXPECT_FALSE(memory.writer.write(pixels, 5, 4, 20, PixelLayout::RGBA8)) << "larger than a slot";
    EXPECT_FALSE(memory.writer.write(pixels, 4, 4, 12, PixelLayout::RGBA8)) << "stride below width x 4";
    EXPECT_FALSE(memory.writer.write(pixels, 0, 4, 16, PixelLayout::RGBA8));
    EXPECT_FALSE(memory.writer.write(nullptr, 4, 4, 16, PixelLayout::RGBA8));
    // 4 x 4 x 4 fills the slot to its last byte, which is allowed, and the refusals before it have
    // not left the writer unusable.
    EXPECT_TRUE(memory.writer.write(pixels, 4, 4, 16, PixelLayout::RGBA8));
}

TEST(FrameShareMemoryTest, HostileHeadersAreRefused)
{
    // Each case spoils a memory holding one good 4 x 4 frame in slot 0.
    struct Case {
        const char* name;
        std::function<void(TestMemory&)> spoil;
        // Faults in the memory header stop MemoryReader::make. Those in latest or in a slot header
        // leave the reader usable and are met when a frame is asked for.
        bool readerRefused; // else the frame is
    };
    // latest keeps the frame number above its two lowest bits and the slot in them, so (1 << 2) |
    // 3 is frame 1 in slot 3, while the slots are 0 to 2. An odd sequence marks a slot in the
    // middle of a write. The stride of 0x80000000 times 4 rows is 2^33, which is 0 in 32 bits, so
    // the bounds have to be worked out in 64.
    const std::vector<Case> cases = {
        {"magic", [](TestMemory& m) { m.header().magic = 0; }, true},
        {"version", [](TestMemory& m) { m.header().version = 7; }, true},
        {"slot count", [](TestMemory& m) { m.header().slotCount = 4; }, true},
        {"capacity beyond the memory", [](TestMemory& m) { m.header().slotCapacity += 64; }, true},
        {"capacity not in cache lines", [](TestMemory& m) { m.header().slotCapacity -= 1; }, true},
        {"capacity beyond the largest frame", [](TestMemory& m) { m.header().slotCapacity = uint64_t(1) << 40; }, true},
        {"latest names a fourth slot", [](TestMemory& m) { m.header().latest = (1 << 2) | 3; }, false},
        {"latest names another frame", [](TestMemory& m) { m.header().latest = (9 << 2) | 0; }, false},
        {"slot being written", [](TestMemory& m) { m.slot(0).sequence = 3; }, false},
        {"width zero", [](TestMemory& m) { m.slot(0).width = 0; }, false},
        {"width beyond 16384", [](TestMemory& m) { m.slot(0).width = 16385, m.slot(0).stride = 16385 * 4; }, false},
        {"height beyond 16384", [](TestMemory& m) { m.slot(0).height = 16385; }, false},
        {"height beyond the slot", [](TestMemory& m) { m.slot(0).height = 5; }, false},
        {"stride below width x 4", [](TestMemory& m) { m.slot(0).stride = 12; }, false},
        {"stride beyond the slot", [](TestMemory& m) { m.slot(0).stride = 0x80000000u; }, false},
        {"unknown layout", [](TestMemory& m) { m.slot(0).layout = 9; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestMemory memory(64);
        const uint8_t pixels[64] = {};
        // The frame is good before it is spoilt, so a refusal below comes from the one change the
        // case makes.
        ASSERT_TRUE(memory.writer.write(pixels, 4, 4, 16, PixelLayout::RGBA8));
        c.spoil(memory);
        const std::optional<MemoryReader> reader = MemoryReader::make(memory.bytes.get(), memory.size);
        if (c.readerRefused) {
            EXPECT_FALSE(reader);
            continue;
        }
        ASSERT_TRUE(reader);
        EXPECT_FALSE(reader->newestFrame(0));
    }
    // A memory shorter than its header, or than the layout it names.
    TestMemory memory(64);
    // The content is valid in these calls; the size passed in is what is wrong. At 63 bytes not
    // even the 64-byte header fits, so the size has to be checked before the header is read.
    EXPECT_FALSE(MemoryReader::make(memory.bytes.get(), 63));
    EXPECT_FALSE(MemoryReader::make(memory.bytes.get(), memory.size - 1));
    EXPECT_FALSE(MemoryReader::make(nullptr, memory.size));
}

} // namespace
