#pragma once

#include "Editor/TKUIState.h"
#include "Editor/UndoManager.h"
#include "Editor/WeakKeyMap.h"

#include "TKSignal.h"
#include "TKValue.h"
#include "TKViewDelegateProtocol.h"

#include <QObject>
#include <QPointF>
#include <QStringList>
#include <QPointer>
#include <QRectF>
#include <QSizeF>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

class EditorViewer;
class ParameterGroup;
class ParameterPort;
class Pasteboard;
class PortLocalization;
class TKComposition;
class TKConnection;
class TKPatch;
class TKPort;

// The editing controller of one open document: the stack of entered macros, the interaction
// state of the canvas, the frames the views report, the view flags and render modes, the saved
// editor settings, the render control of the document's viewer and its refresh of port views.
// Every edit of the graph goes through it and registers its inverse with the document's undo
// manager.
//
// Views observe objectWillChange (sent before each published change, and after the macro being
// edited changed) and read the controller again; they call its operations and keep no editing
// state another view needs.
//
// Ownership: made by make() and owned through std::shared_ptr (the document, the editor's windows
// and views). The viewer holds it weakly as its delegate; the undo manager is held weakly.
//
// Threads: main thread, except the viewer's callbacks (TKViewDelegateProtocol), which may come
// from its threads. The render modes are atomics; a rendered frame's fading of processing marks
// is handed to the main thread and runs there under the graph lock. A user step (one command, one
// undo or redo) holds the root's graph lock for its whole length (lockGraph()), so a frame never
// sees half of it; nothing holds it while waiting for a thread or the user.
class EditorController : public QObject, public TKViewDelegateProtocol, public std::enable_shared_from_this<EditorController> {
    Q_OBJECT

public:
    // Milliseconds between refreshes of the port views.
    static constexpr int portsUpdateUIInterval = 50;
    // Seconds of composition time a processing mark stays before it fades (debug mode).
    static constexpr double processedMarkDuration = 0.5;

    using ConnectionLine = std::pair<QPointF, QPointF>;
    // A source port and a destination port.
    using PortPair = std::pair<std::shared_ptr<TKPort>, std::shared_ptr<TKPort>>;
    // Closes the popped-out inspector window of a patch, if one is open (the document gives the
    // application's window lookup). Called for a patch and every patch inside it whenever it
    // leaves the graph: deleted, cut, its addition undone, its deletion redone.
    using PatchInspectorCloser = std::function<void(const TKPatch& patch)>;
    // Refreshes the views of every port below a patch whose value changed (the document gives
    // the application's port refresh).
    using PortsRefresh = std::function<void(TKPatch& root)>;

    // The controller of a composition, with the document's undo manager and viewer. With a
    // composition, its root becomes the patch being edited, the viewer loads the composition and
    // the controller becomes the viewer's delegate; without one there is no viewer and nothing to
    // edit (currentPatch() is a new empty patch on every read).
    static std::shared_ptr<EditorController> make(std::shared_ptr<TKComposition> composition, UndoManager* undoManager,
                                                  std::shared_ptr<EditorViewer> viewer, PortsRefresh portsRefresh = {});
    ~EditorController() override;

    // ---- Document and viewer
    const std::shared_ptr<TKComposition>& composition() const { return m_composition; }
    const std::shared_ptr<EditorViewer>& teskComposerView() const { return m_viewer; }
    // None once the document's undo manager is gone: undo calls are then skipped, edits still
    // happen.
    UndoManager* undoManager() const { return m_undoManager.data(); }

    // ---- The macros being edited: the root first, the macro being edited last
    const std::vector<std::shared_ptr<TKPatch>>& patches() const { return m_patches; }
    std::shared_ptr<TKPatch> currentPatch() const;
    // Enters a macro (a patch that can have sub-patches): it becomes the patch being edited.
    void enterPatch(const std::shared_ptr<TKPatch>& macro);
    // Leaves the macro being edited; the root is never left.
    void popPatch();
    // Observes the patch being edited: its changes make the controller announce a change (on the
    // main thread).
    void updateObserver();

