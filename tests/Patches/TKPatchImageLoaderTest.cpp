// The Image Loader: where its bytes come from (a path the user gives, a path a composition names,
// stored bytes), what it refuses, when it decodes, and what it saves.

#include "TKDocumentRoundTrip.h"
#include "TKImageFileTestSupport.h"
#include "TKValuePatchTestSupport.h"

#include "Patches/Image/TKPatchImageLoader.h"
#include "TKComposition.h"
#include "TKCompositionConstants.h"
#include "TKLocalFileAccess.h"
#include "TKLog.h"
#include "TKMetalImage.h"
#include "TKMainQueue.h"
#include "TKPatchRoot.h"
#include "TKWorkerPool.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThreadPool>

#include <sys/stat.h>

using namespace tkvaluetest;
using namespace tkimagetest;

namespace {

using ImageLoaderPatch = TKPatchImageLoader;

// Waits until the condition holds, running the work handed to the main thread meanwhile: it waits
// in the event loop when there is an application, else in the main queue.
bool afterMainThreadWork(const std::function<bool()>& condition)
{
    return eventually([&] {
        TKMainQueue::runPending();
        if (QCoreApplication::instance())
            QCoreApplication::processEvents();
        return condition();
    });
}

class TKPatchImageLoaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        red = encodedImage(QSize(6, 4), Qt::red);
        blue = encodedImage(QSize(3, 5), Qt::blue);
        redPath = dir.filePath(QStringLiteral("Sunset.final.png"));
        bluePath = dir.filePath(QStringLiteral("blue.png"));
        ASSERT_TRUE(writeFile(redPath, red));
        ASSERT_TRUE(writeFile(bluePath, blue));
    }

    static QSize outputSize(const TKValuePatchHarness& h)
    {
        const TKMetalImagePtr image = h.output(ImageLoaderPatch::ImageOutputPortKey).image();
        return image ? QSize(int(image->width()), int(image->height())) : QSize();
    }

    std::shared_ptr<ImageLoaderPatch> loaderIn(const TKPatch& root) const
    {
        for (const TKPatchPtr& patch : root.subnodes()) {
            if (auto loader = std::dynamic_pointer_cast<ImageLoaderPatch>(patch))
                return loader;
        }
        return nullptr;
    }

    QTemporaryDir dir;
    QByteArray red, blue;
    QString redPath, bluePath;
};

TEST_F(TKPatchImageLoaderTest, PathGivesItsBytesAndTheName)
{
    auto h = TKValuePatchHarness::make<ImageLoaderPatch>();
    ImageLoaderPatch& loader = h.patchAs<ImageLoaderPatch>();
    EXPECT_EQ(loader.setImagePath(redPath), std::nullopt);
    EXPECT_EQ(loader.imageData(), std::make_optional(red));
    EXPECT_EQ(loader.displayName(), std::make_optional(QStringLiteral("Sunset.final")));
    h.renderFrame();
    EXPECT_EQ(outputSize(h), QSize(6, 4));
    // Decoded once (the image checked when the path was given is the one shown): idle while the
    // image stands.
    h.renderFrame();
    EXPECT_FALSE(h.executedInLastFrame());
    EXPECT_EQ(loader.decodeCount(), 1u);

    // The same path again reads again, empties the output and shows the image at the next frame.
    ASSERT_TRUE(writeFile(redPath, blue));
    EXPECT_EQ(loader.setImagePath(redPath), std::nullopt);
    EXPECT_EQ(outputSize(h), QSize());
    h.renderFrame();
    EXPECT_EQ(outputSize(h), QSize(3, 5));
}

