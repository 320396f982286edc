// The gradients of the catalogue (category Gradient, also listed under Generator so that the
// Image Filter patch gives them a size): point stages without inputs over an infinite extent,
// the colours mixed premultiplied.
#include "ImageFilters/CatalogueConventions.h"
#include "ImageFilters/Filter.h"
#include "ImageFilters/GeneratorFilters.h"

#include <QCoreApplication>

#include <algorithm>

namespace imf {

namespace {

// The point kernels of Shaders/GradientFilters.glsl, made once.
constexpr const char* kGradientStages = "GradientFilters.glsl";

// Each kernel takes no input image and three vec4s: one of geometry, then the two colours. The
// counts must match what the output functions below pass, since Image::withPointKernel gives a
// null image when they differ.
const auto kGradientLinearKernel = catalogue::pointKernel("imfLinearGradient", 0, 3, kGradientStages);
// Same parameter layout as the linear kernel, so one output function serves both.
const auto kGradientSmoothLinearKernel = catalogue::pointKernel("imfSmoothLinearGradient", 0, 3, kGradientStages);
const auto kGradientRadialKernel = catalogue::pointKernel("imfRadialGradient", 0, 3, kGradientStages);
const auto kGradientGaussianKernel = catalogue::pointKernel("imfGaussianGradient", 0, 3, kGradientStages);

// Makes the output function of both linear gradients, which differ only in the kernel. The closure
// holds a shared pointer, so the kernel lives as long as the closure does, and the attributes are
// read afresh on each call.
FilterOutput gradientLinearOutput(std::shared_ptr<const PointKernel> kernel)
{
    return [kernel](const Filter& filter) -> std::optional<Image> {
        // Components 0 and 1 are read below, so each point must hold at least two numbers.
        const std::vector<double> p0 = catalogue::pointValue(filter, QStringLiteral("inputPoint0"));
        const std::vector<double> p1 = catalogue::pointValue(filter, QStringLiteral("inputPoint1"));
        // Both points share one vec4, the first in xy and the second in zw: the defaults give (0,
        // 0, 200, 200). The three vec4s go in the order of the GLSL function's parameters. With no
        // input to take an extent from, the image covers the whole plane.
        return Image::withPointKernel(kernel, {},
                                      {makeParameter(p0[0], p0[1], p1[0], p1[1]),
                                       catalogue::premultipliedColor(filter, QStringLiteral("inputColor0")),
                                       catalogue::premultipliedColor(filter, QStringLiteral("inputColor1"))},
                                      Rect::infinite());
    };
}

// Packs the centre in xy and the two radii in zw, in the order given and not sorted: the defaults
// give (150, 150, 5, 100).
std::optional<Image> gradientRadialOutput(const Filter& filter)
{
    const std::vector<double> c = catalogue::pointValue(filter, QStringLiteral("inputCenter"));
    // The radii are held at 0 or above here, whatever range the descriptor declares: -5 becomes 0.
    // With 0.0 as its first argument std::max also turns a NaN into 0, because 0 < NaN is false.
    return Image::withPointKernel(kGradientRadialKernel, {},
                                  {makeParameter(c[0], c[1], std::max(0.0, filter.number(QStringLiteral("inputRadius0"))),
                                                 std::max(0.0, filter.number(QStringLiteral("inputRadius1")))),
                                   catalogue::premultipliedColor(filter, QStringLiteral("inputColor0")),
                                   catalogue::premultipliedColor(filter, QStringLiteral("inputColor1"))},
                                  Rect::infinite());
}

// Has a single radius, so w keeps makeParameter's default of 0: the defaults give (150, 150, 300,
// 0).
std::optional<Image> gradientGaussianOutput(const Filter& filter)
{
    const std::vector<double> c = catalogue::pointValue(filter, QStringLiteral("inputCenter"));
    return Image::withPointKernel(
        kGradientGaussianKernel, {},
        {makeParameter(c[0], c[1], std::max(0.0, filter.number(QStringLiteral("inputRadius")))),
         catalogue::premultipliedColor(filter, QStringLiteral("inputColor0")),
         catalogue::premultipliedColor(filter, QStringLiteral("inputColor1"))},
        Rect::infinite());
}

} // namespace

// Ties each filter's name and attributes to the function that makes its image. The attribute names
// must be the very strings the output functions look up, so rename them in both places.
std::vector<FilterDescriptor> catalogue::gradientFilters()
{
    // Listed under Generator as well: the Image Filter patch sizes generators by their size ports.
    const QStringList categories{names::CategoryGradient, names::CategoryGenerator};
    const std::vector<Attribute> linear{position(QStringLiteral("inputPoint0"), {0, 0}),
                                        position(QStringLiteral("inputPoint1"), {200, 200}),
                                        color(QStringLiteral("inputColor0"), Color{1, 1, 1, 1}),
                                        color(QStringLiteral("inputColor1"), Color{0, 0, 0, 1})};
    // The Gaussian's second colour defaults to alpha 0, so it fades into transparency, while the
    // other three end in opaque black.
    return {
        descriptor("CIGaussianGradient", categories,
                   QT_TRANSLATE_NOOP("imf::FilterRegistry",
                                     "Fades from the first colour at the centre to the second along a Gaussian of the "
                                     "radius."),
                   {position(QStringLiteral("inputCenter"), {150, 150}),
                    color(QStringLiteral("inputColor0"), Color{1, 1, 1, 1}),
                    color(QStringLiteral("inputColor1"), Color{0, 0, 0, 0}),
                    distance(QStringLiteral("inputRadius"), 300, atLeast(0))},
                   gradientGaussianOutput, Look::Approximate),
        descriptor("CILinearGradient", categories,
                   QT_TRANSLATE_NOOP("imf::FilterRegistry",
                                     "Blends evenly from the first colour at the first point to the second colour at "
                                     "the second point."),
                   linear, gradientLinearOutput(kGradientLinearKernel)),
        descriptor("CIRadialGradient", categories,
                   QT_TRANSLATE_NOOP("imf::FilterRegistry",
                                     "Blends from the first colour inside the first radius about the centre to the "
                                     "second colour beyond the second radius."),
                   {position(QStringLiteral("inputCenter"), {150, 150}),
                    distance(QStringLiteral("inputRadius0"), 5, atLeast(0)),
                    distance(QStringLiteral("inputRadius1"), 100, atLeast(0)),
                    color(QStringLiteral("inputColor0"), Color{1, 1, 1, 1}),
                    color(QStringLiteral("inputColor1"), Color{0, 0, 0, 1})},
                   gradientRadialOutput),
        descriptor("CISmoothLinearGradient", categories,
                   QT_TRANSLATE_NOOP("imf::FilterRegistry",
                                     "Blends from the first colour at the first point to the second colour at the "
                                     "second point, easing in and out."),
                   linear, gradientLinearOutput(kGradientSmoothLinearKernel)),
    };
}

} // namespace imf