    // ---- Graph lock and change count
    // Holds the root's graph lock for a user step (unlocked without a composition).
    std::unique_lock<std::recursive_mutex> lockGraph() const;
    // Records an edit that registers no undo, so the document counts it as unsaved.
    void noteEditWithoutUndo();
    // noteEditWithoutUndo() on the controller of the composition whose root patch this is, if one
    // is open (for edits made outside the controller, such as in an inspector panel). Main thread.
    static void noteEditOfTree(const TKPatch& root);
    // The controller of the composition whose root patch this is, if one is open. Main thread.
    static std::shared_ptr<EditorController> controllerOfTree(const TKPatch& root);

    // ---- Selection (not published: each change announces itself first). It may hold patches of
    // another macro than the one being edited; it is not emptied on entering or leaving one.
    const std::unordered_set<std::shared_ptr<TKPatch>>& selectedPatches() const { return m_selectedPatches; }
    bool isSelected(const std::shared_ptr<TKPatch>& patch) const { return m_selectedPatches.contains(patch); }
    // The selected patches of the macro being edited, in their container's order: the commands
    // act on these only.
    std::vector<std::shared_ptr<TKPatch>> selectedPatchesInMacro() const;

    // ---- Undoable steps. Each registers its inverse with the undo manager; an inverse holds ids,
    // positions and records and looks its objects up, when it runs, in the container it acted in,
    // found by the ids of the patches from the root down to it (whatever macro is being edited
    // then). An inverse first checks what it assumes (its ports are there, a connection's ports are
    // unpublished and its destination unfed); a step the graph no longer allows is skipped and
    // registers nothing. Each takes the graph lock for its length.
    // Selection steps: only sub-patches of the macro being edited are found by id; ids that name
    // none are skipped. Each names the step.
    void undoable_selectAll();
    void undoable_clearSelection();
    void undoable_selectPatchesByIDs(const QStringList& ids);
    void undoable_addPatchToSelectionByID(const QString& id);
    void undoable_removePatchFromSelectionByID(const QString& id);
    void undoable_selectPatchExclusively(const std::shared_ptr<TKPatch>& patch);
    // Graph steps in the macro being edited; the command that uses them names the step.
    // Connecting replaces the connection that fed the destination; the same undo brings it back.
    void undoable_addConnection(const std::shared_ptr<TKPort>& sourcePort, const std::shared_ptr<TKPort>& destinationPort);
    void undoable_deleteConnection(const std::shared_ptr<TKConnection>& connection);
    void undoable_addPatch(const std::shared_ptr<TKPatch>& patch);
    // Deletes the patch with its connections and publications; undo brings back exactly what went:
    // the patch from its record (id, port ids) at its former index, its connections at their
    // places, the proxies that published its ports (keys, ids, name translations, places, up
    // every container that published them again) with the connections to them, and the
    // parameter-group entries of the root's proxies.
    void undoable_deletePatch(const std::shared_ptr<TKPatch>& patch);
    // Stores the position exactly (no rounding).
    void undoable_setPosition(const std::shared_ptr<TKPatch>& patch, const QPointF& newPosition);
    // The connections of the patch's container that end at the patch and start at a patch of the
    // selection, as pairs between the ports of their duplicates (matched by patch id, then port
    // key). Empty for a patch without owner.
    static std::vector<PortPair> connectionPortsInSelectionForSelectedPatch(
        const std::shared_ptr<TKPatch>& patch, const std::vector<std::shared_ptr<TKPatch>>& duplicates,
        const std::vector<std::shared_ptr<TKPatch>>& selection);

