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

const char* const kHalftoneDeclarations = R"(#ifndef TK_IMAGE_HALFTONES_GLSL
#define TK_IMAGE_HALFTONES_GLSL
// k = 1 - l of the input's straight colour.
float imfHalfInk(vec4 S)
{
    return clamp(1.0 - imfCatLuma(imfCatStraight(S)), 0.0, 1.0);
}

// The inked share of a window of the given width about x (pixels across a screen of period
// width), the ink a band k width wide about the middle of each period.
float imfHalfBand(float x, float width, float k, float smoothing)
{
    const float v = (fract(x / width) - 0.5) * width;
    const float h = 0.5 * k * width;
    const float lo = v - 0.5 * smoothing, hi = v + 0.5 * smoothing;
    const float neighbour = v < 0.0 ? -width : width;
    const float own = max(0.0, min(hi, h) - max(lo, -h));
    const float next = max(0.0, min(hi, neighbour + h) - max(lo, neighbour - h));
    return clamp((own + next) / smoothing, 0.0, 1.0);
}

// The grey of the inked share, premultiplied with the input's alpha.
vec4 imfHalfOutput(float ink, float alpha)
{
    return imfCatPremultiplied(vec3(1.0 - ink), alpha);
}
#endif
)";

// Each kernel's parameters: geometry (centre, cos and sin of the angle) and screen (width, the
// smoothing width in pixels).
const std::shared_ptr<const PointKernel>& halftoneDotKernel()
{
    static const auto kernel = catalogue::pointKernel(
        "imfDotScreen", 1, 2,
        "vec4 imfDotScreen(vec2 position, vec4 S, vec4 geometry, vec4 screen)\n"
        "{\n"
        "    const float k = imfHalfInk(S), width = screen.x;\n"
        "    if (k <= 0.0 || k >= 1.0)\n"
        "        return imfHalfOutput(k, S.a);\n"
        "    // d in the frame turned by the angle, u about the centre of its cell (cell units)\n"
        "    const vec2 d = position - geometry.xy;\n"
        "    const vec2 q = vec2(dot(d, geometry.zw), dot(d, vec2(-geometry.w, geometry.z))) / width;\n"
        "    const float rho = length(q - floor(q) - 0.5);\n"
        "    // A: the cell's share within rho of its centre. The ink is the disc about the centre whose\n"
        "    // share is k, cut by the cell's edges once it reaches them; its edge is smoothed linearly in\n"
        "    // A over the share a band of the smoothing width takes, so the cell keeps exactly k.\n"
        "    const float pi = 3.14159265358979;\n"
        "    float area = pi * rho * rho;\n"
        "    if (rho > 0.5)\n"
        "        area -= 4.0 * (rho * rho * acos(min(0.5 / rho, 1.0)) - 0.5 * sqrt(rho * rho - 0.25));\n"
        "    const float band = min(2.0 * sqrt(pi * k) * screen.y / width, 2.0 * min(k, 1.0 - k));\n"
        "    const float ink = band > 0.0 ? clamp((k - area) / band + 0.5, 0.0, 1.0) : step(area, k);\n"
        "    return imfHalfOutput(ink, S.a);\n"
        "}\n",
        kHalftoneDeclarations);
    return kernel;
}

const std::shared_ptr<const PointKernel>& halftoneLineKernel()
{
    static const auto kernel = catalogue::pointKernel(
        "imfLineScreen", 1, 2,
        "vec4 imfLineScreen(vec2 position, vec4 S, vec4 geometry, vec4 screen)\n"
        "{\n"
        "    // lines along the angle: the band k width across them\n"
        "    const vec2 d = position - geometry.xy;\n"
        "    const float across = dot(d, vec2(-geometry.w, geometry.z));\n"
        "    return imfHalfOutput(imfHalfBand(across, screen.x, imfHalfInk(S), screen.y), S.a);\n"
        "}\n",
        kHalftoneDeclarations);
    return kernel;
}

const std::shared_ptr<const PointKernel>& halftoneCircularKernel()
{
    static const auto kernel = catalogue::pointKernel(
        "imfCircularScreen", 1, 2,
        "vec4 imfCircularScreen(vec2 position, vec4 S, vec4 geometry, vec4 screen)\n"
        "{\n"
        "    // rings about the centre: the band k width across them\n"
        "    const vec2 d = position - geometry.xy;\n"
        "    const float scale = max(abs(d.x), abs(d.y));\n"
        "    const float r = scale > 0.0 ? scale * length(d / scale) : 0.0;\n"
        "    return imfHalfOutput(imfHalfBand(r, screen.x, imfHalfInk(S), screen.y), S.a);\n"
        "}\n",
        kHalftoneDeclarations);
    return kernel;
}

const std::shared_ptr<const PointKernel>& halftoneHatchedKernel()
{
    static const auto kernel = catalogue::pointKernel(
        "imfHatchedScreen", 1, 2,
        "vec4 imfHatchedScreen(vec2 position, vec4 S, vec4 geometry, vec4 screen)\n"
        "{\n"
        "    // the line screen, and beyond k = 0.5 crossing lines in a band (2k - 1) width across\n"
        "    const float k = imfHalfInk(S);\n"
        "    const vec2 d = position - geometry.xy;\n"
        "    const float along = dot(d, geometry.zw), across = dot(d, vec2(-geometry.w, geometry.z));\n"
        "    const float lines = imfHalfBand(across, screen.x, k, screen.y);\n"
        "    const float crossing = k > 0.5 ? imfHalfBand(along, screen.x, 2.0 * k - 1.0, screen.y) : 0.0;\n"
        "    return imfHalfOutput(lines + crossing - lines * crossing, S.a);\n"
        "}\n",
        kHalftoneDeclarations);
    return kernel;
}

FilterOutput halftoneOutput(const std::shared_ptr<const PointKernel>& (*kernel)(), bool turned)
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
            kernel(), {image},
            {makeParameter(c[0], c[1], std::cos(angle), std::sin(angle)), makeParameter(width, smoothing)},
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
                   {input, center, width, sharpness}, halftoneOutput(halftoneCircularKernel, false),
                   Look::Approximate),
        descriptor("CIDotScreen", category,
                   QT_TRANSLATE_NOOP("imf::FilterRegistry",
                                     "Redraws the image in black and white as a screen of dots, larger where it is "
                                     "darker."),
                   {input, center, turn, width, sharpness}, halftoneOutput(halftoneDotKernel, true),
                   Look::Approximate),
        descriptor("CIHatchedScreen", category,
                   QT_TRANSLATE_NOOP("imf::FilterRegistry",
                                     "Redraws the image in black and white as lines, thicker where it is darker and "
                                     "crossed by more lines in its darkest parts."),
                   {input, center, turn, width, sharpness}, halftoneOutput(halftoneHatchedKernel, true),
                   Look::Approximate),
        descriptor("CILineScreen", category,
                   QT_TRANSLATE_NOOP("imf::FilterRegistry",
                                     "Redraws the image in black and white as parallel lines, thicker where it is "
                                     "darker."),
                   {input, center, turn, width, sharpness}, halftoneOutput(halftoneLineKernel, true),
                   Look::Approximate),
    };
}

} // namespace imf
