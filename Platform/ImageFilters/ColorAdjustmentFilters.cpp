// The colour adjustments of the catalogue (category ColorAdjustment): point-wise stages on the
// straight colour. The temperature's white points come from a table of black-body colours made
// once, on first use.
#include "ImageFilters/CatalogueConventions.h"
#include "ImageFilters/Filter.h"

#include <QCoreApplication>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace imf {

// ---- black-body white points

namespace {

// These bounds and the step fix the table's layout: (40000 - 1000) / 10 + 1 = 3901 rows.
// whitePoint() computes its row from the same constants, so a change here carries through to both.
constexpr double kWhiteLowestKelvin = 1000, kWhiteHighestKelvin = 40000, kWhiteKelvinStep = 10;

// One lobe of the colour matching functions' fit: a Gaussian with a width on each side.
double whiteLobe(double lambda, double mean, double below, double above)
{
    // With mean 599.8 and widths 37.9 and 31.0, both 561.9 and 630.8 lie one width away and give
    // exp(-0.5), about 0.607. At the mean t is 0 whichever width is taken, so the two halves meet
    // without a jump.
    const double t = (lambda - mean) / (lambda < mean ? below : above);
    return std::exp(-0.5 * t * t);
}

// Linear sRGB of a black body at kelvin, green 1, negative components 0. XYZ from Planck's law
// against the multi-lobe fit of the CIE 1931 observer, summed over 360 to 830 nm.
std::array<double, 3> blackBodyRGB(double kelvin)
{
    constexpr double c2 = 1.4387769e-2; // hc / k, m K
    double X = 0, Y = 0, Z = 0;
    // 95 samples, 5 nm apart. The sums are not multiplied by the step: a common factor cancels
    // when the result is divided by green.
    for (double nm = 360; nm <= 830; nm += 5) {
        const double lambda = nm * 1e-9;
        // Planck's law without its constant factor, which cancels likewise; that is also why the
        // fifth power can take micrometres while the exponent needs metres. At 500 nm and 5000 K
        // the exponent is 0.014387769 / 0.0025, about 5.76.
        const double radiance = 1.0 / (std::pow(nm * 1e-3, 5) * std::expm1(c2 / (lambda * kelvin)));
        X += radiance * (1.056 * whiteLobe(nm, 599.8, 37.9, 31.0) + 0.362 * whiteLobe(nm, 442.0, 16.0, 26.7) -
                         0.065 * whiteLobe(nm, 501.1, 20.4, 26.2));
        Y += radiance * (0.821 * whiteLobe(nm, 568.8, 46.9, 40.5) + 0.286 * whiteLobe(nm, 530.9, 16.3, 31.1));
        Z += radiance * (1.217 * whiteLobe(nm, 437.0, 11.8, 36.0) + 0.681 * whiteLobe(nm, 459.0, 26.0, 13.8));
    }
    // XYZ to linear sRGB with the D65 matrix; no transfer curve is applied, so the ratios made
    // from these values are gains for linear light.
    const double r = 3.2404542 * X - 1.5371385 * Y - 0.4985314 * Z;
    const double g = -0.9692660 * X + 1.8760108 * Y + 0.0415560 * Z;
    const double b = 0.0556434 * X - 0.2040259 * Y + 1.0572252 * Z;
    // Dividing by green removes the brightness and leaves the hue of the white. Near 1000 K the
    // blue comes out negative, as the colour lies outside sRGB, and is held at 0.
    return {std::max(r / g, 0.0), 1.0, std::max(b / g, 0.0)};
}

// The static is initialised once even when several threads arrive together, and is constant
// afterwards, so it can be read without a lock. The first caller pays for all the rows.
const std::vector<std::array<double, 3>>& blackBodyTable()
{
    static const std::vector<std::array<double, 3>> table = [] {
        std::vector<std::array<double, 3>> rows;
        // The steps are whole numbers, which a double holds exactly, so the loop does reach 40000
        // and the last row is there.
        for (double k = kWhiteLowestKelvin; k <= kWhiteHighestKelvin; k += kWhiteKelvinStep)
            rows.push_back(blackBodyRGB(k));
        return rows;
    }();
    return table;
}

// W(k, t): the black body's colour at k (within 1000..40000 K; none at or below 0 K), its green
// divided by 1 + t / 100 (none where that is not above 0).
std::array<double, 3> whitePoint(const std::vector<double>& neutral)
{
    // An absent temperature counts as 0 and so gives no white at all, while an absent tint simply
    // leaves the green as it is.
    const double kelvin = neutral.size() > 0 ? neutral[0] : 0.0;
    const double tint = neutral.size() > 1 ? neutral[1] : 0.0;
    // Written as a negation so that NaN ends here too; it would otherwise pass through the clamp
    // and into the conversion to size_t below.
    if (!(kelvin > 0))
        return {0, 0, 0};
    const auto& table = blackBodyTable();
    // Position in rows, not kelvin: 6500 K gives (6500 - 1000) / 10 = 550, and temperatures beyond
    // the table take its end rows.
    const double at = (std::clamp(kelvin, kWhiteLowestKelvin, kWhiteHighestKelvin) - kWhiteLowestKelvin) / kWhiteKelvinStep;
    // Held to the last row but one, since the row after it is read as well. At 40000 K the
    // position is 3900, i is 3899 and f is 1, which yields the last row exactly.
    const size_t i = std::min(size_t(at), table.size() - 2);
    const double f = at - double(i);
    std::array<double, 3> w;
    // Linear between neighbouring rows: 6504 K lies at 550.4, so it takes the 6500 K row plus 0.4
    // of the way to the 6510 K row.
    for (size_t c = 0; c < 3; ++c)
        w[c] = table[i][c] + (table[i + 1][c] - table[i][c]) * f;
    const double greenScale = 1.0 + tint / 100.0;
    // The table's green is 1, so a tint of 25 gives 1 / 1.25 = 0.8. A tint of -100 or lower would
    // divide by zero or turn the sign, hence the 0.
    w[1] = greenScale > 0 ? w[1] / greenScale : 0.0;
    return w;
}

} // namespace

