// How renders are split into passes: kernels evaluated inside generated passes, closing
// neighbourhood kernels writing the destination, each against the same recipe rendered with its
// kernels encoded apart into intermediates.
#include "ImageFiltersTestSupport.h"

#include "ImageFilters/ImageStages.h"
#include "ImageFilters/KernelLanguage.h"

#include "GPU/Device.h"
#include "GPU/Texture.h"
#include "GPU/TextureDescriptor.h"

#include <gtest/gtest.h>

using namespace imftest;
using tkgputest::nearPixel;
using tkgputest::storedPixel;

namespace {

// A kernel as it is, minus what lets the Context fold it or write the destination with it.
class PlanApartKernel final : public imf::NeighbourhoodKernel {
public:
    // The wrapper shares ownership of the kernel, so it stays alive for as long as a rebuilt
    // recipe refers to it. Only the members overridden here are forwarded; anything else the base
    // class offers keeps its default, and that is what makes the Context treat the kernel as one
    // to encode apart.
    explicit PlanApartKernel(std::shared_ptr<const imf::NeighbourhoodKernel> inner) : m_inner(std::move(inner)) {}
    std::string name() const override { return m_inner->name(); }
    size_t inputCount() const override { return m_inner->inputCount(); }
    bool transparentWithoutInputs() const override { return m_inner->transparentWithoutInputs(); }
    // The region is passed through unchanged: the inputs must be rendered over the same area as
    // for the inner kernel, or its reads would miss pixels.
    imf::Region inputRegion(size_t index, const imf::Region& output) const override
    {
        return m_inner->inputRegion(index, output);
    }
    // The inner kernel does the encoding with the same arguments, so a difference between the two
    // renders comes from the planning and not from another implementation of the kernel.
    bool encode(const gpu::CommandBufferPtr& commandBuffer, const std::vector<Source>& inputs,
                const gpu::TexturePtr& destination, const imf::Region& output, std::string& error) const override
    {
        return m_inner->encode(commandBuffer, inputs, destination, output, error);
    }

private:
    std::shared_ptr<const imf::NeighbourhoodKernel> m_inner;
};

// The same recipe with every neighbourhood kernel encoded apart: the planner's former passes.
imf::Image planApart(const imf::Image& image)
{
    const imf::ImageNode& node = *image.node();
    std::vector<imf::Image> inputs;
    // The inputs are rebuilt depth first and in their order, since kernels address them by index.
    // A kernel deep in the recipe is thus wrapped as well as one at its top.
    for (const imf::Image& input : node.inputs)
        inputs.push_back(planApart(input));
    // Point and transformed nodes are rebuilt only so that they refer to the rewritten inputs;
    // their kernel, parameters, extent and matrix stay as they were. Other kinds of node are
    // returned as they came.
    switch (node.kind) {
    case imf::ImageNode::Kind::Point:
        return imf::Image::withPointKernel(node.pointKernel, inputs, node.parameters, node.extent);
    case imf::ImageNode::Kind::Neighbourhood:
        return imf::Image::withNeighbourhoodKernel(std::make_shared<PlanApartKernel>(node.neighbourhood), inputs,
                                                   node.extent);
    case imf::ImageNode::Kind::Transformed: return inputs.front().transformed(node.transform);
    default: return image;
    }
}

std::shared_ptr<const imf::Kernel> planKernel(const std::string& source)
{
    // A failed compilation is reported with its diagnostics but does not stop the test here, as
    // gtest's fatal assertions need a function returning void. Callers therefore assert the
    // returned pointer before they use it.
    std::vector<imf::KernelDiagnostic> errors;
    auto kernel = imf::Kernel::make(source, &errors);
    EXPECT_TRUE(kernel) << imf::formatKernelDiagnostics(errors);
    return kernel;
}

// Point (x, y) to (x, height - y).
imf::Transform planFlip(double height)
{
    // The flip acts on coordinates, not on row numbers: with height 7, the centre of row 0 at 0.5
    // goes to 6.5, the centre of row 6. Applying it twice gives the identity.
    return imf::Transform{1, 0, 0, -1, 0, height};
}

const std::shared_ptr<const imf::PointKernel>& planOpaqueStage()
{
    // The static makes each use share one kernel object. The function in the source bears the name
    // given as the first field. Only alpha changes, so the colours that come out are still the
    // premultiplied ones.
    static const auto kernel = std::make_shared<const imf::PointKernel>(imf::PointKernel{
        "imfTestPlanOpaque", 1, 0, std::string(),
        "vec4 imfTestPlanOpaque(vec2 position, vec4 input0) { return vec4(input0.rgb, 1.0); }\n"});
    return kernel;
}

RGBA planTranslucentPixel(int x, int y)
{
    // Premultiplied, some pixels transparent.
    const int a = (x + y) % 3 == 0 ? 0 : 120 + 15 * x;
    // Limiting each colour to alpha keeps the pixel validly premultiplied. Pixel (1, 1) has alpha
    // 135 and becomes {29, 30, 22, 135}; pixel (0, 0) has alpha 0 and becomes all zeros. Alpha
    // stays within a byte up to x = 9, enough for the textures made with it here.
    return {std::min(a, 9 * y + 20), std::min(a, 30 * x), std::min(a, 11 * (x + y)), a};
}

gpu::TexturePtr planTarget(const gpu::DevicePtr& device, int width, int height, gpu::PixelFormat format)
{
    auto descriptor = gpu::TextureDescriptor::texture2DDescriptor(format, uint32_t(width), uint32_t(height), false);
    // Shader write usage is needed for passes that write the destination directly from a kernel.
    descriptor.usage = gpu::TextureUsageShaderRead | gpu::TextureUsageShaderWrite;
    return device->newTexture(descriptor).value();
}

} // namespace

