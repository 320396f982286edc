// Rendering filters: each built-in filter against its dedicated patch, source-over against the
// CPU, uncovered and clipped pixels, fusion of point-wise stages, and the errors of a render.
#include "ImageFiltersTestSupport.h"

#include "Patches/Image/TKPatchColorControls.h"
#include "Patches/Image/TKPatchColorInvert.h"
#include "Patches/Image/TKPatchCrop.h"
#include "Patches/Image/TKPatchGausianBlur.h"
#include "Patches/Image/TKPatchLanczosScale.h"

#include "ImageFilters/KernelLanguage.h"

#include "GPU/Device.h"
#include "GPU/Texture.h"
#include "GPU/TextureDescriptor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace imftest;

namespace {

// The texture itself becomes the source image, with its first texel at (0, 0). The render tests
// below therefore use one texture both as the filters' input and as the source of expected pixels.
imf::Image inputOf(const gpu::TexturePtr& texture)
{
    return imf::Image::fromTexture(texture);
}

// A fill for render targets. Its alpha of 255 tells a pixel that a render left alone from one it
// wrote as transparent, which would read {0, 0, 0, 0}.
RGBA opaqueGreen(int, int)
{
    return {0, 200, 0, 255};
}

} // namespace

// The same texture goes through the patch and through the filter of the same effect, and the two
// pictures are compared over the full 8 x 6. The patch's picture is the reference, so no colour
// formula is repeated here.
TEST_F(ImageFilterTest, PointFiltersEqualTheirPatches)
{
    const gpu::TexturePtr input = makeTexture(8, 6, patternPixel);
    const struct {
        const char* name;
        // A factory rather than a patch, so that a new patch is made for the case when the loop
        // reaches it and no settings carry over between the two colour control cases.
        std::function<std::shared_ptr<TKPatch>()> patch;
        // The patch and the filter name their inputs differently ("Saturation" and
        // "inputSaturation"), so the numbers of a case stand twice. Change both lists together, or
        // the two sides render different settings.
        std::vector<std::pair<QString, double>> patchNumbers;
        std::vector<std::pair<QString, imf::Value>> filterValues;
    } cases[] = {
        {"CIColorInvert", [] { return std::make_shared<TKPatchColorInvert>(); }, {}, {}},
        {"CIColorControls",
         [] { return std::make_shared<TKPatchColorControls>(); },
         {{"Saturation", 1.7}, {"Brightness", 0.15}, {"Contrast", 0.8}},
         {{"inputSaturation", 1.7}, {"inputBrightness", 0.15}, {"inputContrast", 0.8}}},
        {"CIColorControls",
         [] { return std::make_shared<TKPatchColorControls>(); },
         {{"Saturation", 0.0}, {"Brightness", -0.3}, {"Contrast", 2.5}},
         {{"inputSaturation", 0.0}, {"inputBrightness", -0.3}, {"inputContrast", 2.5}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QImage expected = runPatch(c.patch(), input, c.patchNumbers);
        // A copy, because the table is const and the input image is added at run time. A case
        // without numbers, such as the invert, ends up with the image as its sole value.
        auto values = c.filterValues;
        values.emplace_back(QStringLiteral("inputImage"), inputOf(input));
        const auto filter = makeFilter(QString::fromLatin1(c.name), values);
        ASSERT_TRUE(filter);
        const QImage actual = render(*filter->outputImage(), 8, 6);
        EXPECT_TRUE(regionsMatch(actual, 0, 0, expected, 0, 0, 8, 6));
    }
}

// Radius 1 gives a margin of 2 and a patch output 12 + 4 = 16 wide. Radius 2.5 gives a margin of 5
// and a width of 22. The width is asserted first because the comparison indexes the patch's
// picture by that margin.
TEST_F(ImageFilterTest, GaussianBlurEqualsThePatchInsideItsMargin)
{
    const gpu::TexturePtr input = makeTexture(12, 10, patternPixel);
    for (const double radius : {1.0, 2.5}) {
        SCOPED_TRACE(radius);
        // Without Keep Image Size the patch's output has a margin of ceil(2 radius) pixels.
        const int margin = int(std::ceil(2 * radius));
        const QImage expected =
            runPatch(std::make_shared<TKPatchGausianBlur>(), input, {{QStringLiteral("Radius"), radius}});
        ASSERT_EQ(expected.width(), 12 + 2 * margin);
        const auto filter = makeFilter(QStringLiteral("CIGaussianBlur"),
                                       {{"inputImage", inputOf(input)}, {"inputRadius", radius}});
        const imf::Image output = *filter->outputImage();
        EXPECT_LT(output.extent().x(), 0.0) << "the blur spreads beyond the input";
        const QImage actual = render(output, 12, 10);
        EXPECT_TRUE(regionsMatch(actual, -margin, -margin, expected, margin, margin, 12, 10));
    }
}

// The output size follows from both parameters: the scale acts on width and height, the aspect
// ratio on the width alone. Scale 0.5 turns 16 x 12 into 8 x 6, while scale 1 with ratio 1.5 gives
// 16 * 1.5 = 24 by 12.
TEST_F(ImageFilterTest, LanczosScaleEqualsThePatch)
{
    const gpu::TexturePtr input = makeTexture(16, 12, patternPixel);
    const struct {
        double scale, aspectRatio;
        int width, height;
    } cases[] = {{0.5, 1.0, 8, 6}, {2.0, 1.0, 32, 24}, {1.0, 1.5, 24, 12}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.scale << " x " << c.aspectRatio);
        const QImage expected =
            runPatch(std::make_shared<TKPatchLanczosScale>(), input,
                     {{QStringLiteral("Scale"), c.scale}, {QStringLiteral("Aspect Ratio"), c.aspectRatio}});
        // A patch output of another size would make the pixel comparison meaningless, so the test
        // stops here instead of reporting a difference in every region.
        ASSERT_EQ(expected.width(), c.width);
        ASSERT_EQ(expected.height(), c.height);
        const auto filter = makeFilter(QStringLiteral("CILanczosScaleTransform"),
                                       {{"inputImage", inputOf(input)}, {"inputScale", c.scale},
                                        {"inputAspectRatio", c.aspectRatio}});
        const imf::Image output = *filter->outputImage();
        // The extent is compared as well as the pixels, since later filters and renders take the
        // image's size from it and a wrong extent need not show in a render of fixed size.
        EXPECT_DOUBLE_EQ(output.extent().width(), c.width);
        EXPECT_DOUBLE_EQ(output.extent().height(), c.height);
        EXPECT_TRUE(regionsMatch(render(output, c.width, c.height), 0, 0, expected, 0, 0, c.width, c.height));
    }
}

TEST_F(ImageFilterTest, CropEqualsThePatchAndLeavesTheRestTransparent)
{
    const gpu::TexturePtr input = makeTexture(8, 6, patternPixel);
    // The patch counts Crop Y from the bottom; the library's rows run from texture row 0.
    const QImage expected = runPatch(std::make_shared<TKPatchCrop>(), input,
                                     {{QStringLiteral("Crop X"), 2}, {QStringLiteral("Crop Y"), 1},
                                      {QStringLiteral("Crop Width"), 4}, {QStringLiteral("Crop Height"), 3}});
    ASSERT_EQ(expected.size(), QSize(4, 3));
    // The rectangle's y of 2 is the patch's Crop Y of 1 counted from the other side: 6 rows less 1
    // below and 3 kept leaves 2 above. The x, width and height are the same for both.
    const auto filter =
        makeFilter(QStringLiteral("CICrop"), {{"inputImage", inputOf(input)}, {"inputRectangle", imf::Vector{{2, 2, 4, 3}}}});
    const imf::Image output = *filter->outputImage();
    EXPECT_EQ(output.extent(), imf::Rect::make(2, 2, 4, 3));
    const QImage actual = render(output, 8, 6);
    EXPECT_TRUE(regionsMatch(actual, 2, 2, expected, 0, 0, 4, 3));
    // The kept pixels are columns 2 to 5 and rows 2 to 4. The rest must be exactly zero, with no
    // tolerance, so that a crop that leaks a neighbouring row or column is caught.
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x)
            if (x < 2 || x >= 6 || y < 2 || y >= 5) {
                EXPECT_EQ(tkgputest::storedPixel(actual, x, y), (RGBA{0, 0, 0, 0})) << x << ", " << y;
            }
}

