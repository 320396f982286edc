// The reductions against their references in reference/Reductions.h: regions inside, across
// and beyond a 16 x 16 fixture, the inputs that give no output, and the mean of a large image
// against a double-precision sum.
#include "ImageFiltersTestSupport.h"
#include "ImageFilterCataloguePixels.h"

#include "ImageFilters/reference/Reductions.h"

#include "ImageFilters/ReductionFilters.h"

#include "GPU/Texture.h"
#include "GPU/TextureDescriptor.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <tuple>
#include <limits>

using namespace imftest;

namespace {

// The texture for the filters and the picture for the references both take this size, so a change
// here moves both. The regions in the tests are written for 16: {10, 11, 9, 8} crosses the right
// and bottom edges because both of its far edges lie at 19.
constexpr int kReductionFixtureSize = 16;

// 16 x 16 stored pixels: opaque colours (rows 0-3, with full and zero components), translucent
// ones (4-7), transparent (8-9), a grey ramp (10-11) and noise (12-15).
RGBA reductionFixturePixel(int x, int y)
{
    // Adding 127 before the integer division rounds to the nearest byte: c = 83 with a = 33 gives
    // (2739 + 127) / 255 = 11. With c at most 255 the result never exceeds a, as premultiplied
    // colour requires.
    const auto premultiply = [](int c, int a) { return (c * a + 127) / 255; };
    // Column 3 has full red and column 9 has zero blue, so the extremes are present among opaque
    // pixels. The blue term 255 - x * 13 needs no wrap, as it is still 60 at x = 15.
    if (y < 4)
        return {x == 3 ? 255 : (x * 37 + y * 90) % 256, (x * 71 + 40 * y) % 256, x == 9 ? 0 : (255 - x * 13), 255};
    if (y < 8) {
        // Alpha runs from 20 at (0, 4) to 242 at (15, 7), so these rows are neither fully
        // transparent nor opaque.
        const int a = 20 + x * 13 + (y - 4) * 9;
        return {premultiply((x * 53 + 30) % 256, a), premultiply((200 - x * 11 + 256) % 256, a),
                premultiply((y * 40 + x * 9) % 256, a), a};
    }
    if (y < 10)
        return {0, 0, 0, 0};
    // Steps of 17 reach exactly 255 at x = 15, so the ramp spans the whole byte range in 16 even
    // greys.
    if (y < 12)
        return {x * 17, x * 17, x * 17, 255};
    // The products are unsigned and wrap modulo 2^32, so the noise depends on x and y alone. The
    // texture and the reference picture can therefore be filled by separate calls and still agree.
    uint32_t h = uint32_t(x * 2654435761u) ^ uint32_t(y * 40503u);
    h = (h ^ (h >> 15)) * 0x2c1b3c6du;
    h ^= h >> 12;
    // The low byte is alpha and the three higher bytes are colours, premultiplied so that none of
    // them exceeds it.
    const int a = int(h & 0xff);
    return {premultiply(int((h >> 8) & 0xff), a), premultiply(int((h >> 16) & 0xff), a),
            premultiply(int((h >> 24) & 0xff), a), a};
}

imfref::Picture reductionFixturePicture()
{
    imfref::Picture picture{0, 0, kReductionFixtureSize, kReductionFixtureSize, {}};
    // Rows are the outer loop because pixels are only appended: pixel (x, y) lands at index y * 16
    // + x, so (3, 2) is at 35.
    for (int y = 0; y < kReductionFixtureSize; ++y)
        for (int x = 0; x < kReductionFixtureSize; ++x) {
            const RGBA p = reductionFixturePixel(x, y);
            picture.pixels.push_back(imfref::fromBytes(p[0], p[1], p[2], p[3]));
        }
    return picture;
}

// The expected pixel k of a filter's output over the span.
using ReductionReference = std::function<imfref::Pixel(const imfref::Picture&, const imfref::PixelSpan&, int64_t k)>;

// One row of the comparison table. The values leave out the image and the extent, which the test
// adds for each region. The size and the reference both work from the counted pixels, not from the
// raw extent.
struct ReductionFilterCase {
    const char* name;
    std::vector<std::pair<QString, imf::Value>> values;
    // Output size from the span.
    std::function<std::pair<int64_t, int64_t>(const imfref::PixelSpan&)> size;
    ReductionReference reference;
    int tolerance;
};

// Each reference repeats the count and scale that its row gives the filter, and the two must be
// changed together. The first histogram row sets neither, so it also holds the filter's defaults
// to 64 bins and a scale of 1. Maximum and minimum select values instead of dividing, hence their
// tolerance of 0; the other rows allow 1.
std::vector<ReductionFilterCase> reductionFilterCases()
{
    const auto single = [](const imfref::PixelSpan&) { return std::pair<int64_t, int64_t>{1, 1}; };
    return {
        {"CIAreaAverage", {}, single, [](auto& p, auto& s, int64_t) { return imfref::areaAverage(p, s); }, 1},
        {"CIAreaMaximum", {}, single, [](auto& p, auto& s, int64_t) { return imfref::areaMaximum(p, s); }, 0},
        {"CIAreaMinimum", {}, single, [](auto& p, auto& s, int64_t) { return imfref::areaMinimum(p, s); }, 0},
        {"CIRowAverage", {}, [](auto& s) { return std::pair<int64_t, int64_t>{1, s.height}; },
         [](auto& p, auto& s, int64_t k) { return imfref::rowAverage(p, s, k); }, 1},
        {"CIColumnAverage", {}, [](auto& s) { return std::pair<int64_t, int64_t>{s.width, 1}; },
         [](auto& p, auto& s, int64_t k) { return imfref::columnAverage(p, s, k); }, 1},
        {"CIAreaHistogram", {}, [](auto&) { return std::pair<int64_t, int64_t>{64, 1}; },
         [](auto& p, auto& s, int64_t k) { return imfref::areaHistogram(p, s, 64, 1, int(k)); }, 1},
        {"CIAreaHistogram", {{"inputCount", 5.0}, {"inputScale", 3.0}},
         [](auto&) { return std::pair<int64_t, int64_t>{5, 1}; },
         [](auto& p, auto& s, int64_t k) { return imfref::areaHistogram(p, s, 5, 3, int(k)); }, 1},
        // A fractional count takes its whole bins.
        {"CIAreaHistogram", {{"inputCount", 7.6}, {"inputScale", 0.5}},
         [](auto&) { return std::pair<int64_t, int64_t>{7, 1}; },
         [](auto& p, auto& s, int64_t k) { return imfref::areaHistogram(p, s, 7, 0.5, int(k)); }, 1},
    };
}

} // namespace