    // ---- Graph editing commands, each one user step (expanding and condensing are not undoable
    // and count as unsaved edits).
    // Deletes the selected patches of the macro being edited (patches of other macros and patches
    // without owner stay), joins the source of a deleted splitter straight to its destinations,
    // closes popped-out inspectors of deleted patches and clears the selection. With only patches
    // of other macros selected, nothing changes.
    void deleteSelection();
    // Moves the selected patches of the macro being edited by the offset, rounded down to whole
    // points.
    void moveSelection(const QSizeF& offset);
    // Spreads the selected patches of the macro being edited (all sub-patches when nothing is
    // selected, none when only patches of other macros are) by half their distance
    // from their common centre, or draws them in by a quarter of it (inverse).
    void expandPatchGraph(bool inverse);
    // Gives the selected patches of the macro being edited (chosen as for expanding) their mean x.
    void alignVertically();
    // Places the patch and adds it to the macro being edited, as "Add <name>".
    void addPatch(const std::shared_ptr<TKPatch>& patch, const QPointF& position);

    // ---- Duplicate, copy and paste. The patches and connections they make count as unsaved
    // edits without undo; the undo step holds only the selection change.
    // Copies the selected patches of the macro being edited 15 points down and right, with the
    // connections among them, and selects the copies. Patches of another macro are left alone.
    void duplicateSelection();
    // The duplicates made by the running duplicateSelection(), in order; empty outside it.
    const std::vector<std::shared_ptr<TKPatch>>& duplicatedPatchesByDuplication() const { return m_duplicatedPatchesByDuplication; }
    // Writes the selected patches of the macro being edited, and the connections among them, to
    // the pasteboard as JSON {"patches", "connections"}. Values with no JSON form (data, dates)
    // are left out of the records: their ports paste at their defaults. With none selected there,
    // the pasteboard is left as it was.
    void copySelection();
    // Rebuilds the patches and connections of the pasteboard's text in the macro being edited,
    // 15 points down and right of where they were copied, with fresh ids, and selects them as
    // the step "Paste". Text that is not such an object changes nothing; records that cannot be
    // made are left out.
    void pasteFromCopyBoard();
    // The longest clipboard text a paste reads (in UTF-16 code units); longer text changes
    // nothing and says so in the status message.
    static constexpr qsizetype maximumPasteLength = qsizetype(64) << 20;
    // The latest notice of a command for the editor's status line; empty when there is none.
    const QString& statusMessage() const { return m_statusMessage; }
    void setStatusMessage(const QString& message);
    // The application's clipboard unless set.
    const std::shared_ptr<Pasteboard>& pasteboard() const { return m_pasteboard; }
    void setPasteboard(std::shared_ptr<Pasteboard> pasteboard) { m_pasteboard = std::move(pasteboard); }

    void setPatchInspectorCloser(PatchInspectorCloser closer) { m_patchInspectorCloser = std::move(closer); }

