/*
 * Collects GPU validation messages for the whole process and charges them to the test that was
 * running when they came in. A global test environment installs a handler that appends to one
 * mutex-guarded list; the fixture empties that list once its device exists, and empties it again
 * at teardown, turning what is left into failures. Between the two, a test draws into offscreen
 * layers, reads textures back as images and compares single pixels within a tolerance.
 */
#include "Support/TKGPUTestFixture.h"

#include "GPU/CommandBuffer.h"
#include "GPU/CommandQueue.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>

namespace tkgputest {

namespace {

std::mutex g_gpuTestMessagesMutex;
std::vector<std::string> g_gpuTestMessages;

// Turns validation on before the first device is made and collects its messages.
class GPUValidationEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        gpu::Device::setValidationEnabled(true);
        gpu::Device::setValidationMessageHandler([](const std::string& message) {
            std::fprintf(stderr, "%s\n", message.c_str());
            std::lock_guard lock(g_gpuTestMessagesMutex);
            g_gpuTestMessages.push_back(message);
        });
    }
};
// Registered during static initialisation, so GoogleTest runs its SetUp before the first test;
// GoogleTest owns the object and deletes it.
const auto* g_gpuValidationEnvironment = ::testing::AddGlobalTestEnvironment(new GPUValidationEnvironment);

} // namespace

std::vector<std::string> takeValidationMessages()
{
    std::lock_guard lock(g_gpuTestMessagesMutex);
    // Taking and emptying happen under one lock, so no message is lost or reported twice.
    return std::exchange(g_gpuTestMessages, {});
}

RGBA storedPixel(const QImage& image, int x, int y)
{
    if (image.isNull() || x < 0 || y < 0 || x >= image.width() || y >= image.height())
        return {-1, -1, -1, -1};
    // Components as stored, without Qt's conversion to unpremultiplied colour.
    const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    const uchar* p = rgba.constScanLine(y) + x * 4;
    return {p[0], p[1], p[2], p[3]};
}

RGBA packedPixel(const std::vector<uint8_t>& bytes, uint32_t width, uint32_t x, uint32_t y)
{
    // For width 4, pixel (1, 2) starts at byte (2 * 4 + 1) * 4 = 36 and needs 40 bytes. The cast
    // keeps the product out of 32-bit arithmetic.
    const size_t i = (size_t(y) * width + x) * 4;
    // Without the width check, an x past the row's end would read a pixel of the next row.
    if (x >= width || i + 3 >= bytes.size())
        return {-1, -1, -1, -1};
    return {bytes[i], bytes[i + 1], bytes[i + 2], bytes[i + 3]};
}

bool withinTolerance(const RGBA& actual, const RGBA& expected, int tolerance)
{
    for (size_t i = 0; i < actual.size(); ++i) {
        // The bound is inclusive: with tolerance 2, 102 matches 100 and 103 does not.
        if (std::abs(actual[i] - expected[i]) > tolerance)
            return false;
    }
    return true;
}

::testing::AssertionResult nearPixel(const RGBA& actual, const RGBA& expected, int tolerance)
{
    if (withinTolerance(actual, expected, tolerance))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "(" << actual[0] << ", " << actual[1] << ", " << actual[2] << ", " << actual[3]
                                         << ") is not near (" << expected[0] << ", " << expected[1] << ", " << expected[2]
                                         << ", " << expected[3] << ")";
}

void TKGPUTest::SetUp()
{
    device = gpu::Device::systemDefault();
    ASSERT_TRUE(device) << gpu::Device::lastError();
    // Drops messages from before this point, so they do not fail this test.
    takeValidationMessages();
}

void TKGPUTest::TearDown()
{
    // GoogleTest calls TearDown even after a fatal failure in SetUp, so the device can be null.
    if (device) {
        // Commit order is execution order: an empty buffer completes after everything before it.
        if (auto queue = device->newCommandQueue()) {
            if (auto last = queue->commandBuffer()) {
                last->commit();
                last->waitUntilCompleted();
            }
        }
    }
    for (const std::string& message : takeValidationMessages())
        ADD_FAILURE() << "validation message: " << message;
}

std::shared_ptr<gpu::OffscreenLayer> TKGPUTest::makeOffscreenLayer(uint32_t width, uint32_t height, gpu::PixelFormat format,
                                                                   uint32_t drawables) const
{
    auto layer = gpu::OffscreenLayer::make(device, {width, height, 1}, format, drawables);
    EXPECT_TRUE(layer);
    return layer;
}

QImage TKGPUTest::readBack(const gpu::TexturePtr& texture)
{
    EXPECT_TRUE(texture);
    // EXPECT_TRUE records the failure but carries on, so a null texture must return here before it
    // is dereferenced.
    if (!texture)
        return {};
    auto image = texture->toImage();
    EXPECT_TRUE(image) << image.error();
    return image ? image.value() : QImage();
}

} // namespace tkgputest
