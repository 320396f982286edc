// The distortions of the catalogue (category DistortionEffect): each reads its input at a place
// computed from the pixel's, about the centre c (d = p - c, r = |d|), in kernels/.
#include "ImageFilters/CatalogueConventions.h"
#include "ImageFilters/Filter.h"

#include <QCoreApplication>

#include <algorithm>

namespace imf {

namespace {

// The centre's first two components (its default when it has fewer).
Vector distortionCentre(const Filter& filter)
{
    std::vector<double> c = filter.vector(QStringLiteral("inputCenter"));
    c.resize(2, 0.0);
    return Vector{std::move(c)};
}

// The centre followed by the radius (no less than its least value) and any further numbers.
Vector distortionCentreRadius(const Filter& filter, double leastRadius, std::vector<double> more = {})
{
    Vector v = distortionCentre(filter);
    v.components.push_back(std::max(leastRadius, filter.number(QStringLiteral("inputRadius"))));
    v.components.insert(v.components.end(), more.begin(), more.end());
    return v;
}

// Beside the moved pixels (input 0, within the rectangle parameter0 = x0, y0, x1, y1) the input
// (input 1) as it is.
const std::shared_ptr<const PointKernel>& distortionWithin()
{
    static const auto kernel = catalogue::pointKernel(
        "imfCatDistortionWithin", 2, 1,
        "vec4 imfCatDistortionWithin(vec2 position, vec4 moved, vec4 S, vec4 rect)\n"
        "{\n"
        "    return all(greaterThanEqual(position, rect.xy)) && all(lessThan(position, rect.zw)) ? moved : S;\n"
        "}\n");
    return kernel;
}

// The kernel over the input with the arguments after it; extent the input's unless given. A
// kernel that moves nothing farther than reach from the centre runs over that square alone.
std::optional<Image> distortionOutput(const char* kernelName, const Image& image, std::vector<Value> arguments,
                                      std::optional<Rect> extent = std::nullopt, std::optional<double> reach = std::nullopt)
{
    const std::shared_ptr<const Kernel> kernel = catalogue::kernel(kernelName);
    if (!kernel)
        return std::nullopt;
    const Rect whole = extent.value_or(image.extent());
    Rect moving = whole;
    if (reach && !whole.isEmpty()) {
        const std::vector<double>& c = arguments.front().vector()->components;
        moving = whole.intersected({c[0] - *reach, c[1] - *reach, c[0] + *reach, c[1] + *reach});
        if (moving.isEmpty())
            return image;
    }
    arguments.insert(arguments.begin(), Value(image));
    const Image moved = kernel->apply(moving, arguments);
    if (moving == whole)
        return moved;
    return Image::withPointKernel(distortionWithin(), {moved, image},
                                  {makeParameter(moving.x0, moving.y0, moving.x1, moving.y1)}, whole);
}

// Twirl (power 1) and vortex (power 2): d turned by angle (1 - r/R)^power within R.
FilterOutput twirlOutput(double power)
{
    return [power](const Filter& filter) {
        const Vector centreRadius = distortionCentreRadius(filter, 0);
        return distortionOutput("TwirlDistortion", *filter.image(QStringLiteral("inputImage")),
                                {centreRadius, Vector{{filter.number(QStringLiteral("inputAngle")), power}}}, std::nullopt,
                                centreRadius.components[2]);
    };
}

// A kernel of the centre, the radius and, where given, the scale; one that moves only pixels
// within the radius says so.
FilterOutput radialOutput(const char* kernelName, double leastRadius, const char* scaleKey, bool movesWithinRadius)
{
    return [=](const Filter& filter) {
        const Vector centreRadius = distortionCentreRadius(filter, leastRadius);
        std::vector<Value> arguments{centreRadius};
        if (scaleKey)
            arguments.emplace_back(filter.number(QString::fromLatin1(scaleKey)));
        return distortionOutput(kernelName, *filter.image(QStringLiteral("inputImage")), std::move(arguments),
                                std::nullopt,
                                movesWithinRadius ? std::optional(centreRadius.components[2]) : std::nullopt);
    };
}

std::optional<Image> circleSplashOutput(const Filter& filter)
{
    return distortionOutput("CircleSplashDistortion", *filter.image(QStringLiteral("inputImage")),
                            {distortionCentreRadius(filter, 0)}, Rect::infinite());
}

std::optional<Image> torusLensOutput(const Filter& filter)
{
    const Vector ring = distortionCentreRadius(filter, 0, {std::max(0.0, filter.number(QStringLiteral("inputWidth")))});
    // Only the ring moves.
    return distortionOutput("TorusLensDistortion", *filter.image(QStringLiteral("inputImage")),
                            {ring, filter.number(QStringLiteral("inputRefraction"))}, std::nullopt,
                            ring.components[2] + ring.components[3] / 2);
}

} // namespace

std::vector<FilterDescriptor> catalogue::distortionEffectFilters()
{
    const QStringList category{names::CategoryDistortionEffect};
    const Attribute input = image(QStringLiteral("inputImage"));
    const Attribute centre = position(QStringLiteral("inputCenter"), {150, 150});
    return {
        descriptor("CIBumpDistortion", category,
                   QT_TRANSLATE_NOOP("imf::FilterRegistry",
                                     "Bulges the image outward within the radius about the centre, by the scale."),
                   {input, centre, distance(QStringLiteral("inputRadius"), 300, atLeast(0)),
                    scalar(QStringLiteral("inputScale"), 0.5)},
                   radialOutput("BumpDistortion", 0, "inputScale", true), Look::Approximate),
        descriptor("CICircleSplashDistortion", category,
                   QT_TRANSLATE_NOOP("imf::FilterRegistry",
                                     "Keeps the image within the circle about the centre and streaks the circle's "
                                     "edge outward beyond it."),
                   {input, centre, distance(QStringLiteral("inputRadius"), 150, atLeast(0))}, circleSplashOutput),
        descriptor("CIHoleDistortion", category,
                   QT_TRANSLATE_NOOP("imf::FilterRegistry",
                                     "Opens a transparent hole of the radius at the centre, pushing the image "
                                     "outward around it."),
                   {input, centre, distance(QStringLiteral("inputRadius"), 150, atLeast(0.01))},
                   radialOutput("HoleDistortion", 0.01, nullptr, false), Look::Approximate),
        descriptor("CIPinchDistortion", category,
                   QT_TRANSLATE_NOOP("imf::FilterRegistry",
                                     "Pinches the image towards the centre within the radius, by the scale."),
                   {input, centre, distance(QStringLiteral("inputRadius"), 300, atLeast(0)),
                    scalar(QStringLiteral("inputScale"), 0.5, atLeast(0))},
                   radialOutput("PinchDistortion", 0, "inputScale", true), Look::Approximate),
        descriptor("CITorusLensDistortion", category,
                   QT_TRANSLATE_NOOP("imf::FilterRegistry",
                                     "Looks at the image through a ring-shaped lens of the radius and width about "
                                     "the centre, bending it by the refraction."),
                   {input, centre, distance(QStringLiteral("inputRadius"), 160, atLeast(0)),
                    distance(QStringLiteral("inputWidth"), 80, atLeast(0)),
                    scalar(QStringLiteral("inputRefraction"), 1.7, atLeast(0))},
                   torusLensOutput, Look::Approximate),
        descriptor("CITwirlDistortion", category,
                   QT_TRANSLATE_NOOP("imf::FilterRegistry",
                                     "Twists the image about the centre by the angle, fading to none at the "
                                     "radius."),
                   {input, centre, distance(QStringLiteral("inputRadius"), 300, atLeast(0)),
                    angle(QStringLiteral("inputAngle"), 3.14159)},
                   twirlOutput(1), Look::Approximate),
        descriptor("CIVortexDistortion", category,
                   QT_TRANSLATE_NOOP("imf::FilterRegistry",
                                     "Spins the image about the centre by the angle, most at the centre and fading "
                                     "quickly to none at the radius."),
                   {input, centre, distance(QStringLiteral("inputRadius"), 300, atLeast(0)),
                    angle(QStringLiteral("inputAngle"), 56.5487)},
                   twirlOutput(2), Look::Approximate),
    };
}

} // namespace imf
