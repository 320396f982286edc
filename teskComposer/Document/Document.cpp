#include "Document.h"

#include "Document/AutosaveFile.h"
#include "Document/CompositionFileWriter.h"
#include "Document/ImportErrorList.h"
#include "Document/ImportErrorView.h"
#include "Document/ObservableDictionary.h"
#include "Document/TKViewEditorViewer.h"
#include "Definitions/QCImporter.h"
#include "Editor/EditorController.h"
#include "Editor/TextEditUndo.h"
#include "Editor/UndoManager.h"
#include "Files/AtomicFileWriter.h"
#include "Maker/ZRDiagnostics.h"
#include "TKComposition.h"
#include "TKLocalFileAccess.h"
#include "TKCompositionConstants.h"
#include "TKLog.h"
#include "TKNativeImporter.h"
#include "TKPatch.h"
#include "TKPort.h"
#include "TKPortImage.h"
#include "TKPropertyList.h"
#include "TKView.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QScopedValueRollback>
#include <QStringList>

namespace {

using C = TKCompositionConstants;

// The trace lines of saves are debug messages, off by default: those of autosaves (which run
// unasked after edits) in a category of their own.
Q_LOGGING_CATEGORY(lcDocumentSave, "tk.document.save", QtInfoMsg)
Q_LOGGING_CATEGORY(lcDocumentAutosave, "tk.document.autosave", QtInfoMsg)

QString operationName(Document::SaveOperation operation)
{
    switch (operation) {
    case Document::SaveOperation::save: return QStringLiteral("saveOperation");
    case Document::SaveOperation::saveAs: return QStringLiteral("saveAsOperation");
    case Document::SaveOperation::saveTo: return QStringLiteral("saveToOperation");
    case Document::SaveOperation::autosave: return QStringLiteral("autosaveElsewhereOperation");
    }
    return QString();
}

QString urlText(const QString& path)
{
    return QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toString();
}

// How a save names an input, as the editor shows it: its display name (else its key) and its
// patch's title (its name, else its class's).
QString portDescription(const TKPort& port)
{
    const TKPatchPtr patch = port.owner();
    const QString portName = port.displayName().isEmpty() ? port.key() : port.displayName();
    return QStringLiteral("input “%1” of “%2”").arg(portName, patch ? patch->title() : QString());
}

// What kind of value a save left out of an input.
QString valueKindName(const TKValue& value)
{
    switch (value.kind()) {
    case TKValue::Kind::Double:
    case TKValue::Kind::Float:
    case TKValue::Kind::Integer: return QStringLiteral("number");
    case TKValue::Kind::Boolean: return QStringLiteral("boolean");
    case TKValue::Kind::String: return QStringLiteral("text");
    case TKValue::Kind::Bytes: return QStringLiteral("data");
    case TKValue::Kind::Date: return QStringLiteral("date");
    case TKValue::Kind::Dictionary:
    case TKValue::Kind::Array:
    case TKValue::Kind::Structure: return QStringLiteral("structure");
    case TKValue::Kind::Color: return QStringLiteral("colour");
    case TKValue::Kind::Point: return QStringLiteral("point");
    case TKValue::Kind::Rect: return QStringLiteral("rectangle");
    case TKValue::Kind::Image: return QStringLiteral("image");
    case TKValue::Kind::None:
    case TKValue::Kind::Object: break;
    }
    return QStringLiteral("value");
}

// Whether an input takes its value from a connection: to itself, or to a port that publishes it
// on a container above.
bool takesValueFromConnection(const TKPort& port)
{
    if (port.upstreamConnection())
        return true;
    for (TKPortPtr proxy = port.publishedAsPort(); proxy; proxy = proxy->publishedAsPort()) {
        if (proxy->upstreamConnection())
            return true;
    }
    return false;
}

// Whether leaving the input's value out of a file loses something the user set: not when a
// connection gives the input its value, nor for an image (an image input's image is stored only
// when it was set from a picture, and then it is written).
bool valueLossMatters(const TKPort& port)
{
    return !dynamic_cast<const TKPortImage*>(&port) && port.getValue().kind() != TKValue::Kind::Image &&
           !takesValueFromConnection(port);
}

// A list whose every element is a dictionary, else none.
TKArrayPtr listOfDictionaries(const TKValue& value)
{
    const TKArrayPtr list = value.array();
    if (!list)
        return nullptr;
    for (const TKValue& element : *list) {
        if (!element.isDictionary())
            return nullptr;
    }
    return list;
}

} // namespace

