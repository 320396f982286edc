// The transitions of the catalogue (category Transition): from the image S to the target T as
// the time runs from 0 to 1, as point-wise stages; the disintegration's shadow chains the GPU
// layer's blur.
#include "ImageFilters/CatalogueConventions.h"
#include "ImageFilters/Filter.h"
#include "ImageFilters/GaussianAndLanczosKernels.h"
#include "ImageFilters/GeneratorFilters.h"

#include <QCoreApplication>

#include <algorithm>
#include <cmath>

namespace imf {

namespace {

// The point kernels of Shaders/TransitionFilters.glsl, made once.
constexpr const char* kTransitionStages = "TransitionFilters.glsl";

const auto kDissolveTransition = catalogue::pointKernel("imfDissolveTransition", 2, 1, kTransitionStages);

// edge: the direction (x, y), the edge's place e along it and the band's width w.
const auto kSwipeTransition = catalogue::pointKernel("imfSwipeTransition", 2, 2, kTransitionStages);
// Takes its parameters in the same layout as kSwipeTransition, which lets bandedSwipeOutput serve
// both kernels.
const auto kCopyMachineTransition = catalogue::pointKernel("imfCopyMachineTransition", 2, 2, kTransitionStages);

// bars: the direction (x, y), the first place along it and the span; timing: bar width w, o,
// the time.
const auto kBarsSwipeTransition = catalogue::pointKernel("imfBarsSwipeTransition", 2, 2, kTransitionStages);

// sun, rays: the sunbeams' (catalogue::sunbeamParameters); timing: the time, the mix towards T;
// color: the flash's colour, premultiplied.
const auto kFlashTransition = catalogue::pointKernel("imfFlashTransition", 2, 4, kTransitionStages);

// Until the fade begins T is not seen: the flash over S alone, its parameters those above.
const auto kFlashBeforeFade = catalogue::pointKernel("imfFlashBeforeFade", 1, 4, kTransitionStages);

// frame: centre, cos and sin of the angle; cells: the cell's size, the ellipse's semi-axes.
const auto kModTransition = catalogue::pointKernel("imfModTransition", 2, 2, kTransitionStages);

// Where T shows: m < time, m the mask's luma (everywhere at time 1, nowhere at time 0); white there.
const auto kDisintegrateReveal = catalogue::pointKernel("imfDisintegrateReveal", 1, 1, kTransitionStages);
// The images in order are S, T, the mask and the shadow; the parameter holds the time, then the
// shadow's density.
const auto kDisintegrateWithMaskTransition = catalogue::pointKernel("imfDisintegrateWithMaskTransition", 4, 1, kTransitionStages);

} // namespace

namespace {

// What every transition here starts from, filled by transitionInputs. The time is already held to
// 0..1, so the output functions use it without limiting it again.
struct TransitionInputs {
    Image source, target;
    double time;
    // The union of both extents, so neither image is cut off where the other ends.
    Rect extent;
};

// Precondition: the filter holds both the image and the target, since both are dereferenced here.
TransitionInputs transitionInputs(const Filter& filter)
{
    const Image source = *filter.image(QStringLiteral("inputImage"));
    const Image target = *filter.image(QStringLiteral("inputTargetImage"));
    // Times beyond 0..1 hold at the ends.
    const double time = std::clamp(filter.number(QStringLiteral("inputTime")), 0.0, 1.0);
    return {source, target, time, source.extent().united(target.extent())};
}

Color transitionColor(const Filter& filter, const QString& key)
{
    // A value that holds no colour gives a null pointer, answered with a default Color.
    const Color* color = filter.value(key).color();
    return color ? *color : Color{};
}

// The span [first, last] of the rectangle's corners along the direction.
std::pair<double, double> transitionSpan(const Rect& r, double dx, double dy)
{
    // The place of a point along the direction is x * dx + y * dy. All four corners are tried
    // because the signs of dx and dy decide which comes first: a 300 by 300 rectangle at the
    // origin spans 0 to 300 along (1, 0) but -300 to 0 along (-1, 0).
    const double corners[4] = {r.x0 * dx + r.y0 * dy, r.x1 * dx + r.y0 * dy, r.x0 * dx + r.y1 * dy, r.x1 * dx + r.y1 * dy};
    return {*std::min_element(corners, corners + 4), *std::max_element(corners, corners + 4)};
}

// An edge along the angle across inputExtent, from wholly before it at time 0 to wholly past
// it, band included, at 1.
Parameter transitionEdge(const Filter& filter, double time, double band)
{
    const std::vector<double> r = filter.vector(QStringLiteral("inputExtent"));
    // The size test comes first so that a short vector is never read past its end.
    const Rect extent = r.size() >= 4 ? Rect::make(r[0], r[1], r[2], r[3]) : Rect{};
    const double angle = filter.number(QStringLiteral("inputAngle"));
    const double dx = std::cos(angle), dy = std::sin(angle);
    const auto [first, last] = transitionSpan(extent, dx, dy);
    // Over the whole time the edge travels the extent's span plus the band's width. At angle 0
    // across 0 to 300 with a band of 300 it stands at 0, 300 and 600 for the times 0, 0.5 and 1;
    // at the end the band behind it covers 300 to 600, just clear of the extent.
    return makeParameter(dx, dy, first + time * (last - first + band), band);
}

std::optional<Image> dissolveOutput(const Filter& filter)
{
    const TransitionInputs in = transitionInputs(filter);
    return Image::withPointKernel(kDissolveTransition, {in.source, in.target}, {makeParameter(in.time)},
                                  in.extent);
}

// Makes the output function of both the swipe and the copy machine, which differ in their kernel
// and attribute defaults. The lambda holds its own shared pointer, so the kernel lives at least as
// long as the function made from it.
FilterOutput bandedSwipeOutput(std::shared_ptr<const PointKernel> kernel)
{
    return [kernel](const Filter& filter) -> std::optional<Image> {
        const TransitionInputs in = transitionInputs(filter);
        // Used both as the band's width and as the extra way the edge has to travel, so the
        // limited value must go to transitionEdge, not the raw attribute.
        const double band = std::max(filter.number(QStringLiteral("inputWidth")), 0.1);
        const Color c = transitionColor(filter, QStringLiteral("inputColor"));
        // The colour's alpha is left out: the fourth component carries the opacity instead, which
        // is kept from falling below 0 but may exceed 1, as the copy machine's default of 1.3
        // does.
        return Image::withPointKernel(kernel, {in.source, in.target},
                                      {transitionEdge(filter, in.time, band),
                                       makeParameter(c.red, c.green, c.blue,
                                                     std::max(filter.number(QStringLiteral("inputOpacity")), 0.0))},
                                      in.extent);
    };
}

std::optional<Image> barsSwipeOutput(const Filter& filter)
{
    const TransitionInputs in = transitionInputs(filter);
    const double angle = filter.number(QStringLiteral("inputAngle"));
    // At the default angle of 3.14159 dx is about -1, so places grow towards the left and the
    // span's first place lies at the right edge.
    const double dx = std::cos(angle), dy = std::sin(angle);
    // Bars run across the union of the inputs' extents.
    const auto [first, last] = transitionSpan(in.extent, dx, dy);
    const double width = std::max(filter.number(QStringLiteral("inputWidth")), 2.0);
    // A tenth of the attribute: the default 10 becomes 1.0 and the least value, 1, becomes 0.1.
    const double offset = std::max(filter.number(QStringLiteral("inputBarOffset")), 1.0) / 10.0;
    return Image::withPointKernel(kBarsSwipeTransition, {in.source, in.target},
                                  {makeParameter(dx, dy, first, last - first), makeParameter(width, offset, in.time)},
                                  in.extent);
}

double flashAtLeastZero(const Filter& filter, const char* key)
{
    return std::max(filter.number(QString::fromLatin1(key)), 0.0);
}

// The time runs through two phases split by the fade threshold: the sun grows over S, then the
// full-sized flash and T are mixed. Both phases build the same parameters and differ in the kernel
// and images chosen at the end.
std::optional<Image> flashOutput(const Filter& filter)
{
    const TransitionInputs in = transitionInputs(filter);
    const std::vector<double> centre = filter.vector(QStringLiteral("inputCenter"));
    const std::vector<double> r = filter.vector(QStringLiteral("inputExtent"));
    // The size the sun grows to: half the diagonal of the extent, whose third and fourth numbers
    // count as width and height. For 300 by 300 it is about 212.1; a vector too short gives 0.
    const double halfDiagonal = r.size() >= 4 ? 0.5 * std::hypot(r[2], r[3]) : 0.0;
    const double threshold = std::clamp(filter.number(QStringLiteral("inputFadeThreshold")), 0.0, 1.0);
    // The sun grows until the threshold, then the flash fades into T.
    const double growth = threshold > 0 ? std::min(in.time / threshold, 1.0) : 1.0;
    // The fade is spread over the time left after the threshold: with 0.85, a time of 0.925 gives
    // 0.075 / 0.15 = 0.5. Up to and at the threshold it is exactly 0 and past it above 0, so the
    // comparison with 0 below tells the two phases apart.
    const double fade = in.time <= threshold ? 0.0 : threshold < 1 ? (in.time - threshold) / (1.0 - threshold) : 1.0;
    const Color c = transitionColor(filter, QStringLiteral("inputColor"));
    // With a threshold of 0.85 the growth at time 0.425 is 0.5, so a half diagonal of 212.1 is
    // passed on as about 106.
    const auto [sun, rays] = catalogue::sunbeamParameters(
        centre.size() >= 2 ? centre[0] : 0, centre.size() >= 2 ? centre[1] : 0, halfDiagonal * growth,
        flashAtLeastZero(filter, "inputMaxStriationRadius"), flashAtLeastZero(filter, "inputStriationStrength"),
        flashAtLeastZero(filter, "inputStriationContrast"));
    // Both flash kernels take this one list, so a change to its order or layout has to be made in
    // both of them.
    const std::vector<Parameter> parameters = {sun, rays, makeParameter(in.time, fade),
                                               makeParameter(c.red * c.alpha, c.green * c.alpha, c.blue * c.alpha, c.alpha)};
    // Over the union of both extents still: where S is transparent the flash shows alone.
    if (fade == 0)
        return Image::withPointKernel(kFlashBeforeFade, {in.source}, parameters, in.extent);
    return Image::withPointKernel(kFlashTransition, {in.source, in.target}, parameters, in.extent);
}

std::optional<Image> modOutput(const Filter& filter)
{
    const TransitionInputs in = transitionInputs(filter);
    const std::vector<double> centre = filter.vector(QStringLiteral("inputCenter"));
    const double angle = filter.number(QStringLiteral("inputAngle"));
    // Cells are kept at least 1 by 1, so the grid never has a cell size of 0.
    const double radius = std::max(filter.number(QStringLiteral("inputRadius")), 1.0);
    const double compression = std::max(filter.number(QStringLiteral("inputCompression")), 1.0);
    // Both semi-axes are 0 at time 0 and 0.75 of the cell at time 1: 112.5 and 225 for a cell of
    // 150 by 300. An ellipse of that size about a cell's middle holds the cell's corners too,
    // since 2 * (0.5 / 0.75)^2 is about 0.89, below 1.
    return Image::withPointKernel(
        kModTransition, {in.source, in.target},
        {makeParameter(centre.size() >= 2 ? centre[0] : 0, centre.size() >= 2 ? centre[1] : 0, std::cos(angle),
                       std::sin(angle)),
         makeParameter(radius, compression, 0.75 * in.time * radius, 0.75 * in.time * compression)},
        in.extent);
}

// Builds the shadow as an image of its own, revealed, blurred and then moved, before one last
// kernel joins it to S and T. That kernel gets the mask again because the shadow, once softened
// and moved, no longer tells where T shows.
std::optional<Image> disintegrateWithMaskOutput(const Filter& filter)
{
    const TransitionInputs in = transitionInputs(filter);
    const Image mask = *filter.image(QStringLiteral("inputMaskImage"));
    const double density = std::clamp(filter.number(QStringLiteral("inputShadowDensity")), 0.0, 1.0);
    const double radius = filter.number(QStringLiteral("inputShadowRadius"));
    const std::vector<double> offset = filter.vector(QStringLiteral("inputShadowOffset"));
    // Where T shows, everywhere (beyond the mask m is 0); rendered only where the shadow reads it.
    // At either end of the time, or without density, no shadow shows: nothing is blurred.
    const bool shadowShows = in.time > 0.0 && in.time < 1.0 && density > 0.0;
    // At time 0.4 a mask luma of 0.3 is revealed and one of 0.5 is not. The empty image stands in
    // when no shadow shows, because the last kernel takes four images either way.
    Image shadow = shadowShows ? Image::withPointKernel(kDisintegrateReveal, {mask}, {makeParameter(in.time)},
                                                        Rect::infinite())
                               : Image::empty();
    if (shadowShows)
        shadow = GaussianBlurKernel::blur(shadow, radius);
    // Moves the shadow alone, so the revealed shape stays where the mask puts it. An offset of
    // fewer than two numbers leaves the shadow in place.
    if (offset.size() >= 2)
        shadow = shadow.transformed(Transform::translation(offset[0], offset[1]));
    return Image::withPointKernel(kDisintegrateWithMaskTransition, {in.source, in.target, mask, shadow},
                                  {makeParameter(in.time, density)}, in.extent);
}

} // namespace

// Several limits stand twice, here as an attribute's range and again as a clamp in the output
// function: 2 for the bars' width, 0.1 for the swipe's band, 1 for the cells. Change both
// together, or the function still applies the old one.
std::vector<FilterDescriptor> catalogue::transitionFilters()
{
    const QStringList category{names::CategoryTransition};
    const Attribute source = image(QStringLiteral("inputImage"));
    const Attribute target = image(QStringLiteral("inputTargetImage"));
    // Qualified because the variable being declared is already in scope in its own initializer and
    // hides the function of the same name.
    const Attribute time = catalogue::time(QStringLiteral("inputTime"), 0);
    // Shared by the copy machine, the flash and the swipe. The bars take no such attribute:
    // barsSwipeOutput spans the inputs' own extents.
    const Attribute extent = rectangle(QStringLiteral("inputExtent"), {0, 0, 300, 300});
    const Attribute centre = position(QStringLiteral("inputCenter"), {150, 150});
    return {
        descriptor("CIBarsSwipeTransition", category,
                   QT_TRANSLATE_NOOP("imf::FilterRegistry",
                                     "Uncovers the target with bars along the angle, each sweeping on at its own "
                                     "pace."),
                   {source, target, time, angle(QStringLiteral("inputAngle"), 3.14159),
                    distance(QStringLiteral("inputWidth"), 30, atLeast(2)),
                    scalar(QStringLiteral("inputBarOffset"), 10, atLeast(1))},
                   barsSwipeOutput, Look::Approximate),
        descriptor("CICopyMachineTransition", category,
                   QT_TRANSLATE_NOOP("imf::FilterRegistry",
                                     "Sweeps a bar of light along the angle across the extent, leaving the target "
                                     "behind it."),
                   {source, target, time, extent, opaqueColor(QStringLiteral("inputColor"), Color{0.6, 1, 0.8, 1}),
                    angle(QStringLiteral("inputAngle"), 0, atLeast(0)),
                    distance(QStringLiteral("inputWidth"), 200, atLeast(0.1)),
                    scalar(QStringLiteral("inputOpacity"), 1.3, atLeast(0))},
                   bandedSwipeOutput(kCopyMachineTransition), Look::Approximate),
        descriptor("CIDisintegrateWithMaskTransition", category,
                   QT_TRANSLATE_NOOP("imf::FilterRegistry",
                                     "Uncovers the target where the mask is darker than the time, the image casting "
                                     "a soft shadow onto it."),
                   {source, target, time, image(QStringLiteral("inputMaskImage")),
                    distance(QStringLiteral("inputShadowRadius"), 8, atLeast(0)),
                    scalar(QStringLiteral("inputShadowDensity"), 0.65, within(0, 1)),
                    offset(QStringLiteral("inputShadowOffset"), {0, -10})},
                   disintegrateWithMaskOutput, Look::Approximate),
        descriptor("CIDissolveTransition", category,
                   QT_TRANSLATE_NOOP("imf::FilterRegistry", "Fades from the image to the target as the time runs."),
                   {source, target, time}, dissolveOutput),
        descriptor("CIFlashTransition", category,
                   QT_TRANSLATE_NOOP("imf::FilterRegistry",
                                     "Flashes a growing burst of sunbeams over the image, then fades into the target."),
                   {source, target, time, centre, extent, color(QStringLiteral("inputColor"), Color{1, 0.8, 0.6, 1}),
                    scalar(QStringLiteral("inputMaxStriationRadius"), 2.58, atLeast(0)),
                    scalar(QStringLiteral("inputStriationStrength"), 0.5, atLeast(0)),
                    scalar(QStringLiteral("inputStriationContrast"), 1.375, atLeast(0)),
                    scalar(QStringLiteral("inputFadeThreshold"), 0.85, within(0, 1))},
                   flashOutput, Look::Approximate),
        descriptor("CIModTransition", category,
                   QT_TRANSLATE_NOOP("imf::FilterRegistry",
                                     "Uncovers the target through growing ellipses on a turned grid of cells."),
                   {source, target, time, centre, angle(QStringLiteral("inputAngle"), 2),
                    distance(QStringLiteral("inputRadius"), 150, atLeast(1)),
                    distance(QStringLiteral("inputCompression"), 300, atLeast(1))},
                   modOutput, Look::Approximate),
        descriptor("CISwipeTransition", category,
                   QT_TRANSLATE_NOOP("imf::FilterRegistry",
                                     "Sweeps an edge along the angle across the extent, a coloured band trailing it "
                                     "onto the target."),
                   {source, target, time, extent, opaqueColor(QStringLiteral("inputColor"), Color{1, 1, 1, 1}),
                    angle(QStringLiteral("inputAngle"), 0), distance(QStringLiteral("inputWidth"), 300, atLeast(0.1)),
                    scalar(QStringLiteral("inputOpacity"), 0, atLeast(0))},
                   bandedSwipeOutput(kSwipeTransition), Look::Approximate),
    };
}

} // namespace imf
