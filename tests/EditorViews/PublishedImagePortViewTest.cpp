// The image well of a published image port: the chooser, the clear button, drops and the files
// it refuses.

#include "TKEditorViewsTestSupport.h"

#include "Editor/Views/PortFileChooser.h"
#include "Editor/Views/PortValueView.h"
#include "Editor/Views/PublishedImagePortView.h"

#include "TKPortImage.h"
#include "TKPortString.h"

#include "TKFileReading.h"
#include "TKMetalImage.h"

#include <QDropEvent>
#include <QElapsedTimer>
#include <QTimer>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QUrl>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <iostream>
#include <thread>

using namespace tkeditorviewstest;
using namespace tkportvaluetest;

namespace {

// Answers every request with the path it holds.
class FixedFileChooser : public PortFileChooser {
public:
    QString path;
    int requests = 0;
    void chooseFile(QWidget*, Chosen chosen) override
    {
        ++requests;
        chosen(path);
    }
};

// Runs the event loop until the condition holds (false after the timeout).
bool wellProcessUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = std::chrono::seconds(60))
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

class PublishedImagePortViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ensureApplication();
        ASSERT_TRUE(dir.isValid());
        image = graph.input<TKPortImage>();
        proxy = graph.publish(image);
        chooser = std::make_shared<FixedFileChooser>();
        well = std::make_unique<PublishedImagePortView>(proxy, [this] { ++changeNotes; });
        well->setFileChooser(chooser);
        well->show();
    }
    void TearDown() override
    {
        EXPECT_TRUE(wellProcessUntil([&] { return !well->isLoading(); }));
        settle();
    }

    // Waits until the well has no file left to decode.
    bool loaded() { return wellProcessUntil([&] { return !well->isLoading(); }); }

    QString file(const QString& name, const QColor& color, QSize size = {6, 3})
    {
        const QString path = dir.filePath(name);
        EXPECT_TRUE(writeFile(path, pngOf(size, color)));
        return path;
    }

    QTemporaryDir dir;
    PortValueTestGraph graph;
    std::shared_ptr<TKPortImage> image;
    std::shared_ptr<TKPortProxy> proxy;
    std::shared_ptr<FixedFileChooser> chooser;
    std::unique_ptr<PublishedImagePortView> well;
    int changeNotes = 0;
};

} // namespace

TEST_F(PublishedImagePortViewTest, ChosenFileReachesThePortAndClearEmptiesIt)
{
    EXPECT_TRUE(well->thumbnail().isNull());
    EXPECT_FALSE(well->clearButton()->isVisible());
    EXPECT_EQ(well->well()->size(), QSize(50, 50));

    chooser->path = file("red.png", Qt::red);
    QTest::mouseClick(well.get(), Qt::LeftButton, {}, well->well()->geometry().center());
    EXPECT_EQ(chooser->requests, 1);
    ASSERT_TRUE(loaded());
    ASSERT_TRUE(image->originalImage());
    EXPECT_EQ(well->thumbnail().size(), QSize(6, 3));
    EXPECT_EQ(well->thumbnail().pixelColor(0, 0), QColor(Qt::red));
    EXPECT_TRUE(well->clearButton()->isVisible());
    EXPECT_EQ(changeNotes, 1);

    // The clear button only clears.
    QTest::mouseClick(well->clearButton(), Qt::LeftButton);
    EXPECT_EQ(chooser->requests, 1);
    EXPECT_FALSE(image->originalImage());
    EXPECT_TRUE(well->thumbnail().isNull());
    EXPECT_FALSE(well->clearButton()->isVisible());
}