const QString Document::nativeTypeName = QStringLiteral("com.zarel.teskcomposer.composition");
const QString Document::nativeFileExtension = QStringLiteral("tkcomposition");
const QString Document::quartzComposerFileExtension = QStringLiteral("qtz");

Document::Document(QObject* parent)
    : QObject(parent), m_untitledName(QStringLiteral("Untitled")), m_undoManager(std::make_unique<UndoManager>()),
      m_observableDictionary(std::make_unique<ObservableDictionary>())
{
    m_lastDisplayName = displayName();
    connect(m_undoManager.get(), &UndoManager::unsavedChangesChanged, this, [this] { noteEditedState(); });
    connect(m_undoManager.get(), &UndoManager::changeRecorded, this, [this] { noteChange(); });
    m_autosaveTimer.setSingleShot(true);
    m_autosaveTimer.setInterval(defaultAutosaveDelay * 1000);
    connect(&m_autosaveTimer, &QTimer::timeout, this, [this] {
        if (isDocumentEdited() && m_changedSinceAutosave && !m_closed)
            autosave();
    });
    connect(this, &Document::displayNameChanged, this, [this] { updateWindowTitles(); });
    // Requests come from the thread of the patch that asked; the notice is shown on this one, and
    // only for this document's composition.
    m_fileAccessRequests = TKLocalFileAccess::shared().accessRequested().connect([this](const TKFileAccessRequest& request) {
        QMetaObject::invokeMethod(this, [this, request] { showFileAccessRequest(request); }, Qt::QueuedConnection);
    });
}

Document::~Document()
{
    close();
    for (QWidget* window : {fileAttributesWindow.data(), statisticsWindow.data(), importErrorsWindow.data(), teskLiveUIEditorWindow.data()})
        delete window;
    // The editor window's views hold the editor controller; the viewer window holds the view,
    // whose destruction waits for the frames in flight.
    m_windows.reset();
}

// ---- Reading

bool Document::readFromFile(const QString& path, QString* errorMessage)
{
    auto fail = [errorMessage](const QString& message) {
        if (errorMessage)
            *errorMessage = message;
        return false;
    };
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("The file could not be read: %1.").arg(file.errorString()));
    const QByteArray data = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return fail(QStringLiteral("The file could not be read: %1.").arg(file.errorString()));
    if (!readFromData(data, errorMessage, QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath())))
        return false;
    setFilePath(path);
    return true;
}

bool Document::readFromData(const QByteArray& data, QString* errorMessage, const QUrl& fileUrl)
{
    // Prints "Error reading composition data: ..." for bytes that are no property list.
    const TKDictionaryPtr top = TKComposition::decodeTopDictionary(data);
    if (!top) {
        QString reason;
        const bool propertyList = TKPropertyList::read(data, &reason).has_value();
        if (errorMessage) {
            *errorMessage = propertyList ? QStringLiteral("The file is not a composition: its property list holds no dictionary.")
                                         : QStringLiteral("The file is not a composition: %1").arg(reason);
        }
        return false;
    }
    // A Quartz Composer file gets an importer of its own, which keeps its errors for the window.
    const bool quartzComposerFile = QFileInfo(fileUrl.path()).suffix() == quartzComposerFileExtension;
    std::unique_ptr<QCImporter> qcImporter = quartzComposerFile ? std::make_unique<QCImporter>() : nullptr;
    // A native file's reader too, for the errors it reports.
    std::unique_ptr<TKNativeImporter> nativeImporter = qcImporter ? nullptr : std::make_unique<TKNativeImporter>();
    const std::shared_ptr<TKComposition> composition = qcImporter ? qcImporter->convert(top, fileUrl)
                                                                  : nativeImporter->convert(top, fileUrl);
    if (!composition) {
        if (errorMessage)
            *errorMessage = QStringLiteral("The file holds no composition.");
        return false;
    }
    setComposition(composition);
    keepQuartzComposerImporter(std::move(qcImporter));
    if (nativeImporter && nativeImporter->errors().empty())
        nativeImporter.reset();
    m_nativeImporter = std::move(nativeImporter);
    m_importedByCommand = false;
    m_documentSettings = top->value(C::TKDocumentSettingsKey).dictionary();
    m_parameterGroupsArray = listOfDictionaries(top->value(C::TKCompositionPatchParameterGroups));
    return true;
}

