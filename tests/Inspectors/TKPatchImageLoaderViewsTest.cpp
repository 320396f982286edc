// The image loader's panel and node body on the offscreen platform, with a recording dialog
// presenter: the path field commits only when editing ends, refused files keep the old bytes and
// say why, "Load Image…" and "Save Image…" go through the presenter, and the body shows a
// thumbnail, the fallback icon or an empty square.

#include "TKInspectorTestSupport.h"

#include "Inspectors/TKPatchImageLoaderBodyView.h"
#include "Inspectors/TKPatchImageLoaderInspectorView.h"
#include "Patches/Image/TKPatchImageLoader.h"
#include "TKLocalFileAccess.h"
#include "TKMetalImage.h"
#include "TKNativeImporter.h"

#include <QBuffer>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>

#include <thread>

using namespace tkinspectortest;

namespace {

QByteArray loaderViewsPng(QSize size, QColor color)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

class TKPatchImageLoaderViewsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ensureApplication();
        ASSERT_TRUE(dir.isValid());
        red = loaderViewsPng(QSize(40, 20), Qt::red);
        redPath = dir.filePath(QStringLiteral("photo.png"));
        ASSERT_TRUE(write(redPath, red));
        loader = makePatch<TKPatchImageLoader>();
    }

    static bool write(const QString& path, const QByteArray& bytes)
    {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    }

    static QByteArray read(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    std::unique_ptr<TKPatchImageLoaderBodyView> bodyFor(const TKPatchPtr& patch)
    {
        const std::optional<PatchDefinition> definition = PatchDefinitionRegistry::definitionFor(patch.get());
        if (!definition || !definition->patchBodyView)
            return nullptr;
        QWidget* widget = definition->patchBodyView(patch, nullptr);
        auto* view = qobject_cast<TKPatchImageLoaderBodyView*>(widget);
        if (!view)
            delete widget;
        return std::unique_ptr<TKPatchImageLoaderBodyView>(view);
    }

    QTemporaryDir dir;
    QByteArray red;
    QString redPath;
    std::shared_ptr<TKPatchImageLoader> loader;
    tkapptest::ScopedRecordingPresenter presenter;
};

TEST_F(TKPatchImageLoaderViewsTest, ReturnCommitsAndTypingAloneDoesNot)
{
    const auto view = tkinspectortest::inspectorFor<TKPatchImageLoaderInspectorView>(loader);
    ASSERT_TRUE(view);
    ASSERT_TRUE(showActive(*view));
    EXPECT_FALSE(view->saveButton()->isEnabled());

    // On the way to "photo.png.txt" the field passes "photo.png", an image: nothing is read.
    const QString typed = redPath + QStringLiteral(".txt");
    ASSERT_TRUE(write(typed, "private words"));
    retype(*view->pathField(), typed);
    QCoreApplication::processEvents();
    EXPECT_EQ(loader->imagePath(), QString());
    EXPECT_EQ(loader->imageData(), std::nullopt);

    // Return commits: the file is no image, so no bytes are kept and the panel says why (once the
    // file was read off the main thread).
    QTest::keyClick(view->pathField(), Qt::Key_Return);
    EXPECT_EQ(loader->imagePath(), typed);
    ASSERT_TRUE(processUntil([&] { return !view->problem().isEmpty(); }));
    EXPECT_EQ(view->problem(), loader->refusal());
    EXPECT_EQ(loader->imageData(), std::nullopt);

    // The image itself: taken, and the line goes.
    retype(*view->pathField(), redPath);
    EXPECT_EQ(loader->imageData(), std::nullopt);
    QTest::keyClick(view->pathField(), Qt::Key_Return);
    ASSERT_TRUE(processUntil([&] { return loader->imageData().has_value(); }));
    EXPECT_EQ(loader->imageData(), std::make_optional(red));
    EXPECT_EQ(loader->displayName(), std::make_optional(QStringLiteral("photo")));
    ASSERT_TRUE(processUntil([&] { return view->saveButton()->isEnabled(); }));
    EXPECT_TRUE(view->problem().isEmpty());

    // A refused file later keeps the bytes; clearing the field keeps them too.
    retype(*view->pathField(), typed);
    QTest::keyClick(view->pathField(), Qt::Key_Return);
    ASSERT_TRUE(processUntil([&] { return !view->problem().isEmpty(); }));
    EXPECT_EQ(loader->imageData(), std::make_optional(red));
    retype(*view->pathField(), QString());
    QTest::keyClick(view->pathField(), Qt::Key_Return);
    EXPECT_EQ(loader->imageData(), std::make_optional(red));
    ASSERT_TRUE(processUntil([&] { return view->problem().isEmpty(); }));

    // Bytes of an image wider than a texture: the panel says why once they were decoded.
    const int side = TKFileReading::maximumImageSide();
    loader->setImageData(loaderViewsPng(QSize(side + 1, 1), Qt::red));
    loader->requestThumbnail();
    ASSERT_TRUE(processUntil([&] { return !view->problem().isEmpty(); }));
    EXPECT_EQ(view->problem(), loader->refusal());
    EXPECT_TRUE(view->problem().contains(QString::number(side + 1))) << view->problem().toStdString();
}

