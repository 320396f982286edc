// Image, generic and unknown ports.

#include "TKPortImageTestSupport.h"
#include "TKTestPrinters.h"

#include "TKFileReading.h"
#include "TKMetalImage.h"
#include "TKPortGeneric.h"
#include "TKPortImage.h"
#include "TKPortUnknown.h"
#include "TKStructure.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QImageWriter>

using namespace tkportimagetest;

// Checks what the three kinds of port take as a value, when they report a change and what they
// hold afterwards. An image port given encoded bytes decodes them after setValue returns, so the
// tests that give bytes wait with decodeEnded before they look for the image. Beside its value
// that port keeps an original image and, while no image stands for them, the bytes. The
// outside-change flag stays up until something clears it, so the tests lower it by hand before
// checking whether a step raises it. Each port is made without an owning patch, and the tests
// share no state.
TEST(TKPortImageValue, ComparesByIdentity)
{
    auto port = TKPortImage::make({}, "image");
    auto image = std::make_shared<TKMetalImage>(4, 4);
    EXPECT_TRUE(port->setValue(TKValue(image)));
    EXPECT_TRUE(port->valueChangedFromOutsideRenderCycle());
    // Lowered by hand, so that the flag checked after the next setValue can only come from that
    // call.
    port->setValueChangedFromOutsideRenderCycle(false);
    // A 1 by 1 original is planted to show that a setValue answering false still has an effect: it
    // forgets the original image.
    port->setOriginalImage(QImage(1, 1, QImage::Format_ARGB32));

    EXPECT_FALSE(port->setValue(TKValue(image))); // the same object
    EXPECT_FALSE(port->valueChangedFromOutsideRenderCycle());
    EXPECT_EQ(port->getImageValue(), image);
    EXPECT_EQ(port->originalImage(), std::nullopt); // dropped all the same

    // Same size, but another object: the port compares pointers and not contents, so this counts
    // as a change.
    EXPECT_TRUE(port->setValue(TKValue(std::make_shared<TKMetalImage>(4, 4)))); // equal-looking, new
    EXPECT_NE(port->getImageValue(), image);
}

TEST(TKPortImageValue, DecodesImageBytes)
{
    struct Row {
        const char* format;
        int width;
        int height;
    };
    for (const Row row : {Row{"PNG", 3, 2}, Row{"TIFF", 5, 7}}) {
        SCOPED_TRACE(row.format);
        // Qt lists its format names in lower case, hence toLower. TIFF comes from an image plugin,
        // so a Qt without it stops here with a clear reason instead of failing in the encoder.
        ASSERT_TRUE(QImageWriter::supportedImageFormats().contains(QByteArray(row.format).toLower()));
        auto port = TKPortImage::make({}, "image");
        EXPECT_TRUE(port->setValue(TKValue(encoded(row.format, row.width, row.height))));
        // setValue has only started the decode; reading the image before this wait would race with
        // the worker.
        ASSERT_TRUE(decodeEnded(*port));
        const TKMetalImagePtr image = port->getImageValue();
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->width(), row.width);
        EXPECT_EQ(image->height(), row.height);
        ASSERT_TRUE(port->originalImage().has_value());
        EXPECT_EQ(port->originalImage()->size(), QSize(row.width, row.height));
        EXPECT_EQ(port->getValue().image(), image);
        EXPECT_EQ(port->encodedBytes(), std::nullopt) << "the image stands for the bytes once it landed";
        // The pixels are kept premultiplied: red 255 at alpha 128 becomes 128.
        EXPECT_EQ(image->pixels().format(), QImage::Format_RGBA8888_Premultiplied);
        // pixel() hands out the components as stored, here 255 * 128 / 255 = 128 for red.
        // pixelColor() would divide the alpha out again and give 255.
        EXPECT_EQ(qAlpha(image->pixels().pixel(0, 0)), 128);
        EXPECT_EQ(qRed(image->pixels().pixel(0, 0)), 128);
        // One copy: the remembered image is the value's pixels.
        EXPECT_EQ(port->originalImage()->cacheKey(), image->pixels().cacheKey());
    }
}

