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

const char* const kGradientDeclarations = R"(#ifndef TK_IMAGE_GRADIENTS_GLSL
#define TK_IMAGE_GRADIENTS_GLSL
// |v|, scaled first so that far points give a large finite length rather than an overflow.
float imfGradLength(vec2 v)
{
    const float scale = max(abs(v.x), abs(v.y));
    return scale > 0.0 ? scale * length(v / scale) : 0.0;
}

// t = clamp((p - p0).(p1 - p0) / |p1 - p0|^2, 0, 1); 0 for equal points.
float imfGradLinear(vec2 p, vec2 p0, vec2 p1)
{
    const vec2 e = p1 - p0;
    const float scale = max(abs(e.x), abs(e.y));
    if (!(scale > 0.0))
        return 0.0;
    const vec2 en = e / scale;
    const float t = dot((p - p0) / scale, en) / dot(en, en);
    return isnan(t) ? 0.0 : clamp(t, 0.0, 1.0);
}
#endif
)";

const std::shared_ptr<const PointKernel>& gradientLinearKernel()
{
    static const auto kernel = catalogue::pointKernel(
        "imfLinearGradient", 0, 3,
        "vec4 imfLinearGradient(vec2 position, vec4 points, vec4 colour0, vec4 colour1)\n"
        "{\n"
        "    return imfCatFinite(mix(colour0, colour1, imfGradLinear(position, points.xy, points.zw)));\n"
        "}\n",
        kGradientDeclarations);
    return kernel;
}

const std::shared_ptr<const PointKernel>& gradientSmoothLinearKernel()
{
    static const auto kernel = catalogue::pointKernel(
        "imfSmoothLinearGradient", 0, 3,
        "vec4 imfSmoothLinearGradient(vec2 position, vec4 points, vec4 colour0, vec4 colour1)\n"
        "{\n"
        "    const float t = imfGradLinear(position, points.xy, points.zw);\n"
        "    // t^2 (3 - 2t)\n"
        "    return imfCatFinite(mix(colour0, colour1, t * t * (3.0 - 2.0 * t)));\n"
        "}\n",
        kGradientDeclarations);
    return kernel;
}

const std::shared_ptr<const PointKernel>& gradientRadialKernel()
{
    static const auto kernel = catalogue::pointKernel(
        "imfRadialGradient", 0, 3,
        "vec4 imfRadialGradient(vec2 position, vec4 geometry, vec4 colour0, vec4 colour1)\n"
        "{\n"
        "    // geometry: centre, r0, r1; t = clamp((|d| - r0) / (r1 - r0), 0, 1), a hard edge at r0 when equal\n"
        "    const float r = imfGradLength(position - geometry.xy);\n"
        "    const float span = geometry.w - geometry.z;\n"
        "    const float t = span != 0.0 ? clamp((r - geometry.z) / span, 0.0, 1.0) : (r < geometry.z ? 0.0 : 1.0);\n"
        "    return imfCatFinite(mix(colour0, colour1, t));\n"
        "}\n",
        kGradientDeclarations);
    return kernel;
}

const std::shared_ptr<const PointKernel>& gradientGaussianKernel()
{
    static const auto kernel = catalogue::pointKernel(
        "imfGaussianGradient", 0, 3,
        "vec4 imfGaussianGradient(vec2 position, vec4 geometry, vec4 colour0, vec4 colour1)\n"
        "{\n"
        "    // geometry: centre, radius; mix(colour1, colour0, exp(-4.5 (|d|/radius)^2))\n"
        "    const float r = imfGradLength((position - geometry.xy) / max(geometry.z, 1e-30));\n"
        "    return imfCatFinite(mix(colour1, colour0, exp(-4.5 * r * r)));\n"
        "}\n",
        kGradientDeclarations);
    return kernel;
}

FilterOutput gradientLinearOutput(const std::shared_ptr<const PointKernel>& (*kernel)())
{
    return [kernel](const Filter& filter) -> std::optional<Image> {
        const std::vector<double> p0 = catalogue::pointValue(filter, QStringLiteral("inputPoint0"));
        const std::vector<double> p1 = catalogue::pointValue(filter, QStringLiteral("inputPoint1"));
        return Image::withPointKernel(kernel(), {},
                                      {makeParameter(p0[0], p0[1], p1[0], p1[1]),
                                       catalogue::premultipliedColor(filter, QStringLiteral("inputColor0")),
                                       catalogue::premultipliedColor(filter, QStringLiteral("inputColor1"))},
                                      Rect::infinite());
    };
}

std::optional<Image> gradientRadialOutput(const Filter& filter)
{
    const std::vector<double> c = catalogue::pointValue(filter, QStringLiteral("inputCenter"));
    return Image::withPointKernel(gradientRadialKernel(), {},
                                  {makeParameter(c[0], c[1], std::max(0.0, filter.number(QStringLiteral("inputRadius0"))),
                                                 std::max(0.0, filter.number(QStringLiteral("inputRadius1")))),
                                   catalogue::premultipliedColor(filter, QStringLiteral("inputColor0")),
                                   catalogue::premultipliedColor(filter, QStringLiteral("inputColor1"))},
                                  Rect::infinite());
}

std::optional<Image> gradientGaussianOutput(const Filter& filter)
{
    const std::vector<double> c = catalogue::pointValue(filter, QStringLiteral("inputCenter"));
    return Image::withPointKernel(
        gradientGaussianKernel(), {},
        {makeParameter(c[0], c[1], std::max(0.0, filter.number(QStringLiteral("inputRadius")))),
         catalogue::premultipliedColor(filter, QStringLiteral("inputColor0")),
         catalogue::premultipliedColor(filter, QStringLiteral("inputColor1"))},
        Rect::infinite());
}

} // namespace

std::vector<FilterDescriptor> catalogue::gradientFilters()
{
    // Listed under Generator as well: the Image Filter patch sizes generators by their size ports.
    const QStringList categories{names::CategoryGradient, names::CategoryGenerator};
    const std::vector<Attribute> linear{position(QStringLiteral("inputPoint0"), {0, 0}),
                                        position(QStringLiteral("inputPoint1"), {200, 200}),
                                        color(QStringLiteral("inputColor0"), Color{1, 1, 1, 1}),
                                        color(QStringLiteral("inputColor1"), Color{0, 0, 0, 1})};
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
                   linear, gradientLinearOutput(gradientLinearKernel)),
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
                   linear, gradientLinearOutput(gradientSmoothLinearKernel)),
    };
}

} // namespace imf