TEST_F(ImageFilterTest, ReductionsMatchTheirReferences)
{
    // Both sides come from reductionFixturePixel, so a difference in the results comes from the
    // reduction or its conversions, not from the input.
    const gpu::TexturePtr input = makeTexture(kReductionFixtureSize, kReductionFixtureSize, reductionFixturePixel);
    const imfref::Picture picture = reductionFixturePicture();
    const struct {
        const char* what;
        std::vector<double> extent;
    } regions[] = {
        {"inside", {2, 3, 9, 6}},
        {"the whole fixture", {0, 0, 16, 16}},
        {"across the right and bottom edges", {10, 11, 9, 8}},
        {"across the top left corner", {-3, -2, 7, 6}},
        {"fractional edges, by pixel centres", {1.6, 2.4, 5.3, 4.2}},
        {"one pixel", {7, 5, 1, 1}},
        {"beyond the fixture", {30, 40, 4, 3}},
    };
    for (const auto& region : regions) {
        // A pixel counts when its centre lies in the region. Fractional edges 1.6 to 6.9 in x take
        // the centres 2.5 to 6.5, which are pixels 2 to 6.
        const imfref::PixelSpan span =
            imfref::countedPixels(region.extent[0], region.extent[1], region.extent[2], region.extent[3]);
        // The region beyond the fixture also passes here: its 4 x 3 pixels count although the
        // image has nothing there, and the filters must still give an output for it.
        ASSERT_FALSE(span.empty());
        for (const ReductionFilterCase& c : reductionFilterCases()) {
            SCOPED_TRACE(std::string(c.name) + " over " + region.what);
            // Copied because the table's row is const and the image and extent are appended for
            // this region.
            auto values = c.values;
            values.emplace_back(QStringLiteral("inputImage"), imf::Image::fromTexture(input));
            values.emplace_back(QStringLiteral("inputExtent"), imf::Vector{region.extent});
            const auto filter = makeFilter(QString::fromLatin1(c.name), values);
            ASSERT_TRUE(filter);
            const std::optional<imf::Image> output = filter->outputImage();
            ASSERT_TRUE(output);
            const auto [width, height] = c.size(span);
            // At the region's first pixel.
            EXPECT_EQ(output->extent(), imf::Rect::make(double(span.x), double(span.y), double(width), double(height)));
            // The output sits at the span's origin, so it is moved to 0, 0 before rendering. For
            // the top left region the span starts at (-3, -2) and the shift is (3, 2).
            const QImage actual = render(output->transformed(imf::Transform::translation(double(-span.x), double(-span.y))),
                                         int(width), int(height));
            ASSERT_FALSE(actual.isNull());
            for (int64_t y = 0; y < height; ++y)
                for (int64_t x = 0; x < width; ++x) {
                    // The sum x + y serves as the index because each output is one pixel wide or
                    // one pixel high, so one of the two is always 0. An output with several rows
                    // and columns would need another index.
                    const RGBA expected = imfpixels::toBytes(c.reference(picture, span, x + y));
                    const RGBA got = tkgputest::storedPixel(actual, int(x), int(y));
                    EXPECT_TRUE(tkgputest::nearPixel(got, expected, c.tolerance))
                        << "pixel " << x << ", " << y << ": " << got[0] << " " << got[1] << " " << got[2] << " "
                        << got[3] << " against " << expected[0] << " " << expected[1] << " " << expected[2] << " "
                        << expected[3];
                }
        }
    }
}