// Kernel-language stages fold into the pass of the transforms and point stages around them;
// inputs under pixel-exact transforms are read where they stand.
TEST_F(ImageFilterTest, KernelsRenderInThePassThatReadsThem)
{
    const gpu::TexturePtr texture = makeTexture(9, 7, planTranslucentPixel);
    const imf::Image input = imf::Image::fromTexture(texture);
    // Flipping about the image's own height leaves the extent at 9 by 7, so the flipped and the
    // plain input can share the rectangle used as the kernels' extent below.
    const imf::Image flipped = input.transformed(planFlip(7));
    const auto identity = planKernel("kernel vec4 k(sampler s) { return sample(s, samplerCoord(s)); }");
    // Neighbours at half pixels: bilinear reads through the transform.
    const auto smear = planKernel("kernel vec4 k(sampler s, float w)\n{\n  vec2 p = samplerCoord(s);\n"
                                  "  return mix(sample(s, p + vec2(0.5, -0.5)), sample(s, p - vec2(1.0, 0.0)), w);\n}");
    // Read at its own coordinate (one texel in a pass) and beside it (bilinear).
    const auto own = planKernel("kernel vec4 k(sampler s)\n{\n  return sample(s, /* here */ samplerCoord(s)) * 0.5 +\n"
                                "    sample(s, samplerCoord(s) + vec2(0.25, 0.5)) * 0.5;\n}");
    const auto fill = planKernel("kernel vec4 k(__color c) { return c; }");
    const auto sum = planKernel("kernel vec4 k(sampler a, sampler b)\n{\n"
                                "  return sample(a, samplerCoord(a)) * 0.5 + sample(b, samplerCoord(b)) * 0.5;\n}");
    ASSERT_TRUE(identity && smear && own && fill && sum);
    const imf::Image inverted = makeFilter(QStringLiteral("CIColorInvert"), {{"inputImage", input}})->outputImage().value();
    const imf::Rect all = flipped.extent();
    const auto opaque = [](const imf::Image& image) {
        return imf::Image::withPointKernel(planOpaqueStage(), {image}, {}, image.extent());
    };
    // The two flips cancel, so the chain should give the texture upright with alpha 1. The loop at
    // the end of the test relies on this.
    const imf::Image patchChain = opaque(identity->apply(all, {flipped}).transformed(planFlip(7)));
    // A quarter turn, then moved back onto the texture's pixels.
    const imf::Image turned = input.transformed(imf::Transform{0, 1, -1, 0, 7, 0});
    // The fill covers columns 2 to 5 and rows 1 to 3 only, so a kernel evaluated over a larger
    // pass has to be cut to its extent.
    const imf::Image filled = fill->apply(imf::Rect::make(2, 1, 4, 3), {imf::Color{0.2, 0.6, 1, 0.5}});

    // Encoded apart, a kernel over a transformed texture costs three passes: one renders the
    // input, one runs the kernel, one writes the destination. A kernel that reads the texture
    // directly, or has no inputs, saves the first. In place, an extra pass remains where an input
    // has to be rendered before it can be read.
    const struct {
        const char* what;
        imf::Image image;
        uint64_t passes;      // in place
        uint64_t apartPasses; // each kernel encoded apart
    } cases[] = {
        {"a flipped input, flipped back and made opaque", patchChain, 1, 3},
        {"bilinear reads of a flipped input", smear->apply(all, {flipped, 0.3}), 1, 3},
        {"reads at and beside the sampler's own coordinate", own->apply(all, {flipped}), 1, 3},
        {"a quarter-turned input", smear->apply(turned.extent(), {turned, 0.6}), 1, 3},
        {"an input under a point stage is rendered first", identity->apply(all, {inverted}), 2, 3},
        {"two inputs, one under a whole-pixel move",
         sum->apply(all, {input, input.transformed(imf::Transform::translation(2, -1))}), 1, 3},
        {"a kernel's output moved by whole pixels", smear->apply(all, {input, 0.5}).transformed(planFlip(7)), 1, 2},
        {"a kernel of a smaller extent", opaque(filled), 1, 2},
        {"a kernel feeding a kernel", smear->apply(all, {filled, 0.5}), 2, 3},
        // Resampled kernel output: evaluated at pixel centres, then read between them.
        {"a kernel's output scaled", identity->apply(all, {input}).transformed(imf::Transform::scale(1.5, 1.5)), 2, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The render is larger than most of these images, so the transparent surroundings are
        // compared too and a stage that spills over its extent is noticed.
        const QImage fused = render(c.image, 12, 12);
        ASSERT_FALSE(fused.isNull());
        // The counter describes the latest render, so it has to be read before the next one
        // starts.
        EXPECT_EQ(context->counters().lastRenderPasses, c.passes);
        const QImage apart = render(planApart(c.image), 12, 12);
        ASSERT_FALSE(apart.isNull());
        EXPECT_EQ(context->counters().lastRenderPasses, c.apartPasses);
        EXPECT_TRUE(regionsMatch(fused, 0, 0, apart, 0, 0, 12, 12));
    }
    // The patch's chain reads the texture upright.
    const QImage upright = render(patchChain, 9, 7);
    // Comparing the two plans would not notice an error common to both, so this chain is also held
    // against the texture's own pixels.
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 9; ++x) {
            const RGBA p = planTranslucentPixel(x, y);
            EXPECT_TRUE(nearPixel(storedPixel(upright, x, y), {p[0], p[1], p[2], 255}, 1)) << x << ", " << y;
        }
}

