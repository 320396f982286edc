// The distortions of the catalogue (category DistortionEffect): each reads its input at a place
// computed from the pixel's, about the centre c (d = p - c, r = |d|), in kernels/.
#include "ImageFilters/CatalogueConventions.h"
#include "ImageFilters/Filter.h"

#include <QCoreApplication>

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>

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

// The point kernels of Shaders/DistortionEffectFilters.glsl, made once.
constexpr const char* kDistortionEffectStages = "DistortionEffectFilters.glsl";

// Beside the moved pixels (input 0, within the rectangle parameter0 = x0, y0, x1, y1) the input
// (input 1) as it is.
const auto kDistortionWithin = catalogue::pointKernel("imfCatDistortionWithin", 2, 1, kDistortionEffectStages);

// Where a distortion about (cx, cy) of radius R reads for the output.
using DistortionReads = std::function<Rect(const Rect& output, double cx, double cy, double R)>;

// The places c + t (p - c) for t within [t0, t1] and p in the output.
Rect distortionAlongRays(const Rect& output, double cx, double cy, double t0, double t1)
{
    catalogue::PlaceBounds places;
    for (const double t : {t0, t1})
        places.add({cx + t * (output.x0 - cx), cy + t * (output.y0 - cy), cx + t * (output.x1 - cx),
                    cy + t * (output.y1 - cy)});
    return places.rect();
}

// The places on the rays from c through the output's points, rho0 to rho1 from c.
Rect distortionRadialReads(const Rect& output, double cx, double cy, double rho0, double rho1)
{
    const auto [near, far] = catalogue::distancesFrom(output, cx, cy);
    const Rect square{cx - rho1, cy - rho1, cx + rho1, cy + rho1};
    if (!(near > 0))
        return square;
    const Rect rays = distortionAlongRays(output, cx, cy, far > 0 ? rho0 / far : 0, rho1 / near);
    return {std::max(square.x0, rays.x0), std::max(square.y0, rays.y0), std::min(square.x1, rays.x1),
            std::min(square.y1, rays.y1)};
}

// The output itself (the pixels that do not move) and what else is read.
Rect distortionAndOutput(const Rect& output, const std::optional<Rect>& moved)
{
    catalogue::PlaceBounds places;
    places.add(output);
    if (moved)
        places.add(*moved);
    return places.rect();
}

// The kernel over the input with the arguments after it, the first of them the centre and
// radius; extent the input's unless given. A kernel that moves nothing farther than reach from
// the centre runs over that square alone. An infinite input is read where reads says.
std::optional<Image> distortionOutput(const char* kernelName, const Image& image, std::vector<Value> arguments,
                                      DistortionReads reads, std::optional<Rect> extent = std::nullopt,
                                      std::optional<double> reach = std::nullopt)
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
    const std::vector<double> centreRadius = arguments.front().vector()->components;
    arguments.insert(arguments.begin(), Value(image));
    const Image moved = kernel->apply(moving, arguments, [centreRadius, reads](size_t, const Rect& output) {
        return reads(output, centreRadius[0], centreRadius[1], centreRadius[2]);
    });
    if (moving == whole)
        return moved;
    return Image::withPointKernel(kDistortionWithin, {moved, image},
                                  {makeParameter(moving.x0, moving.y0, moving.x1, moving.y1)}, whole);
}

// Twirl (power 1) and vortex (power 2): d turned by angle (1 - r/R)^power within R.
FilterOutput twirlOutput(double power)
{
    return [power](const Filter& filter) {
        const Vector centreRadius = distortionCentreRadius(filter, 0);
        // Within R, at the pixel's own distance from c in any direction.
        const DistortionReads reads = [](const Rect& output, double cx, double cy, double R) {
            const auto [near, far] = catalogue::distancesFrom(output, cx, cy);
            const double r = std::min(far, R);
            return distortionAndOutput(output, near < R ? std::optional(Rect{cx - r, cy - r, cx + r, cy + r})
                                                        : std::nullopt);
        };
        return distortionOutput("TwirlDistortion", *filter.image(QStringLiteral("inputImage")),
                                {centreRadius, Vector{{filter.number(QStringLiteral("inputAngle")), power}}}, reads,
                                std::nullopt, centreRadius.components[2]);
    };
}