TEST_F(ImageFilterTest, SourceOverEqualsTheCPU)
{
    // A smaller foreground over a larger background: beyond the foreground the background shows.
    const gpu::TexturePtr foreground = makeTexture(5, 4, patternPixel);
    // The colours stay at or below the alpha of 200 (the red reaches 150, the green 180), as
    // premultiplied pixels must. The source-over formula below relies on that form.
    const auto backgroundPixel = [](int x, int y) {
        return RGBA{(x * 50) % 200, (y * 60) % 200, 100, 200};
    };
    const gpu::TexturePtr background = makeTexture(8, 6, backgroundPixel);
    const auto filter = makeFilter(QStringLiteral("CISourceOverCompositing"),
                                   {{"inputImage", inputOf(foreground)}, {"inputBackgroundImage", inputOf(background)}});
    const QImage actual = render(*filter->outputImage(), 8, 6);
    ASSERT_FALSE(actual.isNull());
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x) {
            // Outside its 5 x 4 texels the foreground counts as transparent black. The formula
            // then gives 0 + b * (1 - 0), the background unchanged.
            const RGBA f = x < 5 && y < 4 ? patternPixel(x, y) : RGBA{0, 0, 0, 0};
            const RGBA b = backgroundPixel(x, y);
            RGBA expected;
            // Source-over for premultiplied colours, in byte units and for the alpha too. With a
            // foreground alpha of 255 the background drops out; with 0 it stays whole. A
            // difference of 1 is allowed for rounding on the GPU.
            for (size_t c = 0; c < 4; ++c)
                expected[c] = int(std::lround(f[c] + b[c] * (1.0 - f[3] / 255.0)));
            EXPECT_TRUE(tkgputest::nearPixel(tkgputest::storedPixel(actual, x, y), expected, 1)) << x << ", " << y;
        }
}

