// The colour effects of the catalogue (category ColorEffect): point-wise stages, and the colour
// map, which reads its gradient at a place computed per pixel.
#include "ImageFilters/BlurFilters.h"
#include "ImageFilters/CatalogueConventions.h"
#include "ImageFilters/ColorEffectFilters.h"
#include "ImageFilters/Filter.h"

#include "GPU/CommandBuffer.h"
#include "GPU/ComputeCommandEncoder.h"
#include "GPU/ComputePipelineState.h"
#include "GPU/Device.h"
#include "GPU/ImageKernel.h"
#include "GPU/Texture.h"

#include <QCoreApplication>

#include <algorithm>
#include <cmath>

namespace imf {

namespace {

// The point kernels of Shaders/ColorEffectFilters.glsl, made once.
constexpr const char* kColorEffectStages = "ColorEffectFilters.glsl";

// mix(s, l colour, intensity): parameter0 (colour r, g, b, intensity).
const auto kColorMonochrome = catalogue::pointKernel("imfColorMonochrome", 1, 1, kColorEffectStages);

// Each straight component to round(c (L - 1)) / (L - 1): parameter0.x = L - 1.
const auto kColorPosterize = catalogue::pointKernel("imfColorPosterize", 1, 1, kColorEffectStages);

// mix(colour0, colour1, l): parameter0 and parameter1 the colours.
const auto kFalseColor = catalogue::pointKernel("imfFalseColor", 1, 2, kColorEffectStages);

// mix(s, M s, intensity) with the sepia matrix M: parameter0.x the intensity.
const auto kSepiaTone = catalogue::pointKernel("imfSepiaTone", 1, 1, kColorEffectStages);

} // namespace

// ---- the colour map

namespace {

// The constants the colour map shader reads from buffer 0: three groups of four 32-bit integers,
// 48 bytes without padding. The shader has to declare the same groups in the same order, as encode
// copies the record byte for byte.
struct ColorMapRecord {
    // The texel of the image's texture under the output's first pixel (x, y), then the width and
    // height of the region that texture holds.
    int32_t image[4];
    // The texel column of the row's first pixel, the texel row, the row's full width w, and the
    // first pixel of the row that the texture holds.
    int32_t gradient[4];
    // held[0] is how many pixels of the row the texture holds, counted from gradient[3]; zero
    // marks the gradient as absent. The other three stay zero.
    int32_t held[4];
};

// Saturates instead of wrapping: 3000000000 becomes 2147483647, where a plain 32-bit conversion
// would give -1294967296 and move a far-off region to the other side of the origin.
int32_t colorMapInt(int64_t v)
{
    return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

} // namespace

// encode has one shader variant for RGBA8Unorm and uses the other for whatever else it is given,
// so a format added here needs a matching choice there.
bool ColorMapKernel::encodesInto(gpu::PixelFormat format) const
{
    return format == gpu::PixelFormat::RGBA8Unorm || format == gpu::PixelFormat::RGBA16Float;
}

// The image is read pixel for pixel, so it needs just the output's region. The gradient is needed
// over its whole row however small the output is, because the luminance of a single pixel can
// point anywhere along it.
Region ColorMapKernel::inputRegion(size_t index, const Region& output) const
{
    return index == 0 ? output : m_gradientRow;
}

// Records one compute dispatch that fills the output region. The regions in inputs say which
// pixels each texture really holds, which need not be the regions inputRegion asked for, so each
// read is expressed as an offset into its texture. Returns false with error filled in when the
// pipeline, the encoder or the dispatch cannot be had; the vector must have two entries, or at()
// throws.
bool ColorMapKernel::encode(const gpu::CommandBufferPtr& commandBuffer, const std::vector<Source>& inputs,
                            const gpu::TexturePtr& destination, const Region& output, std::string& error) const
{
    const Source& image = inputs.at(0);
    const Source& gradient = inputs.at(1);
    // Fetched before an encoder is opened, so that a failure here leaves nothing half recorded in
    // the command buffer.
    const gpu::ComputePipelineStatePtr pipeline =
        catalogue::libraryPipeline(commandBuffer->device(),
                                   destination->pixelFormat() == gpu::PixelFormat::RGBA8Unorm ? "TKImageColorMapRGBA8"
                                                                                              : "TKImageColorMap",
                                   error);
    if (!pipeline)
        return false;
    // The zeros matter: an input without a texture keeps a size or count of 0, which is how the
    // shader can tell that it has no pixels.
    ColorMapRecord record{};
    if (image.texture) {
        // With output.x = 10 and image.region.x = 4 the output's first pixel lies over texel
        // column 6.
        record.image[0] = colorMapInt(output.x - image.region.x);
        record.image[1] = colorMapInt(output.y - image.region.y);
        record.image[2] = colorMapInt(image.region.width);
        record.image[3] = colorMapInt(image.region.height);
    }
    // Set even when no texel of the row is held, since the place l (w - 1) is measured along the
    // full row and not along the part in the texture.
    record.gradient[2] = colorMapInt(m_gradientRow.width);
    // The row's pixels that texels hold: [first, first + count); none leaves every read at the
    // bound texture's texel (0, 0), unused.
    const int64_t rowY = m_gradientRow.y - (gradient.texture ? gradient.region.y : 0);
    // The row must be one the texture holds; otherwise the held count stays 0 and the gradient
    // counts as transparent.
    if (gradient.texture && rowY >= 0 && rowY < gradient.region.height) {
        // Negative when the texture begins to the right of the row's first pixel.
        const int64_t x0 = m_gradientRow.x - gradient.region.x;
        // A row from x = 0 of width 256 and a texture holding x = 10 to 110 give x0 = -10, first =
        // 10 and end = 110, so 100 pixels are held.
        const int64_t first = std::clamp<int64_t>(-x0, 0, m_gradientRow.width);
        // Using first as the lower bound keeps the clamp's range valid and the count from going
        // negative. A texture wholly to the left of the row, holding x = -50 to -30, gives x0 =
        // 50, first = 0 and end = 0.
        const int64_t end = std::clamp<int64_t>(gradient.region.width - x0, first, m_gradientRow.width);
        if (end > first) {
            record.gradient[0] = colorMapInt(x0);
            record.gradient[1] = colorMapInt(rowY);
            record.gradient[3] = colorMapInt(first);
            record.held[0] = colorMapInt(end - first);
        }
    }
    // A missing input is transparent: the other texture stands in its binding, never read.
    const gpu::TexturePtr imageTexture = image.texture ? image.texture : gradient.texture;
    const gpu::TexturePtr gradientTexture = gradient.texture ? gradient.texture : image.texture;
    const gpu::ComputeCommandEncoderPtr encoder = commandBuffer->computeCommandEncoder();
    if (!encoder) {
        error = "no compute encoder";
        return false;
    }
    encoder->setLabel(name());
    encoder->setComputePipelineState(pipeline);
    // The binding numbers 0, 1 and 2 are part of the agreement with the shader, as is buffer 0 for
    // the record.
    encoder->setTexture(imageTexture, 0);
    encoder->setTexture(gradientTexture, 1);
    encoder->setTexture(destination, 2);
    encoder->setBytes(&record, sizeof(record), 0);
    // The result of dispatchThreads is not looked at; a dispatch that was dropped shows up as a
    // change in this count, so it has to be read before dispatching.
    const uint64_t skipped = encoder->skippedDispatches();
    // One thread for each output pixel, counted from (0, 0); the output's own origin reaches the
    // shader only through the offsets in the record.
    encoder->dispatchThreads({uint32_t(output.width), uint32_t(output.height), 1}, gpu::imagekernels::kThreadgroupSize);
    // Ended before the check below, so the encoder is closed on the failing path too.
    encoder->endEncoding();
    if (encoder->skippedDispatches() != skipped) {
        error = "the colour map could not be dispatched";
        return false;
    }
    return true;
}

// ---- the filters

namespace {

// A value that holds no colour yields a default-constructed Color, so the callers can read the
// components without a test of their own.
Color colorEffectColor(const Filter& filter, const QString& key)
{
    const Color* color = filter.value(key).color();
    return color ? *color : Color{};
}

// Dereferences inputImage without a test, as the other output functions here do, so it may be
// called only once the filter's image inputs are set.
std::optional<Image> colorMonochromeOutput(const Filter& filter)
{
    const Image image = *filter.image(QStringLiteral("inputImage"));
    const Color c = colorEffectColor(filter, QStringLiteral("inputColor"));
    // The fourth component carries the intensity, so the colour's alpha is not used; that is why
    // the catalogue declares this input with opaqueColor.
    return Image::withPointKernel(kColorMonochrome, {image},
                                  {makeParameter(c.red, c.green, c.blue, filter.number(QStringLiteral("inputIntensity")))},
                                  image.extent());
}

// Passes L - 1, the number of steps between levels. With 6 levels the shader gets 5, and a
// component of 0.33 becomes round(1.65) / 5 = 0.4. The catalogue admits a level count of 1, which
// without the lower bound of two would make the divisor 0.
std::optional<Image> colorPosterizeOutput(const Filter& filter)
{
    const Image image = *filter.image(QStringLiteral("inputImage"));
    // Fewer than two levels count as two.
    const double levels = std::max(2.0, filter.number(QStringLiteral("inputLevels")));
    return Image::withPointKernel(kColorPosterize, {image}, {makeParameter(levels - 1.0)}, image.extent());
}

// Both alphas are passed on, unlike in colorMonochromeOutput, so a translucent end colour makes
// the result translucent at that end.
std::optional<Image> falseColorOutput(const Filter& filter)
{
    const Image image = *filter.image(QStringLiteral("inputImage"));
    const Color c0 = colorEffectColor(filter, QStringLiteral("inputColor0"));
    const Color c1 = colorEffectColor(filter, QStringLiteral("inputColor1"));
    return Image::withPointKernel(kFalseColor, {image},
                                  {makeParameter(c0.red, c0.green, c0.blue, c0.alpha),
                                   makeParameter(c1.red, c1.green, c1.blue, c1.alpha)},
                                  image.extent());
}

std::optional<Image> sepiaToneOutput(const Filter& filter)
{
    const Image image = *filter.image(QStringLiteral("inputImage"));
    return Image::withPointKernel(kSepiaTone, {image},
                                  {makeParameter(filter.number(QStringLiteral("inputIntensity")))}, image.extent());
}

// The point kernel of that name in Shaders/ColorEffectFilters.glsl, of no parameters, on the
// input image.
FilterOutput plainPointOutput(const char* kernelName)
{
    // Made when the catalogue entry is built and captured by the function, so each evaluation of
    // that filter uses the same kernel instead of making another.
    const auto kernel = catalogue::pointKernel(kernelName, 1, 0, kColorEffectStages);
    return [kernel](const Filter& filter) -> std::optional<Image> {
        const Image image = *filter.image(QStringLiteral("inputImage"));
        return Image::withPointKernel(kernel, {image}, {}, image.extent());
    };
}

// Finds the gradient's row in whole pixels and hands it to a ColorMapKernel made for this call,
// since the row is part of the kernel. The result has the image's extent; the gradient's size
// affects only the colours.
std::optional<Image> colorMapOutput(const Filter& filter)
{
    const Image image = *filter.image(QStringLiteral("inputImage"));
    const Image gradient = *filter.image(QStringLiteral("inputGradientImage"));
    // The gradient's first row; a gradient without finite pixels maps nothing.
    const Region pixels = Region::covering(gradient.extent());
    if (pixels.isEmpty())
        return Image::empty();
    // Starts at the lowest y: a gradient covering 256 by 10 pixels from (0, 0) gives the row {0,
    // 0, 256, 1}.
    const Region row{pixels.x, pixels.y, pixels.width, 1};
    // The order {image, gradient} is the index order that inputRegion and encode rely on.
    return Image::withNeighbourhoodKernel(std::make_shared<ColorMapKernel>(row), {image, gradient}, image.extent());
}

} // namespace

// Ties each filter name to its inputs and to the function that builds its output. The keys given
// to the attributes are the same strings the output functions look up, so a key has to be changed
// in both places.
std::vector<FilterDescriptor> catalogue::colorEffectFilters()
{
    const QStringList category{names::CategoryColorEffect};
    // One attribute shared by all the entries, which is why each output function can read its
    // picture under the same key.
    const Attribute input = image(QStringLiteral("inputImage"));
    return {
        descriptor("CIColorInvert", category,
                   QT_TRANSLATE_NOOP("imf::FilterRegistry", "Inverts the colours of an image."), {input},
                   plainPointOutput("imfColorInvert")),
        descriptor("CIColorMap", category,
                   QT_TRANSLATE_NOOP("imf::FilterRegistry",
                                     "Replaces each colour with the gradient image's first row at the colour's "
                                     "luminance, from its left end at black to its right end at white."),
                   {input, image(QStringLiteral("inputGradientImage"), names::TypeGradient)}, colorMapOutput),
        descriptor("CIColorMonochrome", category,
                   QT_TRANSLATE_NOOP("imf::FilterRegistry",
                                     "Tints the image's luminance with the colour, mixed with the original by the "
                                     "intensity."),
                   {input, opaqueColor(QStringLiteral("inputColor"), Color{0.6, 0.45, 0.3, 1}),
                    scalar(QStringLiteral("inputIntensity"), 1, atLeast(0))},
                   colorMonochromeOutput, Look::Approximate),
        descriptor("CIColorPosterize", category,
                   QT_TRANSLATE_NOOP("imf::FilterRegistry",
                                     "Rounds each colour component to one of the given number of evenly spaced "
                                     "levels."),
                   {input, scalar(QStringLiteral("inputLevels"), 6, atLeast(1))}, colorPosterizeOutput,
                   Look::Approximate),
        descriptor("CIFalseColor", category,
                   QT_TRANSLATE_NOOP("imf::FilterRegistry",
                                     "Maps the image's luminance onto the blend from the first colour at black to the "
                                     "second at white."),
                   {input, color(QStringLiteral("inputColor0"), Color{0.3, 0, 0, 1}),
                    color(QStringLiteral("inputColor1"), Color{1, 0.9, 0.8, 1})},
                   falseColorOutput),
        descriptor("CIMaskToAlpha", category,
                   QT_TRANSLATE_NOOP("imf::FilterRegistry",
                                     "Turns a greyscale mask into white whose opacity is the mask's luminance."),
                   {input}, plainPointOutput("imfMaskToAlpha")),
        descriptor("CIMaximumComponent", category,
                   QT_TRANSLATE_NOOP("imf::FilterRegistry",
                                     "Makes a grey image from the largest of each pixel's red, green and blue."),
                   {input}, plainPointOutput("imfMaximumComponent")),
        descriptor("CIMinimumComponent", category,
                   QT_TRANSLATE_NOOP("imf::FilterRegistry",
                                     "Makes a grey image from the smallest of each pixel's red, green and blue."),
                   {input}, plainPointOutput("imfMinimumComponent")),
        descriptor("CISepiaTone", category,
                   QT_TRANSLATE_NOOP("imf::FilterRegistry",
                                     "Gives the image the brown tones of an old photograph, mixed with the original "
                                     "by the intensity."),
                   {input, scalar(QStringLiteral("inputIntensity"), 1, atLeast(0))}, sepiaToneOutput,
                   Look::Approximate),
    };
}

} // namespace imf