namespace {

class ImageFilterReductionTest : public ImageFilterTest {
protected:
    // The image's pixels from its extent's origin in floats, row by row (empty on failure).
    std::vector<float> renderFloats(const imf::Image& image, int width, int height)
    {
        // Float components keep bins and means from being rounded to bytes, which would hide the
        // small errors these tests look for.
        gpu::TextureDescriptor descriptor = gpu::TextureDescriptor::texture2DDescriptor(
            gpu::PixelFormat::RGBA32Float, uint32_t(width), uint32_t(height), false);
        descriptor.usage = gpu::TextureUsageShaderRead | gpu::TextureUsageShaderWrite;
        const gpu::TexturePtr target = device->newTexture(descriptor).value();
        std::string error;
        // The rendered rectangle starts at the image's own origin, so an output that begins at (3,
        // -4) still fills the target from its first pixel.
        if (!renderInto(image, target, imf::Rect::make(image.extent().x0, image.extent().y0, width, height), &error)) {
            // An ASSERT cannot be used in a function that returns a value, so the failure is
            // recorded here and the empty result makes the caller's size check end the test.
            ADD_FAILURE() << error;
            return {};
        }
        const auto bytes = target->readBytes();
        if (!bytes)
            return {};
        // Four floats per pixel: a 64 x 1 target gives 1024 bytes and so 256 floats. The bytes are
        // copied, not cast, which avoids any alignment or aliasing question.
        std::vector<float> floats(bytes.value().size() / sizeof(float));
        std::memcpy(floats.data(), bytes.value().data(), floats.size() * sizeof(float));
        return floats;
    }
};

} // namespace

