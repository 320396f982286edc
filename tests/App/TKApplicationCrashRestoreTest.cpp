// The application under a real window system (Xvfb; skipped elsewhere), killed with unsaved
// changes: the next start offers them back and the document's file never changed.

#include "TKApplicationScreenSupport.h"
#include "TKFakeInput.h"

#include <QDir>
#include <QFile>
#include <QPoint>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <optional>

namespace {

using namespace tkapptest;

using tktest::FakeInput;

void stop(QProcess& application)
{
    application.kill();
    application.waitForFinished(20000);
}

TEST(TKApplicationWindowTest, KilledWithUnsavedChangesOffersThemBackAndKeepsTheFile)
{
    const QString executable = applicationUnderXvfb();
    if (executable.isEmpty())
        GTEST_SKIP() << "needs the application and an X server (App.ViewerUnderXvfb)";
    FakeInput keyboard;
    if (!keyboard.isValid())
        GTEST_SKIP() << "no X test extension";
    const QString autosaves = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/zarel/teskComposer/Autosave");
    QDir(autosaves).removeRecursively();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("crash.tkcomposition"));
    ASSERT_TRUE(QFile::copy(fixturePath(QStringLiteral("clear.tkcomposition")), path));
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    const QByteArray before = [&] {
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        return file.readAll();
    }();
    auto unchanged = [&] {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) && file.readAll() == before;
    };

    // Opened from the command line and edited (a new entry in the document attributes).
    QProcess application;
    application.setProcessChannelMode(QProcess::ForwardedChannels);
    application.start(executable, {QStringLiteral("file://") + path});
    ASSERT_TRUE(application.waitForStarted(20000));
    ASSERT_TRUE(waitForTitle(QStringLiteral("crash - Viewer"))) << windowTitles().toStdString();
    // Keys go to the window under the pointer: the viewer, not the editor window beside it.
    ASSERT_TRUE(waitForTitle(QStringLiteral("crash - Editor"))) << windowTitles().toStdString();
    const std::optional<QPoint> viewer = windowCorner(QStringLiteral("crash - Viewer"));
    ASSERT_TRUE(viewer);
    keyboard.pointAt(viewer->x() + 40, viewer->y() + 60);
    // Window > Document Attributes by its mnemonics. On a loaded machine the menu may open after
    // the second key has gone elsewhere: closed and tried again, each time waiting longer.
    bool attributesShown = false;
    for (int attempt = 1; attempt <= 4 && !attributesShown; ++attempt) {
        keyboard.press(QStringLiteral("Escape"));
        keyboard.press(QStringLiteral("Alt_L+w"));
        processUntil([] { return false; }, std::chrono::milliseconds(700 * attempt));
        keyboard.press(QStringLiteral("a"));
        attributesShown = waitForTitle(QStringLiteral("crash - Attributes"), std::chrono::milliseconds(5000));
    }
    ASSERT_TRUE(attributesShown) << windowTitles().toStdString();
    // The add button, at the bottom left of the window (placed at the screen's corner: no window
    // manager runs).
    // Its height depends on the style: tried upwards from the bottom edge.
    bool edited = false;
    for (int y = 392; y > 350 && !edited; y -= 6) {
        keyboard.click(22, y);
        edited = waitForTitle(QStringLiteral("crash* - Viewer"), std::chrono::milliseconds(2000));
    }
    EXPECT_TRUE(edited) << windowTitles().toStdString();

    // Autosaved (within the autosave delay), then killed.
    const bool autosaved = processUntil(
        [&] { return !QDir(autosaves).entryList({QStringLiteral("*.tkcomposition")}, QDir::Files).isEmpty(); },
        std::chrono::milliseconds(90000));
    EXPECT_TRUE(autosaved);
    stop(application);
    EXPECT_TRUE(unchanged());
    if (!autosaved)
        return;

    // The next start offers the changes back; restored, the document shows them unsaved.
    application.start(executable, {path});
    ASSERT_TRUE(application.waitForStarted(20000));
    const QString question = QStringLiteral("\"teskComposer\": (");
    ASSERT_TRUE(waitForTitle(question)) << windowTitles().toStdString();
    const std::optional<QPoint> corner = windowCorner(question);
    ASSERT_TRUE(corner);
    // A click on its text makes it the active window (no window manager does); Return chooses Restore.
    keyboard.click(corner->x() + 20, corner->y() + 10);
    keyboard.press(QStringLiteral("Return"));
    EXPECT_TRUE(waitForTitle(QStringLiteral("crash* - Viewer"), std::chrono::milliseconds(60000))) << windowTitles().toStdString();
    stop(application);
    EXPECT_TRUE(unchanged());
    QDir(autosaves).removeRecursively();
}

} // namespace
