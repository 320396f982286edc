// Pixels for the catalogue's category tests: a fixture of stored 8-bit pixels, conversions to
// and from the references' doubles, and a render compared with a reference pixel by pixel.
#pragma once

#include "ImageFilters/reference/CatalogueReference.h"

#include "Support/TKGPUTestFixture.h"

#include <QImage>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace imfpixels {

using tkgputest::RGBA;

inline imfref::Pixel toReference(const RGBA& p)
{
    return imfref::fromBytes(p[0], p[1], p[2], p[3]);
}

inline RGBA toBytes(const imfref::Pixel& p)
{
    RGBA bytes;
    for (size_t c = 0; c < 4; ++c)
        bytes[c] = int(std::lround(std::clamp(p[c], 0.0, 1.0) * 255.0));
    return bytes;
}

// 8 x 8 stored (premultiplied) pixels: opaque colours (rows 0-1, with black, white and pure
// primaries in row 0), translucent ones (2-3), transparent (4), a grey ramp (5) and noise (6-7).
inline RGBA mixedPixel(int x, int y)
{
    const auto premultiply = [](int c, int a) { return (c * a + 127) / 255; };
    static const RGBA pure[8] = {{0, 0, 0, 255},   {255, 255, 255, 255}, {255, 0, 0, 255},   {0, 255, 0, 255},
                                 {0, 0, 255, 255}, {255, 255, 0, 255},   {230, 140, 90, 255}, {20, 60, 200, 255}};
    switch (y) {
    case 0:
        return pure[x];
    case 1:
        return {(x * 37 + 20) % 256, (x * 71 + 40) % 256, (205 - x * 29 + 256) % 256, 255};
    case 2:
    case 3: {
        const int a = 24 + x * 29 + (y - 2) * 13;
        return {premultiply((x * 53 + 30) % 256, a), premultiply((200 - x * 21 + 256) % 256, a),
                premultiply((y * 80 + x * 9) % 256, a), a};
    }
    case 4:
        return {0, 0, 0, 0};
    case 5:
        return {x * 36, x * 36, x * 36, 255};
    default: {
        uint32_t h = uint32_t(x * 2654435761u) ^ uint32_t(y * 40503u);
        h = (h ^ (h >> 15)) * 0x2c1b3c6du;
        h ^= h >> 12;
        const int a = int(h & 0xff) | 1;
        return {premultiply(int((h >> 8) & 0xff), a), premultiply(int((h >> 16) & 0xff), a),
                premultiply(int((h >> 24) & 0xff), a), a};
    }
    }
}

// Every pixel of picture against the expected one at the same place, within tolerance.
inline ::testing::AssertionResult picturePixelsNear(const QImage& picture, int width, int height,
                                                    const std::function<RGBA(int, int)>& expected, int tolerance)
{
    if (picture.isNull())
        return ::testing::AssertionFailure() << "nothing rendered";
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const auto near = tkgputest::nearPixel(tkgputest::storedPixel(picture, x, y), expected(x, y), tolerance);
            if (!near)
                return ::testing::AssertionFailure() << "at " << x << ", " << y << ": " << near.message();
        }
    return ::testing::AssertionSuccess();
}

} // namespace imfpixels
