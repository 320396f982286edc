// The one reader of files named from outside, over files the test makes: what it accepts as an
// image, and everything it refuses without blocking or reading much.

#include "TKFileReading.h"
#include "TKImageDecoding.h"
#include "TKLocalFileAccess.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QTemporaryDir>
#include <QtEndian>

#include <sys/stat.h>
#include <unistd.h>

#include <future>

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

uint32_t littleEndian32Of(const QByteArray& bytes, qsizetype at)
{
    return qFromLittleEndian<uint32_t>(bytes.constData() + at);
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

// ---- The decoder of outside images: formats, work, time and budget

QByteArray written(const QImage& image, const char* format, int quality = -1, bool progressive = false)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(quality);
    writer.setProgressiveScanWrite(progressive);
    EXPECT_TRUE(writer.write(image)) << format << ": " << writer.errorString().toStdString();
    return bytes;
}

QImage filled(QSize size, QColor color)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    return image;
}

QByteArray littleEndian(uint32_t value, int bytes)
{
    QByteArray out;
    for (int i = 0; i < bytes; ++i)
        out.append(char((value >> (8 * i)) & 0xFF));
    return out;
}

// A progressive JPEG whose last scan comes `scans - written` more times: a decodable layout
// (libjpeg warns of the repeated refinement and goes on) of exactly `scans` scans.
QByteArray progressiveJPEG(int scans)
{
    const QByteArray jpeg = written(filled(QSize(16, 16), QColor(200, 40, 10)), "jpeg", 90, true);
    const int writtenScans = int(jpeg.count(QByteArrayView("\xFF\xDA", 2)));
    EXPECT_GT(writtenScans, 1);
    const qsizetype lastScan = jpeg.lastIndexOf(QByteArrayView("\xFF\xDA", 2));
    EXPECT_TRUE(jpeg.endsWith("\xFF\xD9"));
    const QByteArray repeated = jpeg.mid(lastScan, jpeg.size() - 2 - lastScan);
    return jpeg.left(jpeg.size() - 2) + repeated.repeated(std::max(0, scans - writtenScans)) + "\xFF\xD9";
}

// A 1 x 1 red GIF of `frames` image descriptors.
QByteArray gifOfFrames(int frames)
{
    QByteArray gif("GIF89a\x01\x00\x01\x00\x80\x00\x00", 13); // 1 x 1, a global table of two colours
    gif += QByteArray("\xFF\x00\x00\x00\x00\x00", 6);
    const QByteArray frame("\x2C\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00", 15);
    return gif + frame.repeated(frames) + "\x3B";
}

// The PNG with an animation control declaring `frames` frames after its header chunk.
QByteArray apngDeclaring(uint32_t frames)
{
    const QByteArray png = written(filled(QSize(3, 2), Qt::red), "png");
    const QByteArray control = pngChunk("acTL", bigEndian32(frames) + bigEndian32(0));
    return png.left(8 + 25) + control + png.mid(8 + 25);
}

// A lossless WebP of one colour (its pixels cost no bits) whose header says width x height.
QByteArray losslessWebP(uint32_t width, uint32_t height)
{
    QByteArray webp = written(filled(QSize(16, 16), QColor(30, 200, 90)), "webp", 100);
    EXPECT_EQ(webp.mid(12, 4), QByteArray("VP8L"));
    const uint32_t packed = (width - 1) | (height - 1) << 14 | (littleEndian32Of(webp, 21) & 0xF0000000u);
    webp.replace(21, 4, littleEndian(packed, 4));
    return webp;
}

// An animated WebP of `frames` 1 x 1 lossless frames.
QByteArray animatedWebP(int frames)
{
    const QByteArray still = written(filled(QSize(1, 1), Qt::red), "webp", 100);
    const QByteArray image = still.mid(12); // its VP8L chunk
    const auto chunk = [](const char* type, const QByteArray& data) {
        return QByteArray(type) + littleEndian(uint32_t(data.size()), 4) + data + (data.size() % 2 ? QByteArray(1, '\0') : QByteArray());
    };
    QByteArray body = "WEBP" + chunk("VP8X", QByteArray("\x02\0\0\0", 4) + littleEndian(0, 3) + littleEndian(0, 3));
    body += chunk("ANIM", littleEndian(0xFFFFFFFF, 4) + littleEndian(0, 2));
    const QByteArray frame = chunk("ANMF", littleEndian(0, 3) + littleEndian(0, 3) + littleEndian(0, 3) + littleEndian(0, 3) +
                                               littleEndian(100, 3) + QByteArray(1, '\0') + image);
    body += frame.repeated(frames);
    return "RIFF" + littleEndian(uint32_t(body.size()), 4) + body;
}

