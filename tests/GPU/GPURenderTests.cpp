/*
 * Draws small scenes off screen and checks single pixels of what comes back. In most tests a
 * pipeline is made from basicDescriptor, a lambda records draws into the pass that render opens,
 * and the returned bytes are read with pixel. Together they cover clearing, blending, depth,
 * culling, multisampling, inline data, state that outlives a pipeline change, and the refusal of
 * unfit passes and pipelines. Clip space runs from -1 to 1 with +y up, while pixel rows count from
 * the top.
 */
#include "GPUTestSupport.h"

#include <QImage>

#include <thread>

using namespace gputest;
using gpu::PixelFormat;

namespace {
// On this target a clip position x falls at pixel (x + 1) * 32 and y at row (1 - y) * 32, so clip
// (0, 0) is the corner where the four 32 pixel quadrants meet.
constexpr uint32_t W = 64, H = 64;

// Compares channel by channel with a little slack, because 0.5 is 127.5 in bytes and may be
// rounded either way.
bool near(Pixel a, Pixel b, int tolerance = 2)
{
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance &&
           std::abs(a.a - b.a) <= tolerance;
}
} // namespace

class GPURenderTest : public GPUTest {};

TEST_F(GPURenderTest, ClearColourFillsTheTarget)
{
    auto target = makeTarget(W, H);
    auto pixels = render(target, {0.0, 0.5, 1.0, 1.0}, [](gpu::RenderCommandEncoder&) {});
    for (auto [x, y] : {std::pair{0u, 0u}, {W - 1, H - 1}, {W / 2, H / 3}})
        EXPECT_TRUE(near(pixel(pixels, W, x, y), {0, 128, 255, 255})) << pixel(pixels, W, x, y);
}

TEST_F(GPURenderTest, BlendingModes)
{
    struct Case {
        const char* name;
        bool enabled;
        gpu::BlendFactor srcRGB, dstRGB, srcA, dstA;
        Pixel expected;
    };
    using F = gpu::BlendFactor;
    // Red with alpha 0.5 is drawn over opaque blue. "Over" gives half of each colour, and alpha
    // 0.5 + 0.5 * 1 = 1. "Add" would reach alpha 1.5, which the target cuts to 1. "Replace" writes
    // the source as it is, so its alpha of 0.5 stays as 128.
    const Case cases[] = {
        {"replace", false, F::One, F::Zero, F::One, F::Zero, {255, 0, 0, 128}},
        {"over", true, F::SourceAlpha, F::OneMinusSourceAlpha, F::One, F::OneMinusSourceAlpha, {128, 0, 128, 255}},
        {"add", true, F::One, F::One, F::One, F::One, {255, 0, 255, 255}},
    };
    for (const Case& c : cases) {
        auto d = basicDescriptor();
        d.colorAttachments[0].blendingEnabled = c.enabled;
        d.colorAttachments[0].sourceRGBBlendFactor = c.srcRGB;
        d.colorAttachments[0].destinationRGBBlendFactor = c.dstRGB;
        d.colorAttachments[0].sourceAlphaBlendFactor = c.srcA;
        d.colorAttachments[0].destinationAlphaBlendFactor = c.dstA;
        auto state = pipeline(d);
        ASSERT_TRUE(state);
        auto target = makeTarget(W, H);
        auto pixels = render(target, {0, 0, 1, 1}, [&](gpu::RenderCommandEncoder& e) {
            e.setRenderPipelineState(state);
            drawQuad(e, -1, -1, 1, 1, 0, {1, 0, 0, 0.5f});
        });
        EXPECT_TRUE(near(pixel(pixels, W, W / 2, H / 2), c.expected))
            << c.name << ": " << pixel(pixels, W, W / 2, H / 2);
    }
}

TEST_F(GPURenderTest, EqualDescriptorsShareOnePipelineState)
{
    auto a = pipeline(basicDescriptor());
    auto b = pipeline(basicDescriptor());
    // The same pointer, not just an equal state: asking again with an equal descriptor must not
    // build a second pipeline.
    EXPECT_EQ(a, b);
    auto other = basicDescriptor();
    other.colorAttachments[0].blendingEnabled = true;
    // The comparison has to see the blending flag, or a request for a blended pipeline could be
    // answered with the opaque one.
    EXPECT_FALSE(other == basicDescriptor());
    EXPECT_NE(pipeline(other), a);
}