    // ---- Parameter groups: the published inputs of the macro being edited, arranged in named
    // groups for a control panel, and those in no group (assignable). Main thread. Every change
    // announces itself first; the edits a user makes count as unsaved edits without undo.
    using ParameterGroups = std::vector<std::shared_ptr<ParameterGroup>>;
    using ParameterPorts = std::vector<std::shared_ptr<ParameterPort>>;
    // "Group1", empty, until groups are restored, built or edited.
    const ParameterGroups& parameterGroupsArray() const { return m_parameterGroupsArray; }
    // Made on first read: every input of the macro being edited.
    const ParameterPorts& assignablePorts();
    // Brings both lists in step with the inputs: assignable entries of keys the macro being
    // edited lacks go, and grouped entries of keys the root lacks (groups outlive a visit to a
    // macro inside); inputs of the macro being edited in no list are appended to the assignable
    // ports. Runs by itself when the macro being edited changes or its inputs do.
    void updateAssignablePorts();
    // Appends an empty group "New Group".
    std::shared_ptr<ParameterGroup> addParameterGroup();
    // The group's ports are appended to the assignable ports. (Entries and groups are taken by
    // value: callers may pass an element of the lists these change.)
    void removeParameterGroup(std::shared_ptr<ParameterGroup> group);
    // Leaves no group (not even "Group1").
    void removeAllParameterGroups();
    // Replaces the list (the groups editor reorders it).
    void setParameterGroupsArray(ParameterGroups groups);
    // Moves an entry from the assignable ports to the end of the group, and back.
    void addPort(std::shared_ptr<ParameterPort> port, std::shared_ptr<ParameterGroup> group);
    void removePort(std::shared_ptr<ParameterPort> port, std::shared_ptr<ParameterGroup> group);
    // Replaces every group with groups built from assignable keys of the form
    // "kqGroup_<Group_Name>__<Property_Name><type suffix>": the property name becomes the entry's
    // short name and the port's English name. Groups are sorted by name.
    void automaticallyCreateParameterGroups();
    // The file form: one dictionary per group ({"id", "displayName", "ports": [{"id",
    // "displayName", "displayShortName", "portID", "portKey"}]}); none without groups.
    TKArrayPtr parameterGroupsDictionaryRepresentation() const;
    // Replaces the groups with those of the file form, one per dictionary of the array (missing
    // or mistyped texts read as empty); entries of keys the macro being edited lacks drop out,
    // its other inputs become assignable.
    void restoreParameterGroups(const TKArrayPtr& groups);
    // Index of the port-name language chosen in the editor; also set on the port-name table.
    int64_t selectedLocalization() const { return m_selectedLocalization; }
    void setSelectedLocalization(int64_t index);
    // The port-name table of the macro being edited when first read.
    const std::shared_ptr<PortLocalization>& portNameLocalizer();
    void setPortNameLocalizer(std::shared_ptr<PortLocalization> localizer);
    // Called by an entry before its key changes: false when its port (an input of the macro being
    // edited with the entry's port id) cannot take the key; otherwise the port is renamed on the
    // next turn of the event loop.
    bool parameterPortKeyWillChange(ParameterPort& entry, const QString& key);

    // ---- Interaction state machine: the gestures send their events, read the state that comes
    // back and act on it. Drags that change the graph are bracketed in one undo group.
    TKUIState uiState() const { return m_uiState; }
    TKUIState uiStateMachine(TKUIEvent event);

    // ---- Frames of the visible ports' dots and nodes, in graph coordinates, written by the
    // views at every layout (not published). Freed ports and patches read as absent.
    WeakKeyMap<TKPort, QRectF>& portFrames() { return m_portFrames; }
    const WeakKeyMap<TKPort, QRectF>& portFrames() const { return m_portFrames; }
    WeakKeyMap<TKPatch, QRectF>& nodeFrames() { return m_nodeFrames; }
    const WeakKeyMap<TKPatch, QRectF>& nodeFrames() const { return m_nodeFrames; }

    // ---- Published view state (each assignment announces a change first)
    QSizeF draggingSelectionOffset() const { return m_draggingSelectionOffset; }
    void setDraggingSelectionOffset(const QSizeF& offset);
    std::shared_ptr<TKPatch> currentPatchResizing() const { return m_currentPatchResizing.lock(); }
    void setCurrentPatchResizing(const std::shared_ptr<TKPatch>& note);
    QSizeF notePatchResizingOffset() const { return m_notePatchResizingOffset; }
    void setNotePatchResizingOffset(const QSizeF& offset);
    double zoomFactor() const { return m_zoomFactor; }
    void setZoomFactor(double zoomFactor);
    bool isRendering() const { return m_isRendering; }

    // ---- Render modes (published; the viewer reads them from its threads)
    bool debugMode() const { return m_debugMode.load(std::memory_order_relaxed); }
    void setDebugMode(bool debugMode);
    bool meshRenderMode() const override { return m_meshRenderMode.load(std::memory_order_relaxed); }
    void setMeshRenderMode(bool meshRenderMode);
    bool antiAliasedRenderMode() const override { return m_antiAliasedRenderMode.load(std::memory_order_relaxed); }
    void setAntiAliasedRenderMode(bool antiAliasedRenderMode);
    bool fpsDisplayMode() const override { return m_fpsDisplayMode.load(std::memory_order_relaxed); }
    void setFpsDisplayMode(bool fpsDisplayMode);

