// The halftone screens of the catalogue (category HalftoneEffect): point stages that ink the
// image's darkness k = 1 - l as a screen of dots or lines, grey 0 where inked and 1 elsewhere,
// premultiplied with the input's alpha. Ink edges are smoothed over max(1, (1 - sharpness)
// width / 2) pixels so that each cell keeps its share of ink.
#include "ImageFilters/CatalogueConventions.h"
#include "ImageFilters/Filter.h"
#include "ImageFilters/GeneratorFilters.h"

#include <QCoreApplication>

#include <algorithm>
#include <cmath>

namespace imf {

namespace {

// The point kernels of Shaders/HalftoneEffectFilters.glsl, made once.
constexpr const char* kHalftoneEffectStages = "HalftoneEffectFilters.glsl";

// Each kernel's parameters: geometry (centre, cos and sin of the angle) and screen (width and
// smoothing width in pixels, 1 / width, width / smoothing).
const auto kHalftoneDotKernel = catalogue::pointKernel("imfDotScreen", 1, 2, kHalftoneEffectStages);
const auto kHalftoneLineKernel = catalogue::pointKernel("imfLineScreen", 1, 2, kHalftoneEffectStages);
const auto kHalftoneCircularKernel = catalogue::pointKernel("imfCircularScreen", 1, 2, kHalftoneEffectStages);
const auto kHalftoneHatchedKernel = catalogue::pointKernel("imfHatchedScreen", 1, 2, kHalftoneEffectStages);

FilterOutput halftoneOutput(std::shared_ptr<const PointKernel> kernel, bool turned)
{
    return [kernel, turned](const Filter& filter) -> std::optional<Image> {
        const Image image = *filter.image(QStringLiteral("inputImage"));
        const std::vector<double> c = catalogue::pointValue(filter, QStringLiteral("inputCenter"));
        const double angle = turned ? filter.number(QStringLiteral("inputAngle")) : 0.0;
        // At least a pixel wide; edges smoothed over max(1, (1 - sharpness) width / 2).
        const double width = std::max(1.0, filter.number(QStringLiteral("inputWidth")));
        const double sharpness = std::clamp(filter.number(QStringLiteral("inputSharpness")), 0.0, 1.0);
        const double smoothing = std::max(1.0, (1.0 - sharpness) * width / 2.0);
        return Image::withPointKernel(
            kernel, {image},
            {makeParameter(c[0], c[1], std::cos(angle), std::sin(angle)), makeParameter(width, smoothing, 1.0 / width, width / smoothing)},
            image.extent());
    };
}

} // namespace

std::vector<FilterDescriptor> catalogue::halftoneEffectFilters()
{
    const QStringList category{names::CategoryHalftoneEffect};
    const Attribute input = image(QStringLiteral("inputImage"));
    const Attribute center = position(QStringLiteral("inputCenter"), {150, 150});
    const Attribute turn = angle(QStringLiteral("inputAngle"), 0);
    const Attribute width = distance(QStringLiteral("inputWidth"), 6, atLeast(1));
    const Attribute sharpness = scalar(QStringLiteral("inputSharpness"), 0.7, within(0, 1));
    return {
        descriptor("CICircularScreen", category,
                   QT_TRANSLATE_NOOP("imf::FilterRegistry",
                                     "Redraws the image in black and white as rings about the centre, thicker where "
                                     "it is darker."),
                   {input, center, width, sharpness}, halftoneOutput(kHalftoneCircularKernel, false),
                   Look::Approximate),
        descriptor("CIDotScreen", category,
                   QT_TRANSLATE_NOOP("imf::FilterRegistry",
                                     "Redraws the image in black and white as a screen of dots, larger where it is "
                                     "darker."),
                   {input, center, turn, width, sharpness}, halftoneOutput(kHalftoneDotKernel, true),
                   Look::Approximate),
        descriptor("CIHatchedScreen", category,
                   QT_TRANSLATE_NOOP("imf::FilterRegistry",
                                     "Redraws the image in black and white as lines, thicker where it is darker and "
                                     "crossed by more lines in its darkest parts."),
                   {input, center, turn, width, sharpness}, halftoneOutput(kHalftoneHatchedKernel, true),
                   Look::Approximate),
        descriptor("CILineScreen", category,
                   QT_TRANSLATE_NOOP("imf::FilterRegistry",
                                     "Redraws the image in black and white as parallel lines, thicker where it is "
                                     "darker."),
                   {input, center, turn, width, sharpness}, halftoneOutput(kHalftoneLineKernel, true),
                   Look::Approximate),
    };
}

} // namespace imf