// Three kinds of pixel are told apart: those the 3 x 2 texture covers show it, those within the
// bounds but not covered become transparent, and those outside the bounds keep the target's green.
TEST_F(ImageFilterTest, UncoveredPixelsAreTransparentAndTheBoundsClipped)
{
    const gpu::TexturePtr small = makeTexture(3, 2, patternPixel);
    const struct {
        const char* what;
        imf::Rect bounds;
        // Bounds of 40 x 30 are cut to the 8 x 8 target, hence 8. Bounds ending at 4.2 touch the
        // fifth pixel, hence 5.
        int coveredUpTo; // texels left of and above this that the bounds reach
    } cases[] = {
        {"bounds inside the texture", imf::Rect::make(0, 0, 5, 5), 5},
        {"bounds beyond the texture", imf::Rect::make(0, 0, 40, 30), 8},
        {"fractional bounds round outward", imf::Rect::make(0, 0, 4.2, 4.2), 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new green target for each case, because the check of untouched pixels would otherwise
        // see what the previous case wrote.
        const gpu::TexturePtr target = makeTexture(8, 8, opaqueGreen);
        std::string error;
        ASSERT_TRUE(renderInto(inputOf(small), target, c.bounds, &error)) << error;
        const QImage picture = readBack(target);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                RGBA expected = opaqueGreen(x, y);
                if (x < c.coveredUpTo && y < c.coveredUpTo)
                    expected = x < 3 && y < 2 ? patternPixel(x, y) : RGBA{0, 0, 0, 0};
                EXPECT_EQ(tkgputest::storedPixel(picture, x, y), expected) << x << ", " << y;
            }
    }
}