TEST_F(TKPatchImageLoaderViewsTest, LoadAndSaveGoThroughThePresenter)
{
    const auto view = tkinspectortest::inspectorFor<TKPatchImageLoaderInspectorView>(loader);
    ASSERT_TRUE(view);

    // Cancelled: nothing changes.
    QTest::mouseClick(view->loadButton(), Qt::LeftButton);
    EXPECT_EQ(loader->imageData(), std::nullopt);
    presenter->fileToOpen = redPath;
    QTest::mouseClick(view->loadButton(), Qt::LeftButton);
    ASSERT_TRUE(processUntil([&] { return view->saveButton()->isEnabled(); }));
    EXPECT_EQ(loader->imageData(), std::make_optional(red));
    EXPECT_EQ(view->pathField()->text(), redPath);

    struct Case {
        const char* what;
        QString target;
        bool written;
    };
    ASSERT_TRUE(write(dir.filePath(QStringLiteral("plain")), "x"));
    const Case cases[] = {
        {"a new file, no extension added", dir.filePath(QStringLiteral("copy")), true},
        {"over an existing file", dir.filePath(QStringLiteral("plain")), true},
        {"under a file, not a folder", dir.filePath(QStringLiteral("plain/copy.png")), false},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.what);
        presenter->errors.clear();
        presenter->fileToSave = testCase.target;
        presenter->proposedFileNames.clear();
        QTest::mouseClick(view->saveButton(), Qt::LeftButton);
        // The loaded file's name, its extension included.
        EXPECT_EQ(presenter->proposedFileNames, QStringList{QStringLiteral("photo.png")});
        if (testCase.written) {
            EXPECT_TRUE(presenter->errors.empty());
            EXPECT_EQ(read(testCase.target), red);
        } else {
            ASSERT_EQ(presenter->errors.size(), 1u);
            EXPECT_TRUE(presenter->errors[0].message.contains(testCase.target));
        }
    }
    EXPECT_EQ(read(dir.filePath(QStringLiteral("plain"))), red);
}

// A path that came with a composition is shown, not kept: nothing to save. It is read once the
// user allowed it and a frame asked for it: until then the body shows no thumbnail.
TEST_F(TKPatchImageLoaderViewsTest, ACompositionsPathLeavesSaveDisabled)
{
    TKLocalFileAccess::shared().reset();
    auto named = std::make_shared<TKPatchImageLoader>();
    named->setUp(TKDictionary::make({{TKPatchImageLoader::ImagePathSettingsKey, redPath}}), TKNativeImporter::shared());
    const auto view = tkinspectortest::inspectorFor<TKPatchImageLoaderInspectorView>(named);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->pathField()->text(), redPath);
    EXPECT_FALSE(view->saveButton()->isEnabled());
    const auto body = bodyFor(named);
    ASSERT_TRUE(body);
    const auto frame = [&] { std::thread([&] { named->execute(0, 0, TKDictionary::make()); }).join(); };
    frame();
    tkapptest::endTurns(5);
    EXPECT_NE(body->content(), TKPatchImageLoaderBodyView::Content::thumbnail);

    TKLocalFileAccess::shared().grant(redPath);
    EXPECT_TRUE(processUntil([&] {
        frame();
        return body->content() == TKPatchImageLoaderBodyView::Content::thumbnail;
    }));
    EXPECT_FALSE(view->saveButton()->isEnabled());
    TKLocalFileAccess::shared().reset();
}