// A TIFF whose first directory comes `directories` times along the chain (each copy keeps the
// same strips); `loop`: the first directory names itself as the next.
QByteArray tiffOfDirectories(int directories, bool loop = false)
{
    QByteArray tiff = written(filled(QSize(3, 2), Qt::red), "tiff");
    EXPECT_TRUE(tiff.startsWith("II*"));
    const uint32_t first = littleEndian32Of(tiff, 4);
    const uint32_t entries = uint32_t(uint8_t(tiff.at(first))) | uint32_t(uint8_t(tiff.at(first + 1))) << 8;
    const qsizetype nextAt = first + 2 + 12 * entries;
    if (loop) {
        tiff.replace(nextAt, 4, littleEndian(first, 4));
        return tiff;
    }
    const QByteArray directory = tiff.mid(first, nextAt - first);
    qsizetype linkAt = nextAt;
    for (int i = 1; i < directories; ++i) {
        if (tiff.size() % 2)
            tiff.append('\0');
        tiff.replace(linkAt, 4, littleEndian(uint32_t(tiff.size()), 4));
        linkAt = tiff.size() + directory.size();
        tiff += directory + littleEndian(0, 4);
    }
    return tiff;
}

QByteArray svgNaming(const QString& href)
{
    return QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
                          "width=\"8\" height=\"8\"><image xlink:href=\"%1\" width=\"8\" height=\"8\"/></svg>")
        .arg(href)
        .toUtf8();
}

// The budget as it was, back at the scope's end.
struct PixelBudgetScope {
    const qint64 saved = TKImageDecoding::pixelBudget();
    ~PixelBudgetScope() { TKImageDecoding::setPixelBudget(saved); }
};

