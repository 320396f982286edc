// The one reader of files named from outside, over files the test makes: what it accepts as an
// image, and everything it refuses without blocking or reading much.

#include "TKFileReading.h"
#include "TKLocalFileAccess.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QTemporaryDir>
#include <QtEndian>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

uint32_t fileReadingCrc32(const QByteArray& bytes)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (const char c : bytes) {
        crc ^= uint8_t(c);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return crc ^ 0xFFFFFFFFu;
}

QByteArray bigEndian32(uint32_t value)
{
    QByteArray bytes(4, '\0');
    qToBigEndian(value, bytes.data());
    return bytes;
}

// A PNG chunk: length, type, data, CRC over type and data.
QByteArray pngChunk(const char* type, const QByteArray& data)
{
    const QByteArray typed = QByteArray(type) + data;
    return bigEndian32(uint32_t(data.size())) + typed + bigEndian32(fileReadingCrc32(typed));
}

// A PNG whose header declares the size; its one data chunk holds no real rows.
QByteArray pngDeclaring(uint32_t width, uint32_t height)
{
    QByteArray header = bigEndian32(width) + bigEndian32(height);
    header += QByteArray("\x08\x06\x00\x00\x00", 5); // 8 bits, RGBA, deflate, no filter, no interlace
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header) +
           pngChunk("IDAT", QByteArray::fromHex("789c030000000001")) + pngChunk("IEND", QByteArray());
}

QByteArray encoded(const char* format, QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor(200, 40, 10));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, format));
    return bytes;
}

class TKFileReadingTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    QString write(const QString& name, const QByteArray& bytes)
    {
        const QString path = dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    QTemporaryDir dir;
};

TEST_F(TKFileReadingTest, ReaderTableOverMadeFiles)
{
    const QByteArray png = encoded("PNG", QSize(7, 5));
    const QByteArray jpeg = encoded("JPEG", QSize(9, 3));
    const QString fifo = dir.filePath(QStringLiteral("pipe.png"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // 300 MB that take no disk: over the 256 MB cap.
    const QString sparse = dir.filePath(QStringLiteral("sparse.png"));
    {
        QFile file(sparse);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(qint64(300) * 1024 * 1024));
    }
    QDir(dir.path()).mkdir(QStringLiteral("folder.png"));
    const QString loop = dir.filePath(QStringLiteral("loop.png"));
    ASSERT_TRUE(QFile::link(loop, loop));

    struct Case {
        const char* what;
        QString path;
        bool read;           // readRegularFile gives bytes
        std::optional<QSize> image; // readImageFile gives an image of that size
    };
    const Case cases[] = {
        {"png", write(QStringLiteral("a.png"), png), true, QSize(7, 5)},
        {"jpeg", write(QStringLiteral("b.jpg"), jpeg), true, QSize(9, 3)},
        {"fifo", fifo, false, std::nullopt},
        {"device", QStringLiteral("/dev/zero"), false, std::nullopt},
        {"directory", dir.filePath(QStringLiteral("folder.png")), false, std::nullopt},
        {"symlink loop", loop, false, std::nullopt},
        {"sparse 300 MB", sparse, false, std::nullopt},
        {"missing", dir.filePath(QStringLiteral("missing.png")), false, std::nullopt},
        {"empty path", QString(), false, std::nullopt},
        {"text", write(QStringLiteral("notes.png"), "just some words\n"), true, std::nullopt},
        {"png declaring 100000 x 100000", write(QStringLiteral("huge.png"), pngDeclaring(100000, 100000)), true,
         std::nullopt},
    };
    // The same read under a grant of the folder (the device lies outside it): the same bytes.
    TKLocalFileAccess::shared().reset();
    TKLocalFileAccess::shared().grant(dir.path());
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.what);
        EXPECT_EQ(TKFileReading::readRegularFile(testCase.path).has_value(), testCase.read);
        const bool inside = !testCase.path.isEmpty() && testCase.path.startsWith(dir.path());
        const TKFileReading::GrantedRead granted = TKFileReading::readGrantedFile(testCase.path);
        EXPECT_EQ(granted.granted, inside);
        EXPECT_EQ(granted.bytes, inside ? TKFileReading::readRegularFile(testCase.path) : std::nullopt);
        QString error;
        const std::optional<TKFileReading::ImageFile> file = TKFileReading::readImageFile(testCase.path, 0, &error);
        ASSERT_EQ(file.has_value(), testCase.image.has_value()) << error.toStdString();
        if (file) {
            EXPECT_EQ(file->image.size(), *testCase.image);
            EXPECT_EQ(file->bytes, *TKFileReading::readRegularFile(testCase.path));
            EXPECT_TRUE(error.isEmpty());
        } else {
            EXPECT_FALSE(error.isEmpty());
        }
    }
    // Without the grant nothing is read.
    TKLocalFileAccess::shared().reset();
    const TKFileReading::GrantedRead refused = TKFileReading::readGrantedFile(dir.filePath(QStringLiteral("a.png")));
    EXPECT_FALSE(refused.granted);
    EXPECT_FALSE(refused.bytes);
}

