// The sharpening filters of the catalogue (category Sharpen): the input against a Gaussian of
// itself (G, edges clamped) in one point-wise stage.
#include "ImageFilters/SharpenFilters.h"

#include "ImageFilters/BlurFilters.h"
#include "ImageFilters/CatalogueConventions.h"
#include "ImageFilters/Filter.h"

#include <QCoreApplication>

namespace imf {

namespace kernels {

const std::shared_ptr<const PointKernel>& unsharpMask()
{
    static const auto kernel = catalogue::pointKernel("imfUnsharpMask", 2, 1, "SharpenFilters.glsl");
    return kernel;
}

const std::shared_ptr<const PointKernel>& sharpenLuminance()
{
    static const auto kernel = catalogue::pointKernel("imfSharpenLuminance", 2, 1, "SharpenFilters.glsl");
    return kernel;
}

const std::shared_ptr<const PointKernel>& lumaImage()
{
    static const auto kernel = catalogue::pointKernel("imfLumaImage", 1, 0, "SharpenFilters.glsl");
    return kernel;
}

} // namespace kernels

Image catalogue::lumaImage(const Image& image)
{
    return Image::withPointKernel(kernels::lumaImage(), {image}, {}, image.extent());
}

namespace {

std::optional<Image> unsharpMaskOutput(const Filter& filter)
{
    const Image image = *filter.image(QStringLiteral("inputImage"));
    const Image blurred = catalogue::clampedGaussian(image, filter.number(QStringLiteral("inputRadius")));
    return Image::withPointKernel(kernels::unsharpMask(), {image, blurred},
                                  {makeParameter(filter.number(QStringLiteral("inputIntensity")))}, image.extent());
}

std::optional<Image> sharpenLuminanceOutput(const Filter& filter)
{
    const Image image = *filter.image(QStringLiteral("inputImage"));
    const Image blurred =
        catalogue::clampedGaussian(catalogue::lumaImage(image), filter.number(QStringLiteral("inputRadius")));
    return Image::withPointKernel(kernels::sharpenLuminance(), {image, blurred},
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