// A path loaded on a worker thread: named at once, taken on the main thread's queue with its
// image; a later load overtakes an earlier one, which is dropped without a word.
TEST_F(TKPatchImageLoaderTest, LoadsOffTheCallingThreadAndTheLastOneWins)
{
    auto h = TKValuePatchHarness::make<ImageLoaderPatch>();
    ImageLoaderPatch& loader = h.patchAs<ImageLoaderPatch>();
    QStringList completions;
    const auto note = [&](const QString& what) {
        return [&completions, what](const std::optional<QString>& refusal) {
            completions << (refusal ? QStringLiteral("refused ") : QString()) + what;
        };
    };
    loader.loadImagePath(redPath, note(QStringLiteral("red")));
    loader.loadImagePath(bluePath, note(QStringLiteral("blue")));
    EXPECT_EQ(loader.imagePath(), bluePath);
    EXPECT_EQ(loader.displayName(), std::make_optional(QStringLiteral("blue")));
    // Both reads end; the first one's hand-over finds itself overtaken.
    ASSERT_TRUE(TKWorkerPool().waitForDone(20000));
    ASSERT_TRUE(afterMainThreadWork([&] { return !completions.isEmpty(); }));
    EXPECT_EQ(completions, QStringList{QStringLiteral("blue")});
    EXPECT_EQ(loader.imageData(), std::make_optional(blue));
    h.renderFrame();
    EXPECT_EQ(outputSize(h), QSize(3, 5));

    // A refusal comes the same way and keeps the image.
    const QString text = dir.filePath(QStringLiteral("notes.png"));
    ASSERT_TRUE(writeFile(text, "no image here"));
    loader.loadImagePath(text, note(QStringLiteral("notes")));
    ASSERT_TRUE(afterMainThreadWork([&] { return completions.size() == 2; }));
    EXPECT_EQ(completions.last(), QStringLiteral("refused notes"));
    EXPECT_FALSE(loader.refusal().isEmpty());
    EXPECT_EQ(loader.imageData(), std::make_optional(blue));
    EXPECT_EQ(outputSize(h), QSize(3, 5));
}

// Thumbnails fit 256 pixels a side, keep the aspect and at least a pixel a side, and leave small
// images as they are.
TEST(TKPatchImageLoaderThumbnailTest, ThumbnailSizes)
{
    const struct {
        QSize image;
        QSize thumbnail;
    } cases[] = {
        {{100, 50}, {100, 50}}, {{1024, 512}, {256, 128}}, {{4000, 1}, {256, 1}}, {{1, 4000}, {1, 256}}, {{3000, 3000}, {256, 256}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.image.width() << " x " << c.image.height());
        QImage image(c.image, QImage::Format_RGB32);
        image.fill(Qt::green);
        const QImage thumbnail = ImageLoaderPatch::thumbnailOf(image);
        EXPECT_EQ(thumbnail.size(), c.thumbnail);
        EXPECT_EQ(thumbnail.pixelColor(thumbnail.width() / 2, thumbnail.height() / 2), QColor(Qt::green));
    }
}

TEST_F(TKPatchImageLoaderTest, RefusedFilesOnlyRenameAndKeepTheImage)
{
    const QString fifo = dir.filePath(QStringLiteral("pipe.png"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString text = dir.filePath(QStringLiteral("notes.png"));
    ASSERT_TRUE(writeFile(text, "no image here"));
    QDir(dir.path()).mkdir(QStringLiteral("folder.png"));
    const QString big = dir.filePath(QStringLiteral("big.png"));
    {
        QFile file(big);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(TKFileReading::kMaximumFileSize + 1));
    }
    struct Case {
        const char* what;
        QString path;
        QString name;
    };
    const Case cases[] = {
        {"missing", dir.filePath(QStringLiteral("gone.jpg")), QStringLiteral("gone")},
        {"fifo", fifo, QStringLiteral("pipe")},
        {"device", QStringLiteral("/dev/zero"), QStringLiteral("zero")},
        {"directory", dir.filePath(QStringLiteral("folder.png")), QStringLiteral("folder")},
        {"over the cap", big, QStringLiteral("big")},
        {"no image", text, QStringLiteral("notes")},
    };
    auto h = TKValuePatchHarness::make<ImageLoaderPatch>();
    ImageLoaderPatch& loader = h.patchAs<ImageLoaderPatch>();
    ASSERT_EQ(loader.setImagePath(redPath), std::nullopt);
    h.renderFrame();
    const TKMetalImagePtr shown = h.output(ImageLoaderPatch::ImageOutputPortKey).image();
    ASSERT_TRUE(shown);
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.what);
        TKPrintCapture printed;
        const std::optional<QString> refusal = loader.setImagePath(testCase.path);
        ASSERT_TRUE(refusal);
        EXPECT_FALSE(refusal->isEmpty());
        // The reason is in the inspector and printed once.
        EXPECT_EQ(loader.refusal(), *refusal);
        EXPECT_EQ(printed.lines(), QStringList{QStringLiteral("Image Loader: ") + *refusal});
        EXPECT_EQ(loader.imagePath(), testCase.path);
        EXPECT_EQ(loader.displayName(), std::make_optional(testCase.name));
        EXPECT_EQ(loader.imageData(), std::make_optional(red));
        h.renderFrame();
        EXPECT_EQ(h.output(ImageLoaderPatch::ImageOutputPortKey).image(), shown);
    }
}