TEST_F(ImageFilterTest, TransformsMoveAndResample)
{
    const gpu::TexturePtr input = makeTexture(4, 4, patternPixel);
    // Whole pixels move exactly.
    const QImage moved = render(inputOf(input).transformed(imf::Transform::translation(3, 1)), 8, 8);
    // The last argument allows no difference. A move by whole pixels puts source centres on target
    // centres, so filtering must not change a value. The pixel checked next lies just left of the
    // moved picture and must be empty.
    EXPECT_TRUE(regionsMatch(moved, 3, 1, readBack(input), 0, 0, 4, 4, 0));
    EXPECT_EQ(tkgputest::storedPixel(moved, 2, 1), (RGBA{0, 0, 0, 0}));
    // Doubled: the centres of the doubled pixels between four source pixels.
    const QImage doubled = render(inputOf(input).transformed(imf::Transform::scale(2, 2)), 8, 8);
    const QImage source = readBack(input);
    // The loops stop at 2 because the interpolation reads x + 1 and y + 1, and the source has just
    // 4 pixels each way. Target pixels near the border, where the source mixes with what lies
    // outside, are left out.
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x) {
            // The centre 2x + 1.5 shows source point x + 0.75: a quarter of the way from pixel x to x + 1.
            RGBA expected;
            // Bilinear weights by hand: 0.75 and 0.25 along x, then the same along y. The nearest
            // pixel so counts 0.5625, its two side neighbours 0.1875 each and the diagonal one
            // 0.0625.
            for (size_t k = 0; k < 4; ++k) {
                const auto at = [&](int sx, int sy) { return double(tkgputest::storedPixel(source, sx, sy)[k]); };
                const double top = at(x, y) * 0.75 + at(x + 1, y) * 0.25;
                const double bottom = at(x, y + 1) * 0.75 + at(x + 1, y + 1) * 0.25;
                expected[k] = int(std::lround(top * 0.75 + bottom * 0.25));
            }
            EXPECT_TRUE(tkgputest::nearPixel(tkgputest::storedPixel(doubled, 2 * x + 1, 2 * y + 1), expected, 1))
                << x << ", " << y;
        }
}

// Two point-wise filters in a row must become one pass with one program and no intermediate
// texture, and still give the picture that two separate renders give. Changing parameter values
// must reuse that program.
TEST_F(ImageFilterTest, ControlsThenSourceOverRenderInOnePass)
{
    const gpu::TexturePtr image = makeTexture(8, 6, patternPixel);
    const gpu::TexturePtr background = makeTexture(8, 6, [](int x, int y) { return RGBA{90, 20 * y, 10 * x, 255}; });
    const auto controlled = [&](double saturation) {
        return makeFilter(QStringLiteral("CIColorControls"), {{"inputImage", inputOf(image)},
                                                              {"inputSaturation", saturation},
                                                              {"inputBrightness", 0.1},
                                                              {"inputContrast", 1.2}})
            ->outputImage()
            .value();
    };
    const auto over = [&](const imf::Image& top) {
        return makeFilter(QStringLiteral("CISourceOverCompositing"),
                          {{"inputImage", top}, {"inputBackgroundImage", inputOf(background)}})
            ->outputImage()
            .value();
    };

    // Taken just before the first render, so that the difference counts the programs of the fused
    // pass alone.
    const uint64_t compiledBefore = context->counters().programsCompiled;
    const QImage fused = render(over(controlled(1.5)), 8, 6);
    EXPECT_EQ(context->counters().lastRenderPasses, 1u);
    EXPECT_EQ(context->counters().intermediates, 0u);
    EXPECT_EQ(context->counters().programsCompiled, compiledBefore + 1);

    // The same two steps apart: the controls into a half-float texture, then source-over.
    gpu::TextureDescriptor descriptor = gpu::TextureDescriptor::texture2DDescriptor(gpu::PixelFormat::RGBA16Float, 8, 6, false);
    // The texture is first the destination of one render and then the input of the next, so it
    // needs both usages. Half-float keeps the values between the steps from being rounded to 8
    // bits, which the fused pass does not do either.
    descriptor.usage = gpu::TextureUsageShaderRead | gpu::TextureUsageShaderWrite;
    const gpu::TexturePtr step = device->newTexture(descriptor).value();
    ASSERT_TRUE(renderInto(controlled(1.5), step, imf::Rect::make(0, 0, 8, 6)));
    const QImage unfused = render(over(inputOf(step)), 8, 6);
    EXPECT_TRUE(regionsMatch(fused, 0, 0, unfused, 0, 0, 8, 6));

    // Other parameters, the same shape: nothing compiles.
    const uint64_t compiled = context->counters().programsCompiled;
    const QImage again = render(over(controlled(0.2)), 8, 6);
    EXPECT_EQ(context->counters().programsCompiled, compiled);
    EXPECT_EQ(context->counters().lastRenderPasses, 1u);
    // The counterpart of the check on compiling. If the saturation were baked into the kept
    // program, nothing would compile but the picture would still be that of 1.5.
    EXPECT_FALSE(regionsMatch(again, 0, 0, fused, 0, 0, 8, 6)) << "the new parameters reached the pass";
}

