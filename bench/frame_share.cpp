// One 1920 x 1080 RGBA8 frame through frame sharing, in one process: the server writes it into a
// slot of the shared memory, the client copies the newest slot into a new image value. Against
// it, in the same run, two plain copies of the same bytes (what any shared-memory hand-over costs
// at least). Each run checks that the frame arrived whole: its size and the value of its pixels.

#include "FrameSharing/FrameShareClient.h"
#include "FrameSharing/FrameShareServer.h"
#include "TKMetalImage.h"

#include <benchmark/benchmark.h>

#include <QTemporaryDir>

#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr uint32_t kWidth = 1920;
constexpr uint32_t kHeight = 1080;
constexpr size_t kBytes = size_t(kWidth) * kHeight * 4;

void BM_FrameShareSlotWriteAndClientRead(benchmark::State& state)
{
    QTemporaryDir root;
    frameshare::FrameShareDirectory directory(root.path() + QStringLiteral("/frameshare"), false);
    const auto server = frameshare::FrameShareServer::make(QStringLiteral("Bench"), directory);
    if (!server) {
        state.SkipWithError("no server");
        return;
    }
    const auto client = frameshare::FrameShareClient::make((*directory.servers())[0]);
    if (!client) {
        state.SkipWithError("no client");
        return;
    }
    std::vector<uint8_t> pixels(kBytes, 0);
    // Until the client holds the memory and a first frame, then once through every slot and the
    // client's bitmaps, as in a running composition: the loop times frames, not first touches.
    while (!client->newFrame())
        server->writeFrame(pixels.data(), kWidth, kHeight, kWidth * 4, frameshare::PixelLayout::RGBA8);
    for (uint32_t frame = 0; frame < 2 * frameshare::kSlotCount; ++frame) {
        server->writeFrame(pixels.data(), kWidth, kHeight, kWidth * 4, frameshare::PixelLayout::RGBA8);
        benchmark::DoNotOptimize(client->newFrame().get());
    }

    uint8_t value = 0;
    for (auto _ : state) {
        pixels[0] = ++value;
        pixels[kBytes - 1] = value;
        server->writeFrame(pixels.data(), kWidth, kHeight, kWidth * 4, frameshare::PixelLayout::RGBA8);
        const std::shared_ptr<const QImage> frame = client->newFrame();
        const TKMetalImagePtr image = TKMetalImage::fromImageData(*frame);
        benchmark::DoNotOptimize(image.get());
        const QImage& received = image->pixels();
        if (received.width() != int(kWidth) || received.height() != int(kHeight) || received.constBits()[0] != value ||
            received.constBits()[kBytes - 1] != value) {
            state.SkipWithError("the frame did not arrive whole");
            return;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytes));
}

void BM_FrameShareTwoMemcpyReference(benchmark::State& state)
{
    std::vector<uint8_t> pixels(kBytes, 0);
    std::vector<uint8_t> slot(kBytes, 0);
    // The reader's copy goes into a bitmap already touched, as the client's reused one is.
    std::vector<uint8_t> received(kBytes, 0);
    uint8_t value = 0;
    for (auto _ : state) {
        pixels[0] = ++value;
        pixels[kBytes - 1] = value;
        std::memcpy(slot.data(), pixels.data(), kBytes);
        std::memcpy(received.data(), slot.data(), kBytes);
        benchmark::DoNotOptimize(received.data());
        if (received[0] != value || received[kBytes - 1] != value) {
            state.SkipWithError("copy lost");
            return;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytes));
}

BENCHMARK(BM_FrameShareSlotWriteAndClientRead)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FrameShareTwoMemcpyReference)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
