/*
 * Collects GPU validation messages in a mutex-guarded global list and turns those that arrive
 * during a test into failures of that test. A global environment switches validation on and
 * installs the handler before the first test runs. SetUp empties the list so that earlier messages
 * are not blamed on the new test, and TearDown drains it once a last command buffer has completed.
 */
#include "TKRenderingGPUTest.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace {

std::mutex g_messagesMutex;
std::vector<std::string> g_messages;

std::vector<std::string> takeMessages()
{
    std::lock_guard lock(g_messagesMutex);
    std::vector<std::string> out;
    out.swap(g_messages);
    return out;
}

class ValidationEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        gpu::Device::setValidationEnabled(true);
        gpu::Device::setValidationMessageHandler([](const std::string& message) {
            std::fprintf(stderr, "%s\n", message.c_str());
            std::lock_guard lock(g_messagesMutex);
            g_messages.push_back(message);
        });
    }
};
const auto* g_environment = ::testing::AddGlobalTestEnvironment(new ValidationEnvironment);

} // namespace

void TKRenderingGPUTest::SetUp()
{
    device = gpu::Device::systemDefault();
    ASSERT_TRUE(device) << gpu::Device::lastError();
    takeMessages();
}

void TKRenderingGPUTest::TearDown()
{
    if (device) {
        // Let every committed buffer finish before judging.
        if (auto queue = device->newCommandQueue()) {
            if (auto last = queue->commandBuffer()) {
                last->commit();
                last->waitUntilCompleted();
            }
        }
    }
    for (const std::string& message : takeMessages())
        ADD_FAILURE() << "validation message: " << message;
}

std::array<int, 4> TKRenderingGPUTest::pixel(const std::vector<uint8_t>& bytes, uint32_t width, uint32_t x, uint32_t y)
{
    const size_t i = (size_t(y) * width + x) * 4;
    // With width 4, pixel (1, 2) starts at byte (2 * 4 + 1) * 4 = 36; outside the buffer, -1 can
    // match no real byte.
    if (i + 3 >= bytes.size())
        return {-1, -1, -1, -1};
    return {bytes[i], bytes[i + 1], bytes[i + 2], bytes[i + 3]};
}