// Bounds offset and clipped, into both destination formats the passes write.
TEST_F(ImageFilterTest, ClosingNeighbourhoodStagesWriteTheDestination)
{
    const gpu::TexturePtr texture = makeTexture(9, 7, planTranslucentPixel);
    const imf::Image input = imf::Image::fromTexture(texture);
    // The gradient runs from {255, 0, 90, 255} at the left to {75, 120, 90, 195} at the right,
    // each pixel premultiplied.
    const gpu::TexturePtr gradientTexture =
        makeTexture(4, 1, [](int x, int) { return RGBA{255 - 60 * x, 40 * x, 90, 255 - 20 * x}; });
    const auto colorMap = [&](const imf::Image& image, const imf::Image& gradient) {
        return makeFilter(QStringLiteral("CIColorMap"), {{"inputImage", image}, {"inputGradientImage", gradient}})
            ->outputImage()
            .value();
    };
    // The half-pixel offset makes the kernel blend neighbouring texels, so a wrong origin in the
    // bounds changes the colours.
    const auto smear = planKernel("kernel vec4 k(sampler s) { return sample(s, samplerCoord(s) + vec2(0.5)); }");
    ASSERT_TRUE(smear);
    const imf::Image mapped = colorMap(input, imf::Image::fromTexture(gradientTexture));
    // The corner of the bounds lands on texel (0, 0) of an 8 by 6 target. Bounds (1, 1, 20, 20)
    // therefore write columns 1 to 8 and rows 1 to 6 of the image, which just stay inside its 9 by
    // 7 extent, so one pass is enough.
    const struct {
        const char* what;
        imf::Image image;
        imf::Rect bounds;
        uint64_t passes;
    } cases[] = {
        {"the whole image", mapped, imf::Rect::make(0, 0, 9, 7), 1},
        {"bounds inside, offset", mapped, imf::Rect::make(2, 1, 5, 4), 1},
        {"bounds clipped by the texture", mapped, imf::Rect::make(1, 1, 20, 20), 1},
        // Beyond its extent the map must be cleared: the former passes.
        {"bounds beyond the image", mapped, imf::Rect::make(-2, -1, 8, 8), 2},
        {"an empty gradient clears", colorMap(input, imf::Image::empty()), imf::Rect::make(1, 1, 5, 5), 1},
        {"a kernel", smear->apply(input.extent(), {input}), imf::Rect::make(1, 2, 20, 3), 1},
    };
    const RGBA green{0, 200, 0, 255};
    // The destination's format takes part in how a pass writes it, so the whole table runs once
    // for each format.
    for (const gpu::PixelFormat format : {gpu::PixelFormat::RGBA8Unorm, gpu::PixelFormat::RGBA16Float}) {
        SCOPED_TRACE(int(format));
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            // The target is filled with green first, in a render of its own, so that texels the
            // second render leaves alone can be told from those it writes or clears. The pass
            // count read afterwards belongs to the second render.
            const auto renderTo = [&](const imf::Image& image) {
                const gpu::TexturePtr target = planTarget(device, 8, 6, format);
                std::string error;
                EXPECT_TRUE(renderInto(imf::Image::fromTexture(makeTexture(8, 6, [&](int, int) { return green; })),
                                       target, imf::Rect::make(0, 0, 8, 6), &error))
                    << error;
                EXPECT_TRUE(renderInto(image, target, c.bounds, &error)) << error;
                return readBack(target);
            };
            const QImage direct = renderTo(c.image);
            EXPECT_EQ(context->counters().lastRenderPasses, c.passes);
            const QImage apart = renderTo(planApart(c.image));
            EXPECT_TRUE(regionsMatch(direct, 0, 0, apart, 0, 0, 8, 6));
            // Texels beyond the bounds keep their colour.
            const imf::Region region = imf::Region::covering(c.bounds);
            // Texels count from the corner of the bounds, so the region's size alone decides which
            // are beyond them. With bounds (2, 1, 5, 4), columns 5 to 7 and rows 4 and 5 must
            // still be green.
            for (int y = 0; y < 6; ++y)
                for (int x = 0; x < 8; ++x)
                    if (x >= region.width || y >= region.height) {
                        EXPECT_EQ(storedPixel(direct, x, y), green) << x << ", " << y;
                    }
        }
    }
}