TEST_F(TKPatchImageLoaderTest, UndecodableBytesAreTriedOnce)
{
    auto h = TKValuePatchHarness::make<ImageLoaderPatch>();
    ImageLoaderPatch& loader = h.patchAs<ImageLoaderPatch>();
    // Without bytes the patch never executes.
    h.renderFrame();
    h.renderFrame();
    EXPECT_FALSE(h.executedInLastFrame());
    EXPECT_EQ(outputSize(h), QSize());

    // Bytes that show no image are tried once and say why, in the patch and in one printed line.
    const int side = TKFileReading::maximumImageSide();
    struct Case {
        const char* what;
        QByteArray bytes;
        QString reason;
    };
    const Case cases[] = {
        {"no image", QByteArray("text, not an image"), QStringLiteral("no image that can be read")},
        {"wider than a texture", encodedImage(QSize(side + 1, 2), Qt::red),
         QStringLiteral("%1 x 2 pixels; at most %2 pixels a side").arg(side + 1).arg(side)},
        {"taller than a texture", encodedImage(QSize(1, side + 1), Qt::red),
         QStringLiteral("1 x %1 pixels").arg(side + 1)},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.what);
        TKPrintCapture printed;
        loader.setImageData(testCase.bytes);
        EXPECT_EQ(loader.refusal(), QString());
        const size_t before = h.executions().size();
        h.renderFrame(); // starts the decode
        ASSERT_TRUE(TKWorkerPool().waitForDone(60000));
        for (int frame = 0; frame < 3; ++frame)
            h.renderFrame();
        EXPECT_EQ(h.executions().size(), before + 1);
        EXPECT_EQ(outputSize(h), QSize());
        EXPECT_TRUE(loader.refusal().contains(testCase.reason)) << loader.refusal().toStdString();
        ASSERT_EQ(printed.lines().size(), 1) << printed.lines().join(u'\n').toStdString();
        EXPECT_EQ(printed.lines().front(), QStringLiteral("Image Loader: ") + loader.refusal());
    }

    // New bytes are decoded; none leave the output empty and the patch idle.
    loader.setImageData(blue);
    EXPECT_TRUE(eventually([&] {
        h.renderFrame();
        return outputSize(h) == QSize(3, 5);
    }));
    EXPECT_EQ(loader.refusal(), QString());
    loader.setImageData(std::nullopt);
    EXPECT_EQ(outputSize(h), QSize());
    h.renderFrame();
    EXPECT_FALSE(h.executedInLastFrame());
}

