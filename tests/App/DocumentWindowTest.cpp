/*
 * Checks document windows from the frame arithmetic up to the running application. Plain tests
 * cover how a screen splits into editor and viewer frames and how a window frame survives as text.
 * The fixture's tests then drive a DocumentController through opening, playing, saving and
 * closing, with a ScopedRecordingPresenter that answers the save question and counts how often it
 * was asked. The last test starts the application as its own process and looks for the
 * composition's colour on the screen. Frames and deferred deletions arrive through the event loop,
 * so the tests run it before they check the outcome.
 */
#include "Document/Document.h"

#include "App/DocumentController.h"
#include "App/RenderWindowController.h"
#include "App/WindowFrames.h"
#include "TKAppTestSupport.h"
#include "TKApplicationScreenSupport.h"

#include "TKComposition.h"
#include "TKView.h"

#include "GPU/Device.h"

#include <QColor>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QMainWindow>
#include <QPointer>
#include <QProcess>
#include <QScreen>
#include <QToolBar>

#include <gtest/gtest.h>

namespace {

using namespace tkapptest;

// Accepts red from 250, green from 125 to 131 and blue up to 5, which leaves room for small
// rounding differences in rendering and image conversion. So (255, 128, 0) passes and (255, 132,
// 0) does not.
bool isOrange(const QColor& c)
{
    return c.red() >= 250 && std::abs(c.green() - 128) <= 3 && c.blue() <= 5;
}

TEST(DocumentWindowLayout, SplitsTheVisibleFrame)
{
    // The editor gets two thirds of the width, 1000 of 1500, at full height. The viewer starts
    // where it ends, and its height follows from its width at 16:9: 500 * 9 / 16 = 281.25.
    const DocumentWindowLayout layout = documentWindowLayout(QRectF(0, 25, 1500, 900));
    EXPECT_EQ(layout.editorFrame, QRectF(0, 25, 1000, 900));
    EXPECT_EQ(layout.viewerFrame, QRectF(1000, 25, 500, 281.25));
    // With no screen frame to split, both windows fall back to the same rectangle at the origin.
    const DocumentWindowLayout none = documentWindowLayout(std::nullopt);
    EXPECT_EQ(none.editorFrame, QRectF(0, 0, 640, 400));
    EXPECT_EQ(none.viewerFrame, QRectF(0, 0, 640, 400));
}

TEST(DocumentWindowLayout, SavedFramesComeBack)
{
    // Qt needs an application object before the first QWidget is constructed.
    ensureApplication();
    QWidget window;
    window.setGeometry(30, 40, 320, 200);
    const QString text = savedFrameString(&window);
    EXPECT_EQ(text.split(QLatin1Char(' ')).size(), 8);
    QWidget other;
    ASSERT_TRUE(setFrameFromString(&other, text));
    EXPECT_EQ(other.geometry(), QRect(30, 40, 320, 200));
    // Empty text, too few fields, words, a zero size, a field that is not a number, and a tiny
    // frame far outside usual screen coordinates must all be refused.
    for (const char* bad : {"", "1 2 3", "a b c d", "0 0 0 0", "0 0 nan 10", "-90000 -90000 10 10"})
        EXPECT_FALSE(setFrameFromString(&other, QString::fromUtf8(bad))) << bad;
    // A refused string leaves the widget as it was, so the geometry from the good string is still
    // there after six failures.
    EXPECT_EQ(other.geometry(), QRect(30, 40, 320, 200));
}

class DocumentWindowTest : public testing::Test {
protected:
    void SetUp() override
    {
        resetSettings();
        registerTestPatches();
        // A skip raised in SetUp also keeps the test body from running.
        if (!gpu::Device::systemDefault())
            GTEST_SKIP() << "no GPU device: " << gpu::Device::lastError();
    }
    // Each test gets a fresh folder, removed along with the fixture.
    QTemporaryDir dir;
};

// A composition file opens into a document whose viewer plays it; it can be saved while it plays,
// and closing the document stops the view's threads and lets its windows go.
TEST_F(DocumentWindowTest, OpenPlaySaveAndClose)
{
    // Declared before the controller, so it is destroyed after it and is still in place while the
    // controller goes.
    ScopedRecordingPresenter presenter;
    const QString path = dir.filePath(QStringLiteral("clear.tkcomposition"));
    ASSERT_TRUE(QFile::copy(fixturePath(QStringLiteral("clear.tkcomposition")), path));
    // QFile::copy carries over the permissions of the source, and a read-only fixture would make
    // the later save fail.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);

    DocumentController controller;
    Document* document = controller.openDocument(path);
    ASSERT_TRUE(document);
    EXPECT_TRUE(presenter->errors.empty());
    // QPointer turns null when its object is destroyed, which lets the end of the test tell a
    // deleted view from one that is merely closed.
    QPointer<TKView> view = document->view();
    QPointer<QWidget> window = document->renderingWindow();
    ASSERT_TRUE(view);
    ASSERT_TRUE(window);
    // "[*]" marks where the window shows unsaved changes.
    EXPECT_EQ(window->windowTitle(), QStringLiteral("clear[*] - Viewer"));
    EXPECT_FALSE(window->isWindowModified());
    EXPECT_EQ(view->loadedComposition(), document->composition());
    // A composition read with user info keeps it.
    EXPECT_EQ(document->composition()->userInfo()->value(QStringLiteral("name")).string(), QStringLiteral("Clear"));

    // Both conditions are needed: the pixel check below reads the image, which may still be null
    // when rendering has only just begun.
    ASSERT_TRUE(processUntil([&] { return view->isRendering() && !view->lastFrameImage().isNull(); }));
    const QImage frame = view->lastFrameImage();
    EXPECT_TRUE(isOrange(frame.pixelColor(frame.width() / 2, frame.height() / 2))) << frame.pixelColor(frame.width() / 2, frame.height() / 2).name().toStdString();

    // Saved while it plays.
    document->updateChangeCount();
    EXPECT_TRUE(window->isWindowModified());
    ASSERT_TRUE(controller.saveDocument(document));
    EXPECT_FALSE(window->isWindowModified());
    EXPECT_TRUE(presenter->errors.empty());
    EXPECT_FALSE(document->isDocumentEdited());
    EXPECT_TRUE(view->isRendering());
    // Decoded from the bytes on disk, not from the document in memory, so the checks below cover
    // what the save really wrote.
    const TKDictionaryPtr written = TKComposition::decodeTopDictionary([&] {
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        return file.readAll();
    }());
    ASSERT_TRUE(written);
    const TKDictionaryPtr settings = written->value(QStringLiteral("documentSettings")).dictionary();
    ASSERT_TRUE(settings);
    EXPECT_FALSE(settings->value(QStringLiteral("renderWindowFrame")).string().isEmpty());

    ASSERT_TRUE(controller.closeDocument(document));
    EXPECT_EQ(presenter->saveQuestions, 0);
    // Closing only schedules the deletion. The view must still exist here so that its stopped
    // threads can be checked.
    ASSERT_TRUE(view);
    EXPECT_FALSE(view->compositionRenderingThreadIsRunning());
    EXPECT_FALSE(view->keepCompositionRenderingThreadRunning());
    EXPECT_FALSE(view->isRendering());
    EXPECT_TRUE(controller.documents().empty());
    // The document goes on the next turn of the event loop, and its windows and view with it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(view);
    EXPECT_FALSE(window);
}

TEST_F(DocumentWindowTest, NewDocumentGetsDefaultUserInfoAndTitles)
{
    ScopedRecordingPresenter presenter;
    DocumentController controller;
    Document* first = controller.newDocument();
    Document* second = controller.newDocument();
    ASSERT_TRUE(first && second);
    const TKDictionaryPtr userInfo = first->composition()->userInfo();
    ASSERT_TRUE(userInfo);
    EXPECT_EQ(userInfo->count(), 3);
    // QString compares null and empty as equal, so these checks do not tell the two apart.
    EXPECT_EQ(userInfo->value(QStringLiteral("name")).string(), QString());
    EXPECT_EQ(userInfo->value(QStringLiteral("description")).string(), QString());
    EXPECT_EQ(userInfo->value(QStringLiteral("copyright")).string(), QStringLiteral("Untitled"));
    EXPECT_EQ(first->renderingWindow()->windowTitle(), QStringLiteral("Untitled[*] - Viewer"));
    // The first untitled document has no number, and numbering starts with 2.
    EXPECT_EQ(second->renderingWindow()->windowTitle(), QStringLiteral("Untitled 2[*] - Viewer"));

    // The viewer follows the display name; its toolbar cannot be customised.
    first->setFilePath(dir.filePath(QStringLiteral("Renamed.tkcomposition")));
    EXPECT_EQ(first->renderingWindow()->windowTitle(), QStringLiteral("Renamed[*] - Viewer"));
    QToolBar* toolbar = first->renderingWindowController()->toolbar();
    EXPECT_FALSE(toolbar->isMovable());
    EXPECT_EQ(toolbar->objectName(), RenderWindowController::toolbarIdentifier);

    // An untitled document with changes asks before it closes; cancelling keeps it.
    second->updateChangeCount();
    EXPECT_TRUE(second->renderingWindow()->isWindowModified());
    presenter->saveChoice = DialogPresenter::SaveChoice::cancel;
    EXPECT_FALSE(controller.closeDocument(second));
    EXPECT_EQ(presenter->saveQuestions, 1);
    EXPECT_EQ(controller.documents().size(), 2u);
    presenter->saveChoice = DialogPresenter::SaveChoice::dontSave;
    // With dontSave as the answer, the edited document that refused to close above no longer holds
    // up the closing.
    EXPECT_TRUE(controller.closeAllDocuments());
    EXPECT_TRUE(controller.documents().empty());
}

// The application under a real window system (Xvfb; View-like skip elsewhere): started with a
// composition file, its viewer window shows the composition's first frame on the screen.
TEST(TKApplicationWindowTest, ViewerShowsTheFirstFrameOnScreen)
{
    // The application reads its settings from this test's folder.
    const QString executable = applicationUnderXvfb();
    if (executable.isEmpty())
        GTEST_SKIP() << "needs the application and an X server (App.ViewerUnderXvfb)";
    QProcess application;
    // The application's output goes straight to the test's own, so there is no pipe to drain and
    // its messages appear in the test log.
    application.setProcessChannelMode(QProcess::ForwardedChannels);
    application.start(executable, {fixturePath(QStringLiteral("clear.tkcomposition"))});
    ASSERT_TRUE(application.waitForStarted(20000));

    QImage screenshot;
    int orange = 0;
    const bool shown = processUntil(
        [&] {
            // An application that has ended stops the wait at once instead of using up the two
            // minutes. The wait therefore also succeeds without a picture, which is why the state
            // and the sample count are checked separately afterwards.
            if (application.state() != QProcess::Running)
                return true;
            screenshot = QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
            orange = 0;
            // Samples every fourth pixel both ways, one in sixteen. A solid patch of 100 by 80
            // pixels gives 25 * 20 = 500 samples, one too few for the threshold.
            for (int y = 0; y < screenshot.height(); y += 4) {
                for (int x = 0; x < screenshot.width(); x += 4)
                    orange += isOrange(screenshot.pixelColor(x, y)) ? 1 : 0;
            }
            return orange > 500;
        },
        std::chrono::milliseconds(120000));
    EXPECT_TRUE(shown);
    EXPECT_EQ(application.state(), QProcess::Running) << "the application ended early, exit code " << application.exitCode();
    EXPECT_GT(orange, 500) << "orange samples on screen";
    // Keeps the last screenshot of a failed run for inspection.
    if (orange <= 500 && !screenshot.isNull())
        screenshot.save(QDir::temp().filePath(QStringLiteral("teskComposer-xvfb-screenshot.png")));
    application.terminate();
    // A process that ignores the polite request is killed, so that none outlives the test.
    if (!application.waitForFinished(20000)) {
        application.kill();
        application.waitForFinished(5000);
    }
}

} // namespace