// The generated programs a context keeps are bounded: those made for a kernel text go with the
// text, and beyond the capacity the least recently used go first.
TEST_F(ImageFilterTest, GeneratedProgramsAreBounded)
{
    const imf::Image input = inputOf(makeTexture(4, 4, patternPixel));
    // More texts than the kernel cache holds, each read in place by a pass of its own shape.
    const uint64_t compiledBefore = context->counters().programsCompiled;
    const size_t texts = imf::Kernel::cacheCapacity + 8;
    // The factor makes every text differ: "1.000000" for the first, "0.500000" for the second. The
    // kernel pointer is dropped at the end of each turn, so the test itself keeps no text alive.
    for (size_t i = 0; i < texts; ++i) {
        const auto kernel = imf::Kernel::make("kernel vec4 k(sampler s) { return sample(s, samplerCoord(s)) * " +
                                              std::to_string(1.0 / double(i + 1)) + "; }");
        ASSERT_TRUE(kernel);
        ASSERT_FALSE(render(kernel->apply(input.extent(), {input}), 4, 4).isNull());
        // Checked after each render and not just at the end, so that a temporary growth beyond the
        // capacity fails too, with the text at which it happened.
        ASSERT_LE(context->counters().programsKept, imf::Kernel::cacheCapacity) << "text " << i;
    }
    // One program per text: none was shared between two texts and none compiled twice.
    EXPECT_EQ(context->counters().programsCompiled, compiledBefore + texts);

    // Chains of 1 .. 4 inversions: a shape each.
    const auto inverted = [&](int times) {
        imf::Image image = input;
        for (int i = 0; i < times; ++i)
            image = makeFilter(QStringLiteral("CIColorInvert"), {{"inputImage", image}})->outputImage().value();
        return image;
    };
    // The capacity bounds the programs of no kernel text.
    context->setProgramCapacity(3);
    // Programs made for kernel texts are subtracted, as the capacity does not count them. The
    // first check comes before another render, so lowering the capacity must take effect at once.
    const auto unowned = [&] { return context->counters().programsKept - context->counters().kernelProgramsKept; };
    EXPECT_LE(unowned(), 3u);
    // Renders a chain and returns how many programs that took: 1 if it had to be compiled, 0 if it
    // was kept.
    const auto compiles = [&](int times) {
        const uint64_t before = context->counters().programsCompiled;
        EXPECT_FALSE(render(inverted(times), 4, 4).isNull());
        EXPECT_LE(unowned(), 3u);
        return context->counters().programsCompiled - before;
    };
    // With room for three, chains 1, 2 and 3 fill the store. Using 1 again leaves 2 as the oldest,
    // so 4 displaces 2, and 1 is still there. The last line finds 2 gone and compiles it anew.
    // Dropping by age of creation instead would have removed 1.
    EXPECT_EQ(compiles(1), 1u);
    EXPECT_EQ(compiles(2), 1u);
    EXPECT_EQ(compiles(3), 1u);
    EXPECT_EQ(compiles(1), 0u) << "kept, and now the most recently used";
    EXPECT_EQ(compiles(4), 1u) << "the two inversions' program goes";
    EXPECT_EQ(compiles(1), 0u);
    EXPECT_EQ(compiles(2), 1u);
}