// A path the composition names is read only once a grant covers it: until then the patch asks
// for the file (a file only) and shows nothing; stored bytes need no grant.
TEST_F(TKPatchImageLoaderTest, SetUpFromAComposition)
{
    struct Case {
        const char* what;
        TKDictionaryPtr state;
        std::optional<QByteArray> kept;
        std::optional<QByteArray> shown; // once the grant is made and the file read
        QSize image;
        bool asks; // the composition asks for its path
    };
    const QString missing = dir.filePath(QStringLiteral("moved.png"));
    const Case cases[] = {
        {"a path is shown once allowed, not kept", settings({{ImageLoaderPatch::ImagePathSettingsKey, redPath}}), std::nullopt, red,
         QSize(6, 4), true},
        {"stored bytes win", settings({{ImageLoaderPatch::ImagePathSettingsKey, redPath}, {ImageLoaderPatch::ImageDataSettingsKey, blue}}), blue, blue,
         QSize(3, 5), false},
        {"stored bytes without the file", settings({{ImageLoaderPatch::ImagePathSettingsKey, missing}, {ImageLoaderPatch::ImageDataSettingsKey, blue}}),
         blue, blue, QSize(3, 5), false},
        {"a missing file is not asked for", settings({{ImageLoaderPatch::ImagePathSettingsKey, missing}}), std::nullopt, std::nullopt, QSize(),
         false},
        {"a folder is not asked for", settings({{ImageLoaderPatch::ImagePathSettingsKey, dir.path()}}), std::nullopt, std::nullopt, QSize(),
         false},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.what);
        TKLocalFileAccess::shared().reset();
        std::vector<TKFileAccessRequest> asked;
        const TKSignalConnection heard = TKLocalFileAccess::shared().accessRequested().connect(
            [&](const TKFileAccessRequest& request) { asked.push_back(request); });
        auto h = TKValuePatchHarness::make<ImageLoaderPatch>(testCase.state);
        const ImageLoaderPatch& loader = h.patchAs<ImageLoaderPatch>();
        EXPECT_EQ(loader.imageData(), testCase.kept);
        for (int frame = 0; frame < 3; ++frame)
            h.renderFrame();
        if (!testCase.kept) {
            EXPECT_EQ(loader.shownBytes(), std::nullopt);
            EXPECT_EQ(outputSize(h), QSize());
        }
        ASSERT_EQ(asked.size(), testCase.asks ? 1u : 0u);
        if (testCase.asks) {
            EXPECT_EQ(asked[0].path, QFileInfo(redPath).canonicalFilePath());
            EXPECT_TRUE(asked[0].isFrom(h.root()));
        }

        TKLocalFileAccess::shared().grant(dir.path());
        EXPECT_TRUE(eventually([&] {
            h.renderFrame();
            return loader.storedPathWaiting().isEmpty() && loader.shownBytes() == testCase.shown && outputSize(h) == testCase.image;
        }));
        EXPECT_EQ(loader.imageData(), testCase.kept);
    }
    TKLocalFileAccess::shared().reset();

    // A path the user names before the grant comes replaces the stored one, which is then never read.
    auto named = TKValuePatchHarness::make<ImageLoaderPatch>(settings({{ImageLoaderPatch::ImagePathSettingsKey, redPath}}));
    named.renderFrame();
    ImageLoaderPatch& namedLoader = named.patchAs<ImageLoaderPatch>();
    ASSERT_EQ(namedLoader.setImagePath(bluePath), std::nullopt);
    EXPECT_EQ(namedLoader.storedPathWaiting(), QString());
    TKLocalFileAccess::shared().grant(dir.path());
    for (int frame = 0; frame < 3; ++frame)
        named.renderFrame();
    TKWorkerPool().waitForDone();
    named.renderFrame();
    EXPECT_EQ(namedLoader.shownBytes(), std::make_optional(blue));
    EXPECT_EQ(outputSize(named), QSize(3, 5));
    TKLocalFileAccess::shared().reset();

    // Flags of another type are ignored; a stored display name wins over the path's.
    auto h = TKValuePatchHarness::make<ImageLoaderPatch>(settings({{ImageLoaderPatch::ColorCorrectionSettingsKey, QStringLiteral("yes")},
                                                    {ImageLoaderPatch::AllImagesSettingsKey, true},
                                                    {ImageLoaderPatch::ImagePathSettingsKey, redPath}}));
    EXPECT_FALSE(h.patchAs<ImageLoaderPatch>().colorCorrection());
    EXPECT_TRUE(h.patchAs<ImageLoaderPatch>().extractAllImages());
    EXPECT_EQ(h.patchAs<ImageLoaderPatch>().displayName(), std::make_optional(QStringLiteral("Sunset.final")));
}