TEST_F(GPURenderTest, DepthTestKeepsTheNearerSurface)
{
    auto d = basicDescriptor();
    // The pipeline has to name the depth format of the pass it is used in; a pipeline whose
    // formats do not match has its draws skipped.
    d.depthAttachmentPixelFormat = PixelFormat::Depth32Float;
    auto state = pipeline(d);
    auto target = makeTarget(W, H);
    auto depth = makeDepth(W, H);
    gpu::DepthStencilDescriptor lessEqual;
    lessEqual.depthCompareFunction = gpu::CompareFunction::LessEqual;
    lessEqual.depthWriteEnabled = true;
    auto depthState = device->newDepthStencilState(lessEqual);
    // Depth states are shared in the same way: an equal descriptor gives the same object.
    EXPECT_EQ(depthState, device->newDepthStencilState(lessEqual));
    auto pixels = render(
        target, {0, 0, 0, 1},
        [&](gpu::RenderCommandEncoder& e) {
            e.setRenderPipelineState(state);
            e.setDepthStencilState(depthState);
            // The near quad comes first on purpose. The far one then covers the left half unless
            // the depth test rejects it, so drawing order alone cannot give the right picture.
            drawQuad(e, -1, -1, 0, 1, 0.2f, {1, 0, 0, 1}); // near, left half
            drawQuad(e, -1, -1, 1, 1, 0.8f, {0, 1, 0, 1}); // far, everywhere
            e.setDepthStencilState(nullptr);               // always, no write
            // At 0.9 this lies behind the green quad at 0.8, so it shows only because the depth
            // test is off. It covers columns 48 to 63, where the third check looks.
            drawQuad(e, 0.5f, -1, 1, 1, 0.9f, {0, 0, 1, 1});
        },
        depth);
    EXPECT_EQ(pixel(pixels, W, 8, 32), (Pixel{255, 0, 0, 255}));
    EXPECT_EQ(pixel(pixels, W, 40, 32), (Pixel{0, 255, 0, 255}));
    EXPECT_EQ(pixel(pixels, W, 60, 32), (Pixel{0, 0, 255, 255}));
}

TEST_F(GPURenderTest, CullingAndWindingWithYUp)
{
    struct Case {
        gpu::CullMode cull;
        gpu::Winding winding;
        bool visible;
    };
    // drawQuad's triangles run counter-clockwise seen from +z with +y up.
    const Case cases[] = {{gpu::CullMode::None, gpu::Winding::Clockwise, true},
                          {gpu::CullMode::Back, gpu::Winding::CounterClockwise, true},
                          {gpu::CullMode::Back, gpu::Winding::Clockwise, false},
                          {gpu::CullMode::Front, gpu::Winding::CounterClockwise, false},
                          {gpu::CullMode::Front, gpu::Winding::Clockwise, true}};
    auto state = pipeline(basicDescriptor());
    for (const Case& c : cases) {
        auto target = makeTarget(W, H);
        auto pixels = render(target, {0, 0, 0, 1}, [&](gpu::RenderCommandEncoder& e) {
            e.setRenderPipelineState(state);
            e.setCullMode(c.cull);
            e.setFrontFacingWinding(c.winding);
            drawQuad(e, -1, 0, 1, 1, 0, {1, 1, 1, 1}); // the upper half
        });
        // Row 8 is inside the quad's upper half and row 56 in the lower half, which nothing
        // covers. A picture turned upside down would swap the two, and turn the winding round as
        // well.
        const Pixel top = pixel(pixels, W, 32, 8), bottom = pixel(pixels, W, 32, 56);
        EXPECT_EQ(top, c.visible ? (Pixel{255, 255, 255, 255}) : (Pixel{0, 0, 0, 255}))
            << "cull " << int(c.cull) << " winding " << int(c.winding);
        EXPECT_EQ(bottom, (Pixel{0, 0, 0, 255})) << "+y must be up";
    }
}

