/*
 * Brings the application up in a fixed order, carries out its application-wide commands and keeps
 * a record of how long each run lasted. The constructor readies the core and the services, so
 * applicationDidFinishLaunching and openStartupDocuments can rely on them afterwards. Commands
 * that create documents go through the one DocumentController, and importQuartzComposition hands
 * over its file through m_importFromURL instead of an argument. The session length travels between
 * runs in the user defaults: applicationShouldTerminate stores it, and the next launch reports and
 * removes it.
 */
#include "AppDelegate.h"

#include "App/AuxiliaryWindow.h"
#include "App/DialogPresenter.h"
#include "App/DocumentController.h"
#include "App/EditorIcons.h"
#include "App/MacPreferencesView.h"
#include "App/TKPreferences.h"
#include "App/UserDefaults.h"
#include "App/TKApplication.h"
#include "Maker/ZRDiagnostics.h"
#include "Maker/ZRModalAlert.h"
#include "Maker/ZRServerDefaults.h"
#include "Maker/ZRSoftwareUpdateController.h"
#include "Document/Document.h"
#include "Editor/EditorController.h"
#include "TKComposerCore.h"
#include "TKComposition.h"
#include "TKCompositionThread.h"
#include "TKCompositionConstants.h"
#include "TKMetalImage.h"
#include "TKNativeImporter.h"
#include "TKPatch.h"
#include "TKPatchManager.h"
#include "TKPort.h"
#include "TKRenderer.h"
#include "TKWorkerPool.h"
#include "TKImageDecoding.h"
#include "Patches/Script/TKCompileQueue.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLayout>
#include <QLocale>
#include <QThreadPool>
#include <QUuid>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

// Set by the constructor and cleared by the destructor of the same object; a later delegate
// replaces an earlier one.
AppDelegate* g_delegate = nullptr;

} // namespace

const QString AppDelegate::consentAlertTitle = QStringLiteral("Please help us to improve teskComposer!");

// Each list element becomes one line of the alert; the adjacent literals inside the first element
// form a single paragraph.
const QString AppDelegate::consentAlertMessage = QStringList{
    QStringLiteral("We’d like to collect crashlogs and anonymous usage data like time spent in teskComposer and "
                   "patches used. This data helps us understand how you and other users interact with "
                   "teskComposer, allowing us to refine features and fix any bugs more efficiently."),
    QString(33, QLatin1Char(' ')),
    QStringLiteral("Your Privacy is Important:"),
    QStringLiteral("• All data collected is completely anonymous and cannot be linked back to you."),
    QStringLiteral("• We won't collect any personal or sensitive information."),
    QStringLiteral("• You can change your decision at any time in the settings."),
    QString(),
    QStringLiteral("Would you like to help us improve teskComposer by allowing to collect anonymous usage data?"),
}.join(QLatin1Char('\n'));

QUrl AppDelegate::serverDefaultsUrl()
{
    // Never fetched: the server-defaults service reads its local copy only.
    return QUrl(QStringLiteral("https://versions.zarel.invalid/") + serverDefaultsFileName);
}

AppDelegate::AppDelegate(QObject* parent) : QObject(parent)
{
    // 1. The core first: its first use registers every patch and port class.
    m_composer = &TKComposerCore::shared();
    // 2.
    m_launchTime = currentAbsoluteTime();
    m_importFromURL.reset();
    // From here shared() answers, but documentController() must not be used until the next
    // statement has filled its pointer.
    g_delegate = this;
    m_documentController = new DocumentController(this);
    // 4-6.
    ZRSoftwareUpdateController::shared().setProductCode(productCode);
    setupDiagnostics();
    loadServerDefaults();
}

AppDelegate::~AppDelegate()
{
    // The window has no parent and is not deleted on close, so it has to be deleted here. The
    // QPointer gives null if it was never made or is already gone, and deleting null does nothing.
    delete m_preferencesWindow.data();
    // The test keeps the end of an older delegate from clearing the pointer to a newer one.
    if (g_delegate == this)
        g_delegate = nullptr;
}