// Bytes that are not one of the formats read, or that would take too much work, are refused
// with the reason before any plugin sees them: an SVG naming a private file draws nothing of it,
// one naming a FIFO waits for nothing.
TEST_F(TKFileReadingTest, DecoderRefusesFormatsAndWorkBeyondItsList)
{
    const QString secret = write(QStringLiteral("secret.png"), encoded("PNG", QSize(8, 8)));
    const QString fifo = dir.filePath(QStringLiteral("pipe.png"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QByteArray inner = svgNaming(QStringLiteral("data:image/png;base64,") + QString::fromLatin1(encoded("PNG", QSize(8, 8)).toBase64()));
    const QByteArray nested = svgNaming(QStringLiteral("data:image/svg+xml;base64,") + QString::fromLatin1(inner.toBase64()));
    const QString svg = TKImageDecoding::svgRefusalText();
    const QString notRead = QStringLiteral("The file holds no image that can be read: only PNG, JPEG, GIF, BMP, TIFF and WebP are read.");
    const QString tooManyScans = QStringLiteral("The image has 65 scans or more; at most 64 are read.");
    const QString tooManyFrames = QStringLiteral("The image has 257 frames or more; at most 256 are read.");

    struct Case {
        const char* what;
        QByteArray bytes;
        QString error;
    };
    const Case cases[] = {
        {"svg naming a private png", svgNaming(QUrl::fromLocalFile(secret).toString()), svg},
        {"svg naming it by a plain path", svgNaming(secret), svg},
        {"svg naming a fifo", svgNaming(QUrl::fromLocalFile(fifo).toString()), svg},
        {"svg nesting svg data", nested, svg},
        {"svg after a prolog and a document type",
         "<?xml version=\"1.0\"?>\n<!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 1.1//EN\" \"x\">\n" + svgNaming(secret), svg},
        {"svg after a byte order mark and spaces", "\xEF\xBB\xBF \n\t" + svgNaming(secret), svg},
        {"svg in upper case", svgNaming(secret).toUpper(), svg},
        {"gzip (compressed svg)", QByteArray("\x1F\x8B\x08\x00\x00\x00\x00\x00\x00\x03", 10) + QByteArray(40, 'x'),
         QStringLiteral("Compressed files are not read as images (an SVG image can hide in one).")},
        {"ppm, which Qt reads", QByteArray("P6\n1 1\n255\n\xFF\x00\x00", 14), notRead},
        {"xpm", "/* XPM */\nstatic char* x[] = {\"1 1 1 1\", \"a c #FF0000\", \"a\"};\n", notRead},
        {"ico", QByteArray("\x00\x00\x01\x00\x01\x00\x01\x01\x00\x00\x01\x00\x20\x00", 14) + QByteArray(40, '\0'), notRead},
        {"bigtiff", QByteArray("II+\x00\x08\x00\x00\x00", 8) + QByteArray(40, '\0'), notRead},
        {"text", "just some words\n", notRead},
        {"empty", QByteArray(), QStringLiteral("The file is empty.")},
        {"progressive jpeg of 65 scans", progressiveJPEG(65), tooManyScans},
        {"progressive jpeg of 4000 scans", progressiveJPEG(4000), tooManyScans},
        {"gif of 257 frames", gifOfFrames(257), tooManyFrames},
        {"png declaring 100000 frames", apngDeclaring(100000), QStringLiteral("The image has 100000 frames or more; at most 256 are read.")},
        {"webp of 257 frames", animatedWebP(257), tooManyFrames},
        {"tiff of 257 directories", tiffOfDirectories(257), QStringLiteral("The image has 257 directories or more; at most 256 are read.")},
        {"tiff whose directories loop", tiffOfDirectories(1, true), QStringLiteral("The image's directories form a loop.")},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.what);
        // On a thread of its own, so that a decode that blocks fails the row instead of the run.
        auto decoded = std::async(std::launch::async, [&] {
            QString error;
            std::optional<QImage> image = TKFileReading::decodeImage(testCase.bytes, 0, &error);
            return std::make_pair(image.has_value(), error);
        });
        ASSERT_EQ(decoded.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        const auto [hasImage, error] = decoded.get();
        EXPECT_FALSE(hasImage);
        EXPECT_EQ(error, testCase.error);
    }
}

// Every format on the list decodes, at its limits of scans and frames too.
TEST_F(TKFileReadingTest, DecoderReadsEveryFormatOnItsList)
{
    const QImage red = filled(QSize(6, 4), QColor(220, 20, 20));
    struct Case {
        const char* what;
        QByteArray bytes;
        QSize size;
        QColor color;
        int tolerance;
    };
    const Case cases[] = {
        {"png", written(red, "png"), QSize(6, 4), QColor(220, 20, 20), 0},
        {"jpeg", written(red, "jpeg", 95), QSize(6, 4), QColor(220, 20, 20), 12},
        {"progressive jpeg of 64 scans", progressiveJPEG(64), QSize(16, 16), QColor(200, 40, 10), 12},
        {"gif", gifOfFrames(1), QSize(1, 1), QColor(255, 0, 0), 0},
        {"gif of 256 frames", gifOfFrames(256), QSize(1, 1), QColor(255, 0, 0), 0},
        {"bmp", written(red, "bmp"), QSize(6, 4), QColor(220, 20, 20), 0},
        {"tiff", written(red, "tiff"), QSize(6, 4), QColor(220, 20, 20), 0},
        {"tiff of 256 directories", tiffOfDirectories(256), QSize(3, 2), QColor(255, 0, 0), 0},
        {"lossy webp", written(red, "webp", 90), QSize(6, 4), QColor(220, 20, 20), 12},
        {"lossless webp", written(red, "webp", 100), QSize(6, 4), QColor(220, 20, 20), 0},
        {"lossless webp of one colour, 40 x 30 by its header", losslessWebP(40, 30), QSize(40, 30), QColor(30, 200, 90), 0},
        {"animated webp of 256 frames", animatedWebP(256), QSize(1, 1), QColor(255, 0, 0), 0},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.what);
        QString error;
        const std::optional<QImage> image = TKFileReading::decodeImage(testCase.bytes, 0, &error);
        ASSERT_TRUE(image) << error.toStdString();
        EXPECT_TRUE(error.isEmpty());
        EXPECT_EQ(image->size(), testCase.size);
        EXPECT_EQ(image->format(), TKFileReading::kDecodedImageFormat);
        const QColor pixel = image->pixelColor(testCase.size.width() - 1, testCase.size.height() - 1);
        EXPECT_NEAR(pixel.red(), testCase.color.red(), testCase.tolerance);
        EXPECT_NEAR(pixel.green(), testCase.color.green(), testCase.tolerance);
        EXPECT_NEAR(pixel.blue(), testCase.color.blue(), testCase.tolerance);
    }
}

// Decoded pixels are charged while an image sharing them lives: past the budget a decode is
// refused, and accepted again once earlier images are gone. A 38-byte WebP of 11585 x 11585 (just
// under the pixel limit of one image) is refused by the budget before anything is decoded.
TEST_F(TKFileReadingTest, DecodedPixelsAreChargedToTheProcesssBudget)
{
    PixelBudgetScope budgetScope;
    const qint64 start = TKImageDecoding::pixelBytesHeld();
    const QByteArray png = encoded("PNG", QSize(64, 32));
    const qint64 one = 64 * 32 * 4;
    TKImageDecoding::setPixelBudget(start + 3 * one);
    const auto decodeOne = [&](QString* error = nullptr) { return TKFileReading::decodeImage(png, 0, error); };

    std::vector<QImage> kept;
    for (int i = 0; i < 3; ++i) {
        std::optional<QImage> image = decodeOne();
        ASSERT_TRUE(image) << i;
        kept.push_back(std::move(*image));
    }
    EXPECT_EQ(TKImageDecoding::pixelBytesHeld(), start + 3 * one);
    QString error;
    EXPECT_FALSE(decodeOne(&error));
    EXPECT_EQ(error, QStringLiteral("The image needs 1 MB of pixels: the images of this process already hold %1 MB of "
                                    "pixels, of at most %1 MB.").arg((start + 3 * one + (1 << 20) - 1) >> 20));

    // A copy shares the pixels and their charge; a copy that is written to has pixels of its own.
    QImage shared = kept[0];
    kept[0] = QImage();
    EXPECT_FALSE(decodeOne());
    QImage changed = kept[1];
    changed.setPixel(0, 0, 0);
    kept[1] = QImage();
    EXPECT_EQ(TKImageDecoding::pixelBytesHeld(), start + 2 * one);
    std::optional<QImage> again = decodeOne();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->pixelColor(5, 5), QColor(200, 40, 10));
    shared = QImage();
    EXPECT_EQ(changed.pixelColor(5, 5), QColor(200, 40, 10));
    kept.clear();
    again.reset();
    EXPECT_EQ(TKImageDecoding::pixelBytesHeld(), start);

    // 11585 x 11585 x 4 bytes: within one image's pixel limit and the side, past a budget of 256 MB.
    const QByteArray huge = losslessWebP(11585, 11585);
    EXPECT_LE(huge.size(), 64);
    TKImageDecoding::setPixelBudget(start + (qint64(256) << 20));
    EXPECT_FALSE(TKFileReading::decodeImage(huge, 0, &error));
    EXPECT_TRUE(error.startsWith(QStringLiteral("The image needs 512 MB of pixels: the images of this process already hold")))
        << error.toStdString();
    EXPECT_EQ(TKImageDecoding::pixelBytesHeld(), start);
    // A lower side refuses it by its header.
    EXPECT_FALSE(TKFileReading::decodeImage(huge, 8192, &error));
    EXPECT_EQ(error, QStringLiteral("The image is 11585 x 11585 pixels; at most 8192 pixels a side can be shown."));
}

// The extensions a scan lists are those of the formats read.
TEST(TKImageDecoding, FileExtensionsAreThoseOfTheFormatsRead)
{
    EXPECT_EQ(TKImageDecoding::fileExtensions(),
              QStringList({"png", "jpg", "jpeg", "gif", "bmp", "tif", "tiff", "webp"}));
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