bool Document::importQuartzComposition(const QUrl& url, QString* errorMessage)
{
    auto importer = std::make_unique<QCImporter>();
    // Prints why when the file cannot be read or is no property list.
    const std::shared_ptr<TKComposition> composition = importer->convertUrl(url);
    if (!composition) {
        if (errorMessage)
            *errorMessage = QStringLiteral("The file could not be read as a Quartz Composer composition.");
        return false;
    }
    setComposition(composition);
    keepQuartzComposerImporter(std::move(importer));
    m_nativeImporter.reset();
    m_importedByCommand = true;
    return true;
}

void Document::keepQuartzComposerImporter(std::unique_ptr<QCImporter> importer)
{
    m_qcImporter = std::move(importer);
    if (!m_qcImporter)
        return;
    // The compiles end on a compile thread, maybe before the handler is set: their errors are
    // then among the importer's already.
    const QPointer<Document> self(this);
    m_qcImporter->setCompileReportHandler([self] {
        QMetaObject::invokeMethod(
            self.data(), [self] { if (self) self->importErrorsGrew(); }, Qt::QueuedConnection);
    });
}

const TKNativeImporter* Document::importErrorsImporter() const
{
    if (m_qcImporter)
        return m_qcImporter.get();
    return m_nativeImporter.get();
}

void Document::importErrorsGrew()
{
    if (!m_qcImporter || m_closed)
        return;
    if (importErrorsWindow) {
        if (auto* view = importErrorsWindow->findChild<ImportErrorView*>())
            view->setErrors(ImportErrorList(*m_qcImporter).humanReadableErrorDictionary());
        return;
    }
    if (m_windowsSetUp && !m_qcImporter->errors().empty())
        showImportErrorsWindow();
}

void Document::setComposition(std::shared_ptr<TKComposition> composition)
{
    m_composition = std::move(composition);
}

// ---- File and name

QUrl Document::fileURL() const
{
    return m_filePath.isEmpty() ? QUrl() : QUrl::fromLocalFile(m_filePath);
}

void Document::setFilePath(const QString& path)
{
    const QString absolute = path.isEmpty() ? QString() : QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    if (absolute == m_filePath)
        return;
    m_filePath = absolute;
    Q_EMIT fileURLChanged(fileURL());
    const QString name = displayName();
    if (name != m_lastDisplayName) {
        m_lastDisplayName = name;
        Q_EMIT displayNameChanged(name);
    }
}

bool Document::savesToItsFile() const
{
    return !m_filePath.isEmpty() && QFileInfo(m_filePath).suffix() != quartzComposerFileExtension;
}

QString Document::canonicalPath(const QString& path)
{
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}

QString Document::displayName() const
{
    if (m_filePath.isEmpty())
        return m_untitledName;
    const QFileInfo info(m_filePath);
    const QString suffix = info.suffix();
    if (suffix.compare(nativeFileExtension, Qt::CaseInsensitive) == 0 || suffix == quartzComposerFileExtension)
        return info.completeBaseName();
    return info.fileName();
}

void Document::setUntitledName(const QString& name)
{
    m_untitledName = name;
    const QString current = displayName();
    if (current != m_lastDisplayName) {
        m_lastDisplayName = current;
        Q_EMIT displayNameChanged(current);
    }
}

// ---- Changes

bool Document::isDocumentEdited() const
{
    return m_undoManager->hasUnsavedChanges();
}

