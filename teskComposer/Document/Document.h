#pragma once

#include "Document/DocumentWindows.h"
#include "TKRecordWriter.h"
#include "TKSignal.h"
#include "TKValue.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

class AutosaveFile;
class EditorController;
class ObservableDictionary;
class QCImporter;
class TKComposition;
class TKNativeImporter;
struct TKFileAccessRequest;
class TKPatch;
class TKPort;
class TKView;
class UndoManager;

// The document of one composition: reads a composition file, has its windows made (the viewer
// plays it) and makes the editor controller that edits it, keeps track of unsaved changes (undoable edits,
// edits without undo and user-info edits), autosaves them to a file of its own in the application's
// autosave folder (never to the document's file), and writes the composition file.
//
// The windows are the application's: it gives the document a DocumentWindows, which makes, shows,
// titles and closes them when the document asks; the document knows them only through it.
//
// Lifecycle: made by the document controller, then read (or left untitled), then given its
// windows and makeWindowControllers(); close() stops playback and closes the windows. Main thread.
class Document : public QObject {
    Q_OBJECT

public:
    // How a save came about: autosave writes a file of the document's own in the autosave folder.
    enum class SaveOperation { save, saveAs, saveTo, autosave };

    // The document type of native composition files and their file name extension.
    static const QString nativeTypeName;
    static const QString nativeFileExtension;
    // Files with this extension (exactly) are Quartz Composer compositions.
    static const QString quartzComposerFileExtension;
    // Seconds between the first unsaved edit and the autosave that follows it.
    static constexpr int defaultAutosaveDelay = 30;

    explicit Document(QObject* parent = nullptr);
    ~Document() override;

    // ---- Reading
    // Reads the composition file at path; a Quartz Composer file (extension exactly "qtz") is
    // translated by a Quartz Composer importer of the document's own, kept with its errors. A file that cannot be read or holds no
    // composition leaves the document unchanged: false with the reason in errorMessage.
    bool readFromFile(const QString& path, QString* errorMessage);
    // The same from the file's bytes; the path is not taken. fileUrl names the file the bytes
    // come from, when known: settings that hold relative paths are resolved against its folder.
    bool readFromData(const QByteArray& data, QString* errorMessage, const QUrl& fileUrl = {});
    // Translates the Quartz Composer file at url with an importer of the document's own, which the
    // document keeps with the errors it reported; the document stays untitled. False with the
    // reason when the file cannot be read or holds no composition.
    bool importQuartzComposition(const QUrl& url, QString* errorMessage);
    // The importer of a Quartz Composer file, read or imported; none for a native file.
    QCImporter* qcImporter() const { return m_qcImporter.get(); }
    // The importer whose errors the import errors window shows: the Quartz Composer importer, or
    // the reader of a native file whose reading reported errors; none otherwise.
    const TKNativeImporter* importErrorsImporter() const;

    std::shared_ptr<TKComposition> composition() const { return m_composition; }
    void setComposition(std::shared_ptr<TKComposition> composition);
    // The file's "documentSettings" and "parameterGroups" entries as read (the groups: a list of
    // dictionaries, else none). The editor controller starts with these groups; a save writes
    // its groups, or these when there is no controller.
    TKDictionaryPtr documentSettings() const { return m_documentSettings; }
    TKArrayPtr parameterGroupsArray() const { return m_parameterGroupsArray; }

    // ---- File and name
    // The document's file (empty while untitled).
    QString filePath() const { return m_filePath; }
    QUrl fileURL() const;
    void setFilePath(const QString& path);
    // The file's name without a document type's extension; for an untitled document the name
    // the controller gave it ("Untitled", "Untitled 2", ...).
    QString displayName() const;
    // Whether saving and autosaving write the document's file: not while untitled, and never a
    // Quartz Composer file, which is only read (its document autosaves as an untitled one does,
    // and Save asks for a new composition file).
    bool savesToItsFile() const;
    // The one path of a file however it is named (symbolic links, "." and ".." resolved); for a
    // file that does not exist (yet), its clean absolute path.
    static QString canonicalPath(const QString& path);
    void setUntitledName(const QString& name);

    // ---- Changes
    UndoManager* undoManager() const { return m_undoManager.get(); }
    // Unsaved changes: steps done, undone or redone since the last save, and edits made without
    // undo (user-info edits among them).
    bool isDocumentEdited() const;
    // Records a change that cannot be undone.
    void updateChangeCount();
    // Sets an input value of a port of this document's composition as an undoable edit. The undo
    // finds the port again by its patch's identifiers and its key, so it reaches a port that was
    // made anew meanwhile. False when the value does not change the port or the port is not in
    // the composition.
    bool setValueForInputPort(const std::shared_ptr<TKPort>& port, const TKValue& value);