TEST_F(GPURenderTest, FourTimesMultisamplingResolves)
{
    ASSERT_TRUE(device->supportsTextureSampleCount(4));
    auto d = basicDescriptor();
    // The pipeline, the colour texture and the depth texture must agree on four samples; the
    // resolve target has one.
    d.sampleCount = 4;
    d.depthAttachmentPixelFormat = PixelFormat::Depth32Float;
    auto state = pipeline(d);
    auto msaa = makeTarget(W, H, PixelFormat::RGBA8Unorm, 4);
    auto depth = makeDepth(W, H, 4);
    auto resolved = makeTarget(W, H);
    gpu::RenderPassDescriptor pass;
    pass.colorAttachments[0].texture = msaa;
    pass.colorAttachments[0].resolveTexture = resolved;
    pass.colorAttachments[0].loadAction = gpu::LoadAction::Clear;
    // At the end of the pass the four samples of each pixel are averaged into the resolve texture,
    // the one read back below. A multisampled texture cannot be read directly.
    pass.colorAttachments[0].storeAction = gpu::StoreAction::MultisampleResolve;
    pass.colorAttachments[0].clearColor = {0, 0, 0, 1};
    pass.depthAttachment.texture = depth;
    auto cb = queue->commandBuffer();
    auto e = cb->renderCommandEncoder(pass);
    ASSERT_TRUE(e) << cb->lastEncoderError();
    EXPECT_EQ(e->sampleCount(), 4u);
    setIdentityProjection(*e);
    e->setRenderPipelineState(state);
    // A triangle whose long edge crosses pixels diagonally.
    Vertex tri[3] = {vertex(-1, -1), vertex(1, -1), vertex(-1, 1)};
    // This test opens its own pass, so it also binds what the vertex function reads: vertices at
    // index 0 and uniforms at index 2.
    Uniforms u = uniforms();
    e->setVertexBytes(tri, sizeof tri, 0);
    e->setVertexBytes(&u, sizeof u, 2);
    e->drawPrimitives(gpu::PrimitiveType::Triangle, 0, 3);
    e->endEncoding();
    cb->commit();
    cb->waitUntilCompleted();
    ASSERT_EQ(cb->status(), gpu::CommandBufferStatus::Completed) << cb->error();
    auto pixels = resolved->readBytes().value();
    int partial = 0;
    for (uint32_t x = 0; x < W; ++x) {
        // The long edge runs from the bottom right to the top left corner, through the pixels with
        // x equal to y. It covers about half of each, so the resolve leaves a middling red there;
        // a single sample could give just 0 or 255.
        int r = pixel(pixels, W, x, x).r; // the diagonal
        if (r > 20 && r < 235)
            ++partial;
    }
    EXPECT_GT(partial, 10) << "edge pixels are blended by the resolve";
    // Column 4 of row 60 is well inside the triangle at the lower left; the mirrored pixel is well
    // outside it.
    EXPECT_EQ(pixel(pixels, W, 4, 60).r, 255);
    EXPECT_EQ(pixel(pixels, W, 60, 4).r, 0);
}

TEST_F(GPURenderTest, LinesFillModeDrawsEdgesOnly)
{
    auto state = pipeline(basicDescriptor());
    auto target = makeTarget(W, H);
    auto pixels = render(target, {0, 0, 0, 1}, [&](gpu::RenderCommandEncoder& e) {
        e.setRenderPipelineState(state);
        e.setTriangleFillMode(gpu::TriangleFillMode::Lines);
        drawQuad(e, -0.5f, -0.5f, 0.5f, 0.5f);
    });
    // The quad spans pixels 16 to 48. This one is clear of its outer edges and of either diagonal
    // that could split it into two triangles.
    EXPECT_EQ(pixel(pixels, W, 24, 36), (Pixel{0, 0, 0, 255})) << "inside a triangle stays empty";
    int lit = 0;
    // The left edge lies at column 16. Five columns are searched because a line may land on either
    // side of it, and more than 15 hits in 24 rows allow for a few missing pixels.
    for (uint32_t y = 20; y < 44; ++y)
        for (uint32_t x = 14; x < 19; ++x)
            lit += pixel(pixels, W, x, y).r == 255;
    EXPECT_GT(lit, 15) << "the left edge is drawn";
    // The fill mode sticks across a pipeline change, and Fill brings the surface back.
    auto filled = render(makeTarget(W, H), {0, 0, 0, 1}, [&](gpu::RenderCommandEncoder& e) {
        e.setTriangleFillMode(gpu::TriangleFillMode::Lines);
        // Set between two fill modes, the pipeline must neither reset the mode nor prevent the
        // later change from taking effect.
        e.setRenderPipelineState(state);
        e.setTriangleFillMode(gpu::TriangleFillMode::Fill);
        drawQuad(e, -0.5f, -0.5f, 0.5f, 0.5f);
    });
    EXPECT_EQ(pixel(filled, W, 24, 36), (Pixel{255, 255, 255, 255}));
}