void Document::noteEditedState()
{
    const bool edited = isDocumentEdited();
    if (edited == m_lastEdited)
        return;
    m_lastEdited = edited;
    if (edited) {
        noteChange();
    } else {
        // Back at the saved state: an autosave would offer changes that are not there.
        m_autosaveTimer.stop();
        m_changedSinceAutosave = false;
        removeAutosave();
    }
    Q_EMIT documentEditedChanged(edited);
}

void Document::noteChange()
{
    if (!isDocumentEdited())
        return;
    m_changedSinceAutosave = true;
    // Counted from the first edit: edits that go on do not put the autosave off.
    if (!m_autosaveTimer.isActive() && !m_closed)
        m_autosaveTimer.start();
}

void Document::updateChangeCount()
{
    m_undoManager->updateChangeCount();
}

bool Document::setValueForInputPort(const std::shared_ptr<TKPort>& port, const TKValue& value)
{
    const TKPatchPtr root = m_composition ? m_composition->rootPatch() : nullptr;
    if (!port || port->direction() != TKPortDirection::input || !root)
        return false;
    // The identifiers of the patches from the root down to the port's patch.
    QStringList patchPath;
    TKPatchPtr patch = port->owner();
    for (; patch && patch != root; patch = patch->owner())
        patchPath.prepend(patch->id());
    if (patch != root)
        return false;
    return setInputValue(patchPath, port->key(), value.deepCopy());
}

bool Document::setInputValue(const QStringList& patchPath, const QString& key, const TKValue& value)
{
    TKPatchPtr patch = m_composition ? m_composition->rootPatch() : nullptr;
    for (const QString& id : patchPath) {
        if (!patch)
            return false;
        patch = patch->subnodeForId(id);
    }
    if (!patch)
        return false;
    const TKPortMap& inputs = patch->inputPortsByKey();
    const auto found = inputs.find(key);
    if (found == inputs.end())
        return false;
    const TKPortPtr port = found->second;
    const TKValue previous = port->getValue().deepCopy();
    {
        const std::lock_guard lock(patch->graphLock());
        if (!port->setValue(value))
            return false;
    }
    m_undoManager->registerUndoWithTarget(this, [this, patchPath, key, previous] { setInputValue(patchPath, key, previous); });
    return true;
}

ObservableDictionary& Document::editableUserInfo()
{
    if (!m_userInfoEditingStarted) {
        m_userInfoEditingStarted = true;
        const TKDictionaryPtr userInfo = m_composition ? m_composition->userInfo() : nullptr;
        m_observableDictionary = ObservableDictionary::withDictionary(userInfo ? *userInfo : TKDictionary());
        m_userInfoConnection = m_observableDictionary->objectWillChange.connect([this] {
            // Announced before the change: the change count follows once it is made.
            QMetaObject::invokeMethod(this, [this] { updateChangeCount(); }, Qt::QueuedConnection);
        });
    }
    return *m_observableDictionary;
}

// ---- Windows

void Document::setWindows(std::unique_ptr<DocumentWindows> windows)
{
    m_windows = std::move(windows);
}

QWidget* Document::renderingWindow() const
{
    return m_windows ? m_windows->viewerWindow() : nullptr;
}

QWidget* Document::editorWindow() const
{
    return m_windows ? m_windows->editorWindow() : nullptr;
}

RenderWindowController* Document::renderingWindowController() const
{
    return m_windows ? m_windows->renderWindowController() : nullptr;
}

EditorWindowController* Document::editorWindowController() const
{
    return m_windows ? m_windows->editorWindowController() : nullptr;
}

EditorWindowContent* Document::editorWindowContent() const
{
    return m_windows ? m_windows->editorWindowContent() : nullptr;
}

