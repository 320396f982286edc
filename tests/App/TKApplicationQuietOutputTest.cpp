// The application under a real window system (Xvfb; skipped elsewhere), used as a person would:
// a composition opened, edited, saved and the application quit, by keys. Its standard output
// stays empty: trace lines go through the logging categories, off by default.

#include "Document/Document.h"
#include "TKApplicationScreenSupport.h"
#include "TKFakeInput.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using namespace tkapptest;
using namespace std::chrono_literals;

using tktest::FakeInput;

QByteArray fileContents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Presses the keys until the condition holds, each time waiting a little longer (on a loaded
// machine the first keys may come before the window takes them).
bool pressUntil(FakeInput& input, const QStringList& chords, const std::function<bool()>& condition)
{
    for (int attempt = 1; attempt <= 4; ++attempt) {
        for (const QString& chord : chords)
            input.press(chord);
        if (processUntil(condition, std::chrono::milliseconds(3000 * attempt)))
            return true;
    }
    return false;
}

TEST(TKApplicationWindowTest, OpenEditSaveAndQuitPrintNothing)
{
    const QString executable = applicationUnderXvfb();
    if (executable.isEmpty())
        GTEST_SKIP() << "needs the application and an X server (App.ViewerUnderXvfb)";
    FakeInput input;
    if (!input.isValid())
        GTEST_SKIP() << "no X test extension";
    // A composition as the application writes it: reading it reports nothing.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("quiet.tkcomposition"));
    {
        registerTestPatches();
        Document document;
        ASSERT_TRUE(document.readFromFile(fixturePath(QStringLiteral("clear.tkcomposition")), nullptr));
        ASSERT_TRUE(document.saveToPath(path, Document::SaveOperation::saveTo, nullptr));
    }
    const QByteArray clearPatch("teskComposer.patch.clear");
    ASSERT_EQ(fileContents(path).count(clearPatch), 1);

    QProcess application;
    // Standard output is kept; what goes to standard error is the test's.
    application.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("QT_LOGGING_RULES"));
    application.setProcessEnvironment(environment);
    application.start(executable, {path});
    ASSERT_TRUE(application.waitForStarted(20000));
    const auto finish = qScopeGuard([&] {
        if (application.state() != QProcess::NotRunning) {
            application.kill();
            application.waitForFinished(20000);
        }
    });
    ASSERT_TRUE(waitForTitle(QStringLiteral("quiet - Viewer"))) << windowTitles().toStdString();
    ASSERT_TRUE(waitForTitle(QStringLiteral("quiet - Editor"))) << windowTitles().toStdString();
    const std::optional<QRect> editor = windowFrame(QStringLiteral("quiet - Editor"));
    ASSERT_TRUE(editor);

    // Keys go to the window under the pointer; a click on the canvas's empty middle makes the
    // editor the active window (no window manager does).
    const QPoint canvas(editor->x() + editor->width() * 2 / 3, editor->y() + editor->height() / 2);
    input.click(canvas.x(), canvas.y());
    const auto edited = [] { return windowTitles().contains(QStringLiteral("quiet* - ")); };
    // Every patch selected and duplicated.
    ASSERT_TRUE(pressUntil(input, {QStringLiteral("Control_L+a"), QStringLiteral("Control_L+d")}, edited))
        << windowTitles().toStdString();

    ASSERT_TRUE(pressUntil(input, {QStringLiteral("Control_L+s")}, [&] { return !edited(); })) << windowTitles().toStdString();
    EXPECT_GE(fileContents(path).count(clearPatch), 2) << "the duplicate is saved";

    ASSERT_TRUE(pressUntil(input, {QStringLiteral("Control_L+q")}, [&] { return application.state() == QProcess::NotRunning; }));
    EXPECT_EQ(application.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(application.exitCode(), 0);
    const QByteArray printed = application.readAllStandardOutput();
    EXPECT_TRUE(printed.isEmpty()) << printed.toStdString();
}

} // namespace