// Bytes go through the checked decoder: an image wider or taller than the device's textures
// gives none; the port holds no image and keeps the bytes as they came, for the file.
TEST(TKPortImageValue, BytesBeyondTheSideLimitShowNoImageAndAreKept)
{
    const int beyond = TKFileReading::maximumImageSide() + 1;
    // Each row breaks the limit on one side only, so both width and height must be checked. The
    // other side is kept small to make the picture cheap.
    for (const QSize size : {QSize(beyond, 8), QSize(1, beyond)}) {
        SCOPED_TRACE(size.width());
        auto port = TKPortImage::make({}, "image");
        // A good image goes in first, so that the oversized bytes have something to replace.
        ASSERT_TRUE(port->setValue(TKValue(encoded("PNG", 2, 2))));
        ASSERT_TRUE(decodeEnded(*port));
        ASSERT_NE(port->getImageValue(), nullptr);
        QImage image(size, QImage::Format_Grayscale8);
        image.fill(0);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        ASSERT_TRUE(image.save(&buffer, "PNG"));
        EXPECT_TRUE(port->setValue(TKValue(bytes))); // the held image went
        // The old image is gone as soon as the new bytes are given, not when their decode ends.
        EXPECT_EQ(port->getImageValue(), nullptr);
        // Checked again after the decode, because an image landing late would slip past the check
        // above.
        ASSERT_TRUE(decodeEnded(*port));
        EXPECT_EQ(port->getImageValue(), nullptr);
        EXPECT_EQ(port->originalImage(), std::nullopt);
        EXPECT_EQ(port->encodedBytes(), std::make_optional(bytes));
    }
}

// An image value decoded elsewhere: its pixels become the remembered image without a copy; the
// same value again is no change; none clears.
TEST(TKPortImageValue, DecodedImagesAreTakenWithTheirPixels)
{
    auto port = TKPortImage::make({}, "image");
    // Decoded outside the port, so setDecodedImage below has no bytes to work on and the result
    // can be read without waiting.
    const std::optional<QImage> decoded = TKFileReading::decodeImage(encoded("PNG", 3, 2));
    ASSERT_TRUE(decoded);
    const TKMetalImagePtr image = TKMetalImage::fromImageData(*decoded);
    EXPECT_EQ(image->pixels().cacheKey(), decoded->cacheKey()) << "decoded in the value's form already";
    EXPECT_TRUE(port->setDecodedImage(image));
    EXPECT_EQ(port->getImageValue(), image);
    ASSERT_TRUE(port->originalImage());
    // Equal cache keys mean that both QImages share one pixel buffer; a deep copy would have a key
    // of its own.
    EXPECT_EQ(port->originalImage()->cacheKey(), image->pixels().cacheKey());
    EXPECT_FALSE(port->setDecodedImage(image));
    const auto sized = std::make_shared<TKMetalImage>(4, 4); // no pixels: no platform image
    EXPECT_TRUE(port->setDecodedImage(sized));
    EXPECT_FALSE(port->originalImage());
    EXPECT_TRUE(port->setDecodedImage(nullptr));
    EXPECT_EQ(port->getImageValue(), nullptr);
}

// Bytes that do not decode, none and a number all leave the port without an image, but only the
// bytes are remembered. Each row runs twice: first on an empty port, then on one that holds a
// decoded image.
TEST(TKPortImageValue, ValuesWithoutAnImageClearThePort)
{
    struct Row {
        TKValue value;
        bool kept; // bytes: kept, without an image
    };
    for (const Row& row : {Row{TKValue(QByteArray("no image")), true}, Row{TKValue(), false}, Row{TKValue(3), false}}) {
        SCOPED_TRACE(row.value.debugDescription().toStdString());
        auto port = TKPortImage::make({}, "image");
        // Nothing held: only bytes are a change.
        EXPECT_EQ(port->setValue(row.value), row.kept);
        ASSERT_TRUE(decodeEnded(*port));
        // For the bytes setValue answered true, yet the flag stays down: the port's value was none
        // before the call and is none after the failed decode.
        EXPECT_FALSE(port->valueChangedFromOutsideRenderCycle());
        EXPECT_TRUE(port->getValue().isNone());
        EXPECT_EQ(port->encodedBytes().has_value(), row.kept);

        // A held image is dropped, and that is a change downstream ports see.
        port->setValue(TKValue(encoded("PNG", 2, 2)));
        ASSERT_TRUE(decodeEnded(*port));
        ASSERT_NE(port->getImageValue(), nullptr);
        // The decoded image raised the flag when it landed, so it is lowered before the drop is
        // checked.
        port->setValueChangedFromOutsideRenderCycle(false);
        EXPECT_TRUE(port->setValue(row.value));
        EXPECT_TRUE(port->valueChangedFromOutsideRenderCycle());
        // Only the row with bytes has a decode to wait for here; the others pass at once.
        ASSERT_TRUE(decodeEnded(*port));
        EXPECT_EQ(port->getImageValue(), nullptr);
        EXPECT_EQ(port->originalImage(), std::nullopt);
    }
}

