/*
 * Turns GPU validation messages into test failures and builds the textures, pipelines and quads
 * that tests draw with. A handler installed before the first test feeds one shared log; SetUp
 * empties it once device, queue and shader library exist, and TearDown waits for the queue, then
 * reports what has gathered since. Helpers that create objects need a successful SetUp; on failure
 * they record a non-fatal error and return null, which the caller has to check.
 */
#include "GPUTestSupport.h"

#include <cstdio>

namespace gputest {

ValidationLog& ValidationLog::shared()
{
    // Never deleted, so a message arriving while static objects are destroyed at exit still finds
    // a live log.
    static ValidationLog* log = new ValidationLog;
    return *log;
}

void ValidationLog::add(const std::string& message)
{
    std::lock_guard lock(m_mutex);
    m_messages.push_back(message);
}

std::vector<std::string> ValidationLog::takeAll()
{
    std::lock_guard lock(m_mutex);
    std::vector<std::string> out;
    // Swapping under the lock hands over the messages and empties the log in one step, so none is
    // reported twice or lost in between.
    out.swap(m_messages);
    return out;
}

namespace {
class ValidationEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        gpu::Device::setValidationEnabled(true);
        gpu::Device::setValidationMessageHandler([](const std::string& message) {
            std::fprintf(stderr, "%s\n", message.c_str());
            ValidationLog::shared().add(message);
        });
    }
};
// Registered during static initialisation, before the tests run; googletest takes ownership of the
// object.
const auto* g_environment = ::testing::AddGlobalTestEnvironment(new ValidationEnvironment);
} // namespace

void GPUTest::SetUp()
{
    device = gpu::Device::systemDefault();
    ASSERT_TRUE(device) << gpu::Device::lastError();
    queue = device->newCommandQueue();
    auto tests = device->newLibraryNamed("tests");
    ASSERT_TRUE(tests) << tests.error();
    library = tests.value();
    // Drops what the setup itself logged, so the test answers only for messages from here on.
    ValidationLog::shared().takeAll();
}

void GPUTest::TearDown()
{
    // The queue is null when SetUp stopped at the device check, as googletest runs TearDown even
    // then.
    if (queue) {
        // Let every committed buffer finish before judging.
        if (auto last = queue->commandBuffer()) {
            // The empty buffer acts as a fence, relying on the queue to finish buffers in commit
            // order.
            last->commit();
            last->waitUntilCompleted();
        }
    }
    for (const std::string& message : ValidationLog::shared().takeAll())
        ADD_FAILURE() << "validation message: " << message;
}

gpu::TexturePtr GPUTest::makeTarget(uint32_t width, uint32_t height, gpu::PixelFormat format, uint32_t sampleCount)
{
    gpu::TextureDescriptor d = gpu::TextureDescriptor::texture2DDescriptor(format, width, height, false);
    d.usage = gpu::TextureUsageRenderTarget | gpu::TextureUsageShaderRead;
    if (sampleCount > 1) {
        d.textureType = gpu::TextureType::Type2DMultisample;
        d.sampleCount = sampleCount;
    }
    auto texture = device->newTexture(d);
    EXPECT_TRUE(texture) << texture.error();
    return texture ? texture.value() : nullptr;
}

gpu::TexturePtr GPUTest::makeDepth(uint32_t width, uint32_t height, uint32_t sampleCount)
{
    gpu::TextureDescriptor d =
        gpu::TextureDescriptor::texture2DDescriptor(gpu::PixelFormat::Depth32Float, width, height, false);
    d.usage = gpu::TextureUsageRenderTarget | gpu::TextureUsageShaderRead;
    if (sampleCount > 1) {
        d.textureType = gpu::TextureType::Type2DMultisample;
        d.sampleCount = sampleCount;
    }
    auto texture = device->newTexture(d);
    EXPECT_TRUE(texture) << texture.error();
    return texture ? texture.value() : nullptr;
}

gpu::FunctionPtr GPUTest::function(const std::string& name)
{
    auto f = library->newFunction(name);
    EXPECT_TRUE(f) << name;
    return f;
}

gpu::RenderPipelineDescriptor GPUTest::basicDescriptor(const std::string& vertexName, const std::string& fragmentName,
                                                      gpu::PixelFormat format)
{
    gpu::RenderPipelineDescriptor d;
    d.label = vertexName + "+" + fragmentName;
    d.vertexFunction = function(vertexName);
    d.fragmentFunction = function(fragmentName);
    d.colorAttachments[0].pixelFormat = format;
    gpu::VertexDescriptor v;
    // Offsets follow the Vertex struct: the 12-byte position is padded to 16, and the 8-byte
    // texture coordinate at 32 is padded up to 48.
    v.attributes[0] = {gpu::VertexFormat::Float3, 0, 0};
    v.attributes[1] = {gpu::VertexFormat::Float4, 16, 0};
    v.attributes[2] = {gpu::VertexFormat::Float2, 32, 0};
    v.attributes[3] = {gpu::VertexFormat::Float4, 48, 0};
    v.layouts[0].stride = 64;
    d.setVertexDescriptor(v);
    return d;
}

gpu::RenderPipelineStatePtr GPUTest::pipeline(const gpu::RenderPipelineDescriptor& descriptor)
{
    auto state = device->newRenderPipelineState(descriptor);
    EXPECT_TRUE(state) << state.error();
    return state ? state.value() : nullptr;
}

// Expects tightly packed rows of four bytes per pixel: at width 16, pixel (3, 12) starts at (12 *
// 16 + 3) * 4 = 780.
Pixel GPUTest::pixel(const std::vector<uint8_t>& rgba, uint32_t width, uint32_t x, uint32_t y)
{
    size_t i = (size_t(y) * width + x) * 4;
    // No byte can be -1, so comparing with a real colour fails, also for the empty vector of a
    // failed render.
    if (i + 3 >= rgba.size())
        return {-1, -1, -1, -1};
    return {rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]};
}

void GPUTest::setIdentityProjection(gpu::RenderCommandEncoder& encoder)
{
    float projection[16];
    identity(projection);
    encoder.setVertexBytes(projection, sizeof projection, 3);
}

void GPUTest::drawQuad(gpu::RenderCommandEncoder& encoder, float x0, float y0, float x1, float y1, float z,
                       std::array<float, 4> color)
{
    // Strip order: top left, top right, bottom left, bottom right (counter-clockwise front with +y up).
    Vertex quad[4] = {vertex(x0, y1, z, 0, 0), vertex(x1, y1, z, 1, 0), vertex(x0, y0, z, 0, 1), vertex(x1, y0, z, 1, 1)};
    // Reorder so that the first triangle runs counter-clockwise seen from +z.
    Vertex strip[4] = {quad[2], quad[3], quad[0], quad[1]};
    // The colour travels in the uniforms; the vertices keep their default white.
    Uniforms u = uniforms(color);
    encoder.setVertexBytes(strip, sizeof strip, 0);
    encoder.setVertexBytes(&u, sizeof u, 2);
    encoder.drawPrimitives(gpu::PrimitiveType::TriangleStrip, 0, 4);
}

} // namespace gputest