TEST_F(TKPatchImageLoaderTest, WriterTable)
{
    struct Case {
        const char* what;
        std::function<void(ImageLoaderPatch&)> setUp;
        TKDictionaryPtr written;
    };
    const Case cases[] = {
        {"fresh", [](ImageLoaderPatch&) {},
         settings({{ImageLoaderPatch::ImagePathSettingsKey, QString()}, {ImageLoaderPatch::ColorCorrectionSettingsKey, false}, {ImageLoaderPatch::AllImagesSettingsKey, false}})},
        {"flags, fillBackground never",
         [](ImageLoaderPatch& loader) {
             loader.setColorCorrection(true);
             loader.setExtractAllImages(true);
             loader.setFillBackground(true);
         },
         settings({{ImageLoaderPatch::ImagePathSettingsKey, QString()}, {ImageLoaderPatch::ColorCorrectionSettingsKey, true}, {ImageLoaderPatch::AllImagesSettingsKey, true}})},
        {"a file the user chose", [this](ImageLoaderPatch& loader) { loader.setImagePath(redPath); },
         settings({{ImageLoaderPatch::ImagePathSettingsKey, redPath},
                   {ImageLoaderPatch::ColorCorrectionSettingsKey, false},
                   {ImageLoaderPatch::AllImagesSettingsKey, false},
                   {ImageLoaderPatch::ImageDataSettingsKey, red}})},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.what);
        auto loader = std::make_shared<ImageLoaderPatch>();
        loader->generatePorts();
        testCase.setUp(*loader);
        const TKDictionaryPtr state = loader->stateDictionary();
        ASSERT_TRUE(state);
        EXPECT_TRUE(TKValue(state).isEqual(TKValue(testCase.written))) << TKValue(state).debugDescription().toStdString();
    }
}

// A composition that names a file shows it but saves no bytes; the same file chosen by the user
// is saved with its bytes.
TEST_F(TKPatchImageLoaderTest, SavedBytesDependOnWhoNamedTheFile)
{
    TKLocalFileAccess::shared().grant(redPath);
    for (const bool chosen : {false, true}) {
        SCOPED_TRACE(chosen ? "chosen" : "named by the composition");
        auto h = TKValuePatchHarness::make<ImageLoaderPatch>(settings({{ImageLoaderPatch::ImagePathSettingsKey, redPath}}));
        if (chosen) {
            ASSERT_EQ(h.patchAs<ImageLoaderPatch>().setImagePath(redPath), std::nullopt);
        }
        EXPECT_TRUE(eventually([&] {
            h.renderFrame();
            return outputSize(h) == QSize(6, 4);
        }));

        const TKDictionaryPtr record = writeAndReadRecord(h.patch());
        ASSERT_TRUE(record);
        const TKDictionaryPtr state = record->value(TKCompositionConstants::TKCompositionPatchStateKey).dictionary();
        ASSERT_TRUE(state);
        EXPECT_EQ(state->find(ImageLoaderPatch::ImageDataSettingsKey) != nullptr, chosen);

        auto composition = TKComposition::make();
        composition->setRootPatch(h.root());
        Document reread;
        ASSERT_NO_FATAL_FAILURE(saveAndReadBack(composition, dir.filePath(QStringLiteral("saved.tkcomposition")), reread));
        const auto loader = loaderIn(*reread.composition()->rootPatch());
        ASSERT_TRUE(loader);
        EXPECT_EQ(loader->imagePath(), redPath);
        EXPECT_EQ(loader->imageData(), chosen ? std::make_optional(red) : std::nullopt);
        // Kept bytes are shown at once; the file named is read by the executions, under its grant.
        EXPECT_EQ(loader->shownBytes(), chosen ? std::make_optional(red) : std::nullopt);
        EXPECT_EQ(loader->storedPathWaiting(), chosen ? QString() : redPath);
    }
    TKLocalFileAccess::shared().reset();
}

} // namespace