// QImages given directly are converted within the call, so nothing is waited for. The second half
// checks the sizes and ratios of TKMetalImage itself, above all for null and zero-sized input.
TEST(TKPortImageValue, PlatformImages)
{
    auto port = TKPortImage::make({}, "image");
    QImage picture(6, 3, QImage::Format_RGB32);
    picture.fill(Qt::blue);
    EXPECT_TRUE(port->setImageValue(picture));
    EXPECT_EQ(port->originalImage()->size(), QSize(6, 3));
    EXPECT_EQ(port->getImageValue()->width(), 6);
    // Converted once, and kept once: the remembered image is the value's pixels.
    EXPECT_EQ(port->originalImage()->cacheKey(), port->getImageValue()->pixels().cacheKey());
    // The source is opaque, so premultiplying leaves blue as it was.
    EXPECT_EQ(port->originalImage()->pixelColor(0, 0), QColor(Qt::blue));
    // A null QImage clears the port and, since an image was held, counts as a change.
    EXPECT_TRUE(port->setImageValue(QImage()));
    EXPECT_EQ(port->getImageValue(), nullptr);

    // The image value itself.
    const auto empty = TKMetalImage::fromImage(QImage());
    // fromImage turns a null picture into a 10 by 10 image without pixels, while fromImageData
    // below keeps a width of 0. The two are not interchangeable for empty input.
    EXPECT_EQ(empty->width(), 10);
    EXPECT_EQ(empty->height(), 10);
    EXPECT_TRUE(empty->pixels().isNull());
    EXPECT_EQ(empty->aspectRatio(), 1.0);
    EXPECT_EQ(TKMetalImage::fromImageData(QImage())->width(), 0);
    // A height of 0 has no quotient, so the ratio falls back to 1.0.
    EXPECT_EQ(TKMetalImage(640, 0).aspectRatio(), 1.0);
    EXPECT_DOUBLE_EQ(TKMetalImage(640, 480).aspectRatio(), 640.0 / 480.0);
}

// Unlike the image port, this one does not compare: setValue answers true for whatever it is
// given, even the structure it already holds, and stores it with its kind unchanged.
TEST(TKPortGenericValue, HoldsAnyValueAsItCame)
{
    auto port = TKPortGeneric::make({}, "g");
    auto structure = std::make_shared<TKStructure>();
    const TKValue values[] = {TKValue(structure), TKValue("text"), TKValue(2.5f), TKValue()};
    for (const TKValue& v : values) {
        EXPECT_TRUE(port->setValue(v));
        EXPECT_EQ(port->getValue().kind(), v.kind());
        EXPECT_EQ(port->getValue(), v);
    }
    port->setValue(TKValue(structure));
    EXPECT_EQ(port->getValue().structure(), structure);
    port->setValueChangedFromOutsideRenderCycle(false);
    EXPECT_TRUE(port->setValue(TKValue(structure))); // always a change
    EXPECT_TRUE(port->valueChangedFromOutsideRenderCycle());
}

// setValue answers true although nothing is stored, so its result says nothing about a change
// here. The flag stays down, and reading gives Boolean false whatever was set.
TEST(TKPortUnknownValue, DropsEverything)
{
    auto port = TKPortUnknown::make({}, "u");
    EXPECT_TRUE(port->setValue(5));
    EXPECT_FALSE(port->valueChangedFromOutsideRenderCycle());
    EXPECT_EQ(port->getValue().kind(), TKValue::Kind::Boolean);
    EXPECT_EQ(port->getValue(), TKValue(false));
    EXPECT_EQ(port->portType(), "teskComposer.portType.unknown");
    EXPECT_EQ(TKPortUnknown::localizedName(), "Unknown");
    EXPECT_EQ(TKPortGeneric::staticPortClass().portTypeIdentifier, "teskComposer.portType.generic");
    EXPECT_EQ(TKPortImage::staticPortClass().localizedName, "Image");
}