TEST_F(ImageFilterReductionTest, HistogramBinsSumToTheScale)
{
    const gpu::TexturePtr input = makeTexture(kReductionFixtureSize, kReductionFixtureSize, reductionFixturePixel);
    // The second region counts 20 x 9 = 180 pixels, of which only 65 lie on the fixture. Its bins
    // must still sum to 2.5, so the pixels outside have to be counted too: 65 / 180 of the scale
    // would be about 0.9. The bin counts include 2048, the largest that gives an output, and a
    // single bin.
    for (const auto& [count, scale, extent] :
         {std::tuple{64.0, 1.0, std::vector<double>{0, 0, 16, 16}}, std::tuple{2048.0, 2.5, std::vector<double>{3, -4, 20, 9}},
          std::tuple{1.0, 0.75, std::vector<double>{5, 5, 3, 3}}}) {
        SCOPED_TRACE(std::to_string(int(count)) + " bins");
        const auto filter = makeFilter(QStringLiteral("CIAreaHistogram"),
                                       {{"inputImage", imf::Image::fromTexture(input)}, {"inputExtent", imf::Vector{extent}},
                                        {"inputCount", count}, {"inputScale", scale}});
        const std::vector<float> bins = renderFloats(*filter->outputImage(), int(count), 1);
        // Stops before the indexing below when rendering failed and the vector is empty.
        ASSERT_EQ(bins.size(), size_t(count) * 4);
        // Each component has its own histogram over the same pixels, so each must reach the scale
        // by itself.
        for (size_t c = 0; c < 4; ++c) {
            double sum = 0;
            for (size_t k = 0; k < size_t(count); ++k)
                sum += bins[k * 4 + c];
            // The tolerance follows the scale: 0.002 for a scale of 1 and 0.005 for 2.5.
            EXPECT_NEAR(sum, scale, 2e-3 * scale) << "component " << c;
        }
    }
}

TEST_F(ImageFilterTest, ReductionsWithoutPixelsGiveNoOutput)
{
    const gpu::TexturePtr input = makeTexture(kReductionFixtureSize, kReductionFixtureSize, reductionFixturePixel);
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    // The count matters only to the histogram rows. The region from 2.6 to 3.4 has a positive
    // width but misses the centres 2.5 and 3.5, and a count of 0.5 holds no whole bin.
    const struct {
        const char* what;
        const char* name;
        std::vector<double> extent;
        double count = 64;
    } cases[] = {
        {"no width", "CIAreaAverage", {0, 0, 0, 8}},
        {"no height", "CIRowAverage", {0, 0, 8, 0}},
        {"a negative width", "CIColumnAverage", {4, 4, -3, 8}},
        {"between two pixel centres", "CIAreaMaximum", {2.6, 2, 0.8, 4}},
        {"a width that is not a number", "CIAreaMinimum", {0, 0, nan, 8}},
        {"an infinite height", "CIAreaAverage", {0, 0, 8, inf}},
        {"an infinite origin", "CIAreaHistogram", {-inf, 0, 8, 8}},
        {"more than 2048 bins", "CIAreaHistogram", {0, 0, 8, 8}, 2049},
        {"no bin", "CIAreaHistogram", {0, 0, 8, 8}, 0.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " with " + c.what);
        const auto filter = imf::Filter::make(QString::fromLatin1(c.name));
        ASSERT_TRUE(filter);
        // setValue returns an error text on refusal and nothing on success, so ASSERT_FALSE means
        // the value was taken.
        ASSERT_FALSE(filter->setValue(QStringLiteral("inputImage"), imf::Image::fromTexture(input)));
        // Values that are not finite are refused and the default region stays.
        const bool finite = std::all_of(c.extent.begin(), c.extent.end(), [](double v) { return std::isfinite(v); });
        if (finite) {
            // An empty or negative region is a valid value. It is accepted here, and only the
            // request for the output comes back with nothing.
            ASSERT_FALSE(filter->setValue(QStringLiteral("inputExtent"), imf::Vector{c.extent}));
            if (std::string(c.name) == "CIAreaHistogram") {
                ASSERT_FALSE(filter->setValue(QStringLiteral("inputCount"), c.count));
            }
            EXPECT_FALSE(filter->outputImage());
        } else {
            EXPECT_TRUE(filter->setValue(QStringLiteral("inputExtent"), imf::Vector{c.extent}));
            EXPECT_TRUE(filter->outputImage()) << "the default region stays";
        }
    }
    // Without an image, nothing.
    EXPECT_FALSE(imf::Filter::make(QStringLiteral("CIAreaAverage"))->outputImage());
    // Regions that are not finite hold no pixels.
    for (const auto& r : {std::array{nan, 0.0, 8.0, 8.0}, std::array{0.0, 0.0, inf, 8.0}, std::array{0.0, -inf, 8.0, 8.0},
                          std::array{0.0, 0.0, 8.0, nan}})
        EXPECT_TRUE(imf::reductionPixels(r[0], r[1], r[2], r[3]).isEmpty());
    // The far edges are 6.9 and 6.6, so the centres 2.5 to 6.5 count in both directions and five
    // pixels remain each way.
    EXPECT_EQ(imf::reductionPixels(1.6, 2.4, 5.3, 4.2), (imf::Region{2, 2, 5, 5}));
}