    // ---- Editor settings of the composition file
    // Exactly {"debugMode": Bool, "meshRenderMode": Bool}.
    TKDictionaryPtr editorSettings() const;
    // Takes "debugMode", "meshRenderMode" and "antiAliasedRenderMode" when present and Boolean;
    // other entries, and no dictionary, change nothing.
    void restoreFromSettings(const TKDictionaryPtr& settings);

    // ---- Render control
    // Starts the port refresh and the viewer (which resumes when paused).
    void startRendering();
    // Pauses the viewer; the port refresh keeps running.
    void stopRendering();
    // One frame while paused.
    void performSingleStep();
    // (Re)starts the repeating port refresh.
    void startPortsUpdateUITimer();
    bool portsUpdateUITimerIsActive() const { return m_portsUpdateUITimer && m_portsUpdateUITimer->isActive(); }
    // On document close: stops the port refresh and the viewer, detaches from the viewer and
    // shuts it down, and stops observing the macro being edited. Later starts do nothing.
    void shutdown();
    bool isShutDown() const { return m_shutDown; }

    // ---- Renderer callbacks (any thread)
    void willRenderComposition(double time) override;
    // In debug mode, hands the fading of the processing marks to the main thread.
    void didRenderComposition(double time, bool successful) override;
    // In debug mode, a sub-patch of the macro being edited (and each of its ports) marked
    // processed more than processedMarkDuration before the time drops to evaluated. Main thread.
    void fadeProcessingMarks(double time);

    // ---- Connection lines picked out in debug mode, by their end points as drawn
    const std::vector<ConnectionLine>& highlightedConnectionLines() const { return m_debugHighlightedConnectionLines; }
    // Adds the line, or removes it (every equal pair) when it is there.
    void debugHighlightedConnectionLines(const QPointF& startPoint, const QPointF& endPoint);
    // Whether the line is drawn highlighted: always outside debug mode or with no line picked.
    bool debugHighlightForConnection(const QPointF& startPoint, const QPointF& endPoint) const;

Q_SIGNALS:
    // Sent before a published property changes, and after the macro being edited changed.
    void objectWillChange();
    // Sent after the status message changed.
    void statusMessageChanged(const QString& message);

private:
    friend class TextEditUndo;
    EditorController(std::shared_ptr<TKComposition> composition, UndoManager* undoManager, PortsRefresh portsRefresh);
    void attachViewer(std::shared_ptr<EditorViewer> viewer);
    void setIsRendering(bool rendering);
    void updateIsRendering();
    void performPostedFade();
    template <typename T>
    void publish(T& field, const T& value);
    void publishFlag(std::atomic<bool>& flag, bool value);
    // Registers the inverse with the controller as its target (nothing without an undo manager).
    void registerUndo(std::function<void(EditorController&)> inverse);
    void setActionName(const QString& name);
    // Undo finds a container by the ids of the patches from the root down to it, whatever macro
    // is being edited then; none when the path leads nowhere.
    QStringList idPath(const std::shared_ptr<TKPatch>& macro) const;
    std::shared_ptr<TKPatch> macroAtPath(const QStringList& path) const;
    struct ConnectionRecord;
    struct PublishedProxy;
    struct GroupEntryRecord;
    struct DeletedPatch;
    ConnectionRecord connectionRecord(const std::shared_ptr<TKPatch>& container, const std::shared_ptr<TKConnection>& connection) const;
    // Makes the connection again at its place, when both ports are there, neither is published and
    // the destination is not fed; registers nothing.
    std::shared_ptr<TKConnection> reconnect(const ConnectionRecord& record);
    void registerConnectionRestore(const ConnectionRecord& record);
    void registerConnectionRemoval(const std::shared_ptr<TKPatch>& container, const std::shared_ptr<TKConnection>& connection);
    // Removes a connection of the container, its restore registered; false when it is not there.
    bool removeConnection(const std::shared_ptr<TKPatch>& container, const std::shared_ptr<TKConnection>& connection);
    void registerPatchRemoval(const std::shared_ptr<TKPatch>& container, const QString& id);
    void deletePatchIn(const std::shared_ptr<TKPatch>& container, const std::shared_ptr<TKPatch>& patch);
    // The patch's inspector windows and those of every patch inside it close.
    void closeInspectorsOfTree(const TKPatch& patch);
    void recordPublications(const std::shared_ptr<TKPatch>& patch, DeletedPatch& deleted) const;
    void restoreDeletedPatch(const DeletedPatch& deleted);
    // Publishes the port again under its key, id, names and place, when it is there, unpublished
    // and the key is free.
    void republish(const PublishedProxy& entry);
    void restoreGroupEntries(const std::vector<GroupEntryRecord>& entries);
    void beginExplicitGroup();
    void endExplicitGroup(const QString& actionName);
    QStringList selectedPatchIds() const;
    std::vector<std::shared_ptr<TKPatch>> patchesInScope() const;
    void deleteSelectedPatch(const std::shared_ptr<TKPatch>& macro, const std::shared_ptr<TKPatch>& patch);
    // Gives every sub-patch of the patch, at every depth, a fresh id (the patch's own stays).
    static void overwriteSubPatchIDsForPatch(const std::shared_ptr<TKPatch>& patch);
    // Replaces the selection with the patches as one undo step (the previous selection comes
    // back on undo).
    void selectExactly(const std::vector<std::shared_ptr<TKPatch>>& patches);
    std::shared_ptr<ParameterPort> makeParameterPort(const TKPort& port);
    std::shared_ptr<ParameterGroup> makeParameterGroup(const QString& displayName);
    // Counts a user's change of the groups as an unsaved edit.
    void noteParameterGroupEdit();
    void setAssignablePorts(ParameterPorts ports);
    void renamePortOfEntry(const std::weak_ptr<ParameterPort>& entry, const std::weak_ptr<TKPort>& port, const QString& key);

