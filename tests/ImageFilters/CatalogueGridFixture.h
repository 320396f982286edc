// A 64 x 64 grid fixture for the filters that read their input at computed places, as stored
// bytes and as the references read it.
#pragma once

#include "ImageFilterCataloguePixels.h"

#include "ImageFilters/reference/SampledImage.h"

#include "Support/TKGPUTestFixture.h"

#include <algorithm>
#include <cmath>

namespace imftest {

inline constexpr int kGridSize = 64;

// Dark grid lines every 8 pixels over cells coloured by position, one row of translucent cells
// and one transparent cell.
inline tkgputest::RGBA catalogueGridPixel(int x, int y)
{
    if (x % 8 == 0 || y % 8 == 0)
        return {20, 20, 30, 255};
    const int r = x * 4, g = y * 4, b = 255 - (x + y) * 2;
    const int cellX = x / 8, cellY = y / 8;
    if (cellX == 5 && cellY == 2)
        return {0, 0, 0, 0};
    if (cellY == 6) {
        const int a = 61 + cellX * 24;
        return {(r * a + 127) / 255, (g * a + 127) / 255, (b * a + 127) / 255, a};
    }
    return {r, g, b, 255};
}

inline imfref::SampledImage catalogueGrid()
{
    return imfref::SampledImage::make(kGridSize, kGridSize,
                                      [](int x, int y) { return imfpixels::toReference(catalogueGridPixel(x, y)); });
}

} // namespace imftest