    // The working copy of the composition's user info. It is empty until the attributes editor
    // takes it with editableUserInfo(), which fills it from the composition's user info; from
    // then on it is what a save writes as user info, and each of its changes is a change of the
    // document.
    ObservableDictionary& observableDictionary() const { return *m_observableDictionary; }
    ObservableDictionary& editableUserInfo();
    bool isEditingUserInfo() const { return m_userInfoEditingStarted; }

    // ---- Windows
    // The application's windows of this document (none: a document without windows, whose window
    // commands do nothing). Set once, before makeWindowControllers().
    void setWindows(std::unique_ptr<DocumentWindows> windows);
    DocumentWindows* windows() const { return m_windows.get(); }
    // Has the viewer window made with its composition view, gives a new document its
    // composition and default user info, makes the editor controller, has the editor window
    // (library and canvas) made, restores the controller's settings and groups, and (on the next
    // turn of the event loop) restores the saved window frames and starts playback. Once the
    // editor window exists, closing the viewer only hides it, and closing the editor window
    // closes the document. Nothing without windows, or once made.
    void makeWindowControllers();
    // The editor controller made with the windows (none before, and for a document without
    // windows). It stays until the document goes; close() shuts it down.
    const std::shared_ptr<EditorController>& editorController() const { return m_editorController; }
    TKView* view() const { return m_view; }
    RenderWindowController* renderingWindowController() const;
    QWidget* renderingWindow() const;
    // The windows and their controllers, as the application made them (none before).
    QWidget* editorWindow() const;
    EditorWindowController* editorWindowController() const;
    EditorWindowContent* editorWindowContent() const;
    void showViewerWindow();
    void showEditorWindow();
    // Opens (or raises) the UI editor window: the published ports and parameter groups editor.
    // Nothing without an editor controller.
    void showteskLiveUIEditorWindow();
    // Retitles the editor, viewer and auxiliary windows with the display name and their suffixes.
    void updateWindowTitles();
    // Open (or raise) the document attributes window over the working copy of the user info, and
    // the statistics window (which switches the editor controller's fpsDisplayMode on each time).
    // Nothing without a composition or an editor controller, respectively.
    void showFileAttributes();
    void showStatisticsWindow();
    // Opens (or raises) the import errors window over a snapshot of the importer's errors; nothing
    // without an importer. The window set-up opens it by itself when the import reported errors,
    // and so do the compiles of the import's shaders and kernels that fail after it (an open
    // window then shows them).
    void showImportErrorsWindow();
    // The auxiliary windows (held weakly; they go with the document).
    QPointer<QWidget> fileAttributesWindow;
    QPointer<QWidget> statisticsWindow;
    QPointer<QWidget> importErrorsWindow;
    QPointer<QWidget> teskLiveUIEditorWindow;
    // Window controllers that close with the document (the editor's, patch inspectors).
    void addWindowController(QObject* controller);
    void removeWindowController(QObject* controller);
    std::vector<QObject*> windowControllers() const;

    // ---- Saving
    // Writes the file and, after a save or save-as, takes the file as the document's, marks the
    // document saved and drops its autosave. Every attempt ends with didSave(). False with the
    // reason when the file could not be written; the file on disk is then untouched. The trace
    // lines of a save are debug messages of the logging category "tk.document.save", those of an
    // autosave of "tk.document.autosave", off unless the logging rules turn them on.
    bool saveToPath(const QString& path, SaveOperation operation, QString* errorMessage);
    // Writes the composition file atomically (a temporary file in the same folder, renamed). An
    // input value with no file form is left out (the input reads its default when the file is
    // read again) and, unless a connection gives the input its value or it is an image input
    // (images are stored only when set from a picture), named in valuesLeftOut(); an image that
    // cannot be encoded fails the write.
    bool write(const QString& path, QString* errorMessage);
    // The values the last successful write left out, each with its input as the editor names it
    // ("the structure of input “Name” of “Patch Title”").
    const QStringList& valuesLeftOut() const { return m_valuesLeftOut; }
    // The top dictionary write() writes: also sets the composition's user info and its
    // "userInfo" attribute.
    TKDictionaryPtr fileDictionary(const TKRecordWriter& writer = TKRecordWriter());
    // After every save attempt: a trace line and the "document.save" usage event.
    void didSave(const std::optional<QString>& error);
    // The patches below a patch (not counting itself); 0 for a patch without sub-patches.
    static int64_t countPatches(const TKPatch& patch);

    // ---- Autosave
    // Unsaved changes are autosaved at most the autosave delay after the first edit since the last
    // save or autosave, however the edits go on. Every document writes a file of its own in the
    // autosave folder (AutosaveFile), with a description beside it, which the next start offers
    // to restore when this run ends before the document is saved or closed; the document's own
    // file is written by saves only. autosavePath() is that file; empty before the first
    // autosave. A failed autosave is retried after the delay; the first failure of a series
    // shows a notice in the viewer window (autosaveNotice()), which the next success takes away.
    QString autosavePath() const;
    void setAutosaveDelay(int milliseconds);
    // False with the reason when the file could not be written.
    bool autosave(QString* errorMessage = nullptr);
    // Takes over an autosave left by an earlier run (the restore at start-up): the document has
    // unsaved changes, autosaved there.
    void adoptAutosave(const QString& autosavePath);
    void removeAutosave();
    // The notice shown for the failing autosave; empty while autosaving works.
    QString autosaveNotice() const { return m_autosaveNotice; }