// Checks the kinds of work one after another against a single deadline and returns true at the
// first that outlasts it. With 2 s left and a compile queue that takes 1.5 s, the first pool gets
// at most 500 ms.
bool AppDelegate::backgroundWorkOutlasts(std::chrono::steady_clock::time_point deadline)
{
    // Threads already given up on are only counted, since waiting would not help.
    if (TKCompositionThread::leftThreads() > 0 || TKRenderer::leftThreads() > 0)
        return true;
    // Computed afresh at each use. The floor of zero matters because QThreadPool::waitForDone
    // takes a negative timeout as waiting without limit.
    const auto left = [deadline] {
        return std::max(std::chrono::milliseconds(0), std::chrono::duration_cast<std::chrono::milliseconds>(
                                                          deadline - std::chrono::steady_clock::now()));
    };
    if (!TKCompileQueue::waitUntilIdle(left()))
        return true;
    for (QThreadPool* pool : {&TKWorkerPool(), &TKDrawingPool()}) {
        if (!pool->waitForDone(int(left().count())))
            return true;
    }
    // Takes the deadline itself rather than the time left, and the result is negated because the
    // call reports idleness, not remaining work.
    return !TKImageDecoding::waitUntilIdle(deadline);
}

AppDelegate* AppDelegate::shared()
{
    return g_delegate;
}

