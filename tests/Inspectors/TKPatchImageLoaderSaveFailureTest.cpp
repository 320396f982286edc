// "Save Image…" on a disk that fails (past a file-size limit, full): the error names the system's
// reason and the file chosen keeps its old bytes, with no temporary file beside it.

#include "TKInspectorTestSupport.h"

#include "Inspectors/TKPatchImageLoaderInspectorView.h"
#include "Patches/Image/TKPatchImageLoader.h"
#include "Support/TKWriteFailure.h"

#include <QBuffer>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>

#include <cerrno>

namespace {

// Makes one save fail and compares the error shown and the folder's contents with what was there
// before. Without a failing folder from inChild() the test just expects the children to pass and
// returns. With one, it loads a PNG through the panel, exhausts the folder, clicks Save and
// restores the folder before looking at the results.
TEST(TKPatchImageLoaderSaveFailureTest, AFailedSaveIsShownAndKeepsTheOldFile)
{
    tkinspectortest::ensureApplication();
    const std::optional<tkwritefailure::FailingFolder> failing = tkwritefailure::FailingFolder::inChild();
    if (!failing) {
        tkwritefailure::expectPassingChildren();
        return;
    }
    tkwritefailure::FailingFolder folder = *failing;
    tkapptest::ScopedRecordingPresenter presenter;

    QTemporaryDir sources;
    QImage image(64, 64, QImage::Format_RGB32);
    image.fill(Qt::green);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(image.save(&buffer, "PNG"));
    // The image must be larger than the limit, or the save could fit and succeed.
    ASSERT_GT(png.size(), qsizetype(tkwritefailure::kFileSizeLimit));
    const QString source = sources.filePath(QStringLiteral("green.png"));
    {
        // The block closes the file, which flushes the bytes before the loader reads them.
        QFile file(source);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(png), png.size());
    }
    const QString target = folder.filePath(QStringLiteral("kept.png"));
    {
        QFile file(target);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write("the old image"), 13);
    }

    const auto loader = tkinspectortest::makePatch<TKPatchImageLoader>();
    const auto view = tkinspectortest::inspectorFor<TKPatchImageLoaderInspectorView>(loader);
    ASSERT_TRUE(view);
    presenter->fileToOpen = source;
    view->loadButton()->click();
    ASSERT_TRUE(tkapptest::processUntil([&] { return view->saveButton()->isEnabled(); }));

    presenter->fileToSave = target;
    // Exhausted for the click alone: the files above had to be written first.
    folder.exhaust();
    view->saveButton()->click();
    folder.restore();

    // The expected text comes from the error number that fits the cause: EFBIG for the size limit,
    // otherwise ENOSPC.
    const QString reason = qt_error_string(folder.cause() == tkwritefailure::Cause::fileSizeLimit ? EFBIG : ENOSPC);
    ASSERT_EQ(presenter->errors.size(), 1U);
    EXPECT_TRUE(presenter->errors[0].message.contains(reason)) << presenter->errors[0].message.toStdString();
    QFile kept(target);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("the old image"));
    EXPECT_EQ(folder.entries(), QStringList{QStringLiteral("kept.png")});
}

} // namespace