    // ---- Local files read by the composition's patches
    // A patch of this document's composition asked for a local path the user has not chosen:
    // the application shows "This composition wants to read <path>" in this document's viewer
    // with an Allow button (fileAccessRequestChanged), which grants exactly that path (the file,
    // or the folder a scanner lists) until the application quits. The newest request is shown;
    // once it is allowed, the newest of the others not granted meanwhile (the last
    // kMaximumFileAccessRequests are kept). Empty while nothing is asked.
    QString fileAccessRequest() const { return m_fileAccessRequest; }
    static constexpr qsizetype kMaximumFileAccessRequests = 64;
    // What the Allow button of the notice showing `path` does: grants the path when it is the one
    // asked for now and may be granted (never "/", the home folder or a folder holding it), and
    // ends the request either way.
    void allowFileAccess(const QString& path);

    // ---- Closing
    // Stops playback and shuts the view down, closes the editor and viewer windows, the
    // statistics, UI editor and import errors windows (not the attributes window) and the window
    // controllers; drops the autosave.
    void close();
    bool isClosed() const { return m_closed; }

Q_SIGNALS:
    void displayNameChanged(const QString& displayName);
    void fileURLChanged(const QUrl& url);
    void documentEditedChanged(bool edited);
    // The viewer window asks to close the document (the controller asks to save first).
    void closeRequested();
    void closed();
    // The first failure of a series of autosaves (with the notice shown), and the success that
    // ends it (with an empty notice).
    void autosaveNoticeChanged(const QString& notice);
    // The local file a patch asks for; empty once allowed.
    void fileAccessRequestChanged(const QString& path);

private:
    QString saveTrace(const QString& path, SaveOperation operation) const;
    // A trace line of the save under way: printed, or an autosave's debug message.
    void traceSave(const QString& line) const;
    void noteEditedState();
    void noteChange();
    void setAutosaveNotice(const QString& notice);
    void showFileAccessRequest(const TKFileAccessRequest& request);
    void finishWindowSetUp();
    // Takes the importer and has the errors its compiles add shown when they end.
    void keepQuartzComposerImporter(std::unique_ptr<QCImporter> importer);
    // The importer's errors grew: an open errors window shows them, else it opens once the
    // windows are set up.
    void importErrorsGrew();
    // Opens the auxiliary window once, then brings it to the front.
    void showAuxiliaryWindow(QPointer<QWidget>& window, DocumentWindows::Auxiliary kind);
    QString documentSettingsString(const QString& key) const;
    // Sets the value of the input under key of the patch the identifiers lead to from the root,
    // and registers the inverse; false when the port is not found or keeps its value.
    bool setInputValue(const QStringList& patchPath, const QString& key, const TKValue& value);

    std::shared_ptr<TKComposition> m_composition;
    TKDictionaryPtr m_documentSettings;
    TKArrayPtr m_parameterGroupsArray;
    std::unique_ptr<QCImporter> m_qcImporter;
    // The reader of the native file read, kept only when it reported errors.
    std::unique_ptr<TKNativeImporter> m_nativeImporter;
    bool m_windowsSetUp = false; // finishWindowSetUp() ran
    // Made by importQuartzComposition(): parameter groups come from specially named inputs.
    bool m_importedByCommand = false;
    QString m_filePath;
    QString m_untitledName;
    QString m_lastDisplayName;

    std::unique_ptr<UndoManager> m_undoManager;
    bool m_lastEdited = false;
    std::unique_ptr<ObservableDictionary> m_observableDictionary;
    bool m_userInfoEditingStarted = false;
    TKSignalConnection m_userInfoConnection;

    std::unique_ptr<DocumentWindows> m_windows;
    TKView* m_view = nullptr; // owned by the viewer window
    std::shared_ptr<EditorController> m_editorController;
    std::vector<QPointer<QObject>> m_windowControllers;

    QTimer m_autosaveTimer;
    std::unique_ptr<AutosaveFile> m_autosaveFile;
    bool m_changedSinceAutosave = false;
    bool m_autosaving = false;
    QString m_autosaveNotice;
    QString m_autosaveFailure;
    QString m_fileAccessRequest;
    QStringList m_pendingFileAccessRequests; // oldest first; the shown one is the last
    TKSignalConnection m_fileAccessRequests;
    QStringList m_valuesLeftOut;
    bool m_closed = false;
};
