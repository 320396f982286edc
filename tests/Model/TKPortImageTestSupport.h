// Encoded images for the image port's tests, and a bounded wait for its decodes.
#pragma once

#include "TKEventually.h"
#include "TKPortImage.h"

#include <QBuffer>
#include <QColor>
#include <QImage>

#include <gtest/gtest.h>

namespace tkportimagetest {

inline QByteArray encoded(const char* format, int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(QColor(255, 0, 0, 128));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, format)) << format;
    return bytes;
}

// Until the decode of the bytes given to the port has ended (with an image or without).
inline bool decodeEnded(const TKPortImage& port)
{
    return tktest::eventually([&] { return !port.isDecoding(); }, std::chrono::seconds(60));
}

} // namespace tkportimagetest