// A kernel of the centre, the radius and, where given, the scale; one that moves only pixels
// within the radius says so.
// reads: where the kernel of that scale reads.
FilterOutput radialOutput(const char* kernelName, double leastRadius, const char* scaleKey, bool movesWithinRadius,
                          Rect (*reads)(const Rect& output, double cx, double cy, double R, double scale))
{
    return [=](const Filter& filter) {
        const Vector centreRadius = distortionCentreRadius(filter, leastRadius);
        std::vector<Value> arguments{centreRadius};
        const double scale = scaleKey ? filter.number(QString::fromLatin1(scaleKey)) : 0.0;
        if (scaleKey)
            arguments.emplace_back(scale);
        const DistortionReads readsOfScale = [reads, scale](const Rect& output, double cx, double cy, double R) {
            return reads(output, cx, cy, R, scale);
        };
        return distortionOutput(kernelName, *filter.image(QStringLiteral("inputImage")), std::move(arguments),
                                readsOfScale, std::nullopt,
                                movesWithinRadius ? std::optional(centreRadius.components[2]) : std::nullopt);
    };
}

// Within R the bump reads c + d t, t from 1 - scale to 1.
Rect bumpReads(const Rect& output, double cx, double cy, double, double scale)
{
    return distortionAlongRays(output, cx, cy, std::min(1.0, 1.0 - scale), std::max(1.0, 1.0 - scale));
}

// Within R the pinch reads R (r/R)^(1/(1 + scale)) from c on the pixel's ray.
Rect pinchReads(const Rect& output, double cx, double cy, double R, double scale)
{
    const auto [near, far] = catalogue::distancesFrom(output, cx, cy);
    if (!(near < R))
        return output;
    const auto rho = [R, e = 1.0 / (1.0 + scale)](double r) { return R * std::pow(r / R, e); };
    const double a = rho(near), b = rho(std::min(far, R));
    return distortionAndOutput(output, distortionRadialReads(output, cx, cy, std::min(a, b), std::max(a, b)));
}

// Beyond R the hole reads sqrt(r^2 - R^2) from c on the pixel's ray; within it nothing.
Rect holeReads(const Rect& output, double cx, double cy, double R, double)
{
    const auto [near, far] = catalogue::distancesFrom(output, cx, cy);
    if (!(far >= R))
        return {};
    const auto t = [R](double r) { return std::sqrt(std::max(1.0 - (R / r) * (R / r), 0.0)); };
    return distortionAlongRays(output, cx, cy, t(std::max(near, R)), t(far));
}

std::optional<Image> circleSplashOutput(const Filter& filter)
{
    // Beyond R the splash reads the circle on the pixel's ray.
    const DistortionReads reads = [](const Rect& output, double cx, double cy, double R) {
        const auto [near, far] = catalogue::distancesFrom(output, cx, cy);
        return distortionAndOutput(output, far > R ? std::optional(distortionAlongRays(output, cx, cy, R / far,
                                                                                       R / std::max(near, R)))
                                                   : std::nullopt);
    };
    return distortionOutput("CircleSplashDistortion", *filter.image(QStringLiteral("inputImage")),
                            {distortionCentreRadius(filter, 0)}, reads, Rect::infinite());
}

std::optional<Image> torusLensOutput(const Filter& filter)
{
    const Vector ring = distortionCentreRadius(filter, 0, {std::max(0.0, filter.number(QStringLiteral("inputWidth")))});
    const double refraction = filter.number(QStringLiteral("inputRefraction"));
    // In the ring a pixel moves along its ray by at most |refraction - 1| W / 4.
    const double shift = std::abs(refraction - 1.0) * ring.components[3] / 4;
    const DistortionReads reads = [shift](const Rect& output, double, double, double) {
        return Rect{output.x0 - shift, output.y0 - shift, output.x1 + shift, output.y1 + shift};
    };
    // Only the ring moves.
    return distortionOutput("TorusLensDistortion", *filter.image(QStringLiteral("inputImage")), {ring, refraction},
                            reads, std::nullopt, ring.components[2] + ring.components[3] / 2);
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
                   radialOutput("BumpDistortion", 0, "inputScale", true, bumpReads), Look::Approximate),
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
                   radialOutput("HoleDistortion", 0.01, nullptr, false, holeReads), Look::Approximate),
        descriptor("CIPinchDistortion", category,
                   QT_TRANSLATE_NOOP("imf::FilterRegistry",
                                     "Pinches the image towards the centre within the radius, by the scale."),
                   {input, centre, distance(QStringLiteral("inputRadius"), 300, atLeast(0)),
                    scalar(QStringLiteral("inputScale"), 0.5, atLeast(0))},
                   radialOutput("PinchDistortion", 0, "inputScale", true, pinchReads), Look::Approximate),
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
