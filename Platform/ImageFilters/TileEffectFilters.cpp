// The tile effects of the catalogue (category TileEffect): infinite images that read their input
// at places folded or wrapped from the pixel's, in kernels/.
#include "ImageFilters/CatalogueConventions.h"
#include "ImageFilters/Filter.h"

#include <QCoreApplication>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace imf {

namespace {

std::optional<Image> tileKernelOutput(const char* kernelName, const Image& image, std::vector<Value> arguments,
                                     Kernel::RegionOfInterest roi = nullptr)
{
    const std::shared_ptr<const Kernel> kernel = catalogue::kernel(kernelName);
    if (!kernel)
        return std::nullopt;
    arguments.insert(arguments.begin(), Value(image));
    return kernel->apply(Rect::infinite(), arguments, std::move(roi));
}

// The places c + turn(q) for q within the box (q0, q1) of the turned frame.
Rect tileTurnedBack(const std::vector<double>& c, double cosine, double sine, double qx0, double qy0, double qx1,
                    double qy1)
{
    catalogue::PlaceBounds places;
    for (const double x : {qx0, qx1})
        for (const double y : {qy0, qy1})
            places.add(c[0] + x * cosine - y * sine, c[1] + x * sine + y * cosine);
    return places.rect();
}

// The clamp and the tile read S at M^-1 p, then keep it within the extent.
// atCentresKernelName: the kernel that serves transforms keeping pixel centres on pixel centres
// over an extent of whole pixels, when the filter has one.
FilterOutput affineTileOutput(const char* kernelName, const char* atCentresKernelName = nullptr)
{
    return [kernelName, atCentresKernelName](const Filter& filter) -> std::optional<Image> {
        const Image image = *filter.image(QStringLiteral("inputImage"));
        const Transform* m = filter.value(QStringLiteral("inputTransform")).transform();
        const Transform matrix = m ? *m : Transform{};
        if (!matrix.isInvertible())
            return std::nullopt;
        const Rect extent = image.extent();
        if (extent.isEmpty())
            return Image::empty();
        // Nothing to repeat beyond an infinite extent.
        if (extent.isInfinite())
            return image.transformed(matrix);
        const Transform inverse = matrix.inverted();
        // Through a transform that keeps pixel centres on pixel centres, every read lands on a
        // texel's centre: the tile reads that texel, wrapped, and needs no neighbours across its seam.
        const bool tileAtCentres = atCentresKernelName && inverse.isPixelExact() &&
                                   Region::covering(extent).rect() == extent;
        return tileKernelOutput(tileAtCentres ? atCentresKernelName : kernelName, image,
                                {Vector{{inverse.a, inverse.c, inverse.tx}}, Vector{{inverse.b, inverse.d, inverse.ty}}});
    };
}

// The centre's two components, then the given numbers.
Vector tileCentreAnd(const Filter& filter, std::vector<double> more)
{
    std::vector<double> c = filter.vector(QStringLiteral("inputCenter"));
    c.resize(2, 0.0);
    c.insert(c.end(), more.begin(), more.end());
    return Vector{std::move(c)};
}

std::optional<Image> kaleidoscopeOutput(const Filter& filter)
{
    // n = round(count); below 1 counts as 1.
    const double n = std::max(1.0, std::round(filter.number(QStringLiteral("inputCount"))));
    const Vector centreAngleCount = tileCentreAnd(filter, {filter.number(QStringLiteral("inputAngle")), n});
    // At the pixel's distance r from c, at an angle of 0 to pi / n from the x axis.
    const Kernel::RegionOfInterest roi = [c = centreAngleCount.components, n](size_t, const Rect& output) {
        const auto [near, far] = catalogue::distancesFrom(output, c[0], c[1]);
        const double wedge = std::numbers::pi / n;
        catalogue::PlaceBounds reads;
        reads.add(c[0] + std::min(near * std::cos(wedge), far * std::cos(wedge)), c[1]);
        reads.add(c[0] + far, c[1] + far * (wedge >= std::numbers::pi / 2 ? 1.0 : std::sin(wedge)));
        return reads.rect();
    };
    return tileKernelOutput("Kaleidoscope", *filter.image(QStringLiteral("inputImage")), {centreAngleCount}, roi);
}

// The cosine and sine of the angle, turned once here rather than at every pixel.
Vector tileTurn(const Filter& filter)
{
    const double angle = filter.number(QStringLiteral("inputAngle"));
    return Vector{{std::cos(angle), std::sin(angle)}};
}

std::optional<Image> triangleTileOutput(const Filter& filter)
{
    const Vector centreWidth = tileCentreAnd(filter, {filter.number(QStringLiteral("inputWidth"))});
    const Vector turn = tileTurn(filter);
    // Within the triangle T at c, whatever the output (c alone for a width of 0 or less).
    const double w = std::max(centreWidth.components[2], 0.0);
    const Rect reads = tileTurnedBack(centreWidth.components, turn.components[0], turn.components[1], 0, 0, w,
                                      w * std::sqrt(3.0) / 2);
    return tileKernelOutput("TriangleTile", *filter.image(QStringLiteral("inputImage")), {centreWidth, turn},
                            [reads](size_t, const Rect&) { return reads; });
}

std::optional<Image> opTileOutput(const Filter& filter)
{
    const Vector centreWidth = tileCentreAnd(filter, {filter.number(QStringLiteral("inputWidth"))});
    const double scale = filter.number(QStringLiteral("inputScale"));
    const Vector turn = tileTurn(filter);
    // In the turned frame, the squares of the output's points, each read about its middle m
    // within scale times half the width.
    const Kernel::RegionOfInterest roi = [c = centreWidth.components, scale, cs = turn.components](size_t,
                                                                                                    const Rect& output) {
        const double w = c[2];
        if (!(w > 0))
            return Rect{c[0], c[1], c[0], c[1]};
        // The output's corners in the turned frame (turned back by the angle).
        catalogue::PlaceBounds turned;
        for (const double x : {output.x0, output.x1})
            for (const double y : {output.y0, output.y1})
                turned.add((x - c[0]) * cs[0] + (y - c[1]) * cs[1], (y - c[1]) * cs[0] - (x - c[0]) * cs[1]);
        const Rect u = turned.rect();
        const auto middle = [w](double v) { return (std::floor(v / w) + 0.5) * w; };
        // A square more each way: the kernel finds the squares in single precision.
        const double spread = w + std::abs(scale) * w / 2;
        return tileTurnedBack(c, cs[0], cs[1], middle(u.x0) - spread, middle(u.y0) - spread, middle(u.x1) + spread,
                              middle(u.y1) + spread);
    };
    return tileKernelOutput("OpTile", *filter.image(QStringLiteral("inputImage")), {centreWidth, scale, turn}, roi);
}

} // namespace