// The programs of kernel texts that live stay, however many are rendered in turn beyond the
// capacity (a patch per text, as compositions use them); the others stay within it.
TEST_F(ImageFilterTest, ProgramsOfLiveKernelsStayWhileUsedInTurn)
{
    const imf::Image input = inputOf(makeTexture(4, 4, patternPixel));
    context->setProgramCapacity(4);
    // These pointers keep the 24 texts alive through both rounds. Without them the programs would
    // be free to go with their texts, and the second round would prove nothing.
    std::vector<std::shared_ptr<const imf::Kernel>> kernels;
    for (int i = 0; i < 24; ++i) {
        kernels.push_back(imf::Kernel::make("kernel vec4 k(sampler s) { return sample(s, samplerCoord(s)) * " +
                                            std::to_string(0.5 + i / 64.0) + "; }"));
        ASSERT_TRUE(kernels.back());
    }
    // Using 24 programs in turn is the worst case for a least recently used store of 4: each would
    // be dropped before its next use. A second round that compiles nothing thus shows the capacity
    // does not apply to them.
    const auto round = [&] {
        const uint64_t before = context->counters().programsCompiled;
        for (const auto& kernel : kernels)
            EXPECT_FALSE(render(kernel->apply(input.extent(), {input}), 4, 4).isNull());
        return context->counters().programsCompiled - before;
    };
    EXPECT_EQ(round(), kernels.size());
    EXPECT_EQ(round(), 0u) << "no program of a living text went";
    EXPECT_GE(context->counters().kernelProgramsKept, kernels.size());
}

TEST_F(ImageFilterTest, LongChainsFuseWhetherTheirValuesArePushedOrInABuffer)
{
    // Each stage adds a value to the pass: one stage's fit the push constants, twelve's do not.
    const gpu::TexturePtr image = makeTexture(8, 6, patternPixel);
    // The values vary with the stage in cycles of 2 and 3, so neighbouring stages differ: stage 0
    // has 0.8, -0.03 and 1.1, stage 1 has 1.3, 0.02 and 0.9. A pass that gave a stage its
    // neighbour's values would change the picture.
    const auto controlled = [&](const imf::Image& input, int stage) {
        return makeFilter(QStringLiteral("CIColorControls"), {{"inputImage", input},
                                                              {"inputSaturation", stage % 2 ? 1.3 : 0.8},
                                                              {"inputBrightness", stage % 3 ? 0.02 : -0.03},
                                                              {"inputContrast", stage % 2 ? 0.9 : 1.1}})
            ->outputImage()
            .value();
    };
    gpu::TextureDescriptor descriptor = gpu::TextureDescriptor::texture2DDescriptor(gpu::PixelFormat::RGBA16Float, 8, 6, false);
    descriptor.usage = gpu::TextureUsageShaderRead | gpu::TextureUsageShaderWrite;
    for (const int stages : {1, 12}) {
        SCOPED_TRACE(stages);
        imf::Image chain = inputOf(image);
        for (int i = 0; i < stages; ++i)
            chain = controlled(chain, i);
        const QImage fused = render(chain, 8, 6);
        EXPECT_EQ(context->counters().lastRenderPasses, 1u);
        // The same stages one render each, through half-float textures.
        gpu::TexturePtr step = image;
        // A new texture for each stage, since a render may not read the texture it writes. The
        // previous stage's result becomes the next one's input, starting from the 8-bit image
        // itself.
        for (int i = 0; i < stages; ++i) {
            const gpu::TexturePtr next = device->newTexture(descriptor).value();
            ASSERT_TRUE(renderInto(controlled(inputOf(step), i), next, imf::Rect::make(0, 0, 8, 6)));
            step = next;
        }
        EXPECT_TRUE(regionsMatch(fused, 0, 0, render(inputOf(step), 8, 6), 0, 0, 8, 6));
    }
}

