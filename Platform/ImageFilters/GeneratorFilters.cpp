// The generators of the catalogue (category Generator): point stages without inputs, computed
// per pixel over an infinite extent. c is the centre, d = p - c.
#include "ImageFilters/CatalogueConventions.h"
#include "ImageFilters/Filter.h"
#include "ImageFilters/GeneratorFilters.h"

#include <QCoreApplication>

#include <algorithm>
#include <cmath>
#include <limits>

namespace imf {

namespace {

// The point kernels of Shaders/GeneratorFilters.glsl, made once.
constexpr const char* kGeneratorStages = "GeneratorFilters.glsl";

// The two numbers are how many images and how many parameters a stage takes. They have to agree
// with the lists the output functions below pass: the sunbeams, for instance, give no image and
// four parameters.
const auto kGeneratorConstantColorKernel = catalogue::pointKernel("imfConstantColorGenerator", 0, 1, kGeneratorStages);
const auto kGeneratorCheckerboardKernel = catalogue::pointKernel("imfCheckerboardGenerator", 0, 3, kGeneratorStages);
const auto kGeneratorStripesKernel = catalogue::pointKernel("imfStripesGenerator", 0, 3, kGeneratorStages);
const auto kGeneratorRandomKernel = catalogue::pointKernel("imfRandomGenerator", 0, 0, kGeneratorStages);
const auto kGeneratorStarShineKernel = catalogue::pointKernel("imfStarShineGenerator", 0, 3, kGeneratorStages);
const auto kGeneratorSunbeamsKernel = catalogue::pointKernel("imfSunbeamsGenerator", 0, 4, kGeneratorStages);

// ---- the filters

std::optional<Image> generatorConstantColorOutput(const Filter& filter)
{
    return Image::withPointKernel(kGeneratorConstantColorKernel, {},
                                  {catalogue::premultipliedColor(filter, QStringLiteral("inputColor"))}, Rect::infinite());
}

// Makes the output function for both the checkerboard and the stripes, which read the same inputs
// and differ only in the kernel. The lambda holds its own shared pointer to that kernel, so it can
// be stored in a descriptor and called later.
FilterOutput generatorCellOutput(std::shared_ptr<const PointKernel> kernel)
{
    return [kernel](const Filter& filter) -> std::optional<Image> {
        const std::vector<double> c = catalogue::pointValue(filter, QStringLiteral("inputCenter"));
        // The order is fixed by the shader: centre, width and sharpness share the first parameter,
        // then the two colours follow.
        return Image::withPointKernel(kernel, {},
                                      {makeParameter(c[0], c[1], filter.number(QStringLiteral("inputWidth")),
                                                     filter.number(QStringLiteral("inputSharpness"))),
                                       catalogue::premultipliedColor(filter, QStringLiteral("inputColor0")),
                                       catalogue::premultipliedColor(filter, QStringLiteral("inputColor1"))},
                                      Rect::infinite());
    };
}

std::optional<Image> generatorRandomOutput(const Filter&)
{
    // Nothing is read from the filter and no parameter is passed, so the noise can depend on the
    // pixel's place alone and does not change between renders.
    return Image::withPointKernel(kGeneratorRandomKernel, {}, {}, Rect::infinite());
}

std::optional<Image> generatorStarShineOutput(const Filter& filter)
{
    const std::vector<double> c = catalogue::pointValue(filter, QStringLiteral("inputCenter"));
    const double angle = filter.number(QStringLiteral("inputCrossAngle"));
    // Negative values count as 0. With 0.0 as the first argument, std::max also turns NaN into 0,
    // because the comparison with NaN is false and the first argument is returned.
    const double radius = std::max(0.0, filter.number(QStringLiteral("inputRadius")));
    const double crossScale = std::max(0.0, filter.number(QStringLiteral("inputCrossScale")));
    const double crossWidth = std::max(0.0, filter.number(QStringLiteral("inputCrossWidth")));
    // The divisions are done once here instead of for each pixel. The defaults (radius 50, cross
    // scale 15, cross width 2.5, opacity -2) give 4 / 2500 = 0.0016, 1 / 750 = 0.00133, 2^-2 =
    // 0.25 and 1 / 2.5 = 0.4. The opacity is thus an exponent: each step of 1 doubles the factor.
    // The angle is in radians, as std::cos and std::sin take it.
    return Image::withPointKernel(
        kGeneratorStarShineKernel, {},
        // Reciprocals of 0 are the largest floats: only the centre or the lines themselves stay lit.
        {makeParameter(c[0], c[1], 4.0 / (radius * radius), 1.0 / (crossScale * radius)),
         makeParameter(std::cos(angle), std::sin(angle), std::exp2(filter.number(QStringLiteral("inputCrossOpacity"))),
                       1.0 / crossWidth),
         catalogue::premultipliedColor(filter, QStringLiteral("inputColor"))},
        Rect::infinite());
}

std::optional<Image> generatorSunbeamsOutput(const Filter& filter)
{
    const std::vector<double> c = catalogue::pointValue(filter, QStringLiteral("inputCenter"));
    // The striation radius goes in as it is because sunbeamParameters() applies its own lower
    // bound to it; the sun radius and the contrast are kept from being negative here, since that
    // function does not do so.
    const auto [sun, rays] = catalogue::sunbeamParameters(
        c[0], c[1], std::max(0.0, filter.number(QStringLiteral("inputSunRadius"))),
        filter.number(QStringLiteral("inputMaxStriationRadius")), filter.number(QStringLiteral("inputStriationStrength")),
        std::max(0.0, filter.number(QStringLiteral("inputStriationContrast"))));
    // The time has a parameter to itself, apart from sun and rays, which hold the values that
    // sunbeamParameters() derives from the other numbers.
    return Image::withPointKernel(kGeneratorSunbeamsKernel, {},
                                  {sun, rays, makeParameter(filter.number(QStringLiteral("inputTime"))),
                                   catalogue::premultipliedColor(filter, QStringLiteral("inputColor"))},
                                  Rect::infinite());
}

} // namespace

// Red, green and blue are multiplied by alpha, which itself stays as it is: (1, 0.5, 0) at alpha
// 0.5 becomes (0.5, 0.25, 0, 0.5). Stages that take their colour from here must not multiply by
// alpha again.
Parameter catalogue::premultipliedColor(const Filter& filter, const QString& key)
{
    const Color* c = filter.value(key).color();
    const Color colour = c ? *c : Color{};
    return makeParameter(colour.red * colour.alpha, colour.green * colour.alpha, colour.blue * colour.alpha,
                         colour.alpha);
}

// The result has exactly two elements, whatever the length of the input: (7) becomes (7, 0) and
// (7, 8, 9) becomes (7, 8). Callers rely on this when they index [0] and [1] without a check.
std::vector<double> catalogue::pointValue(const Filter& filter, const QString& key)
{
    std::vector<double> v = filter.vector(key);
    v.resize(2, 0.0);
    return v;
}

std::array<Parameter, 2> catalogue::sunbeamParameters(double centreX, double centreY, double sunRadius,
                                                      double maxStriationRadius, double strength, double contrast)
{
    // A radius of 40 gives 1600 here and a logarithm of about 10.64 in the fourth component. That
    // logarithm is taken from the stored float, not from the double, so the two agree after
    // rounding; a radius so small that its square rounds to 0 is treated like radius 0.
    Parameter sun = makeParameter(centreX, centreY, sunRadius * sunRadius);
    // The logarithm of the square the pass compares with; radius 0 leaves no light beyond the centre.
    sun[3] = sun[2] > 0 ? float(std::log2(double(sun[2]))) : -std::numeric_limits<float>::infinity();
    // Kept above 0, so that even the longest rays stay dark around a sun of radius 0.
    const double exponent = std::max(0.5 / std::max(maxStriationRadius, 1e-6), 1e-30);
    // The default striation radius of 2.58 gives an exponent of about 0.194, so a larger radius
    // means a slower falloff. Radius 0 is raised to 1e-6 to avoid a division by 0 and gives
    // 500000. The bound of 1e-30 is still well above the smallest float, so it does not turn into
    // 0 when stored as one.
    return {sun, makeParameter(exponent, strength, 1.0 - strength, contrast)};
}

std::vector<FilterDescriptor> catalogue::generatorFilters()
{
    const QStringList category{names::CategoryGenerator};
    // The inputs shared by the checkerboard and the stripes. Their keys must be spelled as in
    // generatorCellOutput(), which looks them up by string.
    const auto cells = [](Color colour0) {
        return std::vector<Attribute>{position(QStringLiteral("inputCenter"), {150, 150}),
                                      color(QStringLiteral("inputColor0"), colour0),
                                      color(QStringLiteral("inputColor1"), Color{0, 0, 0, 1}),
                                      distance(QStringLiteral("inputWidth"), 80),
                                      scalar(QStringLiteral("inputSharpness"), 1, within(0, 1))};
    };
    // Each entry ties a filter's name and inputs to its output function. Keys are plain strings on
    // both sides, so renaming one here means renaming it in the function too. QT_TRANSLATE_NOOP
    // only marks a text for extraction and leaves it untranslated; whoever shows it has to
    // translate it under the same context, imf::FilterRegistry.
    return {
        descriptor("CICheckerboardGenerator", category,
                   QT_TRANSLATE_NOOP("imf::FilterRegistry",
                                     "Fills the plane with squares of the width in the two colours, one corner at the "
                                     "centre, their edges softened as the sharpness falls."),
                   cells(Color{1, 1, 1, 1}), generatorCellOutput(kGeneratorCheckerboardKernel)),
        descriptor("CIConstantColorGenerator", category,
                   QT_TRANSLATE_NOOP("imf::FilterRegistry", "Fills the plane with the colour."),
                   {color(QStringLiteral("inputColor"), Color{1, 0, 0, 1})}, generatorConstantColorOutput),
        descriptor("CIRandomGenerator", category,
                   QT_TRANSLATE_NOOP("imf::FilterRegistry",
                                     "Fills the plane with noise: four independent values from 0 to 1 per pixel, the "
                                     "same on every render."),
                   {}, generatorRandomOutput),
        descriptor("CIStarShineGenerator", category,
                   QT_TRANSLATE_NOOP("imf::FilterRegistry",
                                     "Draws a glowing star of the radius at the centre with two crossing rays of "
                                     "light turned by the cross angle."),
                   {position(QStringLiteral("inputCenter"), {150, 150}),
                    color(QStringLiteral("inputColor"), Color{1, 0.8, 0.6, 1}),
                    distance(QStringLiteral("inputRadius"), 50, atLeast(0)),
                    scalar(QStringLiteral("inputCrossScale"), 15, atLeast(0)),
                    angle(QStringLiteral("inputCrossAngle"), 0.6),
                    scalar(QStringLiteral("inputCrossOpacity"), -2, atLeast(-8)),
                    distance(QStringLiteral("inputCrossWidth"), 2.5, atLeast(0)),
                    scalar(QStringLiteral("inputEpsilon"), -2, atLeast(-8))},
                   generatorStarShineOutput, Look::Approximate),
        descriptor("CIStripesGenerator", category,
                   QT_TRANSLATE_NOOP("imf::FilterRegistry",
                                     "Fills the plane with vertical stripes of the width in the two colours, one edge "
                                     "at the centre, softened as the sharpness falls."),
                   cells(Color{1, 1, 1, 1}), generatorCellOutput(kGeneratorStripesKernel)),
        descriptor("CISunbeamsGenerator", category,
                   QT_TRANSLATE_NOOP("imf::FilterRegistry",
                                     "Draws a sun of the radius at the centre whose striated rays fade outwards and "
                                     "turn with the time."),
                   {position(QStringLiteral("inputCenter"), {150, 150}),
                    color(QStringLiteral("inputColor"), Color{1, 0.5, 0, 1}),
                    distance(QStringLiteral("inputSunRadius"), 40, atLeast(0)),
                    scalar(QStringLiteral("inputMaxStriationRadius"), 2.58, atLeast(0)),
                    scalar(QStringLiteral("inputStriationStrength"), 0.5, atLeast(0)),
                    scalar(QStringLiteral("inputStriationContrast"), 1.375, atLeast(0)),
                    scalar(QStringLiteral("inputTime"), 0, within(0, 1))},
                   generatorSunbeamsOutput, Look::Approximate),
    };
}

} // namespace imf