std::vector<FilterDescriptor> catalogue::tileEffectFilters()
{
    const QStringList category{names::CategoryTileEffect};
    const Attribute input = image(QStringLiteral("inputImage"));
    const Attribute centre = position(QStringLiteral("inputCenter"), {150, 150});
    const Attribute turn = angle(QStringLiteral("inputAngle"), 0);
    return {
        descriptor("CIAffineClamp", category,
                   QT_TRANSLATE_NOOP("imf::FilterRegistry",
                                     "Moves the image by the affine transform and repeats its border pixels outward "
                                     "without end."),
                   {input, transform(QStringLiteral("inputTransform"))}, affineTileOutput("AffineClamp")),
        descriptor("CIAffineTile", category,
                   QT_TRANSLATE_NOOP("imf::FilterRegistry",
                                     "Repeats the image without end, moved by the affine transform."),
                   {input, transform(QStringLiteral("inputTransform"))}, affineTileOutput("AffineTile", "AffineTileAtCentres")),
        descriptor("CIKaleidoscope", category,
                   QT_TRANSLATE_NOOP("imf::FilterRegistry",
                                     "Mirrors a wedge of the image about the centre into the given number of "
                                     "symmetric repeats."),
                   {input, scalar(QStringLiteral("inputCount"), 6, atLeast(1)), centre, turn}, kaleidoscopeOutput),
        descriptor("CIOpTile", category,
                   QT_TRANSLATE_NOOP("imf::FilterRegistry",
                                     "Cuts the plane into squares of the width, each showing the image about its "
                                     "centre enlarged by the scale."),
                   {input, centre, scalar(QStringLiteral("inputScale"), 2.8, atLeast(0)), turn,
                    distance(QStringLiteral("inputWidth"), 65, atLeast(0))},
                   opTileOutput, Look::Approximate),
        descriptor("CITriangleTile", category,
                   QT_TRANSLATE_NOOP("imf::FilterRegistry",
                                     "Tiles the plane with mirrored copies of the equilateral triangle of the width "
                                     "with a corner at the centre."),
                   {input, centre, turn, distance(QStringLiteral("inputWidth"), 100, atLeast(0))},
                   triangleTileOutput, Look::Approximate),
    };
}

} // namespace imf