// A blur needs many pixels of its input for one of its own, so that input has to exist as a
// texture and cannot be computed within the same pass. A point-wise stage after the blur joins the
// final pass and adds none.
TEST_F(ImageFilterTest, NeighbourhoodStagesEndPasses)
{
    const gpu::TexturePtr image = makeTexture(8, 8, patternPixel);
    const auto blurred = [&](const imf::Image& input) {
        return makeFilter(QStringLiteral("CIGaussianBlur"), {{"inputImage", input}, {"inputRadius", 1.5}})
            ->outputImage()
            .value();
    };
    const auto inverted = [&](const imf::Image& input) {
        return makeFilter(QStringLiteral("CIColorInvert"), {{"inputImage", input}})->outputImage().value();
    };
    const struct {
        const char* what;
        imf::Image image;
        uint64_t passes;
    } cases[] = {
        // The blur reads the texture as it is, the final pass reads the blur.
        {"blur", blurred(inputOf(image)), 2},
        {"blur then invert", inverted(blurred(inputOf(image))), 2},
        // The invert is rendered for the blur first.
        {"invert then blur", blurred(inverted(inputOf(image))), 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(render(c.image, 8, 8).isNull());
        EXPECT_EQ(context->counters().lastRenderPasses, c.passes);
    }
}

// Each case must fail with a message before work is encoded: the pass and intermediate counters
// stand still and the target keeps its green.
TEST_F(ImageFilterTest, BadRendersEncodeNothing)
{
    const gpu::TexturePtr image = makeTexture(16, 16, patternPixel);
    const imf::Image blurred = makeFilter(QStringLiteral("CIGaussianBlur"), {{"inputImage", inputOf(image)},
                                                                             {"inputRadius", 3.0}})
                                   ->outputImage()
                                   .value();
    const double limit = double(device->maxTextureDimension2D());
    // No usage is set here, unlike the half-float targets in the tests above, which ask for shader
    // writes. That is what makes the texture unfit as a destination.
    gpu::TextureDescriptor readOnly = gpu::TextureDescriptor::texture2DDescriptor(gpu::PixelFormat::RGBA8Unorm, 8, 8, false);
    const gpu::TexturePtr unwritable = device->newTexture(readOnly).value();
    const gpu::TexturePtr target = makeTexture(8, 8, opaqueGreen);
    const struct {
        const char* what;
        imf::Image image;
        imf::Rect bounds;
        // Low in one case, where the blur needs an intermediate texture that 64 cannot hold. The
        // images without a blur get the default, so their failure cannot come from the budget.
        uint64_t budget;
        bool writable;
    } cases[] = {
        {"the image reads the destination", inputOf(target).transformed(imf::Transform::translation(1, 0)),
         imf::Rect::make(0, 0, 8, 8), imf::Context::kDefaultMemoryBudget, true},
        {"null image", imf::Image(), imf::Rect::make(0, 0, 8, 8), imf::Context::kDefaultMemoryBudget, true},
        {"bounds beyond the device", inputOf(image), imf::Rect::make(0, 0, limit + 1, 8),
         imf::Context::kDefaultMemoryBudget, true},
        {"infinite bounds", inputOf(image), imf::Rect::infinite(), imf::Context::kDefaultMemoryBudget, true},
        {"NaN bounds", inputOf(image), imf::Rect::make(std::nan(""), 0, 8, 8), imf::Context::kDefaultMemoryBudget, true},
        {"intermediates beyond the budget", blurred, imf::Rect::make(0, 0, 8, 8), 64, true},
        {"unwritable destination", inputOf(image), imf::Rect::make(0, 0, 8, 8), imf::Context::kDefaultMemoryBudget,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        context->setMemoryBudget(c.budget);
        // A copy of the counters, taken for each case. They run on across renders, so the checks
        // compare against this state and not against zero.
        const imf::Context::Counters before = context->counters();
        std::string error;
        EXPECT_FALSE(renderInto(c.image, c.writable ? target : unwritable, c.bounds, &error));
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(context->counters().passes, before.passes);
        EXPECT_EQ(context->counters().intermediates, before.intermediates);
        // The unwritable texture was never filled, so there is no known picture to compare it
        // with. For the others the comparison allows no difference.
        if (c.writable) {
            EXPECT_TRUE(regionsMatch(readBack(target), 0, 0, readBack(makeTexture(8, 8, opaqueGreen)), 0, 0, 8, 8, 0));
        }
    }
    // The context goes back to its default budget whatever the last row of the table asked for.
    context->setMemoryBudget(imf::Context::kDefaultMemoryBudget);
}
