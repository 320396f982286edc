#include "TKMetalImage.h"

TKMetalImage::TKMetalImage(int64_t width, int64_t height)
    : m_width(width)
    , m_height(height)
{
}

TKMetalImagePtr TKMetalImage::fromImageData(const QImage& bitmap)
{
    auto image = std::make_shared<TKMetalImage>(0, 0);
    if (bitmap.isNull())
        return image;
    image->m_pixels = bitmap.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    image->m_width = image->m_pixels.width();
    image->m_height = image->m_pixels.height();
    return image;
}

TKMetalImagePtr TKMetalImage::fromImage(const QImage& image)
{
    if (image.isNull())
        return std::make_shared<TKMetalImage>(10, 10);
    return fromImageData(image);
}

double TKMetalImage::aspectRatio() const
{
    if (m_height == 0)
        return 1.0;
    return static_cast<double>(m_width) / static_cast<double>(m_height);
}