TEST_F(TKFileReadingTest, ImageSidesAndPixelsAreBounded)
{
    struct Case {
        const char* what;
        QByteArray bytes;
        int maximumSide;
        bool accepted;
    };
    const Case cases[] = {
        {"within the side", encoded("PNG", QSize(64, 32)), 64, true},
        {"one pixel over the side", encoded("PNG", QSize(65, 32)), 64, false},
        {"taller than the side", encoded("PNG", QSize(8, 65)), 64, false},
        // 12000 x 12000 x 4 bytes is over the pixel limit however large the device's textures.
        {"header over the pixel limit", pngDeclaring(12000, 12000), 100000, false},
        {"empty", QByteArray(), 64, false},
        {"a truncated png", encoded("PNG", QSize(16, 16)).left(40), 64, false},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.what);
        QString error;
        EXPECT_EQ(TKFileReading::decodeImage(testCase.bytes, testCase.maximumSide, &error).has_value(), testCase.accepted);
        EXPECT_EQ(error.isEmpty(), testCase.accepted);
    }
    EXPECT_GE(TKFileReading::maximumImageSide(), 1024);
}

// Every decode comes out in the form image values keep their pixels in (premultiplied RGBA),
// whatever the file's own: nothing converts it again on its way to the GPU.
TEST_F(TKFileReadingTest, DecodedImagesComeInTheImageValuesForm)
{
    struct Case {
        const char* what;
        QImage::Format format;
        QColor color;
        QRgb expected; // as qPremultiply would give it, read back as ARGB
    };
    const Case cases[] = {
        {"opaque RGB", QImage::Format_RGB32, QColor(200, 40, 10), qRgba(200, 40, 10, 255)},
        {"straight alpha", QImage::Format_ARGB32, QColor(255, 128, 0, 128), qPremultiply(qRgba(255, 128, 0, 128))},
        {"grey", QImage::Format_Grayscale8, QColor(90, 90, 90), qRgba(90, 90, 90, 255)},
        {"indexed", QImage::Format_Indexed8, QColor(0, 0, 255), qRgba(0, 0, 255, 255)},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.what);
        QImage image(5, 3, testCase.format);
        if (testCase.format == QImage::Format_Indexed8) {
            image.setColorTable({testCase.color.rgba()});
            image.fill(0);
        } else {
            image.fill(testCase.color);
        }
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        ASSERT_TRUE(image.save(&buffer, "PNG"));
        const std::optional<QImage> decoded = TKFileReading::decodeImage(bytes);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->format(), TKFileReading::kDecodedImageFormat);
        const QRgb pixel = decoded->convertToFormat(QImage::Format_ARGB32_Premultiplied).pixel(2, 1);
        EXPECT_NEAR(qRed(pixel), qRed(testCase.expected), 1);
        EXPECT_NEAR(qGreen(pixel), qGreen(testCase.expected), 1);
        EXPECT_NEAR(qBlue(pixel), qBlue(testCase.expected), 1);
        EXPECT_EQ(qAlpha(pixel), qAlpha(testCase.expected));
    }
}

// A thumbnail fits its side, keeps the aspect and at least a pixel a side, and leaves an image
// that fits as it is; a huge one costs what its thumbnail does.
TEST(TKFileReadingThumbnail, Sizes)
{
    struct Case {
        QSize image;
        QSize thumbnail;
    };
    const Case cases[] = {
        {QSize(6, 3), QSize(6, 3)},
        {QSize(400, 200), QSize(200, 100)},
        {QSize(20000, 8), QSize(200, 1)},
        {QSize(1, 100000), QSize(1, 200)},
    };
    for (const Case& testCase : cases) {
        QImage image(testCase.image, TKFileReading::kDecodedImageFormat);
        image.fill(Qt::red);
        const QImage thumbnail = TKFileReading::thumbnailOf(image, 200);
        EXPECT_EQ(thumbnail.size(), testCase.thumbnail) << testCase.image.width() << " x " << testCase.image.height();
        EXPECT_EQ(thumbnail.pixelColor(0, 0), QColor(Qt::red));
    }
}

} // namespace

// Qt's limit on an image's pixels is ours from start-up, before any reader ran: checked in a
// fresh run of this program that reads no image first.
TEST(TKFileReadingStartUp, ImageAllocationLimitIsSetBeforeAnyRead)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(::_exit(QImageReader::allocationLimit() == TKFileReading::kMaximumImageAllocationMB ? 0 : 1),
                testing::ExitedWithCode(0), "");
}