// ---- the filters

namespace {

Parameter colorAdjustmentVector(const Filter& filter, const char* key)
{
    // Components a vector lacks count as 0.
    std::vector<double> v = filter.vector(QString::fromLatin1(key));
    // Also cuts a longer vector to four, so the reads below stay in range whatever the filter
    // holds.
    v.resize(4, 0.0);
    return makeParameter(v[0], v[1], v[2], v[3]);
}

// The point kernel of that name in Shaders/ColorAdjustmentFilters.glsl, of the parameters'
// count, on the input image.
FilterOutput colorAdjustmentOutput(const char* kernelName, size_t parameterCount,
                                   std::vector<Parameter> (*parameters)(const Filter&))
{
    // Made once, when the descriptor is built, and shared by the returned function, so rendering
    // does not make the kernel again.
    const auto kernel = catalogue::pointKernel(kernelName, 1, parameterCount, "ColorAdjustmentFilters.glsl");
    return [kernel, parameters](const Filter& filter) -> std::optional<Image> {
        // The dereference relies on inputImage being present, which its record declares by being
        // required.
        const Image image = *filter.image(QStringLiteral("inputImage"));
        // The stage works pixel by pixel, so the result keeps the input's extent. The parameters
        // are read from the filter at each call, and their number must match the count the kernel
        // was made with.
        return Image::withPointKernel(kernel, {image}, parameters(filter), image.extent());
    };
}

// The three numbers share one parameter in the order saturation, brightness, contrast, which is
// why the list gives a count of 1.
std::vector<Parameter> colorControlsParameters(const Filter& filter)
{
    return {makeParameter(filter.number(QStringLiteral("inputSaturation")),
                          filter.number(QStringLiteral("inputBrightness")),
                          filter.number(QStringLiteral("inputContrast")))};
}

std::vector<Parameter> exposureParameters(const Filter& filter)
{
    // rgb 2^EV
    const double gain = std::exp2(filter.number(QStringLiteral("inputEV")));
    // One stop doubles or halves: an EV of 1 gives 2, -1 gives 0.5, and the default 0.5 gives
    // about 1.414.
    return {makeParameter(gain, gain, gain)};
}

std::vector<Parameter> gammaParameters(const Filter& filter)
{
    return {makeParameter(filter.number(QStringLiteral("inputPower")))};
}

std::vector<Parameter> hueParameters(const Filter& filter)
{
    const double angle = filter.number(QStringLiteral("inputAngle"));
    // The angle is in radians. At 0 the pair is (1, 0), a rotation that changes nothing.
    return {makeParameter(std::cos(angle), std::sin(angle))};
}

// Equal neutral and target cancel to a gain of 1 in channels where the white is above 0. With the
// target's tint at 25 and the neutral's at 0 the green gain is 0.8; the other way round it is
// 1.25. A neutral without a positive temperature makes all three gains 0.
std::vector<Parameter> temperatureParameters(const Filter& filter)
{
    const auto from = whitePoint(filter.vector(QStringLiteral("inputNeutral")));
    const auto to = whitePoint(filter.vector(QStringLiteral("inputTargetNeutral")));
    // W(target) / W(neutral) per channel; a zero white gives 0.
    const auto ratio = [&](size_t c) { return from[c] > 0 ? to[c] / from[c] : 0.0; };
    return {makeParameter(ratio(0), ratio(1), ratio(2))};
}

std::vector<Parameter> vibranceParameters(const Filter& filter)
{
    return {makeParameter(filter.number(QStringLiteral("inputAmount")))};
}

std::vector<Parameter> whitePointParameters(const Filter& filter)
{
    // The pointer is null when the value holds no colour; white then stands in, a gain of 1 in
    // each channel. The colour's alpha is not passed on.
    const Color* c = filter.value(QStringLiteral("inputColor")).color();
    return {c ? makeParameter(c->red, c->green, c->blue) : makeParameter(1, 1, 1)};
}

// The rows go in the order red, green, blue, alpha, then the bias: five parameters, as the list
// declares. The order must stay, since the parameters carry no names.
std::vector<Parameter> colorMatrixParameters(const Filter& filter)
{
    return {colorAdjustmentVector(filter, "inputRVector"), colorAdjustmentVector(filter, "inputGVector"),
            colorAdjustmentVector(filter, "inputBVector"), colorAdjustmentVector(filter, "inputAVector"),
            colorAdjustmentVector(filter, "inputBiasVector")};
}

// Lowest first, then highest. Filling up with 0 matters here: a maximum given with three
// components sets the alpha's upper limit to 0, not 1.
std::vector<Parameter> colorClampParameters(const Filter& filter)
{
    return {colorAdjustmentVector(filter, "inputMinComponents"), colorAdjustmentVector(filter, "inputMaxComponents")};
}

std::vector<Parameter> colorPolynomialParameters(const Filter& filter)
{
    return {colorAdjustmentVector(filter, "inputRedCoefficients"), colorAdjustmentVector(filter, "inputGreenCoefficients"),
            colorAdjustmentVector(filter, "inputBlueCoefficients"), colorAdjustmentVector(filter, "inputAlphaCoefficients")};
}

} // namespace