TEST_F(PublishedImagePortViewTest, DropsTakeTheFirstFile)
{
    QMimeData two;
    two.setUrls({QUrl::fromLocalFile(file("first.png", Qt::green)), QUrl::fromLocalFile(file("second.png", Qt::blue))});
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &two, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(well.get(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    EXPECT_TRUE(well->handleDrop(&two));
    ASSERT_TRUE(loaded());
    ASSERT_FALSE(well->thumbnail().isNull());
    EXPECT_EQ(well->thumbnail().pixelColor(0, 0), QColor(Qt::green));

    // Without a file URL the drop is refused and nothing changes.
    for (const auto& fill : std::vector<std::function<void(QMimeData&)>>{
             [](QMimeData& d) { d.setText("/tmp/red.png"); },
             [](QMimeData& d) { d.setUrls({QUrl("https://example.com/image.png")}); },
         }) {
        QMimeData data;
        fill(data);
        EXPECT_FALSE(PublishedImagePortView::hasLocalFile(&data));
        QDragEnterEvent refused(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        refused.setAccepted(false);
        QCoreApplication::sendEvent(well.get(), &refused);
        EXPECT_FALSE(refused.isAccepted());
        EXPECT_FALSE(well->handleDrop(&data));
    }
    EXPECT_EQ(well->thumbnail().pixelColor(0, 0), QColor(Qt::green));
}

TEST_F(PublishedImagePortViewTest, FilesThatAreNotRegularAreNotRead)
{
    const QString fifo = dir.filePath("fifo");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    chooser->path = fifo;
    well->chooseFile(); // returns: the FIFO is never opened for a blocking read
    EXPECT_FALSE(well->takeFile(fifo));
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(fifo)});
    EXPECT_TRUE(well->handleDrop(&data)); // taken, and nothing changes
    ASSERT_TRUE(loaded());
    EXPECT_FALSE(image->originalImage());
    EXPECT_EQ(changeNotes, 0);

    // A file that is no image empties the port, and the well says why.
    EXPECT_TRUE(well->takeFile(file("red.png", Qt::red)));
    ASSERT_TRUE(loaded());
    ASSERT_TRUE(image->getImageValue());
    const QString text = dir.filePath("notes.txt");
    ASSERT_TRUE(writeFile(text, "not an image"));
    EXPECT_TRUE(well->takeFile(text));
    ASSERT_TRUE(loaded());
    EXPECT_TRUE(well->thumbnail().isNull());
    EXPECT_FALSE(image->getImageValue());
    EXPECT_FALSE(well->refusal().isEmpty());
    EXPECT_EQ(well->well()->toolTip(), well->refusal());
}

// An image the well did not decode (one read with the composition, say): its thumbnail is made
// on the worker pool, and the well shows the thumbnail of the image the port holds last.
TEST_F(PublishedImagePortViewTest, ThumbnailsOfOtherImagesAreMadeInTheBackground)
{
    const auto filled = [](QSize size, const QColor& color) {
        QImage picture(size, QImage::Format_RGBA8888_Premultiplied);
        picture.fill(color);
        return picture;
    };
    ASSERT_TRUE(image->setImageValue(filled(QSize(1200, 600), Qt::green)));
    well->refresh();
    EXPECT_TRUE(well->isLoading()) << "made on the main thread";
    ASSERT_TRUE(image->setImageValue(filled(QSize(300, 600), Qt::blue)));
    well->refresh();
    ASSERT_TRUE(loaded());
    ASSERT_FALSE(well->thumbnail().isNull());
    EXPECT_EQ(well->thumbnail().size(), QSize(100, 200));
    EXPECT_EQ(well->thumbnail().pixelColor(0, 0), QColor(Qt::blue));
    EXPECT_TRUE(well->clearButton()->isVisible());
}

// Files dropped one after another: the last one wins, whichever decode ends first; a clear
// wins over a file still being decoded.
TEST_F(PublishedImagePortViewTest, TheLastFileOrClearWins)
{
    const QString green = file("green.png", Qt::green, QSize(2000, 1000));
    const QString blue = file("blue.png", Qt::blue, QSize(3, 3));
    EXPECT_TRUE(well->takeFile(green));
    EXPECT_TRUE(well->takeFile(blue));
    ASSERT_TRUE(loaded());
    ASSERT_TRUE(image->getImageValue());
    EXPECT_EQ(image->getImageValue()->width(), 3);
    EXPECT_EQ(well->thumbnail().pixelColor(0, 0), QColor(Qt::blue));

    EXPECT_TRUE(well->takeFile(green));
    QTest::mouseClick(well->clearButton(), Qt::LeftButton);
    ASSERT_TRUE(loaded());
    EXPECT_FALSE(image->getImageValue());
    EXPECT_TRUE(well->thumbnail().isNull());
}

// An 11000 x 11000 PNG dropped on the well, through the drop event: the main thread decodes
// nothing and keeps turning (the gaps between its timer's ticks are measured while the file is
// read and decoded), and the image is shown within the device's side limit (or refused). The bound
// on the gap is loose (a busy machine under the sanitizer); the decode alone takes seconds.
TEST_F(PublishedImagePortViewTest, AHugeDroppedImageIsDecodedOffTheMainThread)
{
    // An 8-bit grey PNG of 11000 x 11000 black pixels, in its real layout: signature, IHDR, one
    // IDAT of the zlib stream of the rows (each a filter byte and its pixels), IEND.
    constexpr int side = 11000;
    const auto crc32 = [](const QByteArray& bytes) {
        uint32_t crc = 0xFFFFFFFFu;
        for (const char c : bytes) {
            crc ^= uint8_t(c);
            for (int bit = 0; bit < 8; ++bit)
                crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
        return crc ^ 0xFFFFFFFFu;
    };
    const auto bigEndian = [](uint32_t value) {
        QByteArray bytes(4, '\0');
        for (int i = 0; i < 4; ++i)
            bytes[i] = char(value >> (24 - 8 * i));
        return bytes;
    };
    const auto chunk = [&](const char* type, const QByteArray& data) {
        const QByteArray typed = QByteArray(type) + data;
        return bigEndian(uint32_t(data.size())) + typed + bigEndian(crc32(typed));
    };
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    png += chunk("IHDR", bigEndian(side) + bigEndian(side) + QByteArray("\x08\x00\x00\x00\x00", 5));
    {
        const QByteArray rows(qsizetype(side) * (side + 1), '\0');
        png += chunk("IDAT", qCompress(rows, 9).mid(4)); // qCompress puts the length before the zlib stream
    }
    png += chunk("IEND", QByteArray());
    const QString path = dir.filePath("huge.png");
    ASSERT_TRUE(writeFile(path, png));

    const uint64_t mainThreadDecodes = TKFileReading::mainThreadDecodeCount();
    QElapsedTimer sinceTick;
    qint64 longestGap = 0;
    QTimer ticks;
    ticks.setInterval(10);
    QObject::connect(&ticks, &QTimer::timeout, [&] {
        longestGap = std::max(longestGap, sinceTick.restart());
    });

    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(path)});
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(well.get(), &enter);
    ASSERT_TRUE(enter.isAccepted());
    ticks.start();
    sinceTick.start();
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(well.get(), &drop);
    EXPECT_TRUE(drop.isAccepted());
    ASSERT_TRUE(wellProcessUntil([&] { return !well->isLoading(); }, std::chrono::seconds(300)));
    // A few more ticks after the hand-over.
    QElapsedTimer afterHandOver;
    afterHandOver.start();
    wellProcessUntil([&] { return afterHandOver.elapsed() > 50; });
    ticks.stop();
    std::cout << "[ measured ] longest interface gap while an 11000 x 11000 PNG was dropped: " << longestGap
              << " ms" << std::endl;

    EXPECT_EQ(TKFileReading::mainThreadDecodeCount(), mainThreadDecodes) << "decoded on the main thread";
    EXPECT_LT(longestGap, 1500) << "the main thread stood still";
    const TKMetalImagePtr shown = image->getImageValue();
    if (shown) {
        EXPECT_EQ(shown->width(), side);
        EXPECT_EQ(shown->height(), side);
        EXPECT_LE(side, TKFileReading::maximumImageSide());
        EXPECT_FALSE(well->thumbnail().isNull());
        EXPECT_LE(std::max(well->thumbnail().width(), well->thumbnail().height()), PortValueBinding::imageWellThumbnailSide);
        ASSERT_TRUE(image->originalImage());
        EXPECT_EQ(image->originalImage()->cacheKey(), shown->pixels().cacheKey()) << "the port keeps one copy";
    } else {
        EXPECT_GT(side, TKFileReading::maximumImageSide());
        EXPECT_FALSE(well->refusal().isEmpty());
    }
}

TEST_F(PublishedImagePortViewTest, RowShowsTheWellForPublishedImagesOnly)
{
    PortValueView published(proxy, false, TKPortDirection::input, 100.0);
    EXPECT_EQ(published.editorKind(), PortValueEditorKind::image);
    EXPECT_NE(published.imageWell(), nullptr);
    PortValueView inNode(image, true, TKPortDirection::input, 100.0);
    EXPECT_EQ(inNode.imageWell(), nullptr);

    // A published port that is no image shows the empty well.
    auto string = graph.input<TKPortString>(QStringLiteral("Text"));
    PublishedImagePortView other(graph.publish(string));
    EXPECT_TRUE(other.thumbnail().isNull());
}
