#pragma once

// Shared set-up of the application tests: one QApplication per test program, settings and data
// folders of the test's own (never the user's), and a dialog presenter that records instead of
// showing.

#include "App/DialogPresenter.h"
#include "App/UserDefaults.h"
#include "Maker/ZRDiagnostics.h"
#include "Maker/ZRModalAlert.h"
#include "Maker/ZRServerDefaults.h"

#include "TKAppTestPatches.h"
#include "TKCompositionThread.h"
#include "TKRenderer.h"

#include <QApplication>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

namespace tkapptest {

// Points the settings and data folders of this process at a temporary folder of its own, once,
// before anything reads them.
inline const QTemporaryDir& sandbox()
{
    static QTemporaryDir* dir = [] {
        auto* d = new QTemporaryDir();
        ::setenv("XDG_CONFIG_HOME", qPrintable(d->filePath(QStringLiteral("config"))), 1);
        ::setenv("XDG_DATA_HOME", qPrintable(d->filePath(QStringLiteral("data"))), 1);
        ::setenv("XDG_CACHE_HOME", qPrintable(d->filePath(QStringLiteral("cache"))), 1);
        return d;
    }();
    return *dir;
}

inline void ensureApplication()
{
    sandbox();
    if (QCoreApplication::instance())
        return;
    static int argc = 1;
    static char name[] = "test_app";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
    // As the application does: a composition or Metal thread that a stop left busy (a frame held
    // past its bound on a loaded machine) still uses what the exit would tear down, so the
    // program ends here, with the tests' verdict.
    std::atexit([] {
        const int left = TKCompositionThread::leftThreads() + TKRenderer::leftThreads();
        if (left == 0)
            return;
        std::printf("test_app: %d thread(s) left busy by a stop; ending without tearing down\n", left);
        std::fflush(nullptr);
        std::_Exit(::testing::UnitTest::GetInstance()->Passed() ? 0 : 1);
    });
    QCoreApplication::setOrganizationName(QStringLiteral("tkapptest"));
    QCoreApplication::setApplicationName(QStringLiteral("test_app"));
}

// Empty settings, no registered defaults, no diagnostics reports.
inline void resetSettings()
{
    ensureApplication();
    QSettings().clear();
    QSettings().sync();
    UserDefaults::standard().resetRegisteredDefaults();
    ZRDiagnostics::shared().reset();
}

inline bool processUntil(const std::function<bool()>& condition,
                         std::chrono::milliseconds timeout = std::chrono::milliseconds(20000))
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

// Lets what the current turn posted (and zero-delay timers) run.
inline void endTurns(int turns = 3)
{
    for (int i = 0; i < turns; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Records what would have been shown; answers with the choices the test sets.
class RecordingDialogPresenter : public DialogPresenter {
public:
    struct Error {
        QString title;
        QString message;
    };
    std::vector<Error> errors;
    int saveQuestions = 0;
    SaveChoice saveChoice = SaveChoice::dontSave;
    bool restoreAnswer = false;
    QStringList restoreQuestions;
    std::optional<QString> savePath;
    QStringList filesToOpen;
    // The single-file choosers: the answer, and the titles of the panels asked for.
    std::optional<QString> fileToOpen;
    std::optional<QString> fileToSave;
    QStringList fileChooserTitles;
    // The names the save chooser proposed.
    QStringList proposedFileNames;
    // The extensions the typed chooser was limited to.
    QStringList fileChooserExtensions;
    // The modal alerts shown, and whether their OK button is chosen.
    std::vector<ZRAlertRequest> alerts;
    bool alertAnswer = false;

    void showError(QWidget*, const QString& title, const QString& message) override { errors.push_back({title, message}); }
    SaveChoice askToSaveChanges(QWidget*, const QString&) override
    {
        ++saveQuestions;
        return saveChoice;
    }
    bool askToRestoreAutosavedChanges(QWidget*, const QString& displayName) override
    {
        restoreQuestions << displayName;
        return restoreAnswer;
    }
    std::optional<QString> chooseSavePath(QWidget*, const QString&) override { return savePath; }
    QStringList chooseFilesToOpen(QWidget*) override { return filesToOpen; }
    std::optional<QString> chooseFileToOpen(QWidget*, const QString& title) override
    {
        fileChooserTitles << title;
        return fileToOpen;
    }
    std::optional<QString> chooseFileOfTypeToOpen(QWidget* parent, const QString& title, const QString& extension) override
    {
        fileChooserExtensions << extension;
        return chooseFileToOpen(parent, title);
    }
    std::optional<QString> chooseFileToSave(QWidget*, const QString& title, const QString& proposedName) override
    {
        fileChooserTitles << title;
        proposedFileNames << proposedName;
        return fileToSave;
    }
    bool presentAlert(const ZRAlertRequest& request) override
    {
        alerts.push_back(request);
        return alertAnswer;
    }
};

// Installs a recording presenter for the scope; the standard dialogs come back afterwards.
class ScopedRecordingPresenter {
public:
    ScopedRecordingPresenter()
    {
        auto presenter = std::make_unique<RecordingDialogPresenter>();
        m_presenter = presenter.get();
        DialogPresenter::setShared(std::move(presenter));
    }
    ~ScopedRecordingPresenter() { DialogPresenter::setShared(nullptr); }
    RecordingDialogPresenter* operator->() const { return m_presenter; }
    RecordingDialogPresenter& operator*() const { return *m_presenter; }

private:
    RecordingDialogPresenter* m_presenter;
};

} // namespace tkapptest
