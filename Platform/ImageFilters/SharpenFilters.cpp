// The sharpening filters of the catalogue (category Sharpen): the input against a Gaussian of
// itself (G, edges clamped) in one point-wise stage.
#include "ImageFilters/SharpenFilters.h"

#include "ImageFilters/BlurFilters.h"
#include "ImageFilters/CatalogueConventions.h"
#include "ImageFilters/Filter.h"

#include <QCoreApplication>

namespace imf {

namespace {

// The point kernels of Shaders/SharpenFilters.glsl, made once.
constexpr const char* kSharpenStages = "SharpenFilters.glsl";

// rgb of S + intensity (S - G) clamped to 0 .. S.a, alpha S.a: input1 G, parameter0.x the
// intensity.
const auto kUnsharpMask = catalogue::pointKernel("imfUnsharpMask", 2, 1, kSharpenStages);

// s + sharpness (l - G.r), premultiplied with S.a: input1 G (a blurred luma image),
// parameter0.x the sharpness.
const auto kSharpenLuminance = catalogue::pointKernel("imfSharpenLuminance", 2, 1, kSharpenStages);

// Opaque grey of S's luma l.
const auto kLumaImage = catalogue::pointKernel("imfLumaImage", 1, 0, kSharpenStages);

} // namespace

Image catalogue::lumaImage(const Image& image)
{
    return Image::withPointKernel(kLumaImage, {image}, {}, image.extent());
}

namespace {

std::optional<Image> unsharpMaskOutput(const Filter& filter)
{
    const Image image = *filter.image(QStringLiteral("inputImage"));
    const Image blurred = catalogue::clampedGaussian(image, filter.number(QStringLiteral("inputRadius")));
    return Image::withPointKernel(kUnsharpMask, {image, blurred},
                                  {makeParameter(filter.number(QStringLiteral("inputIntensity")))}, image.extent());
}

std::optional<Image> sharpenLuminanceOutput(const Filter& filter)
{
    const Image image = *filter.image(QStringLiteral("inputImage"));
    const Image blurred =
        catalogue::clampedGaussian(catalogue::lumaImage(image), filter.number(QStringLiteral("inputRadius")));
    return Image::withPointKernel(kSharpenLuminance, {image, blurred},
                                  {makeParameter(filter.number(QStringLiteral("inputSharpness")))}, image.extent());
}

} // namespace

std::vector<FilterDescriptor> catalogue::sharpenFilters()
{
    const QStringList category{names::CategorySharpen};
    const Attribute input = image(QStringLiteral("inputImage"));
    return {
        descriptor("CISharpenLuminance", category,
                   QT_TRANSLATE_NOOP("imf::FilterRegistry",
                                     "Sharpens the image's luminance against a blur of the radius, leaving its "
                                     "colours alone."),
                   {input, scalar(QStringLiteral("inputSharpness"), 0.4), scalar(QStringLiteral("inputRadius"), 1.69)},
                   sharpenLuminanceOutput, Look::Approximate),
        descriptor("CIUnsharpMask", category,
                   QT_TRANSLATE_NOOP("imf::FilterRegistry",
                                     "Sharpens edges by adding the difference between the image and a blur of the "
                                     "radius, scaled by the intensity."),
                   {input, distance(QStringLiteral("inputRadius"), 2.5, atLeast(0)),
                    scalar(QStringLiteral("inputIntensity"), 0.5, atLeast(0))},
                   unsharpMaskOutput),
    };
}

} // namespace imf
