// The blurs of the catalogue (category Blur): box and disc means over running sums, motion and
// zoom blurs, the median and noise reduction. Beyond the input everything is transparent.
#include "ImageFilters/BlurFilters.h"

#include "ImageFilters/CatalogueConventions.h"
#include "ImageFilters/Filter.h"
#include "ImageFilters/GaussianAndLanczosKernels.h"
#include "ImageFilters/KernelLanguage.h"

#include "GPU/CommandBuffer.h"
#include "GPU/ComputeCommandEncoder.h"
#include "GPU/ComputePipelineState.h"
#include "GPU/Device.h"
#include "GPU/ImageKernel.h"
#include "GPU/Texture.h"
#include "GPU/TextureDescriptor.h"

#include <QCoreApplication>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace imf {

// ---- clamped Gaussians and kernel-language stages

Image catalogue::clampedGaussian(const Image& image, double sigma)
{
    // Clamp repeats the edge texels outward, so a border keeps its brightness instead of fading
    // towards transparent. The blurred image still extends past the input, and callers that want
    // the old extent have to crop it.
    return GaussianBlurKernel::blur(image, sigma, gpu::ImageEdgeMode::Clamp);
}

Image catalogue::kernelStage(std::string_view name, const Rect& extent, const std::vector<Value>& arguments,
                             Kernel::RegionOfInterest roi)
{
    // A kernel that cannot be made yields an empty image, not an error. The output functions below
    // wrap that in their optional, so their caller sees a value that holds an empty image.
    const std::shared_ptr<const Kernel> made = kernel(name);
    return made ? made->apply(extent, arguments, std::move(roi)) : Image::empty();
}

// ---- means over spans of rows