TEST_F(GPURenderTest, InlineBytesAcrossThousandsOfDraws)
{
    // One draw per pixel of an 80 x 50 target, each with its own vertices and uniforms.
    constexpr uint32_t TW = 80, TH = 50;
    auto state = pipeline(basicDescriptor());
    auto target = makeTarget(TW, TH);
    auto pixels = render(target, {0, 0, 0, 0}, [&](gpu::RenderCommandEncoder& e) {
        e.setRenderPipelineState(state);
        for (uint32_t y = 0; y < TH; ++y) {
            for (uint32_t x = 0; x < TW; ++x) {
                // The quad's corners fall on the pixel's own corners, so it covers that pixel
                // alone. Pixel (0, 0) spans x from -1 to -0.975 and y from 0.96 to 1.
                float x0 = -1 + 2.0f * x / TW, x1 = -1 + 2.0f * (x + 1) / TW;
                float y1 = 1 - 2.0f * y / TH, y0 = 1 - 2.0f * (y + 1) / TH;
                // The colour spells out the position: pixel (79, 49) must read 79, 49, 128. A draw
                // that picked up another draw's vertices or uniforms leaves a wrong number behind.
                drawQuad(e, x0, y0, x1, y1, 0, {x / 255.0f, y / 255.0f, (x + y) % 256 / 255.0f, 1});
            }
        }
        // The 4000 draws must find room for their inline bytes; a dropped one would be counted
        // here.
        EXPECT_EQ(e.skippedDraws(), 0u);
    });
    // Counted rather than asserted one by one, so a fault gives one number instead of thousands of
    // messages.
    int wrong = 0;
    for (uint32_t y = 0; y < TH; ++y)
        for (uint32_t x = 0; x < TW; ++x)
            if (pixel(pixels, TW, x, y) != Pixel{int(x), int(y), int((x + y) % 256), 255})
                ++wrong;
    EXPECT_EQ(wrong, 0);
}

TEST_F(GPURenderTest, BindingsAndStateStickAcrossPipelineChange)
{
    auto textured = pipeline(basicDescriptor("basic", "textured"));
    auto tinted = pipeline(basicDescriptor("basic", "tinted"));
    QImage yellow(2, 2, QImage::Format_RGBA8888);
    yellow.fill(QColor(255, 255, 0, 255));
    auto texture = device->newTexture(yellow, {});
    ASSERT_TRUE(texture) << texture.error();
    auto target = makeTarget(W, H);
    auto pixels = render(target, {0, 0, 0, 1}, [&](gpu::RenderCommandEncoder& e) {
        const float tint[4] = {1, 0, 1, 1};
        // Everything set before the first pipeline.
        e.setFragmentTexture(texture.value(), 0);
        e.setFragmentBytes(tint, sizeof tint, 0);
        e.setCullMode(gpu::CullMode::Back);
        e.setFrontFacingWinding(gpu::Winding::CounterClockwise);
        e.setRenderPipelineState(textured);
        drawQuad(e, -1, 0, 0, 1); // top left: yellow
        // Nothing is bound again here. The yellow texture and the magenta bytes have to survive
        // the switch to give red.
        e.setRenderPipelineState(tinted);
        drawQuad(e, 0, 0, 1, 1); // top right: yellow x magenta = red
        // Reversed winding with the culling still on: nothing.
        Vertex cw[4] = {vertex(-1, 0), vertex(0, 0), vertex(-1, -1), vertex(0, -1)};
        // The first three corners run top left, top right, bottom left, which is clockwise. With
        // counter-clockwise as the front and back faces culled, the lower left quadrant keeps the
        // clear colour.
        e.setVertexBytes(cw, sizeof cw, 0);
        e.drawPrimitives(gpu::PrimitiveType::TriangleStrip, 0, 4);
        e.setRenderPipelineState(textured);
        e.setFragmentTexture(nullptr, 0); // unbound reads white
        // White times the cyan vertex colour stays cyan. Had the yellow texture remained bound,
        // the quadrant would be green.
        drawQuad(e, 0, -1, 1, 0, 0, {0, 1, 1, 1});
    });
    EXPECT_EQ(pixel(pixels, W, 16, 16), (Pixel{255, 255, 0, 255}));
    EXPECT_EQ(pixel(pixels, W, 48, 16), (Pixel{255, 0, 0, 255}));
    EXPECT_EQ(pixel(pixels, W, 16, 48), (Pixel{0, 0, 0, 255}));
    EXPECT_EQ(pixel(pixels, W, 48, 48), (Pixel{0, 255, 255, 255}));
}