// Counts from the Unix epoch in UTC and keeps milliseconds as the fraction: 1500 ms gives 1.5.
double AppDelegate::currentAbsoluteTime()
{
    return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

void AppDelegate::setupDiagnostics()
{
    UserDefaults::standard().registerDefaults({{TKApplication::crashOnExceptionsKey, true}});
    // No application secret: the local diagnostics stand-in sends nothing and needs none.
    ZRDiagnostics::configure(QString(), {ZRDiagnosticsService::analytics, ZRDiagnosticsService::crashes});
    const QString userID = uniqueUserID();
    ZRDiagnostics& diagnostics = ZRDiagnostics::shared();
    diagnostics.setMetadataWithProperty(userID, ZRDiagnosticsMetadataProperty::userIdentifier);
    const QLocale locale = QLocale::system();
    // Stays unset when the system names no territory, and is passed on in that state rather than
    // as a made-up code. A German system in Germany gives "DE" here and "de" for the language
    // below.
    std::optional<QString> region;
    if (locale.territory() != QLocale::AnyTerritory)
        region = QLocale::territoryToCode(locale.territory());
    diagnostics.setMetadataWithProperty(region, ZRDiagnosticsMetadataProperty::regionCode);
    std::optional<QString> language;
    // Qt's C locale stands for no particular language, so it counts as unknown too.
    if (locale.language() != QLocale::AnyLanguage && locale.language() != QLocale::C)
        language = QLocale::languageToCode(locale.language());
    diagnostics.setCustomMetadataWithString(language, QStringLiteral("languageCode"));
}

void AppDelegate::loadServerDefaults()
{
    // The local copy sits among the application's installed resources.
    const QString local = QDir(QCoreApplication::applicationDirPath())
                              .filePath(QStringLiteral("../share/teskComposer/") + serverDefaultsFileName);
    // Stays unset when the file is missing, and load is still called. For a program in
    // /opt/app/bin the file is looked for in /opt/app/share/teskComposer.
    std::optional<QUrl> fallback;
    if (QFileInfo::exists(local))
        fallback = QUrl::fromLocalFile(QFileInfo(local).absoluteFilePath());
    ZRServerDefaults::load(serverDefaultsUrl(), fallback, true);
}

QString AppDelegate::uniqueUserID()
{
    UserDefaults& defaults = UserDefaults::standard();
    // A missing key and a stored empty text are treated alike: both lead to a new identifier.
    QString identifier = defaults.string(uniqueUserIDKey).value_or(QString());
    if (identifier.isEmpty())
        identifier = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    defaults.setValue(uniqueUserIDKey, identifier);
    defaults.synchronize();
    return identifier;
}

void AppDelegate::applicationDidFinishLaunching()
{
    ZRDiagnostics& diagnostics = ZRDiagnostics::shared();
    ZRDiagnosticsPermissions& permissions = diagnostics.permissions();
    // Comes ahead of both reports below. Only the Allow callback touches the granted flag here, so
    // declining leaves it as it was.
    if (!permissions.asked()) {
        ZRAlertRequest request;
        request.style = ZRAlertStyle::informational;
        request.title = consentAlertTitle;
        request.message = consentAlertMessage;
        request.okButton = QStringLiteral("Allow");
        request.cancelButton = QStringLiteral("Decline");
        ZRModalAlert::presentModal(request, [&permissions] { permissions.setGranted(true); });
        // Set after the alert whatever the answer, so a decline is remembered and the question
        // does not return at the next launch.
        permissions.setAsked(true);
    }
    diagnostics.reportEventWithName(QStringLiteral("application.launch"));
    UserDefaults& defaults = UserDefaults::standard();
    // Present only if an earlier run got as far as applicationShouldTerminate; a run that ended
    // otherwise adds no quit event. Removing the value keeps the same run from being reported
    // twice.
    if (const std::optional<QString> duration = defaults.string(lastSessionDurationKey)) {
        diagnostics.reportEventWithName(QStringLiteral("application.quit"), {{QStringLiteral("sessionDuration"), *duration}}, 1);
        defaults.removeValue(lastSessionDurationKey);
    }
}

void AppDelegate::openStartupDocuments(const QStringList& paths)
{
    DocumentController& controller = documentController();
    // Restored documents come first and count in the check below, so one restored document and no
    // paths gives no extra untitled one.
    controller.restoreAutosavedDocuments();
    for (const QString& path : paths)
        controller.openDocument(path);
    if (controller.documents().empty() && applicationShouldOpenUntitledFile())
        controller.newDocument();
}

bool AppDelegate::applicationShouldTerminate()
{
    // A repeated call must not overwrite the length already stored.
    if (!m_terminationRecorded) {
        m_terminationRecorded = true;
        UserDefaults& defaults = UserDefaults::standard();
        defaults.setValue(lastSessionDurationKey, clusteredDuration(currentAbsoluteTime() - m_launchTime));
        defaults.synchronize();
    }
    return true;
}

// The limits are exclusive: exactly 600 s already gives "< 30 min". From 1800 s on, whole hours
// are cut off and one is added, so 1800 s gives "< 1h", 3600 s "< 2h" and 9000 s (2.5 hours) "<
// 3h".
QString AppDelegate::clusteredDuration(double seconds)
{
    if (seconds < 600.0)
        return QStringLiteral("< 10 min");
    if (seconds < 1800.0)
        return QStringLiteral("< 30 min");
    const auto hours = static_cast<long long>(std::trunc(seconds / 3600.0));
    return QStringLiteral("< %1h").arg(hours + 1);
}

void AppDelegate::newDocument()
{
    documentController().newDocument();
}

void AppDelegate::openDocument()
{
    documentController().openDocumentsWithPanel(nullptr);
}

void AppDelegate::terminate()
{
    // Documents close before the length is recorded, so a document that refuses leaves the
    // application running with nothing stored.
    if (!documentController().closeAllDocuments())
        return;
    if (applicationShouldTerminate())
        QCoreApplication::quit();
}

void AppDelegate::showPreferencesWindow()
{
    // The QPointer turns null if the window is destroyed, and the next request then builds a new
    // one; a closed window is only hidden and is reused.
    if (!m_preferencesWindow) {
        auto* view = new MacPreferencesView(MacPreferencesView::Tab::general, ZRSoftwareUpdateController::shared(),
                                            ZRDiagnostics::shared().permissions(), TKPreferences::shared());
        m_preferencesWindow = openInWindow(view, QStringLiteral("Settings"));
        // Titled and closable only: the window takes the size of its content.
        m_preferencesWindow->setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
        // Ties the window to the size hint of its layout, so the user cannot resize it and it
        // follows changes of the content.
        m_preferencesWindow->layout()->setSizeConstraint(QLayout::SetFixedSize);
    }
    // Needed on the first request as well: openInWindow has shown the window, but setWindowFlags
    // hides it again.
    bringWindowToFront(m_preferencesWindow);
}

void AppDelegate::checkForUpdates()
{
    ZRSoftwareUpdateController::shared().checkForUpdates();
}

const QString AppDelegate::imageFilterProtocol = QStringLiteral("com.zarel.teskComposer.protocol.image-filter");

void AppDelegate::importQuartzComposition()
{
    const std::optional<QString> path = DialogPresenter::shared().chooseFileOfTypeToOpen(
        nullptr, QStringLiteral("Choose a QuartzComposer Composition"), Document::quartzComposerFileExtension);
    // No path, or an empty one, means there is nothing to import, and no document is made.
    if (path && !path->isEmpty()) {
        m_importFromURL = QUrl::fromLocalFile(*path);
        // The new document takes the file from importFromURL; one that cannot be read is reported.
        if (documentController().newDocument())
            ZRDiagnostics::shared().reportEventWithName(QStringLiteral("quartz.import"));
    }
    // Cleared on every path, after a cancel or a failure too, so that a later plain new document
    // does not pick up this file.
    m_importFromURL.reset();
}

QImage AppDelegate::applicationIconImage()
{
    const QIcon icon = EditorIcons::bundledIcon(QStringLiteral("AppIcon"));
    // A missing icon becomes a null image, which pngData turns into empty bytes and
    // newImageFilterDocument then leaves unset.
    return icon.isNull() ? QImage() : icon.pixmap(QSize(256, 256)).toImage();
}

namespace {

// An image splitter placed in the container, added without undo.
TKPatchPtr addImageSplitter(const TKPatchClass& splitterClass, const TKPatchPtr& container, const QPointF& position)
{
    const TKPatchPtr splitter = splitterClass.factory();
    splitter->setUp(TKDictionary::make({{TKCompositionConstants::TKCompositionPortClass, TKCompositionConstants::TKPortTypeImage}}),
                    TKNativeImporter::shared());
    splitter->setPosition(position);
    // Null tells the caller that the container refused the splitter.
    return container->addSubnode(splitter) ? splitter : nullptr;
}

// The PNG form of the image; empty for a null image.
QByteArray pngData(const QImage& image)
{
    QByteArray bytes;
    if (image.isNull())
        return bytes;
    // The buffer writes straight into bytes, which is declared first and so outlives it.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // A failed save may leave part of a file behind; clearing it means callers get a whole PNG or
    // nothing.
    if (!image.save(&buffer, "PNG"))
        bytes.clear();
    return bytes;
}

} // namespace

void AppDelegate::newImageFilterDocument()
{
    Document* document = documentController().newDocument();
    if (!document)
        return;
    using C = TKCompositionConstants;
    if (const std::shared_ptr<TKComposition> composition = document->composition()) {
        // Works on a copy, or on a new dictionary if there is none, and installs it with
        // setAttributes instead of changing the composition's own dictionary in place.
        TKDictionaryPtr attributes = composition->attributes() ? composition->attributes()->copy() : TKDictionary::make();
        attributes->insert(QStringLiteral("protocols"), std::make_shared<TKArray>(TKArray{TKValue(imageFilterProtocol)}));
        composition->setAttributes(attributes);
        composition->setCompositionType(TKComposition::CompositionType::imageFilter);
    }
    const TKPatchClass* splitterClass = TKPatchManager::shared().nodeClass(QStringLiteral("teskComposer.patch.splitter"));
    const std::shared_ptr<EditorController> editor = document->editorController();
    // Without the splitter class or an editor the graph is left alone, but the document is still
    // marked as an image filter and the event is still reported.
    if (splitterClass && editor) {
        // Template patches are no step of the user's: they are added without undo, and the
        // document starts with unsaved changes.
        const auto lock = editor->lockGraph();
        Q_EMIT editor->objectWillChange();
        const TKPatchPtr container = editor->currentPatch();
        const TKPatchPtr first = addImageSplitter(*splitterClass, container, QPointF(250, 500));
        const TKPatchPtr second = addImageSplitter(*splitterClass, container, QPointF(550, 500));
        // Each of the four ports is null if its splitter was not added or has no such port. The
        // steps below test them one by one, so whatever part of the chain is possible gets built.
        const TKPortPtr firstInput = first && !first->inputPorts().empty() ? first->inputPorts().front() : nullptr;
        const TKPortPtr firstOutput = first && !first->outputPorts().empty() ? first->outputPorts().front() : nullptr;
        const TKPortPtr secondInput = second && !second->inputPorts().empty() ? second->inputPorts().front() : nullptr;
        const TKPortPtr secondOutput = second && !second->outputPorts().empty() ? second->outputPorts().front() : nullptr;
        if (firstInput) {
            container->publishSubnodeInputPort(firstInput, first, C::TKCompositionInputImageKey);
            // Set as PNG data, so that the port keeps the image in a form a saved file holds.
            const QByteArray icon = pngData(applicationIconImage());
            // Takes the container's first input port, which is the one just published as long as
            // the container had none before.
            if (!container->inputPorts().empty() && !icon.isEmpty())
                container->inputPorts().front()->setValue(TKValue(icon));
        }
        if (secondOutput)
            container->publishSubnodeOutputPort(secondOutput, second, C::TKCompositionOutputImageKey);
        // Completes the chain: published input, first splitter, second splitter, published output.
        if (firstOutput && secondInput)
            container->connect(firstOutput, secondInput);
        editor->noteEditWithoutUndo();
        Q_EMIT editor->objectWillChange();
    }
    ZRDiagnostics::shared().reportEventWithName(QStringLiteral("imageFilterTemplate.create"), {}, 0);
}