namespace {

// Head of the bytes handed to TKImageSpanMean, followed directly by the half widths as 32-bit
// integers. Its fields are four bytes each, 32 bytes in all, so it can be copied into a vector of
// int32_t; order and size have to agree with what the shader reads.
struct SpanMeanRecord {
    // Source x and y of destination texel (0, 0), then the source's width and height in texels.
    int32_t place[4];
    // Index of the last half width that follows, not the kernel's reach: a pass of the square has
    // one width and stores 0 here.
    int32_t reach;
    // The divisor of the sum. For a pass of the square this is the side length, for a disc the
    // pixel count of the whole neighbourhood.
    float area;
    int32_t axis;
    int32_t pad;
};

// Saturates instead of wrapping, so an offset too far for 32 bits stays far away and cannot turn
// into a nearby texel.
int32_t spanMeanInt(int64_t v)
{
    return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// The running sums of the source's width x height texels along rows (axis 0) or columns (1), in
// a new 32-bit float texture one texel longer that way; null with the reason.
gpu::TexturePtr encodeRunningSums(gpu::ComputeCommandEncoder& encoder, const gpu::DevicePtr& device,
                                  const gpu::TexturePtr& source, uint32_t width, uint32_t height, int32_t axis,
                                  std::string& error)
{
    const gpu::ComputePipelineStatePtr pipeline = catalogue::libraryPipeline(device, "TKImageRowSums", error);
    if (!pipeline)
        return nullptr;
    // A line of n texels has n + 1 boundaries. With a sum stored for each boundary, a span is the
    // difference of two entries, even when it covers the whole line.
    gpu::TextureDescriptor descriptor = gpu::TextureDescriptor::texture2DDescriptor(
        gpu::PixelFormat::RGBA32Float, width + (axis == 0 ? 1 : 0), height + (axis == 0 ? 0 : 1), false);
    descriptor.usage = gpu::TextureUsageShaderRead | gpu::TextureUsageShaderWrite;
    descriptor.storageMode = gpu::StorageMode::Private;
    auto sums = device->newTexture(descriptor);
    if (!sums) {
        error = "no texture for the running sums: " + sums.error();
        return nullptr;
    }
    const int32_t size[4] = {int32_t(width), int32_t(height), axis, 0};
    encoder.setComputePipelineState(pipeline);
    encoder.setTexture(source, 0);
    encoder.setTexture(sums.value(), 1);
    encoder.setBytes(size, sizeof(size), 0);
    // One thread per line, height of them for rows and width for columns, because each running sum
    // builds on the one before it in the same line.
    encoder.dispatchThreads({axis == 0 ? height : width, 1, 1}, {64, 1, 1});
    return sums.value();
}

// The mean over spans (halfWidths for |dy| = 0 .. their count - 1) of the sums of a source of
// size texels into the destination's grid, texel d showing source texel d + place.
bool encodeSpanMean(gpu::ComputeCommandEncoder& encoder, const gpu::DevicePtr& device, const gpu::TexturePtr& sums,
                    const gpu::TexturePtr& destination, const int32_t place[4], int32_t axis, double area,
                    const std::vector<int32_t>& halfWidths, gpu::Size grid, std::string& error)
{
    const gpu::ComputePipelineStatePtr pipeline = catalogue::libraryPipeline(device, "TKImageSpanMean", error);
    if (!pipeline)
        return false;
    // Counted in 32-bit integers: 8 for the head plus one per half width. A disc of radius 2 has
    // three widths, so 11 integers or 44 bytes.
    std::vector<int32_t> record(sizeof(SpanMeanRecord) / sizeof(int32_t) + halfWidths.size());
    // The reach is taken from the number of widths passed in, so it stays the last valid index
    // even when the caller has shortened the list.
    const SpanMeanRecord head{{place[0], place[1], place[2], place[3]},
                              int32_t(halfWidths.size()) - 1, float(area), axis, 0};
    std::memcpy(record.data(), &head, sizeof(head));
    std::copy(halfWidths.begin(), halfWidths.end(), record.begin() + sizeof(head) / sizeof(int32_t));
    encoder.setComputePipelineState(pipeline);
    encoder.setTexture(sums, 0);
    encoder.setTexture(destination, 1);
    encoder.setBytes(record.data(), record.size() * sizeof(int32_t), 0);
    encoder.dispatchThreads(grid, gpu::imagekernels::kThreadgroupSize);
    return true;
}

} // namespace

// A negative half side counts as 0, the pixel alone. One half width is enough because each of the
// two passes covers a single line. Past kMaxReach the list stays empty, which fitsDevice takes as
// its sign to refuse.
std::shared_ptr<SpanMeanKernel> SpanMeanKernel::box(int64_t halfSide)
{
    auto kernel = std::shared_ptr<SpanMeanKernel>(new SpanMeanKernel("imfBoxBlur", std::max<int64_t>(halfSide, 0)));
    kernel->m_separable = true;
    if (kernel->m_reach <= kMaxReach)
        kernel->m_halfWidths = {int32_t(kernel->m_reach)};
    const double side = 2.0 * double(kernel->m_reach) + 1.0;
    // Half side 2 gives side 5 and area 25. encode does not divide by this for the square: it
    // divides by the side in each of its two passes, which comes to the same.
    kernel->m_area = side * side;
    return kernel;
}

// Builds the half width of each row from the centre outwards, and counts the pixels on the way.
// Radius 2 gives the widths 2, 1, 0 and an area of 5 + 2 * 3 + 2 * 1 = 13.
std::shared_ptr<SpanMeanKernel> SpanMeanKernel::disc(double radius)
{
    const double r = std::max(radius, 0.0);
    auto kernel = std::shared_ptr<SpanMeanKernel>(new SpanMeanKernel("imfDiscBlur", int64_t(std::floor(r))));
    // Leaves before the loop, so an enormous radius costs neither time nor memory. The area is
    // then only the circle's, not a pixel count.
    if (kernel->m_reach > kMaxReach) {
        kernel->m_area = std::numbers::pi * r * r;
        return kernel;
    }
    // On row dy the centres dx with dx^2 + dy^2 <= r^2.
    double area = 0;
    for (int64_t dy = 0; dy <= kernel->m_reach; ++dy) {
        const double rest = r * r - double(dy * dy);
        int64_t w = int64_t(std::floor(std::sqrt(std::max(rest, 0.0))));
        // The square root may round across an integer, so w is corrected against the exact test in
        // both directions. It ends as the largest w whose square is at most rest.
        while (double(w * w) > rest && w > 0)
            --w;
        while (double((w + 1) * (w + 1)) <= rest)
            ++w;
        kernel->m_halfWidths.push_back(int32_t(w));
        // Rows other than the centre one occur twice, above and below, and are stored once.
        area += (dy == 0 ? 1.0 : 2.0) * double(2 * w + 1);
    }
    kernel->m_area = area;
    return kernel;
}

// Widths never increase away from the centre row, so the first one bounds the horizontal reads.
// With a reach of 2, an output 10 wide at x = 0 needs x = -2 and width 14. Without stored widths
// the reach itself stands in.
Region SpanMeanKernel::inputRegion(size_t, const Region& output) const
{
    const int64_t across = m_halfWidths.empty() ? m_reach : m_halfWidths.front();
    return {output.x - across, output.y - m_reach, output.width + 2 * across, output.height + 2 * m_reach};
}

bool SpanMeanKernel::fitsDevice(const gpu::Device& device, std::string& error) const
{
    // Beyond kMaxReach no spans were kept: beyond any device's textures.
    const int64_t limit = int64_t(device.maxTextureDimension2D());
    // Passing at least limit + 1 puts a kernel without spans above the limit of the device,
    // whatever that limit is.
    return reachFitsDevice(m_halfWidths.empty() ? std::max(m_reach, limit + 1) : m_reach, device, error);
}

// Writes the mean for the output region into the destination: two passes for the square, one for
// the disc. Offsets are taken from the source's actual region, so it need not start where the
// output does.
bool SpanMeanKernel::encode(const gpu::CommandBufferPtr& commandBuffer, const std::vector<Source>& inputs,
                            const gpu::TexturePtr& destination, const Region& output, std::string& error) const
{
    const gpu::DevicePtr& device = commandBuffer->device();
    // Has to come first: a kernel beyond kMaxReach holds no half widths, and the copy of spans
    // further down would run past the end of an empty vector.
    if (!fitsDevice(*device, error))
        return false;
    const Source& source = inputs.front();
    const uint32_t width = uint32_t(source.region.width), height = uint32_t(source.region.height);
    const gpu::ComputeCommandEncoderPtr encoder = commandBuffer->computeCommandEncoder();
    if (!encoder) {
        error = "no compute encoder";
        return false;
    }
    encoder->setLabel(m_name);
    // Dispatching returns no result. The counter is noted here and compared after the passes to
    // find out whether one was dropped.
    const uint64_t skipped = encoder->skippedDispatches();
    // The source row under output row 0, negative when the output starts above the source.
    const int32_t top = spanMeanInt(output.y - source.region.y);
    const gpu::Size grid{uint32_t(output.width), uint32_t(output.height), 1};
    bool encoded;
    if (m_separable) {
        // The square in two passes: the span along rows into the output's columns of every
        // source row, then along the columns of that.
        const double length = 2.0 * double(m_reach) + 1.0;
        // As wide as the output but as tall as the source, since the column pass still needs the
        // rows above and below the output.
        const gpu::TexturePtr rows = gpu::imagekernels::intermediateTexture(device, grid.width, height, error);
        const gpu::TexturePtr rowSums = rows ? encodeRunningSums(*encoder, device, source.texture, width, height, 0, error) : nullptr;
        const int32_t across[4] = {spanMeanInt(output.x - source.region.x), 0, int32_t(width), int32_t(height)};
        // The first pass has already shifted the columns into place, so x is 0 here and only the
        // rows are offset.
        const int32_t down[4] = {0, top, int32_t(grid.width), int32_t(height)};
        gpu::TexturePtr columnSums;
        // The steps run in this order because each reads the texture the previous one wrote. The
        // chain stops at the first failure, leaving that step's reason in error.
        encoded = rowSums &&
                  encodeSpanMean(*encoder, device, rowSums, rows, across, 0, length, m_halfWidths, {grid.width, height, 1}, error) &&
                  (columnSums = encodeRunningSums(*encoder, device, rows, grid.width, height, 1, error)) &&
                  encodeSpanMean(*encoder, device, columnSums, destination, down, 1, length, m_halfWidths, grid, error);
    } else {
        // Only rows that hold source pixels for some output row need a span.
        const int64_t bottom = int64_t(top) + output.height - 1;
        // The greatest distance between an output row and a source row. With 10 source rows, top =
        // -3 and 16 output rows, bottom is 12 and both distances are 12, so a disc of reach 50
        // passes 13 widths instead of 51.
        const int64_t needed = std::max(std::abs(int64_t(top) - (int64_t(height) - 1)), std::abs(bottom));
        const std::vector<int32_t> spans(m_halfWidths.begin(), m_halfWidths.begin() + std::min(m_reach, needed) + 1);
        const int32_t place[4] = {spanMeanInt(output.x - source.region.x), top, int32_t(width), int32_t(height)};
        const gpu::TexturePtr sums = encodeRunningSums(*encoder, device, source.texture, width, height, 0, error);
        // The divisor stays the full area although spans may have been dropped. Rows outside the
        // source are transparent: they add nothing to the sum but still count in the mean, which
        // makes the edges fade.
        encoded = sums && encodeSpanMean(*encoder, device, sums, destination, place, 0, m_area, spans, grid, error);
    }
    // Reached on failure as well, so the encoder is closed before either return.
    encoder->endEncoding();
    if (!encoded)
        return false;
    if (encoder->skippedDispatches() != skipped) {
        error = "the mean could not be dispatched";
        return false;
    }
    return true;
}

// ---- the filters

namespace {

// Shared by the attribute declared in blurFilters and the output functions that read it back.
// Those dereference the image without a test, so it must be set before they run.
const QString kBlurImageKey = QStringLiteral("inputImage");

std::optional<Image> gaussianBlurOutput(const Filter& filter)
{
    return GaussianBlurKernel::blur(*filter.image(kBlurImageKey), filter.number(QStringLiteral("inputRadius")));
}

std::optional<Image> boxBlurOutput(const Filter& filter)
{
    const Image image = *filter.image(kBlurImageKey);
    // The square of side 2 floor(r) + 1; the extent grows by floor(r).
    const double n = std::floor(std::max(filter.number(QStringLiteral("inputRadius")), 0.0));
    // A radius below 1 leaves a square of one pixel, which is the image itself.
    if (n < 1)
        return image;
    // Limited before the cast, since converting a double beyond the integer's range is undefined.
    // A radius of 2.7 becomes 2, a square of 5 x 5.
    const auto kernel = SpanMeanKernel::box(int64_t(std::min(n, double(INT32_MAX))));
    return Image::withNeighbourhoodKernel(kernel, {image}, image.extent().grown(double(kernel->reach())));
}

std::optional<Image> discBlurOutput(const Filter& filter)
{
    const Image image = *filter.image(kBlurImageKey);
    // The centres within r; the extent grows by ceil(r).
    const double r = std::min(std::max(filter.number(QStringLiteral("inputRadius")), 0.0), double(INT32_MAX));
    // Below 1 the disc holds only its own centre. At exactly 1 it takes in the four direct
    // neighbours, five pixels in all.
    if (r < 1)
        return image;
    // For a fractional radius the extent is one pixel larger than the kernel's reach: 2.5 reaches
    // 2 pixels but grows the image by 3.
    return Image::withNeighbourhoodKernel(SpanMeanKernel::disc(r), {image}, image.extent().grown(std::ceil(r)));
}

std::optional<Image> motionBlurOutput(const Filter& filter)
{
    const Image image = *filter.image(kBlurImageKey);
    // 2 floor(r) + 1 samples one pixel apart along the angle; the extent grows by r along it.
    const double r = std::max(filter.number(QStringLiteral("inputRadius")), 0.0);
    const double n = std::floor(r);
    if (n < 1)
        return image;
    const double angle = filter.number(QStringLiteral("inputAngle"));
    const double dx = std::cos(angle), dy = std::sin(angle);
    const Rect e = image.extent();
    // The absolute values make the growth equal on opposite sides whatever the sign of the
    // direction. Radius 20 at angle 0 adds 20 pixels left and right and none above or below.
    const Rect extent{e.x0 - r * std::abs(dx), e.y0 - r * std::abs(dy), e.x1 + r * std::abs(dx), e.y1 + r * std::abs(dy)};
    // The reads are bounded by the whole steps n, not by r, because the samples lie one pixel
    // apart and the last is n steps away.
    return catalogue::kernelStage("MotionBlur", extent, {image, Vector{{dx, dy}}, n},
                                  catalogue::readsWithin(n * std::abs(dx), n * std::abs(dy)));
}

std::optional<Image> zoomBlurOutput(const Filter& filter)
{
    const Image image = *filter.image(kBlurImageKey);
    // The amount is a percentage: 20 moves the far end of the smear a fifth of the way to the
    // centre.
    const double amount = filter.number(QStringLiteral("inputAmount")) / 100.0;
    const std::vector<double> c = filter.vector(QStringLiteral("inputCenter"));
    // Also keeps the indexing of c below within bounds when the centre has fewer than two
    // components.
    if (amount == 0 || c.size() < 2)
        return image;
    // From p to p + (c - p) amount: between the output and its copy moved that way.
    const Kernel::RegionOfInterest roi = [c0 = c[0], c1 = c[1], amount](size_t, const Rect& output) {
        catalogue::PlaceBounds reads;
        reads.add(output);
        // Both ends of the straight path are enough, as the points between them lie inside the
        // common bounds. With the centre at 150 and amount 0.2, an output from 0 to 100 moves to
        // 30 to 110, so x is read from 0 to 110.
        reads.add({output.x0 + (c0 - output.x0) * amount, output.y0 + (c1 - output.y0) * amount,
                   output.x1 + (c0 - output.x1) * amount, output.y1 + (c1 - output.y1) * amount});
        return reads.rect();
    };
    return catalogue::kernelStage("ZoomBlur", image.extent(), {image, Vector{{c[0], c[1]}}, amount}, roi);
}

std::optional<Image> medianFilterOutput(const Filter& filter)
{
    const Image image = *filter.image(kBlurImageKey);
    return catalogue::kernelStage("MedianFilter", image.extent(), {image}, catalogue::readsWithin(1));
}

} // namespace

// Runs up to two stages, the second reading the first one's result. Each looks one pixel around,
// so a sharpened pixel depends on the image up to two pixels away. A negative level counts as 0.
Image catalogue::noiseReduction(const Image& image, double level, double sharpness)
{
    const Image m = kernelStage("NoiseReductionMean", image.extent(), {image, std::max(level, 0.0)}, readsWithin(1));
    // The sharpening term would be multiplied by 0, so the second stage is left out.
    if (sharpness == 0)
        return m;
    return kernelStage("NoiseReductionSharpen", image.extent(), {m, sharpness}, readsWithin(1));
}

namespace {

std::optional<Image> noiseReductionOutput(const Filter& filter)
{
    return catalogue::noiseReduction(*filter.image(kBlurImageKey), filter.number(QStringLiteral("inputNoiseLevel")),
                                     filter.number(QStringLiteral("inputSharpness")));
}

} // namespace

// Ties each filter's name to its attributes and its output function. The keys given here must
// match the strings the output function asks for, and the limits do not replace the functions' own
// clamping. The descriptions are only marked for translation, under the context the lookup has to
// use.
std::vector<FilterDescriptor> catalogue::blurFilters()
{
    const QStringList category{names::CategoryBlur};
    const Attribute input = image(kBlurImageKey);
    return {
        descriptor("CIBoxBlur", category,
                   QT_TRANSLATE_NOOP("imf::FilterRegistry",
                                     "Averages each pixel with its neighbours in a square whose half side is the "
                                     "radius; the image grows by the radius."),
                   {input, distance(QStringLiteral("inputRadius"), 10, atLeast(1))}, boxBlurOutput),
        descriptor("CIDiscBlur", category,
                   QT_TRANSLATE_NOOP("imf::FilterRegistry",
                                     "Averages each pixel with the neighbours within the radius; the image grows by "
                                     "the radius."),
                   {input, distance(QStringLiteral("inputRadius"), 8, atLeast(0))}, discBlurOutput),
        descriptor("CIGaussianBlur", category,
                   QT_TRANSLATE_NOOP("imf::FilterRegistry",
                                     "Spreads each pixel over its neighbours with a Gaussian of the radius (its "
                                     "standard deviation, in pixels); the image grows by the blur's reach."),
                   {input, distance(QStringLiteral("inputRadius"), 10, atLeast(0))}, gaussianBlurOutput),
        descriptor("CIMedianFilter", category,
                   QT_TRANSLATE_NOOP("imf::FilterRegistry",
                                     "Replaces each colour component with the median of its 3 x 3 neighbourhood, "
                                     "removing specks."),
                   {input}, medianFilterOutput),
        descriptor("CIMotionBlur", category,
                   QT_TRANSLATE_NOOP("imf::FilterRegistry",
                                     "Smears the image along the angle over twice the radius, as a camera moving "
                                     "while the shutter is open."),
                   {input, distance(QStringLiteral("inputRadius"), 20, atLeast(0)),
                    angle(QStringLiteral("inputAngle"), 0)},
                   motionBlurOutput, Look::Approximate),
        descriptor("CINoiseReduction", category,
                   QT_TRANSLATE_NOOP("imf::FilterRegistry",
                                     "Smooths each pixel with the neighbours of a similar luminance, then sharpens "
                                     "the result by the sharpness."),
                   {input, scalar(QStringLiteral("inputNoiseLevel"), 0.02, atLeast(0)),
                    scalar(QStringLiteral("inputSharpness"), 0.4, atLeast(0))},
                   noiseReductionOutput, Look::Approximate),
        descriptor("CIZoomBlur", category,
                   QT_TRANSLATE_NOOP("imf::FilterRegistry",
                                     "Smears each pixel towards the centre by the amount, as a camera zooming while "
                                     "the shutter is open."),
                   {input, position(QStringLiteral("inputCenter"), {150, 150}),
                    distance(QStringLiteral("inputAmount"), 20)},
                   zoomBlurOutput, Look::Approximate),
    };
}

} // namespace imf
