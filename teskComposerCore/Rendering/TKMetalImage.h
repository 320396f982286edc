#pragma once

#include <QImage>

#include <cstdint>
#include <memory>

class TKMetalImage;
using TKMetalImagePtr = std::shared_ptr<TKMetalImage>;

// The image value of image ports, shared by reference and compared by identity. An image made off
// the GPU thread holds its pixels on the CPU (premultiplied RGBA, 8 bits per component) with its
// size in pixels.
class TKMetalImage {
public:
    // No pixels, the given size; the maker supplies the pixels later.
    TKMetalImage(int64_t width, int64_t height);

    // From a decoded bitmap: the pixels, premultiplied, and their size; a null bitmap gives an
    // empty 0 x 0 image.
    static TKMetalImagePtr fromImageData(const QImage& bitmap);
    // From a platform image: its bitmap as fromImageData() takes it; an image without a bitmap
    // gives an empty 10 x 10 image. Never fails.
    static TKMetalImagePtr fromImage(const QImage& image);

    TKMetalImage(const TKMetalImage&) = delete;
    TKMetalImage& operator=(const TKMetalImage&) = delete;

    // The CPU pixels (null when the image has none).
    const QImage& pixels() const { return m_pixels; }

    int64_t width() const { return m_width; }
    void setWidth(int64_t width) { m_width = width; }
    int64_t height() const { return m_height; }
    void setHeight(int64_t height) { m_height = height; }
    // width / height, 1.0 when the height is 0.
    double aspectRatio() const;

private:
    QImage m_pixels;
    int64_t m_width = 0;
    int64_t m_height = 0;
};
