// The tile effects of the catalogue (category TileEffect): infinite images that read their input
// at places folded or wrapped from the pixel's, in kernels/.
#include "ImageFilters/CatalogueConventions.h"
#include "ImageFilters/Filter.h"

#include <QCoreApplication>

#include <algorithm>
#include <cmath>

namespace imf {

namespace {

std::optional<Image> tileKernelOutput(const char* kernelName, const Image& image, std::vector<Value> arguments)
{
    const std::shared_ptr<const Kernel> kernel = catalogue::kernel(kernelName);
    if (!kernel)
        return std::nullopt;
    arguments.insert(arguments.begin(), Value(image));
    return kernel->apply(Rect::infinite(), arguments);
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
    return tileKernelOutput("Kaleidoscope", *filter.image(QStringLiteral("inputImage")),
                            {tileCentreAnd(filter, {filter.number(QStringLiteral("inputAngle")), n})});
}

// The cosine and sine of the angle, turned once here rather than at every pixel.
Vector tileTurn(const Filter& filter)
{
    const double angle = filter.number(QStringLiteral("inputAngle"));
    return Vector{{std::cos(angle), std::sin(angle)}};
}

std::optional<Image> triangleTileOutput(const Filter& filter)
{
    return tileKernelOutput("TriangleTile", *filter.image(QStringLiteral("inputImage")),
                            {tileCentreAnd(filter, {filter.number(QStringLiteral("inputWidth"))}),
                             tileTurn(filter)});
}

std::optional<Image> opTileOutput(const Filter& filter)
{
    return tileKernelOutput("OpTile", *filter.image(QStringLiteral("inputImage")),
                            {tileCentreAnd(filter, {filter.number(QStringLiteral("inputWidth"))}),
                             filter.number(QStringLiteral("inputScale")), tileTurn(filter)});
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
