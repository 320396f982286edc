// The stylize filters of the catalogue (category Stylize): glows against a Gaussian of the input
// (G, edges clamped), cells, edges and line drawings.
#include "ImageFilters/BlurFilters.h"
#include "ImageFilters/CatalogueConventions.h"
#include "ImageFilters/Filter.h"
#include "ImageFilters/SharpenFilters.h"

#include <QCoreApplication>

#include <algorithm>
#include <cmath>

namespace imf {

namespace {

// The point kernels of Shaders/StylizeFilters.glsl, made once.
constexpr const char* kStylizeStages = "StylizeFilters.glsl";

// The two numbers after the name count the images and the parameters that the kernel takes; the
// lists given to withPointKernel below must match them, here the image and its blur, then one
// parameter.
const auto kBloom = catalogue::pointKernel("imfBloom", 2, 1, kStylizeStages);
const auto kGloom = catalogue::pointKernel("imfGloom", 2, 1, kStylizeStages);
// No parameters: the radius acts only through the blurred luma that edgeWorkOutput passes as the
// second image.
const auto kEdgeWork = catalogue::pointKernel("imfEdgeWork", 2, 0, kStylizeStages);
const auto kHighlightShadowAdjust = catalogue::pointKernel("imfHighlightShadowAdjust", 2, 1, kStylizeStages);

} // namespace

namespace {

const QString kStylizeImageKey = QStringLiteral("inputImage");

// Precondition: the filter holds an image under the key, since the result is dereferenced here.
// Each output function below starts with this call.
Image stylizeInput(const Filter& filter)
{
    return *filter.image(kStylizeImageKey);
}

std::optional<Image> bloomOutput(const Filter& filter)
{
    const Image image = stylizeInput(filter);
    const Image blurred = catalogue::clampedGaussian(image, filter.number(QStringLiteral("inputRadius")));
    // The result takes the blur's extent, where gloomOutput keeps the image's, so the glow may
    // show wherever the blur is defined.
    return Image::withPointKernel(kBloom, {image, blurred},
                                  {makeParameter(filter.number(QStringLiteral("inputIntensity")))}, blurred.extent());
}

std::optional<Image> gloomOutput(const Filter& filter)
{
    const Image image = stylizeInput(filter);
    const Image blurred = catalogue::clampedGaussian(image, filter.number(QStringLiteral("inputRadius")));
    return Image::withPointKernel(kGloom, {image, blurred},
                                  {makeParameter(filter.number(QStringLiteral("inputIntensity")))}, image.extent());
}

// The centre as exactly two numbers, so that callers can read c[0] and c[1] without a size test. A
// short vector is filled up with 0 and a longer one cut: {150} becomes {150, 0}.
std::vector<double> stylizeCenter(const Filter& filter)
{
    std::vector<double> c = filter.vector(QStringLiteral("inputCenter"));
    c.resize(2, 0.0);
    return c;
}

// The kernel does the drawing; the work here is the region of interest, which says what part of
// the input an output rectangle needs.
std::optional<Image> pixellateOutput(const Filter& filter)
{
    const Image image = stylizeInput(filter);
    // Squares below a pixel count as one pixel.
    const double scale = std::max(filter.number(QStringLiteral("inputScale")), 1.0);
    const std::vector<double> c = stylizeCenter(filter);
    // The centres of the squares of the output's first and last pixel centres.
    const Kernel::RegionOfInterest roi = [c, scale](size_t, const Rect& output) {
        // floor picks the square that holds v and the half moves to its middle. With scale 8 and c
        // 150, v = 0.5 gives floor(-18.69) = -19, then 150 - 18.5 * 8 = 2, the middle of the
        // square from -2 to 6.
        const auto centre = [scale](double v, double c) { return c + (std::floor((v - c) / scale) + 0.5) * scale; };
        catalogue::PlaceBounds reads;
        reads.add(centre(output.x0 + 0.5, c[0]), centre(output.y0 + 0.5, c[1]));
        // The centres never fall as v rises, so those of the squares in between lie between these
        // two points. The max keeps the last pixel centre from falling before the first when the
        // output is less than a pixel across.
        reads.add(centre(std::max(output.x1 - 0.5, output.x0 + 0.5), c[0]),
                  centre(std::max(output.y1 - 0.5, output.y0 + 0.5), c[1]));
        return reads.rect();
    };
    // The kernel gets the same limited scale as the region function; with different ones the two
    // would disagree about where the squares lie.
    return catalogue::kernelStage("Pixellate", image.extent(), {image, Vector{c}, scale}, roi);
}

std::optional<Image> crystallizeOutput(const Filter& filter)
{
    const Image image = stylizeInput(filter);
    // The lower limit also keeps the division in square away from 0.
    const double radius = std::max(filter.number(QStringLiteral("inputRadius")), 1.0);
    const std::vector<double> c = stylizeCenter(filter);
    // Seeds of the squares next to those of the output's pixels.
    const Kernel::RegionOfInterest roi = [c, radius](size_t, const Rect& output) {
        // The index of the square holding v, counted from c: with radius 20 and c 150, v = 0 gives
        // -8, the square from -10 to 10.
        const auto square = [radius](double v, double c) { return std::floor((v - c) / radius); };
        catalogue::PlaceBounds reads;
        // A square more each way: the kernel finds the squares in single precision.
        reads.add(c[0] + (square(output.x0, c[0]) - 2) * radius, c[1] + (square(output.y0, c[1]) - 2) * radius);
        // The far side adds 3 where the near side takes off 2, because an index names its square's
        // lower edge: one for the square itself, one for its neighbour and one for the margin.
        // With radius 20, c 150 and x1 = 10 the index is -7, so the reads end at 150 - 4 * 20 =
        // 70.
        reads.add(c[0] + (square(output.x1, c[0]) + 3) * radius, c[1] + (square(output.y1, c[1]) + 3) * radius);
        return reads.rect();
    };
    return catalogue::kernelStage("Crystallize", image.extent(), {image, Vector{c}, radius}, roi);
}

std::optional<Image> edgesOutput(const Filter& filter)
{
    const Image image = stylizeInput(filter);
    // The region is declared as a reach of 1; a kernel changed to look further needs a wider one
    // here too.
    return catalogue::kernelStage("Edges", image.extent(), {image, filter.number(QStringLiteral("inputIntensity"))},
                                  catalogue::readsWithin(1));
}

// The kernel gets the luma image and its blur but not the input itself, so the input's colours
// cannot reach the result.
std::optional<Image> edgeWorkOutput(const Filter& filter)
{
    const Image image = stylizeInput(filter);
    const Image luma = catalogue::lumaImage(image);
    const Image blurred = catalogue::clampedGaussian(luma, filter.number(QStringLiteral("inputRadius")));
    return Image::withPointKernel(kEdgeWork, {luma, blurred}, {}, image.extent());
}

std::optional<Image> highlightShadowAdjustOutput(const Filter& filter)
{
    const Image image = stylizeInput(filter);
    // m: l, or G(l, radius) when the radius is above 0.
    const Image m = catalogue::clampedGaussian(catalogue::lumaImage(image), filter.number(QStringLiteral("inputRadius")));
    // The colours come from the unblurred image, so a larger radius changes only m and does not
    // soften the picture. The one parameter carries the shadow amount first, then the highlight
    // amount.
    return Image::withPointKernel(kHighlightShadowAdjust, {image, m},
                                  {makeParameter(filter.number(QStringLiteral("inputShadowAmount")),
                                                 filter.number(QStringLiteral("inputHighlightAmount")))},
                                  image.extent());
}

std::optional<Image> comicEffectOutput(const Filter& filter)
{
    const Image image = stylizeInput(filter);
    return catalogue::kernelStage("ComicEffect", image.extent(), {image}, catalogue::readsWithin(1));
}

std::optional<Image> lineOverlayOutput(const Filter& filter)
{
    const Image image = stylizeInput(filter);
    // The kernel receives this reduced copy and never the input, so the noise level and sharpness
    // take effect before the three edge settings.
    const Image reduced = catalogue::noiseReduction(image, filter.number(QStringLiteral("inputNRNoiseLevel")),
                                                    filter.number(QStringLiteral("inputNRSharpness")));
    // One Vector carries the edge settings, so the kernel depends on their order: edge intensity,
    // threshold, contrast.
    return catalogue::kernelStage("LineOverlay", image.extent(),
                                  {reduced, Vector{{filter.number(QStringLiteral("inputEdgeIntensity")),
                                                    filter.number(QStringLiteral("inputThreshold")),
                                                    filter.number(QStringLiteral("inputContrast"))}}},
                                  catalogue::readsWithin(1));
}

} // namespace

// Each descriptor ties a filter's name and attributes to its output function. The attribute keys
// are the strings that the function looks up, so a key renamed here must be renamed there as well.
std::vector<FilterDescriptor> catalogue::stylizeFilters()
{
    const QStringList category{names::CategoryStylize};
    const Attribute input = image(kStylizeImageKey);
    // Shared by CIBloom and CIGloom, whose outputs read the same two keys; a changed default or
    // limit reaches both.
    const std::vector<Attribute> glow{input, distance(QStringLiteral("inputRadius"), 10, atLeast(0)),
                                      scalar(QStringLiteral("inputIntensity"), 0.5, atLeast(0))};
    return {
        descriptor("CIBloom", category,
                   QT_TRANSLATE_NOOP("imf::FilterRegistry",
                                     "Softens the image and makes its light areas glow over their surroundings."),
                   glow, bloomOutput, Look::Approximate),
        descriptor("CIComicEffect", category,
                   QT_TRANSLATE_NOOP("imf::FilterRegistry",
                                     "Flattens the colours to a few levels and draws the edges in black, as a comic "
                                     "book does."),
                   {input}, comicEffectOutput, Look::Approximate),
        descriptor("CICrystallize", category,
                   QT_TRANSLATE_NOOP("imf::FilterRegistry",
                                     "Breaks the image into polygons of one colour each, about the radius across."),
                   {input, distance(QStringLiteral("inputRadius"), 20, atLeast(1)),
                    position(QStringLiteral("inputCenter"), {150, 150})},
                   crystallizeOutput, Look::Approximate),
        descriptor("CIEdgeWork", category,
                   QT_TRANSLATE_NOOP("imf::FilterRegistry",
                                     "Draws the image's edges in black on white, as a woodblock cutout."),
                   {input, distance(QStringLiteral("inputRadius"), 3, atLeast(0))}, edgeWorkOutput,
                   Look::Approximate),
        descriptor("CIEdges", category,
                   QT_TRANSLATE_NOOP("imf::FilterRegistry",
                                     "Shows the edges of each colour component, brighter the sharper they are."),
                   {input, scalar(QStringLiteral("inputIntensity"), 1, atLeast(0))}, edgesOutput, Look::Approximate),
        descriptor("CIGloom", category,
                   QT_TRANSLATE_NOOP("imf::FilterRegistry",
                                     "Darkens the image's light areas with a blur of its colours."),
                   glow, gloomOutput, Look::Approximate),
        descriptor("CIHighlightShadowAdjust", category,
                   QT_TRANSLATE_NOOP("imf::FilterRegistry",
                                     "Lifts the shadows by the shadow amount and holds back the highlights as the "
                                     "highlight amount falls, keeping each colour's hue."),
                   {input, scalar(QStringLiteral("inputRadius"), 0, atLeast(0)),
                    scalar(QStringLiteral("inputShadowAmount"), 0, within(-1, 1)),
                    scalar(QStringLiteral("inputHighlightAmount"), 1, within(0, 1))},
                   highlightShadowAdjustOutput, Look::Approximate),
        descriptor("CILineOverlay", category,
                   QT_TRANSLATE_NOOP("imf::FilterRegistry",
                                     "Draws the edges of a noise-reduced copy of the image as black lines on "
                                     "transparency."),
                   {input, scalar(QStringLiteral("inputNRNoiseLevel"), 0.07, atLeast(0)),
                    scalar(QStringLiteral("inputNRSharpness"), 0.71, atLeast(0)),
                    scalar(QStringLiteral("inputEdgeIntensity"), 1, atLeast(0)),
                    scalar(QStringLiteral("inputThreshold"), 0.1, atLeast(0)),
                    scalar(QStringLiteral("inputContrast"), 50, atLeast(0.25))},
                   lineOverlayOutput, Look::Approximate),
        descriptor("CIPixellate", category,
                   QT_TRANSLATE_NOOP("imf::FilterRegistry",
                                     "Makes the image of squares of the scale, each the colour at its centre."),
                   {input, position(QStringLiteral("inputCenter"), {150, 150}),
                    distance(QStringLiteral("inputScale"), 8, atLeast(1))},
                   pixellateOutput),
    };
}

} // namespace imf
