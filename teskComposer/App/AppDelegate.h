#pragma once

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <optional>

class DocumentController;
class QWidget;
class TKComposerCore;

// The application's delegate: wakes the core before any document is read, sets up the
// diagnostics, software-update and server-defaults services (local stand-ins: nothing is sent
// anywhere), asks once for consent to usage data, reports usage events, records the length of
// each run and holds the state of the application-wide commands. Main thread.
class AppDelegate : public QObject {
    Q_OBJECT

public:
    // User-defaults keys.
    static inline const QString uniqueUserIDKey = QStringLiteral("uniqueUserID");
    static inline const QString lastSessionDurationKey = QStringLiteral("lastSessionDuration");
    // The product code given to the software-update service.
    static inline const QString productCode = QStringLiteral("TKC");
    // Where server defaults would come from (never fetched), and the name of the local copy.
    static inline const QString serverDefaultsFileName = QStringLiteral("com.zarel.teskComposer.xml");
    static QUrl serverDefaultsUrl();
    // The protocol an image-filter document names in its "protocols" attribute.
    static const QString imageFilterProtocol;

    // The consent alert.
    static const QString consentAlertTitle;
    static const QString consentAlertMessage;

    // Takes the core first (its first use fills the patch registry), then sets up the services.
    explicit AppDelegate(QObject* parent = nullptr);
    ~AppDelegate() override;

    // The delegate of the running application (none before one is made).
    static AppDelegate* shared();

    TKComposerCore& composer() const { return *m_composer; }
    double launchTime() const { return m_launchTime; }
    const std::optional<QUrl>& importFromURL() const { return m_importFromURL; }
    void setImportFromURL(std::optional<QUrl> url) { m_importFromURL = std::move(url); }
    QPointer<QWidget>& preferencesWindow() { return m_preferencesWindow; }
    DocumentController& documentController() const { return *m_documentController; }

    // Consent (asked once), "application.launch", and the last run's "application.quit".
    void applicationDidFinishLaunching();
    // Offers the changes autosaved by a run that did not end normally, opens the given files
    // (each one that cannot be read is reported) and, when no document is open afterwards, an
    // untitled one.
    void openStartupDocuments(const QStringList& paths);
    // Stores the bucket of this run's length under "lastSessionDuration"; always true. Runs once.
    bool applicationShouldTerminate();
    bool applicationShouldOpenUntitledFile() const { return true; }

    // The persistent anonymous identifier: a new UUID text the first time, stored at every call.
    QString uniqueUserID();
    void setupDiagnostics();
    void loadServerDefaults();

    // Whether work of the core still runs in the background past the deadline: a composition or
    // Metal thread that stopping left busy (at once), or a compile, a script's chunk or a pool task
    // that has not ended by then. The application asks it once its event loop ended, everything
    // written: such work runs in what the process's exit would tear down under it (and Qt's exit
    // waits for its own pool without bound), so the process then ends at once.
    static bool backgroundWorkOutlasts(std::chrono::steady_clock::time_point deadline);

    // "< 10 min", "< 30 min", or "< Nh" with N the whole hours plus one.
    static QString clusteredDuration(double seconds);
    // Absolute time in seconds.
    static double currentAbsoluteTime();

public Q_SLOTS:
    // Application commands: a new untitled document, the open panel, quitting (after every
    // document agreed to close).
    void newDocument();
    void openDocument();
    void terminate();
    // The settings window, made once and shown again on later requests.
    void showPreferencesWindow();
    // The software-update service's check (here it tells the user that no check is made).
    void checkForUpdates();
    // Asks for a Quartz Composer composition and opens it translated in a new untitled document,
    // whose import errors window opens by itself when the translation reported any.
    void importQuartzComposition();
    // A new image-filter document: the published image input (showing the application icon)
    // flows through two image splitters to the published image output. The document starts
    // edited, with nothing to undo.
    void newImageFilterDocument();

public:
    // The application icon as an image; null when it cannot be drawn.
    static QImage applicationIconImage();

private:
    TKComposerCore* m_composer = nullptr;
    QPointer<QWidget> m_preferencesWindow;
    double m_launchTime = 0.0;
    std::optional<QUrl> m_importFromURL;
    DocumentController* m_documentController = nullptr;
    bool m_terminationRecorded = false;
};