// A kernel whose names clash with the pass's cannot be evaluated in place: it is encoded apart,
// and from then on without trying again.
TEST_F(ImageFilterTest, KernelsThatCannotShareAPassRenderApart)
{
    const gpu::TexturePtr texture = makeTexture(5, 4, planTranslucentPixel);
    // The kernel's own function returns its argument, so the colour is multiplied by 0.5. Its name
    // is what cannot stand beside the pass's declarations; if it were resolved to anything else,
    // the halved pixels below would not come out.
    const auto clash = planKernel("float tkNearestClampSampler(float x) { return x; }\n"
                                  "kernel vec4 k(sampler s) { return sample(s, samplerCoord(s)) * tkNearestClampSampler(0.5); }");
    ASSERT_TRUE(clash);
    const imf::Image input = imf::Image::fromTexture(texture);
    const imf::Image image = clash->apply(input.extent(), {input.transformed(planFlip(4))});
    // The first round may compile programs, including the attempt that fails. The second must
    // reach the same three passes without compiling anything, which shows that the failure is
    // remembered.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const uint64_t compiled = context->counters().programsCompiled;
        const QImage pixels = render(image, 5, 4);
        ASSERT_FALSE(pixels.isNull());
        // The flipped input, the kernel, the copy.
        EXPECT_EQ(context->counters().lastRenderPasses, 3u);
        if (round == 1) {
            EXPECT_EQ(context->counters().programsCompiled, compiled);
        }
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 5; ++x) {
                // The input is flipped over 4 rows, so row 0 shows row 3. Halving integers drops
                // the fraction, 135 / 2 giving 67 for 67.5, which the tolerance of 1 absorbs.
                const RGBA p = planTranslucentPixel(x, 3 - y);
                EXPECT_TRUE(nearPixel(storedPixel(pixels, x, y), {p[0] / 2, p[1] / 2, p[2] / 2, p[3] / 2}, 1))
                    << x << ", " << y;
            }
    }
}