// A file is decoded once per load, never on the main thread, whichever of the panel, the body and
// the composition thread comes first: the decoded image and its thumbnail are handed on.
TEST_F(TKPatchImageLoaderViewsTest, DecodedOnceAndNeverOnTheMainThread)
{
    // Executions as the composition thread makes them, until the image shows.
    const auto showOffTheMainThread = [](const std::shared_ptr<TKPatchImageLoader>& patch) {
        return processUntil([&] {
            std::thread([&] { patch->execute(0, 0, TKDictionary::make()); }).join();
            return patch->getValueForOutputKey(TKPatchImageLoader::ImageOutputPortKey).image() != nullptr;
        });
    };
    struct Case {
        const char* what;
        bool panel;     // the file given in the panel; else stored bytes, as a composition holds them
        bool bodyFirst; // the body shown before the first execution
    };
    const Case cases[] = {
        {"panel, then body, then frames", true, true},
        {"panel, then frames, then body", true, false},
        {"stored bytes, body first", false, true},
        {"stored bytes, frames first", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto patch = makePatch<TKPatchImageLoader>();
        std::unique_ptr<TKPatchImageLoaderInspectorView> panel;
        if (c.panel) {
            panel = tkinspectortest::inspectorFor<TKPatchImageLoaderInspectorView>(patch);
            ASSERT_TRUE(panel);
            panel->pathField()->setText(redPath);
            QTest::keyClick(panel->pathField(), Qt::Key_Return);
            ASSERT_TRUE(processUntil([&] { return patch->imageData().has_value(); }));
        } else {
            patch->setImageData(red);
        }
        std::unique_ptr<TKPatchImageLoaderBodyView> body;
        if (c.bodyFirst) {
            body = bodyFor(patch);
            ASSERT_TRUE(processUntil([&] { return body->content() == TKPatchImageLoaderBodyView::Content::thumbnail; }));
        }
        ASSERT_TRUE(showOffTheMainThread(patch));
        if (!c.bodyFirst) {
            body = bodyFor(patch);
            ASSERT_TRUE(processUntil([&] { return body->content() == TKPatchImageLoaderBodyView::Content::thumbnail; }));
        }
        EXPECT_EQ(patch->getValueForOutputKey(TKPatchImageLoader::ImageOutputPortKey).image()->width(), 40);
        EXPECT_EQ(body->thumbnail().deviceIndependentSize().toSize(), QSize(100, 50));
        EXPECT_EQ(patch->decodeCount(), 1u);
        EXPECT_EQ(patch->mainThreadDecodeCount(), 0u);
    }
}

TEST_F(TKPatchImageLoaderViewsTest, BodyShowsThumbnailFallbackOrAnEmptySquare)
{
    const auto body = bodyFor(loader);
    ASSERT_TRUE(body);
    EXPECT_EQ(body->size(), QSize(100, 100));
    EXPECT_EQ(body->content(), TKPatchImageLoaderBodyView::Content::empty);
    const QImage empty = body->grab().toImage();
    const QColor frame = empty.pixelColor(0, 50);
    // Grey: the channels nearly equal, neither black nor white.
    EXPECT_NEAR(frame.red(), frame.blue(), 8);
    EXPECT_NEAR(frame.green(), frame.blue(), 8);
    EXPECT_GT(frame.red(), 60);
    EXPECT_LT(frame.red(), 200);
    EXPECT_EQ(frame.alpha(), 255);
    EXPECT_EQ(empty.pixelColor(50, 50).alpha(), 0);

    loader->setImageData(red);
    ASSERT_TRUE(processUntil([&] { return body->content() == TKPatchImageLoaderBodyView::Content::thumbnail; }));
    // 40 x 20 fits the square as 100 x 50.
    EXPECT_EQ(body->thumbnail().deviceIndependentSize().toSize(), QSize(100, 50));
    const QImage shown = body->grab().toImage();
    EXPECT_EQ(shown.pixelColor(50, 50), QColor(Qt::red));
    EXPECT_EQ(shown.pixelColor(50, 10).alpha(), 0);

    loader->setImageData(QByteArray("not an image"));
    ASSERT_TRUE(processUntil([&] { return body->content() == TKPatchImageLoaderBodyView::Content::fallbackIcon; }));
    EXPECT_TRUE(body->thumbnail().isNull());

    loader->setImageData(std::nullopt);
    ASSERT_TRUE(processUntil([&] { return body->content() == TKPatchImageLoaderBodyView::Content::empty; }));
}

} // namespace