void Document::makeWindowControllers()
{
    if (!m_windows || m_view || m_closed)
        return;
    // 1-2. The viewer window with its composition view.
    m_view = m_windows->makeViewerWindow();

    // 3-4. A new document's composition (the import command's file arrives with its importer).
    if (!m_composition)
        m_composition = TKComposition::make();

    // 5. Default user info for a composition that has none.
    const TKDictionaryPtr userInfo = m_composition->userInfo();
    if (!userInfo || userInfo->isEmpty()) {
        auto defaults = TKDictionary::make({{QStringLiteral("name"), QString()}, {QStringLiteral("description"), QString()}});
        const QString name = displayName();
        if (!name.isEmpty())
            defaults->insert(QStringLiteral("copyright"), name);
        m_composition->setUserInfo(defaults);
    }

    // 6. The editor controller with the view as its viewer: the view loads the composition and
    // asks the controller for its render modes.
    m_editorController = EditorController::make(m_composition, m_undoManager.get(), std::make_shared<TKViewEditorViewer>(m_view),
                                                &CompositionFileWriter::portUIUpdatesRecursively);

    // 7. A composition the import command translated: groups from its specially named inputs
    // (a Quartz Composer file opened with Open gets none).
    if (m_importedByCommand)
        m_editorController->automaticallyCreateParameterGroups();

    // 8-10. The editor window: the patch library beside the canvas, in front.
    m_windows->makeEditorWindow();

    // 11. The parameter groups the file holds.
    if (m_parameterGroupsArray)
        m_editorController->restoreParameterGroups(m_parameterGroupsArray);

    // 12. The editor settings the file holds (entries of the wrong kind are skipped).
    if (m_documentSettings)
        m_editorController->restoreFromSettings(m_documentSettings->value(C::TKEditorSettingsKey).dictionary());

    // 13.
    updateWindowTitles();
    // 14. After the windows appeared.
    QMetaObject::invokeMethod(this, [this] { finishWindowSetUp(); }, Qt::QueuedConnection);
}

void Document::finishWindowSetUp()
{
    if (m_closed || !m_windows)
        return;
    m_windowsSetUp = true;
    const std::pair<QWidget*, QString> frames[] = {
        {editorWindow(), C::TKEditorEditorWindowFrameKey},
        {renderingWindow(), C::TKEditorRenderWindowFrameKey},
    };
    for (const auto& [window, key] : frames) {
        const QString frame = documentSettingsString(key);
        if (window && !frame.isEmpty())
            m_windows->restoreFrame(window, frame);
    }
    if (m_editorController) {
        // The views read the controller again; then the composition starts to play.
        Q_EMIT m_editorController->objectWillChange();
        m_editorController->startRendering();
    }
    if (const TKNativeImporter* importer = importErrorsImporter(); importer && !importer->errors().empty())
        showImportErrorsWindow();
}

QString Document::documentSettingsString(const QString& key) const
{
    if (!m_documentSettings)
        return QString();
    const TKValue value = m_documentSettings->value(key);
    return value.isString() ? value.string() : QString();
}

void Document::showViewerWindow()
{
    if (m_windows)
        m_windows->showViewerWindow();
}

void Document::showEditorWindow()
{
    if (m_windows)
        m_windows->showEditorWindow();
}

void Document::showAuxiliaryWindow(QPointer<QWidget>& window, DocumentWindows::Auxiliary kind)
{
    if (!m_windows)
        return;
    if (!window) {
        window = m_windows->openAuxiliaryWindow(kind);
        updateWindowTitles();
    }
    m_windows->bringToFront(window);
}

void Document::showFileAttributes()
{
    if (m_composition)
        showAuxiliaryWindow(fileAttributesWindow, DocumentWindows::Auxiliary::attributes);
}

void Document::showStatisticsWindow()
{
    if (!m_editorController)
        return;
    m_editorController->setFpsDisplayMode(true);
    showAuxiliaryWindow(statisticsWindow, DocumentWindows::Auxiliary::statistics);
}

void Document::showImportErrorsWindow()
{
    if (importErrorsImporter())
        showAuxiliaryWindow(importErrorsWindow, DocumentWindows::Auxiliary::importErrors);
}

void Document::showteskLiveUIEditorWindow()
{
    if (m_editorController)
        showAuxiliaryWindow(teskLiveUIEditorWindow, DocumentWindows::Auxiliary::uiEditor);
}

