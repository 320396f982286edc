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
// k = 1 - l of the input's straight colour (l of the stored colour over alpha).
float imfHalfInk(vec4 S)
{
    return S.a > 0.0 ? clamp(1.0 - imfCatLuma(S.rgb) / S.a, 0.0, 1.0) : 0.0;
}

// The inked share of a window of the smoothing width about x (pixels across the screen), the
// ink a band k width wide about the middle of each period. screen: width, smoothing, 1 / width,
// width / smoothing. In periods about the nearest band's middle, the ink's integral is
// G(y) = k round(y) + clamp(y - round(y), -k/2, k/2); the share is its rise over the window.
float imfHalfBandIntegral(float y, float k)
{
    const float n = floor(y + 0.5);
    return n * k + clamp(y - n, -0.5 * k, 0.5 * k);
}

float imfHalfBand(float x, vec4 screen, float k)
{
    const float v = fract(x * screen.z) - 0.5;
    const float s = 0.5 * screen.y * screen.z;
    return clamp((imfHalfBandIntegral(v + s, k) - imfHalfBandIntegral(v - s, k)) * screen.w, 0.0, 1.0);
}

// The grey of the inked share, premultiplied with the input's alpha.
vec4 imfHalfOutput(float ink, float alpha)
{
    return vec4(vec3((1.0 - ink) * alpha), alpha);
}
#endif
)";

// Each kernel's parameters: geometry (centre, cos and sin of the angle) and screen (width and
// smoothing width in pixels, 1 / width, width / smoothing).
const std::shared_ptr<const PointKernel>& halftoneDotKernel()
{
    static const auto kernel = catalogue::pointKernel(
        "imfDotScreen", 1, 2,
        "vec4 imfDotScreen(vec2 position, vec4 S, vec4 geometry, vec4 screen)\n"
        "{\n"
        "    const float k = imfHalfInk(S);\n"
        "    if (k <= 0.0 || k >= 1.0)\n"
        "        return imfHalfOutput(k, S.a);\n"
        "    // d in the frame turned by the angle, u about the centre of its cell (cell units)\n"
        "    const vec2 d = position - geometry.xy;\n"
        "    const vec2 q = vec2(dot(d, geometry.zw), dot(d, vec2(-geometry.w, geometry.z))) * screen.z;\n"
        "    const vec2 u = q - floor(q) - 0.5;\n"
        "    const float rho2 = dot(u, u);\n"
        "    // A: the cell's share within rho of its centre. The ink is the disc about the centre whose\n"
        "    // share is k, cut by the cell's edges once it reaches them; its edge is smoothed linearly in\n"
        "    // A over the share a band of the smoothing width takes, so the cell keeps exactly k.\n"
        "    const float pi = 3.14159265358979;\n"
        "    const float band = min(2.0 * sqrt(pi * k) * screen.y * screen.z, 2.0 * min(k, 1.0 - k));\n"
        "    float area = pi * rho2;\n"
        "    // Cut by the edges beyond rho = 1/2; only needed where the ink reaches that far.\n"
        "    if (rho2 > 0.25 && k + 0.5 * band > 0.25 * pi) {\n"
        "        // acos(1 / (2 rho)) = atan(2h), 2h in [0, 1]: a polynomial within 1e-5\n"
        "        const float h = sqrt(rho2 - 0.25), t = 2.0 * h, t2 = t * t;\n"
        "        const float cut = t * (0.99997726 + t2 * (-0.33262347 + t2 * (0.19354346 + t2 * (-0.11643287\n"
        "                          + t2 * (0.05265332 + t2 * -0.01172120)))));\n"
        "        area -= 4.0 * (rho2 * cut - 0.5 * h);\n"
        "    }\n"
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
        "    return imfHalfOutput(imfHalfBand(across, screen, imfHalfInk(S)), S.a);\n"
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
        "    // beyond a float's range, a far ring\n"
        "    const float r = min(length(d), 3.0e38);\n"
        "    return imfHalfOutput(imfHalfBand(r, screen, imfHalfInk(S)), S.a);\n"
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
        "    const float lines = imfHalfBand(across, screen, k);\n"
        "    const float crossing = k > 0.5 ? imfHalfBand(along, screen, 2.0 * k - 1.0) : 0.0;\n"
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