    std::shared_ptr<EditorViewer> m_viewer;
    std::shared_ptr<TKComposition> m_composition;
    std::vector<std::shared_ptr<TKPatch>> m_patches;
    std::unordered_set<std::shared_ptr<TKPatch>> m_selectedPatches;
    std::vector<std::shared_ptr<TKPatch>> m_duplicatedPatchesByDuplication;
    std::shared_ptr<Pasteboard> m_pasteboard;
    QString m_statusMessage;
    PatchInspectorCloser m_patchInspectorCloser;
    QSizeF m_draggingSelectionOffset;
    std::weak_ptr<TKPatch> m_currentPatchResizing;
    QSizeF m_notePatchResizingOffset;
    TKUIState m_uiState = TKUIState::idle;
    WeakKeyMap<TKPort, QRectF> m_portFrames;
    WeakKeyMap<TKPatch, QRectF> m_nodeFrames;
    TKSignalConnection m_currentPatchObserver;
    // Counts the observations made; a change delivered for an older one is dropped.
    uint64_t m_observerGeneration = 0;
    std::atomic<bool> m_fpsDisplayMode{false};
    std::atomic<bool> m_debugMode{false};
    std::vector<ConnectionLine> m_debugHighlightedConnectionLines;
    std::atomic<bool> m_meshRenderMode{false};
    std::atomic<bool> m_antiAliasedRenderMode{false};
    double m_zoomFactor = 1.0;
    QPointer<UndoManager> m_undoManager;
    bool m_isRendering = false;
    QTimer* m_portsUpdateUITimer = nullptr;
    PortsRefresh m_portsRefresh;
    bool m_shutDown = false;
    ParameterGroups m_parameterGroupsArray;
    std::optional<ParameterPorts> m_assignablePorts;
    int64_t m_selectedLocalization = 0;
    std::shared_ptr<PortLocalization> m_portNameLocalizer;
    bool m_buildingParameterGroups = false;

    // The latest frame time whose fading waits for the main thread, and whether one is posted.
    std::atomic<double> m_fadeTime{0.0};
    std::atomic<bool> m_fadePosted{false};
};
