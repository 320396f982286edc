// The image loader's panel and node body on the offscreen platform, with a recording dialog
// presenter: the path field commits only when editing ends, refused files keep the old bytes and
// say why, "Load Image…" and "Save Image…" go through the presenter, and the body shows a
// thumbnail, the fallback icon or an empty square.

#include "TKInspectorTestSupport.h"

#include "Inspectors/TKPatchImageLoaderBodyView.h"
#include "Inspectors/TKPatchImageLoaderInspectorView.h"
#include "Patches/Image/TKPatchImageLoader.h"
#include "TKNativeImporter.h"

#include <QBuffer>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>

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

    // Return commits: the file is no image, so no bytes are kept and the panel says why.
    QTest::keyClick(view->pathField(), Qt::Key_Return);
    QCoreApplication::processEvents();
    EXPECT_EQ(loader->imagePath(), typed);
    EXPECT_EQ(loader->imageData(), std::nullopt);
    EXPECT_FALSE(view->problem().isEmpty());

    // The image itself: taken, and the line goes.
    retype(*view->pathField(), redPath);
    EXPECT_EQ(loader->imageData(), std::nullopt);
    QTest::keyClick(view->pathField(), Qt::Key_Return);
    QCoreApplication::processEvents();
    EXPECT_EQ(loader->imageData(), std::make_optional(red));
    EXPECT_EQ(loader->displayName(), std::make_optional(QStringLiteral("photo")));
    EXPECT_TRUE(view->problem().isEmpty());
    EXPECT_TRUE(view->saveButton()->isEnabled());

    // A refused file later keeps the bytes; clearing the field keeps them too.
    retype(*view->pathField(), typed);
    QTest::keyClick(view->pathField(), Qt::Key_Return);
    EXPECT_EQ(loader->imageData(), std::make_optional(red));
    retype(*view->pathField(), QString());
    QTest::keyClick(view->pathField(), Qt::Key_Return);
    EXPECT_EQ(loader->imageData(), std::make_optional(red));
    EXPECT_TRUE(view->problem().isEmpty());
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
    QCoreApplication::processEvents();
    EXPECT_EQ(loader->imageData(), std::make_optional(red));
    EXPECT_EQ(view->pathField()->text(), redPath);
    EXPECT_TRUE(view->saveButton()->isEnabled());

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
        QTest::mouseClick(view->saveButton(), Qt::LeftButton);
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

// A path that came with a composition is shown, not kept: nothing to save.
TEST_F(TKPatchImageLoaderViewsTest, ACompositionsPathLeavesSaveDisabled)
{
    auto named = std::make_shared<TKPatchImageLoader>();
    named->setUp(TKDictionary::make({{TKPatchImageLoader::ImagePathSettingsKey, redPath}}), TKNativeImporter::shared());
    const auto view = tkinspectortest::inspectorFor<TKPatchImageLoaderInspectorView>(named);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->pathField()->text(), redPath);
    EXPECT_FALSE(view->saveButton()->isEnabled());
    const auto body = bodyFor(named);
    ASSERT_TRUE(body);
    EXPECT_EQ(body->content(), TKPatchImageLoaderBodyView::Content::thumbnail);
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