void Document::updateWindowTitles()
{
    const QString name = displayName();
    if (name.isEmpty())
        return;
    if (m_windows)
        m_windows->updateTitles(name);
    const std::pair<QWidget*, const char*> auxiliary[] = {
        {fileAttributesWindow.data(), " - Attributes"},
        {statisticsWindow.data(), " - Performance Monitor"},
        {teskLiveUIEditorWindow.data(), " - teskLive User Interface"},
        {importErrorsWindow.data(), " - Import Errors"},
    };
    for (const auto& [window, suffix] : auxiliary) {
        if (window)
            window->setWindowTitle(name + QLatin1String(suffix));
    }
}

void Document::addWindowController(QObject* controller)
{
    if (controller)
        m_windowControllers.emplace_back(controller);
}

void Document::removeWindowController(QObject* controller)
{
    std::erase_if(m_windowControllers, [controller](const QPointer<QObject>& c) { return !c || c == controller; });
}

std::vector<QObject*> Document::windowControllers() const
{
    std::vector<QObject*> controllers;
    for (const QPointer<QObject>& controller : m_windowControllers) {
        if (controller)
            controllers.push_back(controller.data());
    }
    return controllers;
}

// ---- Saving

QString Document::saveTrace(const QString& path, SaveOperation operation) const
{
    return QStringLiteral("save(to:ofType:for:completionHandler:)\n:::\nwith url:") + urlText(path) + QStringLiteral(" of type:") +
           nativeTypeName + QStringLiteral(" for operation:") + operationName(operation) + QStringLiteral(" with ch:") +
           QStringLiteral("(Function)") + QStringLiteral(".");
}

void Document::traceSave(const QString& line) const
{
    if (m_autosaving)
        qCDebug(lcDocumentAutosave).noquote() << line;
    else
        qCDebug(lcDocumentSave).noquote() << line;
}

bool Document::saveToPath(const QString& path, SaveOperation operation, QString* errorMessage)
{
    const QScopedValueRollback autosaving(m_autosaving, operation == SaveOperation::autosave);
    traceSave(saveTrace(path, operation));
    traceSave(QStringLiteral("willSave()"));
    // A text being edited ends its edit here: the ports it lost are lost for good, one undo away.
    const TKPatchPtr editedRoot = m_composition ? m_composition->rootPatch() : nullptr;
    if (operation != SaveOperation::autosave && editedRoot)
        TextEditUndo::endAllOfTree(*editedRoot);
    QString error;
    bool written = false;
    if (!savesToItsFile() && !m_filePath.isEmpty() && canonicalPath(path) == canonicalPath(m_filePath))
        error = QStringLiteral("A Quartz Composer composition is only read: save it as a new composition file.");
    else
        written = write(path, &error);
    if (written && (operation == SaveOperation::save || operation == SaveOperation::saveAs)) {
        setFilePath(path);
        m_undoManager->markSaved();
        m_autosaveTimer.stop();
        m_changedSinceAutosave = false;
        removeAutosave();
        setAutosaveNotice(QString());
        noteEditedState();
    }
    didSave(written ? std::nullopt : std::optional<QString>(error));
    if (!written && errorMessage)
        *errorMessage = error;
    return written;
}

bool Document::write(const QString& path, QString* errorMessage)
{
    traceSave(QStringLiteral("write(to:ofType:)\n:::\nwith url:") + urlText(path) + QStringLiteral(" and uti type: ") +
              nativeTypeName);
    auto fail = [&](const QString& reason) {
        traceSave(QStringLiteral("File couldn't be saved at ") + urlText(path) + QStringLiteral(" Error: ") + reason +
                  QStringLiteral("."));
        if (errorMessage)
            *errorMessage = reason;
        return false;
    };
    m_valuesLeftOut.clear();
    QStringList leftOut;
    QStringList notEncoded;
    const TKRecordWriter writer([&](const TKPort& port, TKRecordWriter::LeftOut why) {
        if (why == TKRecordWriter::LeftOut::encodingFailed)
            notEncoded << portDescription(port);
        else if (valueLossMatters(port))
            leftOut << QStringLiteral("the %1 of %2").arg(valueKindName(port.getValue()), portDescription(port));
    });
    const TKDictionaryPtr top = fileDictionary(writer);
    if (!notEncoded.isEmpty())
        return fail(QStringLiteral("The image of %1 could not be encoded").arg(notEncoded.join(QStringLiteral(", "))));
    QString reason;
    const std::optional<QByteArray> bytes = TKPropertyList::writeXML(TKValue(top), &reason);
    if (!bytes)
        return fail(reason);
    if (const files::WriteResult written = files::writeAtomically(path, *bytes); !written)
        return fail(written.error);
    m_valuesLeftOut = leftOut;
    return true;
}

