// The reductions (category Reduction) over a region: the pixels whose centres lie in it count,
// those beyond the image as transparent.
#pragma once

#include "ImageFilters/reference/CatalogueReference.h"

#include <cstdint>
#include <functional>

namespace imfref {

// The counted pixels of the rectangle (x, y, width, height): first column and row, columns and
// rows; none when it is not finite or has no area.
struct PixelSpan {
    int64_t x = 0, y = 0, width = 0, height = 0;
    bool empty() const { return width <= 0 || height <= 0; }
};

inline PixelSpan countedPixels(double x, double y, double width, double height)
{
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(width) || !std::isfinite(height) || !(width > 0) ||
        !(height > 0))
        return {};
    // Pixel i counts when x <= i + 0.5 < x + width.
    const auto first = [](double edge) { return int64_t(std::ceil(edge - 0.5)); };
    return {first(x), first(y), first(x + width) - first(x), first(y + height) - first(y)};
}

// Per component: the fold of the pixels of columns x0.. and rows y0.. (w x h).
inline Pixel foldPixels(const Picture& image, int64_t x0, int64_t y0, int64_t w, int64_t h,
                        const std::function<double(double, double)>& fold, double start)
{
    Pixel result{start, start, start, start};
    for (int64_t y = y0; y < y0 + h; ++y)
        for (int64_t x = x0; x < x0 + w; ++x)
            for (size_t c = 0; c < 4; ++c)
                result[c] = fold(result[c], image.at(x, y)[c]);
    return result;
}

inline Pixel areaAverage(const Picture& image, const PixelSpan& span)
{
    Pixel sum = foldPixels(image, span.x, span.y, span.width, span.height, std::plus<double>(), 0.0);
    for (double& c : sum)
        c /= double(span.width * span.height);
    return sum;
}

inline Pixel areaMaximum(const Picture& image, const PixelSpan& span)
{
    return foldPixels(image, span.x, span.y, span.width, span.height,
                      [](double a, double b) { return std::max(a, b); }, -HUGE_VAL);
}

inline Pixel areaMinimum(const Picture& image, const PixelSpan& span)
{
    return foldPixels(image, span.x, span.y, span.width, span.height,
                      [](double a, double b) { return std::min(a, b); }, HUGE_VAL);
}

// Pixel k of the output (row k of the region).
inline Pixel rowAverage(const Picture& image, const PixelSpan& span, int64_t k)
{
    Pixel sum = foldPixels(image, span.x, span.y + k, span.width, 1, std::plus<double>(), 0.0);
    for (double& c : sum)
        c /= double(span.width);
    return sum;
}

// Pixel k of the output (column k of the region).
inline Pixel columnAverage(const Picture& image, const PixelSpan& span, int64_t k)
{
    Pixel sum = foldPixels(image, span.x + k, span.y, 1, span.height, std::plus<double>(), 0.0);
    for (double& c : sum)
        c /= double(span.height);
    return sum;
}

// Pixel k of count bins: per component, scale times the share of counted pixels whose value v
// (clamped to 0..1) has min(floor(v count), count - 1) = k.
inline Pixel areaHistogram(const Picture& image, const PixelSpan& span, int count, double scale, int k)
{
    Pixel result{0, 0, 0, 0};
    for (int64_t y = span.y; y < span.y + span.height; ++y)
        for (int64_t x = span.x; x < span.x + span.width; ++x)
            for (size_t c = 0; c < 4; ++c) {
                const double v = std::clamp(image.at(x, y)[c], 0.0, 1.0);
                if (std::min(int(std::floor(v * count)), count - 1) == k)
                    result[c] += 1;
            }
    for (double& c : result)
        c *= scale / double(span.width * span.height);
    return result;
}

} // namespace imfref