TEST_F(ImageFilterReductionTest, AreaAverageOfALargeImageKeepsItsPrecision)
{
    // 4096 x 4096 random stored values up to 63/255: a float sum run pixel after pixel would
    // stall far from the mean; the values stay below 1/4 so that the half-float intermediate
    // holds the mean within 1e-4 (its step there is 2^-14 below 1/8, 2^-13 above).
    constexpr int size = 4096;
    std::vector<uint32_t> words(size_t(size) * size);
    // A fixed seed makes the pixels the same on every run. The generator's state wraps modulo
    // 2^64, and its upper half is used because the low bits of such a sequence repeat after short
    // periods.
    uint64_t state = 0x9E3779B97F4A7C15ull;
    double sums[4] = {0, 0, 0, 0};
    for (uint32_t& word : words) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        // The mask clears the top two bits of each byte, so components run from 0 to 63 and their
        // mean is near 31.5 / 255, about 0.124.
        const uint32_t bits = uint32_t(state >> 32) & 0x3f3f3f3fu;
        word = bits;
        // Component c is byte c counted from the low end, which matches the red, green, blue,
        // alpha order in memory on a little-endian machine.
        for (int c = 0; c < 4; ++c)
            sums[c] += double((bits >> (8 * c)) & 0xff) / 255.0;
    }
    gpu::TextureDescriptor descriptor =
        gpu::TextureDescriptor::texture2DDescriptor(gpu::PixelFormat::RGBA8Unorm, size, size, false);
    descriptor.usage = gpu::TextureUsageShaderRead;
    const gpu::TexturePtr input = device->newTexture(descriptor).value();
    // The last argument is the row length in bytes, 4096 * 4 = 16384. The words are packed without
    // padding between rows.
    ASSERT_TRUE(input->replaceRegion(gpu::Region{{0, 0, 0}, {size, size, 1}}, 0, words.data(), size_t(size) * 4));
    const auto filter =
        makeFilter(QStringLiteral("CIAreaAverage"),
                   {{"inputImage", imf::Image::fromTexture(input)}, {"inputExtent", imf::Vector{{0, 0, size, size}}}});
    const std::vector<float> mean = renderFloats(*filter->outputImage(), 1, 1);
    ASSERT_EQ(mean.size(), 4u);
    for (int c = 0; c < 4; ++c)
        EXPECT_NEAR(mean[size_t(c)], sums[c] / (double(size) * size), 1e-4) << "component " << c;
}