TKDictionaryPtr Document::fileDictionary(const TKRecordWriter& writer)
{
    if (m_composition) {
        // The user info: the attributes editor's copy once it was taken, else the composition's
        // own (which keeps what was read and what the window set-up added).
        TKDictionaryPtr userInfo = m_composition->userInfo();
        if (m_userInfoEditingStarted) {
            userInfo = m_observableDictionary->dictionary()->deepCopy();
            m_composition->setUserInfo(userInfo);
        }
        if (!userInfo)
            userInfo = TKDictionary::make();
        const TKDictionaryPtr attributes = m_composition->attributes() ? m_composition->attributes()->copy() : TKDictionary::make();
        attributes->insert(C::TKCompositionPatchUserInfoKey, TKValue(userInfo));
        m_composition->setAttributes(attributes);
    }

    // The document settings as the windows and the editor controller are now. What there is not
    // (the editor window, or the controller of a document without windows) is written back as it
    // was read.
    const QWidget* editor = editorWindow();
    const QWidget* viewer = renderingWindow();
    const QString editorFrame = editor ? m_windows->savedFrame(editor) : documentSettingsString(C::TKEditorEditorWindowFrameKey);
    const QString viewerFrame = viewer ? m_windows->savedFrame(viewer) : QString();
    TKDictionaryPtr editorSettings;
    if (m_editorController)
        editorSettings = m_editorController->editorSettings();
    else if (m_documentSettings)
        editorSettings = m_documentSettings->value(C::TKEditorSettingsKey).dictionary();
    const TKDictionaryPtr documentSettings = CompositionFileWriter::documentSettingsRecord(editorFrame, viewerFrame, editorSettings);
    // The controller's groups (none writes {}, which reopens as the initial group); without a
    // controller, the groups as read.
    TKArrayPtr groups = m_parameterGroupsArray;
    if (m_editorController)
        groups = m_editorController->parameterGroupsDictionaryRepresentation();
    const TKValue parameterGroups = groups ? TKValue(groups) : TKValue();
    return CompositionFileWriter::topDictionary(m_composition.get(), documentSettings, parameterGroups, writer);
}

void Document::didSave(const std::optional<QString>& error)
{
    traceSave(QStringLiteral("didSave(with:)\n:::\nwith error:") +
              (error ? QStringLiteral("Optional(") + *error + QStringLiteral(")") : QStringLiteral("nil")));
    if (m_composition) {
        const std::shared_ptr<TKPatch> root = m_composition->rootPatch();
        const int64_t count = root ? countPatches(*root) : 0;
        ZRDiagnostics::shared().reportEventWithName(QStringLiteral("document.save"),
                                                    {{QStringLiteral("patchCount"), QVariant::fromValue<qlonglong>(count)}}, 0);
    }
}

int64_t Document::countPatches(const TKPatch& patch)
{
    if (!patch.canHaveSubpatches())
        return 0;
    int64_t count = 0;
    for (const auto& subnode : patch.subnodes()) {
        if (subnode)
            count += 1 + countPatches(*subnode);
    }
    return count;
}

// ---- Autosave

QString Document::autosavePath() const
{
    return m_autosaveFile ? m_autosaveFile->compositionPath() : QString();
}

void Document::setAutosaveDelay(int milliseconds)
{
    m_autosaveTimer.setInterval(milliseconds);
}

