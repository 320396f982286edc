// Fixtures of the filters that read neighbourhoods (blurs, sharpening, stylize): a one-pixel dot,
// a step edge and noise, as textures and as reference pictures, and renders of any region
// compared with a reference pixel by pixel.
#pragma once

#include "ImageFiltersTestSupport.h"

#include "ImageFilters/reference/Blurs.h"

#include "GPU/CommandBuffer.h"
#include "GPU/CommandQueue.h"
#include "GPU/Device.h"
#include "GPU/Texture.h"
#include "GPU/TextureDescriptor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

namespace imftest {

enum class NeighbourhoodFixture { Dot, Edge, Noise };

inline const char* neighbourhoodFixtureName(NeighbourhoodFixture fixture)
{
    switch (fixture) {
    case NeighbourhoodFixture::Dot: return "dot";
    case NeighbourhoodFixture::Edge: return "edge";
    case NeighbourhoodFixture::Noise: return "noise";
    }
    return "";
}

// 12 x 12 stored pixels. The dot: one opaque pixel at (5, 6) on opaque black. The edge: an opaque
// orange left half against a translucent blue right half. Noise: hashed colours, alphas from
// transparent to opaque.
inline RGBA neighbourhoodFixturePixel(NeighbourhoodFixture fixture, int x, int y)
{
    switch (fixture) {
    case NeighbourhoodFixture::Dot:
        return x == 5 && y == 6 ? RGBA{250, 220, 90, 255} : RGBA{0, 0, 0, 255};
    case NeighbourhoodFixture::Edge:
        return x < 6 ? RGBA{230, 140, 30, 255} : RGBA{20, 40, 120, 151};
    case NeighbourhoodFixture::Noise: {
        uint32_t h = uint32_t(x * 73856093) ^ uint32_t(y * 19349663) ^ 0x2545f491u;
        h = (h ^ (h >> 13)) * 0x5bd1e995u;
        h ^= h >> 15;
        const int a = (h & 3) == 0 ? 0 : int(h & 0xff) | 1;
        const auto premultiply = [a](uint32_t c) { return int((c & 0xff) * uint32_t(a) + 127) / 255; };
        return {premultiply(h >> 8), premultiply(h >> 16), premultiply(h >> 24), a};
    }
    }
    return {};
}

inline constexpr int kNeighbourhoodFixtureSize = 12;

inline constexpr NeighbourhoodFixture kNeighbourhoodFixtures[] = {NeighbourhoodFixture::Dot, NeighbourhoodFixture::Edge,
                                                                  NeighbourhoodFixture::Noise};

inline imfref::Picture neighbourhoodPicture(NeighbourhoodFixture fixture)
{
    return imfref::Picture::make(kNeighbourhoodFixtureSize, kNeighbourhoodFixtureSize, [fixture](int x, int y) {
        const RGBA p = neighbourhoodFixturePixel(fixture, x, y);
        return imfref::fromBytes(p[0], p[1], p[2], p[3]);
    });
}

inline RGBA neighbourhoodBytes(const imfref::Pixel& p)
{
    RGBA bytes;
    for (size_t c = 0; c < 4; ++c)
        bytes[c] = int(std::lround(std::clamp(imfref::finite(p[c]), 0.0, 1.0) * 255.0));
    return bytes;
}

class NeighbourhoodFilterTest : public ImageFilterTest {
protected:
    gpu::TexturePtr fixtureTexture(NeighbourhoodFixture fixture)
    {
        return makeTexture(kNeighbourhoodFixtureSize, kNeighbourhoodFixtureSize,
                           [fixture](int x, int y) { return neighbourhoodFixturePixel(fixture, x, y); });
    }

    // The named filter's output with the values set and the texture as its input image; none when
    // a value is refused or there is no output.
    std::optional<imf::Image> outputOf(const char* name, std::vector<std::pair<QString, imf::Value>> values,
                                       const gpu::TexturePtr& input)
    {
        values.emplace_back(QStringLiteral("inputImage"), imf::Image::fromTexture(input));
        const auto filter = makeFilter(QString::fromLatin1(name), values);
        return filter ? filter->outputImage() : std::nullopt;
    }

    // The image's pixels of the region (x, y, width, height), read back; null on failure.
    QImage renderRegion(const imf::Image& image, const imf::Region& region, std::string* error = nullptr)
    {
        gpu::TextureDescriptor descriptor = gpu::TextureDescriptor::texture2DDescriptor(
            gpu::PixelFormat::RGBA8Unorm, uint32_t(region.width), uint32_t(region.height), false);
        descriptor.usage = gpu::TextureUsageShaderRead | gpu::TextureUsageShaderWrite;
        auto target = device->newTexture(descriptor);
        EXPECT_TRUE(target);
        if (!target || !renderInto(image, target.value(), region.rect(), error))
            return {};
        return readBack(target.value());
    }

    // Every pixel of the region against the reference, within tolerance / 255.
    ::testing::AssertionResult matchesReference(const imf::Image& image, const imf::Region& region,
                                                const std::function<imfref::Pixel(int64_t, int64_t)>& reference,
                                                int tolerance = 2)
    {
        std::string error;
        const QImage actual = renderRegion(image, region, &error);
        if (actual.isNull())
            return ::testing::AssertionFailure() << "the render failed: " << error;
        for (int64_t y = 0; y < region.height; ++y)
            for (int64_t x = 0; x < region.width; ++x) {
                const RGBA got = tkgputest::storedPixel(actual, int(x), int(y));
                const RGBA expected = neighbourhoodBytes(reference(region.x + x, region.y + y));
                if (!tkgputest::nearPixel(got, expected, tolerance))
                    return ::testing::AssertionFailure() << "at " << region.x + x << ", " << region.y + y << ": "
                                                         << tkgputest::nearPixel(got, expected, tolerance).message();
            }
        return ::testing::AssertionSuccess();
    }
};

} // namespace imftest
