// The reductions of the catalogue (category Reduction): the mean, extremes, row and column means
// and histogram of a region, as two-level compute passes of the library's shaders.
#include "ImageFilters/CatalogueConventions.h"
#include "ImageFilters/Filter.h"
#include "ImageFilters/ReductionFilters.h"

#include "GPU/BlitCommandEncoder.h"
#include "GPU/Buffer.h"
#include "GPU/CommandBuffer.h"
#include "GPU/ComputeCommandEncoder.h"
#include "GPU/Device.h"
#include "GPU/ImageKernel.h"
#include "GPU/Texture.h"

#include <QCoreApplication>

#include <algorithm>
#include <cmath>

namespace imf {

namespace {

// Registers the region reductions and encodes them on the GPU. A descriptor's output function
// turns inputExtent into whole pixels and wraps them in a ReductionKernel, whose encode picks the
// fold or the histogram path. Both paths run in two steps that share a private buffer: a first
// pass writes partial results or bin counts, and a second reads them and writes the destination
// texture. The first pass is left out when the input holds none of the region's pixels, but the
// second still runs and works from the pixel counts in its record. The passes must be encoded in
// that order on one command buffer.
constexpr uint32_t kReductionThreads = 256;
// A tile of the first pass: each of its 256 threads folds 16 pixels in order.
constexpr int64_t kReductionTile = 64;
// Rows and columns are folded in strips of this many pixels.
constexpr int64_t kReductionStrip = 1024;
// Caps the counts buffer at 2048 * 16 = 32768 bytes. The range of inputCount in reductionFilters
// repeats this number, so change both together.
constexpr int kMaximumHistogramBins = 2048;

// Saturates instead of wrapping, because the records hold 32-bit integers while regions are
// 64-bit: 2^31 becomes 2147483647, not a negative offset.
int32_t reductionInt(int64_t v)
{
    return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// Regions are half-open, so two that merely touch share nothing: 0..10 and 10..20 give x0 = x1 =
// 10 and the empty region.
Region reductionIntersection(const Region& a, const Region& b)
{
    const int64_t x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
    const int64_t x1 = std::min(a.x + a.width, b.x + b.width), y1 = std::min(a.y + a.height, b.y + b.height);
    if (x1 <= x0 || y1 <= y0)
        return {};
    return {x0, y0, x1 - x0, y1 - y0};
}

// Rounds up so that a partly filled last tile is counted: 130 pixels in tiles of 64 give (130 +
// 63) / 64 = 3, the last holding 2. A length of 0 gives 0.
int64_t reductionTiles(int64_t length, int64_t tile)
{
    return (length + tile - 1) / tile;
}

// Record of both first passes, bound as raw bytes, so field order and size are part of the
// agreement with the shaders. area is the rectangle to read, relative to the input texture's
// region. tiling holds the tile's width and height, then the tiles per row and the operation for a
// fold, or 0 and the bin count for a histogram.
struct ReductionAreaRecord {
    int32_t area[4];
    int32_t tiling[4];
};

// elements holds the first output element relative to the pixels held, how many elements have
// pixels, the partials per element and the operation. shape starts with the step between one
// element's partials and the step from one element to the next. pixels holds the count folded and
// the count in the whole domain, which differ by the transparent pixels beyond the input.
struct ReductionFinalRecord {
    int32_t elements[4];
    int32_t shape[4];
    float pixels[4];
};

// bins holds the first bin to show and the bin count; scaling holds the factor per counted pixel
// and the number of the region's pixels that lie beyond the input.
struct ReductionHistogramScaleRecord {
    int32_t bins[4];
    float scaling[4];
};

// One dispatch of 256-thread groups in an encoder of its own; false with the reason.
bool reductionDispatch(const gpu::CommandBufferPtr& commandBuffer, const char* function, const void* record,
                       size_t length, const gpu::TexturePtr& texture, const gpu::BufferPtr& buffer, gpu::Size groups,
                       std::string& error, bool exactGrid = false)
{
    // The pipeline is fetched before an encoder is opened, so a failure here leaves no encoder to
    // end.
    const gpu::ComputePipelineStatePtr pipeline = catalogue::libraryPipeline(commandBuffer->device(), function, error);
    if (!pipeline)
        return false;
    const gpu::ComputeCommandEncoderPtr encoder = commandBuffer->computeCommandEncoder();
    if (!encoder) {
        error = "no compute encoder";
        return false;
    }
    encoder->setLabel(function);
    encoder->setComputePipelineState(pipeline);
    // Slot 0 is the texture read in a first pass and the destination in a second one; buffer slot
    // 1 is likewise written first and read afterwards.
    if (texture)
        encoder->setTexture(texture, 0);
    encoder->setBytes(record, length, 0);
    encoder->setBuffer(buffer, 0, 1);
    // The dispatch calls' results are not used here; a skipped dispatch shows up as a rise in this
    // counter, so it is read before and compared after.
    const uint64_t skipped = encoder->skippedDispatches();
    // With exactGrid, groups counts threads, one per output pixel, instead of threadgroups.
    if (exactGrid)
        encoder->dispatchThreads(groups, gpu::imagekernels::kThreadgroupSize);
    else
        encoder->dispatchThreadgroups(groups, {kReductionThreads, 1, 1});
    encoder->endEncoding();
    if (encoder->skippedDispatches() != skipped) {
        error = std::string(function) + " could not be dispatched";
        return false;
    }
    return true;
}

} // namespace

// Edges are half-open on pixel centres, so rectangles that share an edge don't both claim a pixel.
// x = 0.5 with width 2 gives first(0.5) = 0 and first(2.5) = 2, hence pixels 0 and 1. A narrow
// rectangle can hold no centre: x = 0.6 with width 0.4 gives 1 and 1, which is empty.
Region reductionPixels(double x, double y, double width, double height)
{
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(width) || !std::isfinite(height) || !(width > 0) ||
        !(height > 0))
        return {};
    // Pixel i counts when x <= i + 0.5 < x + width; far edges are held where an int64 holds them.
    constexpr double limit = double(int64_t(1) << 52);
    // Clamping comes before the cast because x + width can be huge or even infinite though both
    // are finite, and converting such a double to int64_t is undefined.
    const auto first = [&](double edge) { return int64_t(std::ceil(std::clamp(edge - 0.5, -limit, limit))); };
    const int64_t x0 = first(x), x1 = first(x + width), y0 = first(y), y1 = first(y + height);
    if (x1 <= x0 || y1 <= y0)
        return {};
    return {x0, y0, x1 - x0, y1 - y0};
}

// Takes its values unchecked. reductionImage turns away an empty region and areaHistogramOutput a
// bad bin count; the histogram later divides by the region's pixel count, so the region must not
// be empty.
ReductionKernel::ReductionKernel(Mode mode, Region region, int bins, float scale)
    : m_mode(mode), m_region(region), m_bins(bins), m_scale(scale)
{
}

// The histogram's width is its bin count, whatever the region's size: a 640 x 80 region with 64
// bins gives a 64 x 1 image at the region's origin.
Rect ReductionKernel::extent() const
{
    const double x = double(m_region.x), y = double(m_region.y);
    switch (m_mode) {
    case Mode::RowAverage: return Rect::make(x, y, 1, double(m_region.height));
    case Mode::ColumnAverage: return Rect::make(x, y, double(m_region.width), 1);
    case Mode::Histogram: return Rect::make(x, y, double(m_bins), 1);
    default: return Rect::make(x, y, 1, 1);
    }
}

std::string ReductionKernel::name() const
{
    switch (m_mode) {
    case Mode::Average: return "imfAreaAverage";
    case Mode::Maximum: return "imfAreaMaximum";
    case Mode::Minimum: return "imfAreaMinimum";
    case Mode::RowAverage: return "imfRowAverage";
    case Mode::ColumnAverage: return "imfColumnAverage";
    case Mode::Histogram: return "imfAreaHistogram";
    }
    return "imfReduction";
}

// encodeFold calls this again for its domain, so the pixels requested and the pixels folded agree.
// For row means of region {10, 20, 640, 80}, output {10, 30, 1, 5} needs {10, 30, 640, 5}. The
// other modes need the whole region even for part of the output.
Region ReductionKernel::inputRegion(size_t, const Region& output) const
{
    // Rows and columns need only the region's rows (columns) that the output shows.
    switch (m_mode) {
    case Mode::RowAverage: return {m_region.x, output.y, m_region.width, output.height};
    case Mode::ColumnAverage: return {output.x, m_region.y, output.width, m_region.height};
    default: return m_region;
    }
}

bool ReductionKernel::encode(const gpu::CommandBufferPtr& commandBuffer, const std::vector<Source>& inputs,
                             const gpu::TexturePtr& destination, const Region& output, std::string& error) const
{
    // at() throws on an empty list, so an entry must be present even when its texture is null.
    const Source& input = inputs.at(0);
    return m_mode == Mode::Histogram ? encodeHistogram(commandBuffer, input, destination, output, error)
                                     : encodeFold(commandBuffer, input, destination, output, error);
}

bool ReductionKernel::encodeFold(const gpu::CommandBufferPtr& commandBuffer, const Source& input,
                                 const gpu::TexturePtr& destination, const Region& output, std::string& error) const
{
    // The pixels folded: those of the domain that the input holds; the rest are transparent.
    const Region domain = inputRegion(0, output);
    // Without a texture nothing is inside, which leads to the same path as an input that misses
    // the domain.
    const Region inside = input.texture ? reductionIntersection(domain, input.region) : Region{};
    const bool rows = m_mode == Mode::RowAverage, columns = m_mode == Mode::ColumnAverage;
    // A row strip is 1024 x 1, a column strip 1 x 1024 and any other tile 64 x 64. The mean of 640
    // x 80 pixels thus has 10 x 2 = 20 partials.
    const int64_t tileWidth = rows ? kReductionStrip : columns ? 1 : kReductionTile;
    const int64_t tileHeight = rows ? 1 : columns ? kReductionStrip : kReductionTile;
    const int64_t across = inside.isEmpty() ? 0 : reductionTiles(inside.width, tileWidth);
    const int64_t down = inside.isEmpty() ? 0 : reductionTiles(inside.height, tileHeight);
    // 1 is the maximum, 2 the minimum and 0 the sum behind all three means.
    const int32_t op = m_mode == Mode::Maximum ? 1 : m_mode == Mode::Minimum ? 2 : 0;

    const gpu::DevicePtr device = commandBuffer->device();
    // Room for one partial is kept even when there are none, since the final pass binds the buffer
    // in any case. Each partial is four floats, so 20 of them take 320 bytes.
    auto partials = device->newBuffer(size_t(std::max<int64_t>(across * down, 1)) * sizeof(float) * 4,
                                      gpu::StorageMode::Private);
    if (!partials) {
        error = partials.error();
        return false;
    }
    if (!inside.isEmpty()) {
        // The area is shifted from image space to the texture, whose region starts at
        // input.region's origin.
        const ReductionAreaRecord record{
            {reductionInt(inside.x - input.region.x), reductionInt(inside.y - input.region.y), reductionInt(inside.width),
             reductionInt(inside.height)},
            {int32_t(tileWidth), int32_t(tileHeight), reductionInt(across), op}};
        if (!reductionDispatch(commandBuffer, "TKImageReducePartial", &record, sizeof(record), input.texture,
                               partials.value(), {uint32_t(across), uint32_t(down), 1}, error))
            return false;
    }

    // Element e of the output and the partials that make it.
    ReductionFinalRecord record{};
    record.elements[3] = op;
    uint32_t elements = 1;
    if (rows) {
        elements = uint32_t(output.height);
        // Negative when the output starts above the input's pixels: output.y = 20 and inside.y =
        // 50 give -30, so the first 30 rows have no partials.
        record.elements[0] = reductionInt(output.y - inside.y);
        record.elements[1] = reductionInt(inside.height);
        record.elements[2] = reductionInt(across);
        // A row's partials lie side by side, and the next row's start across further on. At a
        // width of 3000, across is 3 and row r owns partials 3r to 3r + 2.
        record.shape[0] = 1;
        record.shape[1] = reductionInt(across);
        record.shape[2] = 1;
        record.pixels[0] = float(inside.width);
        record.pixels[1] = float(domain.width);
    } else if (columns) {
        elements = uint32_t(output.width);
        record.elements[0] = reductionInt(output.x - inside.x);
        record.elements[1] = reductionInt(inside.width);
        record.elements[2] = reductionInt(down);
        // A column's partials lie one grid row apart: at 640 x 2000, down is 2 and column c owns
        // partials c and c + 640.
        record.shape[0] = reductionInt(across);
        record.shape[1] = 1;
        record.pixels[0] = float(inside.height);
        record.pixels[1] = float(domain.height);
    } else {
        record.elements[1] = inside.isEmpty() ? 0 : 1;
        record.elements[2] = reductionInt(across * down);
        record.shape[0] = 1;
        // Multiplied as doubles, because the product of two large 64-bit sides could overflow an
        // integer.
        record.pixels[0] = float(double(inside.width) * double(inside.height));
        record.pixels[1] = float(double(domain.width) * double(domain.height));
    }
    // One threadgroup per output element, counted along x for rows too.
    return reductionDispatch(commandBuffer, "TKImageReduceFinal", &record, sizeof(record), destination,
                             partials.value(), {elements, 1, 1}, error);
}

bool ReductionKernel::encodeHistogram(const gpu::CommandBufferPtr& commandBuffer, const Source& input,
                                      const gpu::TexturePtr& destination, const Region& output,
                                      std::string& error) const
{
    const Region inside = input.texture ? reductionIntersection(m_region, input.region) : Region{};
    const gpu::DevicePtr device = commandBuffer->device();
    // Four 32-bit counters per bin, one for each component: 64 bins take 1024 bytes.
    const size_t length = size_t(m_bins) * 4 * sizeof(uint32_t);
    auto counts = device->newBuffer(length, gpu::StorageMode::Private);
    if (!counts) {
        error = counts.error();
        return false;
    }
    const gpu::BlitCommandEncoderPtr blit = commandBuffer->blitCommandEncoder();
    // The counts must start at zero, since the scaling pass reads them even when the counting pass
    // is left out. The encoder is ended before the result is tested, so a failed fill doesn't
    // leave it open.
    const bool cleared = blit && blit->fillBuffer(counts.value(), 0, length, 0);
    if (blit)
        blit->endEncoding();
    if (!cleared) {
        error = "the histogram's counts could not be cleared";
        return false;
    }
    if (!inside.isEmpty()) {
        const ReductionAreaRecord record{
            {reductionInt(inside.x - input.region.x), reductionInt(inside.y - input.region.y), reductionInt(inside.width),
             reductionInt(inside.height)},
            {int32_t(kReductionTile), int32_t(kReductionTile), 0, m_bins}};
        const gpu::Size groups{uint32_t(reductionTiles(inside.width, kReductionTile)),
                               uint32_t(reductionTiles(inside.height, kReductionTile)), 1};
        if (!reductionDispatch(commandBuffer, "TKImageHistogramCount", &record, sizeof(record), input.texture,
                               counts.value(), groups, error))
            return false;
    }
    // Shares are of the whole region, not of the part the input holds. If it holds 320 x 80 of a
    // 640 x 80 region, all is 51200 and counted 25600; the other 25600 go along as transparent
    // pixels.
    const double all = double(m_region.width) * double(m_region.height);
    const double counted = double(inside.width) * double(inside.height) * (inside.isEmpty() ? 0.0 : 1.0);
    // The output may be a part of the row: one starting 16 pixels right of the region's origin
    // starts at bin 16.
    const ReductionHistogramScaleRecord record{{reductionInt(output.x - m_region.x), m_bins, 0, 0},
                                               {float(double(m_scale) / all), float(all - counted), 0, 0}};
    return reductionDispatch(commandBuffer, "TKImageHistogramScale", &record, sizeof(record), destination,
                             counts.value(), {uint32_t(output.width), uint32_t(output.height), 1}, error, true);
}

// ---- the filters

namespace {

// The region of inputExtent; empty when it holds no pixel.
Region reductionRegion(const Filter& filter)
{
    const std::vector<double> r = filter.vector(QStringLiteral("inputExtent"));
    if (r.size() < 4)
        return {};
    return reductionPixels(r[0], r[1], r[2], r[3]);
}

// Gives no image when the region holds no pixel, so the kernel is built with a non-empty region.
std::optional<Image> reductionImage(const Filter& filter, ReductionKernel::Mode mode, int bins = 0, float scale = 1)
{
    const Image image = *filter.image(QStringLiteral("inputImage"));
    const Region region = reductionRegion(filter);
    if (region.isEmpty())
        return std::nullopt;
    const auto kernel = std::make_shared<ReductionKernel>(mode, region, bins, scale);
    return Image::withNeighbourhoodKernel(kernel, {image}, kernel->extent());
}

// The mode is captured by value, because the returned function outlives this call.
FilterOutput reductionOutput(ReductionKernel::Mode mode)
{
    return [mode](const Filter& filter) { return reductionImage(filter, mode); };
}

std::optional<Image> areaHistogramOutput(const Filter& filter)
{
    // The test is written as a negated comparison so that NaN fails it as well. 64.7 gives 64
    // bins, while 2048.5 is refused, not rounded down. A negative scale is raised to 0.
    const double count = filter.number(QStringLiteral("inputCount"));
    // Whole bins, 1 to 2048.
    if (!(count >= 1) || count > kMaximumHistogramBins)
        return std::nullopt;
    return reductionImage(filter, ReductionKernel::Mode::Histogram, int(std::floor(count)),
                          float(std::max(filter.number(QStringLiteral("inputScale")), 0.0)));
}

} // namespace

// The five folds differ in their mode alone and share reductionOutput; the histogram has its own
// function because it also reads a scale and a count. QT_TRANSLATE_NOOP just marks the
// descriptions for translation and leaves the text as it is.
std::vector<FilterDescriptor> catalogue::reductionFilters()
{
    using Mode = ReductionKernel::Mode;
    const QStringList category{names::CategoryReduction};
    const Attribute input = image(QStringLiteral("inputImage"));
    const Attribute extent = rectangle(QStringLiteral("inputExtent"), {0, 0, 640, 80});
    return {
        descriptor("CIAreaAverage", category,
                   QT_TRANSLATE_NOOP("imf::FilterRegistry", "Gives one pixel, the mean of the region's pixels."),
                   {input, extent}, reductionOutput(Mode::Average)),
        descriptor("CIAreaHistogram", category,
                   QT_TRANSLATE_NOOP("imf::FilterRegistry",
                                     "Gives a row of bins, each component holding the scale times the share of the "
                                     "region's pixels whose value of that component falls in the bin."),
                   {input, extent, scalar(QStringLiteral("inputScale"), 1, atLeast(0)),
                    scalar(QStringLiteral("inputCount"), 64, within(1, 2048))},
                   areaHistogramOutput),
        descriptor("CIAreaMaximum", category,
                   QT_TRANSLATE_NOOP("imf::FilterRegistry",
                                     "Gives one pixel, each component the largest of the region's pixels."),
                   {input, extent}, reductionOutput(Mode::Maximum)),
        descriptor("CIAreaMinimum", category,
                   QT_TRANSLATE_NOOP("imf::FilterRegistry",
                                     "Gives one pixel, each component the smallest of the region's pixels."),
                   {input, extent}, reductionOutput(Mode::Minimum)),
        descriptor("CIColumnAverage", category,
                   QT_TRANSLATE_NOOP("imf::FilterRegistry",
                                     "Gives a row as wide as the region, each pixel the mean of the region's column."),
                   {input, extent}, reductionOutput(Mode::ColumnAverage)),
        descriptor("CIRowAverage", category,
                   QT_TRANSLATE_NOOP("imf::FilterRegistry",
                                     "Gives a column as tall as the region, each pixel the mean of the region's row."),
                   {input, extent}, reductionOutput(Mode::RowAverage)),
    };
}

} // namespace imf