// A stage under a transform is evaluated over the whole pass: its own extent still bounds it.
TEST_F(ImageFilterTest, StagesUnderTransformsStayInsideTheirExtents)
{
    // Neither stage reads its position or an input: each gives the same colour wherever it is
    // evaluated, so any pixel outside the extent that it reaches shows up as green.
    static const auto constant = std::make_shared<const imf::PointKernel>(imf::PointKernel{
        "imfTestPlanConstant", 0, 0, std::string(),
        "vec4 imfTestPlanConstant(vec2 position) { return vec4(0.0, 0.5, 0.0, 0.5); }\n"});
    const auto fill = planKernel("kernel vec4 k() { return vec4(0.0, 0.5, 0.0, 0.5); }");
    ASSERT_TRUE(fill);
    const imf::Rect extent = imf::Rect::make(1, 1, 2, 3);
    const struct {
        const char* what;
        imf::Image image;
    } cases[] = {
        {"a point stage", imf::Image::withPointKernel(constant, {}, {}, extent)},
        {"a kernel", fill->apply(extent, {})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QImage pixels = render(c.image.transformed(imf::Transform::translation(2, 1)), 6, 6);
        ASSERT_FALSE(pixels.isNull());
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 6; ++x) {
                // The extent covers x from 1 to 3 and y from 1 to 4; moved by (2, 1) it covers
                // columns 3 and 4 and rows 2 to 4. The rest of the 6 by 6 render must be
                // transparent.
                const bool inside = x >= 3 && x < 5 && y >= 2 && y < 5;
                EXPECT_TRUE(nearPixel(storedPixel(pixels, x, y), inside ? RGBA{0, 128, 0, 128} : RGBA{0, 0, 0, 0}, 1))
                    << x << ", " << y;
            }
    }
}

// A stage that covers a small part of a large pass runs over that part alone: the pass is
// planned again inside its area and in the bands around it, where it is transparent. The passes
// write where the whole pass would have, into the destination at any bounds and into
// intermediates.
TEST_F(ImageFilterTest, PassesSplitAroundAStageThatCoversLittleOfThem)
{
    constexpr int width = 300, height = 280;
    const gpu::TexturePtr texture = makeTexture(width, height, patternPixel);
    // With radius 30 the twirl fits a square of 60 by 60, about 4 percent of the 300 by 280
    // render, which makes splitting worthwhile.
    const auto twirl = [&](double x, double y) {
        return filterOutput("CITwirlDistortion",
                            {{"inputCenter", imf::Vector{{x, y}}}, {"inputRadius", 30.0}, {"inputAngle", 2.0}}, texture);
    };
    // The middle centre lies off the pixel grid, so the square's edges at 120.5 and 110.25 cut
    // through pixels and the split has to round them outwards. The corner's square reaches past
    // the image on two sides, which leaves no band there.
    const std::optional<imf::Image> middle = twirl(150.5, 140.25), corner = twirl(10, 270);
    ASSERT_TRUE(middle && corner);
    // The blur reads the twirl's output, so the split passes have to fill an intermediate for it.
    // That is the five of the middle case and at least one more for the blur.
    const imf::Image blurred = makeFilter(QStringLiteral("CIGaussianBlur"), {{"inputImage", *middle}, {"inputRadius", 2.0}})
                                   ->outputImage()
                                   .value();
    // The counts are lower bounds: they show that the split took place without fixing how many
    // passes the planner uses beyond that. Bounds starting at (-13, 7) shift the texels against
    // the image's coordinates, so a band placed by the wrong origin would be seen.
    const struct {
        const char* what;
        imf::Image image;
        imf::Rect bounds;
        uint64_t leastPasses;
    } cases[] = {
        {"a stage in the middle: inside, above, below, left and right", *middle, imf::Rect::make(0, 0, width, height), 5},
        {"bounds that do not start at the origin", *middle, imf::Rect::make(-13, 7, width, height), 5},
        {"a stage at a corner: inside and two bands", *corner, imf::Rect::make(0, 0, width, height), 3},
        {"the split pass writing an intermediate", blurred, imf::Rect::make(0, 0, width, height), 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each plan writes a fresh target of the same size, so a gap or an overlap between the
        // bands differs from the picture written whole.
        const gpu::TexturePtr split = planTarget(device, width, height, gpu::PixelFormat::RGBA8Unorm);
        ASSERT_TRUE(renderInto(c.image, split, c.bounds));
        EXPECT_GE(context->counters().lastRenderPasses, c.leastPasses);
        const gpu::TexturePtr whole = planTarget(device, width, height, gpu::PixelFormat::RGBA8Unorm);
        ASSERT_TRUE(renderInto(planApart(c.image), whole, c.bounds));
        EXPECT_TRUE(regionsMatch(readBack(split), 0, 0, readBack(whole), 0, 0, width, height));
    }
}