bool Document::autosave(QString* errorMessage)
{
    QString reason;
    if (!m_autosaveFile)
        m_autosaveFile = AutosaveFile::create(&reason);
    const bool saved = m_autosaveFile && m_autosaveFile->writeDescription(m_filePath, displayName(), &reason) &&
                       saveToPath(m_autosaveFile->compositionPath(), SaveOperation::autosave, &reason);
    if (saved) {
        m_changedSinceAutosave = false;
        m_autosaveFailure.clear();
        setAutosaveNotice(QString());
        return true;
    }
    // Retried every delay: a cause is logged once, until an autosave succeeds.
    if (reason != m_autosaveFailure)
        TKLogError(QStringLiteral("Autosaving “%1” failed: %2").arg(displayName(), reason));
    m_autosaveFailure = reason;
    if (m_autosaveNotice.isEmpty()) {
        setAutosaveNotice(QStringLiteral("“%1” could not be autosaved (%2). Autosaving is tried again; save the document to "
                                         "keep your changes safe.")
                              .arg(displayName(), reason));
    }
    if (!m_closed)
        m_autosaveTimer.start();
    if (errorMessage)
        *errorMessage = reason;
    return false;
}

void Document::setAutosaveNotice(const QString& notice)
{
    if (notice == m_autosaveNotice)
        return;
    m_autosaveNotice = notice;
    Q_EMIT autosaveNoticeChanged(notice);
}

void Document::showFileAccessRequest(const TKFileAccessRequest& request)
{
    if (m_closed || !m_composition || !request.isFrom(m_composition->rootPatch()) ||
        TKLocalFileAccess::isTooBroadToGrant(request.path))
        return;
    m_pendingFileAccessRequests.removeAll(request.path);
    m_pendingFileAccessRequests.append(request.path);
    if (m_pendingFileAccessRequests.size() > kMaximumFileAccessRequests)
        m_pendingFileAccessRequests.removeFirst();
    m_fileAccessRequest = request.path;
    Q_EMIT fileAccessRequestChanged(request.path);
}

void Document::allowFileAccess(const QString& path)
{
    // Only the path the notice showed, if it is still the one asked for.
    if (path.isEmpty() || path != m_fileAccessRequest)
        return;
    // Exactly what was asked for: the file, or the folder a scanner lists; nothing that holds
    // everything of the user's.
    TKLocalFileAccess& access = TKLocalFileAccess::shared();
    if (!TKLocalFileAccess::isTooBroadToGrant(path))
        access.grant(path);
    m_pendingFileAccessRequests.removeAll(path);
    // The others still asked for, the newest first.
    m_pendingFileAccessRequests.removeIf([&](const QString& pending) { return access.isGranted(pending); });
    m_fileAccessRequest = m_pendingFileAccessRequests.isEmpty() ? QString() : m_pendingFileAccessRequests.constLast();
    Q_EMIT fileAccessRequestChanged(m_fileAccessRequest);
}

void Document::adoptAutosave(const QString& autosavePath)
{
    removeAutosave();
    m_autosaveFile = AutosaveFile::adopt(autosavePath);
    updateChangeCount();
}

void Document::removeAutosave()
{
    if (!m_autosaveFile)
        return;
    m_autosaveFile->remove();
    m_autosaveFile.reset();
}

// ---- Closing

void Document::close()
{
    if (m_closed)
        return;
    m_closed = true;
    m_autosaveTimer.stop();
    // 1. The editor controller stops the port refresh and playback and shuts the view down (its
    // threads end).
    if (m_editorController)
        m_editorController->shutdown();
    else if (m_view)
        m_view->shutDown();
    // 2. The editor and viewer windows.
    if (m_windows)
        m_windows->closeWindows();
    // 3. The statistics, UI editor and import errors windows (not the attributes window).
    for (QWidget* window : {statisticsWindow.data(), teskLiveUIEditorWindow.data(), importErrorsWindow.data()}) {
        if (window)
            window->close();
    }
    // 4. The window controllers of the document.
    for (QObject* controller : windowControllers()) {
        if (auto* widget = qobject_cast<QWidget*>(controller))
            widget->close();
        else
            QMetaObject::invokeMethod(controller, "close", Qt::DirectConnection);
    }
    removeAutosave();
    Q_EMIT closed();
}
