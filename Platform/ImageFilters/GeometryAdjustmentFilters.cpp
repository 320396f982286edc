// The geometry adjustments of the catalogue (category GeometryAdjustment): the crop keeps a
// rectangle, the Lanczos scale resamples through the GPU layer, the affine transform and the
// straightening move the image by the library's transform, and the perspective reads it through
// a projective map in kernels/.
#include "ImageFilters/CatalogueConventions.h"
#include "ImageFilters/Filter.h"
#include "ImageFilters/GaussianAndLanczosKernels.h"

#include <QCoreApplication>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>

namespace imf {

namespace {

// The point kernels of Shaders/GeometryAdjustmentFilters.glsl, made once.
constexpr const char* kGeometryAdjustmentStages = "GeometryAdjustmentFilters.glsl";

// input0 inside the rectangle parameter0 (x0, y0, x1, y1), transparent outside.
const auto kGeometryCrop = catalogue::pointKernel("imfCrop", 1, 1, kGeometryAdjustmentStages);

std::optional<Image> cropOutput(const Filter& filter)
{
    // The image is dereferenced without a test, here and in the other output functions below, so
    // inputImage must be set before they are called.
    const Image image = *filter.image(QStringLiteral("inputImage"));
    const std::vector<double> r = filter.vector(QStringLiteral("inputRectangle"));
    // A rectangle with fewer than four components crops nothing.
    if (r.size() < 4)
        return image;
    // A negative size counts from the other corner.
    const Rect rect{std::min(r[0], r[0] + r[2]), std::min(r[1], r[1] + r[3]), std::max(r[0], r[0] + r[2]),
                    std::max(r[1], r[1] + r[3])};
    // For x 100 and width -30 the rectangle spans 70 to 100, so an image reaching from 0 to 80
    // keeps 70 to 80.
    const Rect extent = image.extent().intersected(rect);
    if (extent.isEmpty())
        return Image::empty();
    // A rectangle that covers the whole image needs no stage, so the image is handed back as it
    // came.
    if (extent == image.extent())
        return image;
    return Image::withPointKernel(kGeometryCrop, {image}, {makeParameter(rect.x0, rect.y0, rect.x1, rect.y1)},
                                  extent);
}

std::optional<Image> lanczosScaleOutput(const Filter& filter)
{
    const Image image = *filter.image(QStringLiteral("inputImage"));
    const double scale = filter.number(QStringLiteral("inputScale"));
    const double aspectRatio = filter.number(QStringLiteral("inputAspectRatio"));
    const double scaleX = scale * aspectRatio, scaleY = scale;
    // Written as negations so that NaN also ends here. Testing only scaleX for infinity is enough:
    // an infinite scaleY is the scale itself, and its product with the aspect ratio is then
    // infinite or NaN. Past this point both factors are above 0, which LanczosScaleKernel needs
    // because it divides by them.
    if (!(scaleX > 0) || !(scaleY > 0) || !std::isfinite(scaleX))
        return Image::empty();
    if (scaleX == 1 && scaleY == 1)
        return image;
    // The extent is mapped by the same factors the kernel divides by, so each output point reads
    // from inside the image or near its edge.
    return Image::withNeighbourhoodKernel(std::make_shared<LanczosScaleKernel>(scaleX, scaleY), {image},
                                          Transform::scale(scaleX, scaleY).map(image.extent()));
}


std::optional<Image> affineTransformOutput(const Filter& filter)
{
    const Image image = *filter.image(QStringLiteral("inputImage"));
    const Transform* m = filter.value(QStringLiteral("inputTransform")).transform();
    const Transform matrix = m ? *m : Transform{};
    // A matrix that cannot be inverted maps the image onto no area: no output.
    if (!matrix.isInvertible())
        return std::nullopt;
    return image.transformed(matrix);
}

std::optional<Image> straightenOutput(const Filter& filter)
{
    const Image image = *filter.image(QStringLiteral("inputImage"));
    const Rect extent = image.extent();
    const double a = filter.number(QStringLiteral("inputAngle"));
    // Besides saving work for angle 0, this keeps out extents for which the divisions by width and
    // height, or the centre, would have no usable value.
    if (a == 0 || extent.isEmpty() || extent.isInfinite())
        return image;
    // Turned about the centre and scaled by max((w|cos| + h|sin|)/w, (w|sin| + h|cos|)/h), so
    // that the turned image covers the whole extent.
    const double w = extent.width(), h = extent.height();
    const double cosA = std::cos(a), sinA = std::sin(a);
    // For a 200 by 100 image turned by 30 degrees the two ratios are (173.2 + 50) / 200 = 1.12 and
    // (100 + 86.6) / 100 = 1.87. The larger one is needed, or the short side would leave gaps at
    // the corners.
    const double k = std::max((w * std::abs(cosA) + h * std::abs(sinA)) / w, (w * std::abs(sinA) + h * std::abs(cosA)) / h);
    const double mx = extent.x0 + w / 2, my = extent.y0 + h / 2;
    const Transform turn{k * cosA, k * sinA, -k * sinA, k * cosA, 0, 0};
    // Read from the inside out: the centre moves to the origin, the image is turned and enlarged
    // there, then the centre moves back. Without the two shifts the image would turn about the
    // origin of the plane.
    const Transform matrix =
        Transform::translation(mx, my).after(turn.after(Transform::translation(-mx, -my)));
    // The enlarged image reaches past the old extent, so the crop stage cuts it back and the
    // result has the same extent as the input.
    return Image::withPointKernel(kGeometryCrop, {image.transformed(matrix)},
                                  {makeParameter(extent.x0, extent.y0, extent.x1, extent.y1)}, extent);
}

using Point = std::array<double, 2>;
using Matrix3 = std::array<std::array<double, 3>, 3>;

// Whether three points lie on a line (within rounding at their scale).
bool perspectiveCollinear(const Point& a, const Point& b, const Point& c)
{
    const double ux = b[0] - a[0], uy = b[1] - a[1], vx = c[0] - a[0], vy = c[1] - a[1];
    // The cross product is the product of both lengths and the sine of the angle between them, so
    // the test compares that sine with 1e-9 whatever the size of the figure. Because of <=, points
    // that coincide count as collinear too: both sides are then 0.
    return std::abs(ux * vy - uy * vx) <= 1e-9 * std::hypot(ux, uy) * std::hypot(vx, vy);
}

// The projective map of the unit square's corners (0, 0), (1, 0), (1, 1), (0, 1) to q0..q3.
Matrix3 squareToQuad(const std::array<Point, 4>& q)
{
    // Both sums are 0 exactly when the four points form a parallelogram. Then g and h stay 0 and
    // the map is affine.
    const double sx = q[0][0] - q[1][0] + q[2][0] - q[3][0];
    const double sy = q[0][1] - q[1][1] + q[2][1] - q[3][1];
    double g = 0, h = 0;
    if (sx != 0 || sy != 0) {
        const double dx1 = q[1][0] - q[2][0], dx2 = q[3][0] - q[2][0];
        const double dy1 = q[1][1] - q[2][1], dy2 = q[3][1] - q[2][1];
        // The cross product of the two edges that meet at q2. It is not 0 as long as q1, q2 and q3
        // are not on a line, which the caller checks first.
        const double den = dx1 * dy2 - dx2 * dy1;
        g = (sx * dy2 - dx2 * sy) / den;
        h = (dx1 * sy - sx * dy1) / den;
    }
    // For the corners (0, 0), (4, 0), (3, 2), (1, 2), sx is -2, sy is 0 and den is -4, giving g =
    // 0 and h = 1. The unit corner (1, 1) then yields (6, 4) with w = 2, which is (3, 2) as
    // wanted.
    return {{{q[1][0] - q[0][0] + g * q[1][0], q[3][0] - q[0][0] + h * q[3][0], q[0][0]},
             {q[1][1] - q[0][1] + g * q[1][1], q[3][1] - q[0][1] + h * q[3][1], q[0][1]},
             {g, h, 1}}};
}

Matrix3 perspectiveProduct(const Matrix3& x, const Matrix3& y)
{
    // Has to start at zero because the loops add to it. The product applies y first, then x.
    Matrix3 out{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k)
                out[i][j] += x[i][k] * y[k][j];
    return out;
}

// The adjugate: the inverse up to a factor (the determinant).
Matrix3 perspectiveAdjugate(const Matrix3& m)
{
    // The 2 by 2 determinant of rows r0, r1 and columns c0, c1. The matrix below holds these with
    // alternating signs and transposed. No division is needed, as a common factor cancels when x
    // and y are divided by w.
    const auto c = [&](int r0, int r1, int c0, int c1) { return m[r0][c0] * m[r1][c1] - m[r0][c1] * m[r1][c0]; };
    return {{{c(1, 2, 1, 2), -c(0, 2, 1, 2), c(0, 1, 1, 2)},
             {-c(1, 2, 0, 2), c(0, 2, 0, 2), -c(0, 1, 0, 2)},
             {c(1, 2, 0, 1), -c(0, 2, 0, 1), c(0, 1, 0, 1)}}};
}

// Builds the map from the image to the quadrilateral, inverts it so that an output point leads
// back to an image point, and passes the inverse's rows to the kernel. The checks come first
// because the later divisions depend on them.
std::optional<Image> perspectiveTransformOutput(const Filter& filter)
{
    const Image image = *filter.image(QStringLiteral("inputImage"));
    const Rect extent = image.extent();
    if (extent.isEmpty())
        return Image::empty();
    // An extent without corners has no perspective: no output.
    if (extent.isInfinite())
        return std::nullopt;
    const auto point = [&](const char* key) {
        std::vector<double> v = filter.vector(QString::fromLatin1(key));
        v.resize(2, 0.0);
        return Point{v[0], v[1]};
    };
    // The extent's corners (0, 0), (1, 0), (1, 1), (0, 1) of the unit square, top the larger y,
    // go to these points.
    const std::array<Point, 4> quad{point("inputBottomLeft"), point("inputBottomRight"), point("inputTopRight"),
                                    point("inputTopLeft")};
    // Leaves out one corner at a time and tests the other three. Any three on a line would make
    // the map impossible to invert.
    for (size_t skip = 0; skip < 4; ++skip) {
        std::array<Point, 3> three;
        for (size_t i = 0, n = 0; i < 4; ++i)
            if (i != skip)
                three[n++] = quad[i];
        if (perspectiveCollinear(three[0], three[1], three[2]))
            return std::nullopt;
    }
    // Takes the extent to the unit square: with x from 100 to 300, x 150 becomes 0.25.
    const Matrix3 toUnit{{{1 / extent.width(), 0, -extent.x0 / extent.width()},
                          {0, 1 / extent.height(), -extent.y0 / extent.height()},
                          {0, 0, 1}}};
    const Matrix3 H = perspectiveProduct(squareToQuad(quad), toUnit);
    Matrix3 inverse = perspectiveAdjugate(H);
    // Scaled so that w is 1 at the middle of the quadrilateral, its side of the horizon.
    double mx = 0, my = 0;
    for (const Point& p : quad)
        mx += p[0] / 4, my += p[1] / 4;
    // The third coordinate of the corners' mean under the inverse. At 0 that point lies on the
    // horizon and cannot serve as the divisor below.
    const double wMiddle = inverse[2][0] * mx + inverse[2][1] * my + inverse[2][2];
    if (!std::isfinite(wMiddle) || wMiddle == 0)
        return std::nullopt;
    // Dividing all nine entries changes no mapped point, but it gives w a known sign: positive at
    // the middle, even when the adjugate came out with a negative factor.
    for (auto& row : inverse)
        for (double& v : row)
            v /= wMiddle;
    const std::shared_ptr<const Kernel> kernel = catalogue::kernel("ProjectiveTransform");
    if (!kernel)
        return std::nullopt;
    const auto row = [&](int i) { return Value(Vector{{inverse[i][0], inverse[i][1], inverse[i][2]}}); };
    // Starts as the single middle point and grows to the box around the corners. The default
    // corners give x 118 to 646 and y 140 to 507.
    Rect bounds{mx, my, mx, my};
    for (const Point& p : quad)
        bounds = {std::min(bounds.x0, p[0]), std::min(bounds.y0, p[1]), std::max(bounds.x1, p[0]),
                  std::max(bounds.y1, p[1])};
    // The rows go in the order x, y, w, after the image; the bounds limit the output to the box
    // around the quadrilateral.
    return kernel->apply(bounds, {image, row(0), row(1), row(2)});
}

} // namespace

std::vector<FilterDescriptor> catalogue::geometryAdjustmentFilters()
{
    const QStringList category{names::CategoryGeometryAdjustment};
    const Attribute input = image(QStringLiteral("inputImage"));
    // With their default values the Lanczos scale (1 and 1) and the straightening (0) take the
    // early returns above and give back the input image itself.
    return {
        descriptor("CICrop", category,
                   QT_TRANSLATE_NOOP("imf::FilterRegistry",
                                     "Keeps the part of an image inside the rectangle (x, y, width, height)."),
                   // Unbounded: the largest rectangle whose corners stay finite.
                   {input, rectangle(QStringLiteral("inputRectangle"), {-DBL_MAX / 2, -DBL_MAX / 2, DBL_MAX, DBL_MAX})},
                   cropOutput),
        descriptor("CILanczosScaleTransform", category,
                   QT_TRANSLATE_NOOP("imf::FilterRegistry",
                                     "Scales an image by the scale, its width also by the aspect ratio, with Lanczos "
                                     "resampling."),
                   {input, scalar(QStringLiteral("inputScale"), 1, atLeast(0)),
                    scalar(QStringLiteral("inputAspectRatio"), 1, atLeast(0))},
                   lanczosScaleOutput),
        descriptor("CIAffineTransform", category,
                   QT_TRANSLATE_NOOP("imf::FilterRegistry",
                                     "Moves the image by the affine transform, resampling it bilinearly."),
                   {input, transform(QStringLiteral("inputTransform"))}, affineTransformOutput),
        descriptor("CIPerspectiveTransform", category,
                   QT_TRANSLATE_NOOP("imf::FilterRegistry",
                                     "Maps the image's corners onto the four points, as seen in perspective."),
                   {input, position(QStringLiteral("inputTopLeft"), {118, 484}),
                    position(QStringLiteral("inputTopRight"), {646, 507}),
                    position(QStringLiteral("inputBottomRight"), {548, 140}),
                    position(QStringLiteral("inputBottomLeft"), {155, 153})},
                   perspectiveTransformOutput),
        descriptor("CIStraightenFilter", category,
                   QT_TRANSLATE_NOOP("imf::FilterRegistry",
                                     "Turns the image about its centre by the angle, enlarged just enough that no "
                                     "corner is left uncovered."),
                   {input, angle(QStringLiteral("inputAngle"), 0)}, straightenOutput),
    };
}

} // namespace imf