// The qualified name puts the body in the scope of catalogue, so image, vector and descriptor are
// found there without a prefix.
std::vector<FilterDescriptor> catalogue::colorAdjustmentFilters()
{
    const QStringList category{names::CategoryColorAdjustment};
    // One record serves all the filters; it is copied to the front of each input list.
    const Attribute input = image(QStringLiteral("inputImage"));
    // Read from the constant term up: 0 + 1x + 0x² + 0x³ = x, so the default polynomial leaves a
    // component as it was.
    const std::vector<double> identityPolynomial{0, 1, 0, 0};
    // For each entry the kernel's count must equal the number of parameters its function returns,
    // and the keys must match those the function reads. Exposure, temperature and white point
    // share imfChannelGain and differ in how the three gains are worked out.
    return {
        descriptor("CIColorClamp", category,
                   QT_TRANSLATE_NOOP("imf::FilterRegistry",
                                     "Clamps each colour component and the alpha between the lowest and highest "
                                     "components given."),
                   {input, vector(QStringLiteral("inputMinComponents"), {0, 0, 0, 0}),
                    vector(QStringLiteral("inputMaxComponents"), {1, 1, 1, 1})},
                   colorAdjustmentOutput("imfColorClamp", 2, colorClampParameters)),
        descriptor("CIColorControls", category,
                   QT_TRANSLATE_NOOP("imf::FilterRegistry", "Adjusts saturation, brightness and contrast."),
                   {input, scalar(QStringLiteral("inputSaturation"), 1, atLeast(0)),
                    scalar(QStringLiteral("inputBrightness"), 0, atLeast(-1)),
                    scalar(QStringLiteral("inputContrast"), 1, atLeast(0))},
                   colorAdjustmentOutput("imfColorControls", 1, colorControlsParameters)),
        descriptor("CIColorMatrix", category,
                   QT_TRANSLATE_NOOP("imf::FilterRegistry",
                                     "Multiplies the colour and alpha by a four by four matrix given in rows and "
                                     "adds the bias."),
                   {input, vector(QStringLiteral("inputRVector"), {1, 0, 0, 0}),
                    vector(QStringLiteral("inputGVector"), {0, 1, 0, 0}),
                    vector(QStringLiteral("inputBVector"), {0, 0, 1, 0}),
                    vector(QStringLiteral("inputAVector"), {0, 0, 0, 1}),
                    vector(QStringLiteral("inputBiasVector"), {0, 0, 0, 0})},
                   colorAdjustmentOutput("imfColorMatrix", 5, colorMatrixParameters)),
        descriptor("CIColorPolynomial", category,
                   QT_TRANSLATE_NOOP("imf::FilterRegistry",
                                     "Maps each colour component and the alpha through a cubic polynomial of its "
                                     "own."),
                   {input, vector(QStringLiteral("inputRedCoefficients"), identityPolynomial),
                    vector(QStringLiteral("inputGreenCoefficients"), identityPolynomial),
                    vector(QStringLiteral("inputBlueCoefficients"), identityPolynomial),
                    vector(QStringLiteral("inputAlphaCoefficients"), identityPolynomial)},
                   colorAdjustmentOutput("imfColorPolynomial", 4, colorPolynomialParameters)),
        descriptor("CIExposureAdjust", category,
                   QT_TRANSLATE_NOOP("imf::FilterRegistry",
                                     "Brightens or darkens the image by the exposure value in stops, as a camera "
                                     "would."),
                   {input, scalar(QStringLiteral("inputEV"), 0.5)},
                   colorAdjustmentOutput("imfChannelGain", 1, exposureParameters)),
        descriptor("CIGammaAdjust", category,
                   QT_TRANSLATE_NOOP("imf::FilterRegistry", "Raises each colour component to the power."),
                   {input, scalar(QStringLiteral("inputPower"), 0.75)},
                   colorAdjustmentOutput("imfGammaAdjust", 1, gammaParameters)),
        descriptor("CIHueAdjust", category,
                   QT_TRANSLATE_NOOP("imf::FilterRegistry",
                                     "Turns the hues by the angle, rotating each colour about the grey axis."),
                   {input, angle(QStringLiteral("inputAngle"), 0)},
                   colorAdjustmentOutput("imfHueAdjust", 1, hueParameters)),
        descriptor("CITemperatureAndTint", category,
                   QT_TRANSLATE_NOOP("imf::FilterRegistry",
                                     "Balances the white from the neutral's temperature and tint to the target's."),
                   {input, offset(QStringLiteral("inputNeutral"), {6500, 0}),
                    offset(QStringLiteral("inputTargetNeutral"), {6500, 0})},
                   colorAdjustmentOutput("imfChannelGain", 1, temperatureParameters), Look::Approximate),
        descriptor("CIVibrance", category,
                   QT_TRANSLATE_NOOP("imf::FilterRegistry",
                                     "Raises or lowers the saturation, most where the colours are dullest."),
                   {input, scalar(QStringLiteral("inputAmount"), 0, within(-1, 1))},
                   colorAdjustmentOutput("imfVibrance", 1, vibranceParameters), Look::Approximate),
        descriptor("CIWhitePointAdjust", category,
                   QT_TRANSLATE_NOOP("imf::FilterRegistry",
                                     "Multiplies each colour by the colour given as the new white."),
                   {input, color(QStringLiteral("inputColor"), Color{1, 1, 1, 1})},
                   colorAdjustmentOutput("imfChannelGain", 1, whitePointParameters)),
    };
}

} // namespace imf