TEST_F(GPURenderTest, ImageMadeOnAnotherThreadIsUploadedOnFirstUse)
{
    gpu::TexturePtr texture;
    std::thread maker([&] {
        QImage image(4, 4, QImage::Format_ARGB32);
        image.fill(QColor(0, 0, 255));
        for (int x = 0; x < 4; ++x)
            image.setPixelColor(x, 0, QColor(255, 0, 0)); // top row red
        gpu::TextureImageOptions options;
        options.pixelFormat = PixelFormat::BGRA8Unorm;
        auto made = device->newTexture(image, options);
        if (made)
            texture = made.value();
    });
    // Joined before the pointer is read, so the two threads never touch it at the same time. A
    // failed creation leaves it null, which is asserted back on the test's own thread.
    maker.join();
    ASSERT_TRUE(texture);
    EXPECT_EQ(texture->width(), 4u);
    auto d = basicDescriptor("fullscreen", "sampleTexture");
    // The full-screen vertex function needs no vertex buffer; three vertices without any bound
    // data are enough.
    d.hasVertexDescriptor = false;
    auto state = pipeline(d);
    auto target = makeTarget(W, H);
    auto pixels = render(target, {0, 0, 0, 1}, [&](gpu::RenderCommandEncoder& e) {
        e.setRenderPipelineState(state);
        e.setFragmentTexture(texture, 0);
        e.drawPrimitives(gpu::PrimitiveType::Triangle, 0, 3);
    });
    // Each of the four image rows covers 16 target rows: row 2 lies in the red top row and row 40
    // in the third, which is blue.
    EXPECT_EQ(pixel(pixels, W, 32, 2), (Pixel{255, 0, 0, 255})) << "image row 0 is the top";
    EXPECT_EQ(pixel(pixels, W, 32, 40), (Pixel{0, 0, 255, 255}));
    // Reading the texture back gives the image (BGRA in memory).
    auto image = texture->toImage();
    ASSERT_TRUE(image) << image.error();
    EXPECT_EQ(image->pixelColor(0, 0), QColor(255, 0, 0));
    EXPECT_EQ(image->pixelColor(3, 3), QColor(0, 0, 255));
}

TEST_F(GPURenderTest, MismatchedPipelineIsSkippedWithoutValidationError)
{
    // The pipeline writes BGRA while the target is RGBA, so the two do not fit together.
    auto bgra = pipeline(basicDescriptor("basic", "textured", PixelFormat::BGRA8Unorm));
    auto target = makeTarget(W, H);
    auto pixels = render(target, {0, 0, 0, 1}, [&](gpu::RenderCommandEncoder& e) {
        e.drawPrimitives(gpu::PrimitiveType::Triangle, 0, 3); // no pipeline yet
        e.setRenderPipelineState(bgra);
        drawQuad(e, -1, -1, 1, 1);
        // One draw without a pipeline and one with an unfit pipeline. Both are counted and
        // dropped, and the pass still finishes with its clear colour.
        EXPECT_EQ(e.skippedDraws(), 2u);
    });
    EXPECT_EQ(pixel(pixels, W, 32, 32), (Pixel{0, 0, 0, 255}));
}

TEST_F(GPURenderTest, InvalidPassesAndPipelinesGiveErrors)
{
    auto cb = queue->commandBuffer();
    // A pass without any attachment has nothing to draw into; the command buffer returns no
    // encoder and keeps the reason.
    gpu::RenderPassDescriptor empty;
    EXPECT_FALSE(cb->renderCommandEncoder(empty));
    EXPECT_FALSE(cb->lastEncoderError().empty());
    gpu::RenderPassDescriptor mixed;
    mixed.colorAttachments[0].texture = makeTarget(W, H);
    // Half the colour texture's width: attachments of one pass must agree in size.
    mixed.depthAttachment.texture = makeDepth(W / 2, H);
    EXPECT_FALSE(cb->renderCommandEncoder(mixed));
    EXPECT_NE(cb->lastEncoderError().find("sizes"), std::string::npos) << cb->lastEncoderError();

    gpu::RenderPipelineDescriptor noVertex;
    EXPECT_FALSE(device->newRenderPipelineState(noVertex));
    auto missingAttributes = basicDescriptor();
    // The "basic" function takes its vertices as attributes, which without a vertex descriptor
    // have no source.
    missingAttributes.hasVertexDescriptor = false;
    auto state = device->newRenderPipelineState(missingAttributes);
    ASSERT_FALSE(state);
    EXPECT_NE(state.error().find("attribute"), std::string::npos) << state.error();
    EXPECT_FALSE(library->newFunction("noSuchFunction"));
    // The fragment function stands in the vertex place and the other way round, so the stages do
    // not fit.
    auto swapped = basicDescriptor("textured", "basic");
    EXPECT_FALSE(device->newRenderPipelineState(swapped));
}
