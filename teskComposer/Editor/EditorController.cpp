/*
 * Runs the editing session of a composition: the macro being edited, the interaction state, the
 * view settings and the rendering. m_patches holds the path from the root to the open macro, and
 * updateObserver() moves the change observation to its last entry whenever the path changes.
 * Sessions start in make(), because observation and the viewer's delegate need a controller
 * already owned by a shared_ptr, and end in shutdown(). Work arriving from other threads is passed
 * to the main thread with weak references, and access to the graph is guarded by the root patch's
 * lock.
 */
#include "EditorController.h"

#include "Editor/EditorViewer.h"
#include "Editor/ParameterGroup.h"
#include "Editor/Pasteboard.h"

#include "TKComposition.h"
#include "TKCompositionConstants.h"
#include "TKMainQueue.h"
#include "TKPatch.h"
#include "TKPort.h"

#include <algorithm>

namespace {

using C = TKCompositionConstants;

// A processing mark older than the mark duration at the time drops from processed to evaluated.
template <typename Object>
void fadeMark(Object& object, double markTime, double time)
{
    if (object.lastRenderCycleProcessedState() == TKProcessedState::processed &&
        time - markTime > EditorController::processedMarkDuration)
        object.setLastRenderCycleProcessedState(TKProcessedState::evaluated);
}

// Lines are told apart by their end points exactly, coordinate by coordinate.
bool isLine(const EditorController::ConnectionLine& line, const QPointF& startPoint, const QPointF& endPoint)
{
    return line.first.x() == startPoint.x() && line.first.y() == startPoint.y() && line.second.x() == endPoint.x() &&
           line.second.y() == endPoint.y();
}

// The controllers of the open documents by the root of their composition, for the edits made
// outside them (inspector panels). Main thread.
struct ControllerOfTree {
    // Both references are weak, so the registry keeps neither a composition nor a controller
    // alive.
    std::weak_ptr<TKPatch> root;
    std::weak_ptr<EditorController> controller;
};

std::vector<ControllerOfTree>& controllersOfTrees()
{
    static std::vector<ControllerOfTree> controllers;
    return controllers;
}

} // namespace

// Finds the entry by the root's address. An expired root locks to null and cannot match; a
// matching entry whose controller is gone gives null.
std::shared_ptr<EditorController> EditorController::controllerOfTree(const TKPatch& root)
{
    for (const ControllerOfTree& entry : controllersOfTrees()) {
        if (entry.root.lock().get() == &root)
            return entry.controller.lock();
    }
    return nullptr;
}

void EditorController::noteEditOfTree(const TKPatch& root)
{
    for (const ControllerOfTree& entry : controllersOfTrees()) {
        if (entry.root.lock().get() != &root)
            continue;
        // The locked pointer keeps the controller alive until the call returns.
        if (const std::shared_ptr<EditorController> controller = entry.controller.lock())
            controller->noteEditWithoutUndo();
        return;
    }
}

// Builds the controller in steps that depend on each other: the shared_ptr must exist before
// attachViewer() can hand out shared and weak references, and attachViewer() must have filled
// m_patches before the root can be registered. Without a composition or a root patch the
// controller still works, but it is not registered and no lookup by tree finds it.
std::shared_ptr<EditorController> EditorController::make(std::shared_ptr<TKComposition> composition, UndoManager* undoManager,
                                                         std::shared_ptr<EditorViewer> viewer, PortsRefresh portsRefresh)
{
    // The viewer's threads hold the controller for the length of a call: should one of them let
    // go of it last, the controller still ends on the main thread, where its timer lives.
    std::shared_ptr<EditorController> controller(new EditorController(std::move(composition), undoManager, std::move(portsRefresh)),
                                                 [](EditorController* released) {
                                                     if (TKMainQueue::isMainThread())
                                                         delete released;
                                                     else
                                                         TKMainQueue::dispatch([released] { delete released; });
                                                 });
    if (undoManager) {
        // Undo and redo steps run under the graph lock, as the controller's own steps do.
        undoManager->setPerformScope([weak = std::weak_ptr<EditorController>(controller)](const std::function<void()>& work) {
            const std::shared_ptr<EditorController> self = weak.lock();
            // Once the controller is gone the lock is empty and the step still runs. The lock is
            // declared after self, so it is released before self lets go of the controller. The
            // mutex is recursive, so a step may call code that takes the lock again.
            const auto lock = self ? self->lockGraph() : std::unique_lock<std::recursive_mutex>();
            work();
        });
    }
    controller->m_parameterGroupsArray.push_back(controller->makeParameterGroup(QStringLiteral("Group1")));
    if (controller->m_composition)
        controller->attachViewer(std::move(viewer));
    if (!controller->m_patches.empty()) {
        std::vector<ControllerOfTree>& controllers = controllersOfTrees();
        // The destructor does not unregister, so entries of closed documents are swept out
        // whenever a new one is added.
        std::erase_if(controllers, [](const ControllerOfTree& entry) { return entry.controller.expired() || entry.root.expired(); });
        controllers.push_back({controller->m_patches.front(), controller});
    }
    return controller;
}

EditorController::EditorController(std::shared_ptr<TKComposition> composition, UndoManager* undoManager, PortsRefresh portsRefresh)
    : m_composition(std::move(composition)), m_pasteboard(Pasteboard::general()), m_undoManager(undoManager),
      m_portsRefresh(std::move(portsRefresh))
{
}

EditorController::~EditorController() = default;

// Requires a composition, which make() checks. The root goes onto the path before the observation
// starts, and the viewer has the composition before it gets its delegate. The viewer may be null;
// the controller then edits without rendering.
void EditorController::attachViewer(std::shared_ptr<EditorViewer> viewer)
{
    if (const std::shared_ptr<TKPatch> root = m_composition->rootPatch())
        m_patches.push_back(root);
    updateObserver();
    if (viewer) {
        viewer->loadComposition(m_composition);
        viewer->setDelegate(shared_from_this());
    }
    m_isRendering = false;
    m_viewer = std::move(viewer);
}

// ---- The macros being edited

std::shared_ptr<TKPatch> EditorController::currentPatch() const
{
    // Without a composition, edits go to a patch of no document.
    return m_patches.empty() ? std::make_shared<TKPatch>() : m_patches.back();
}

void EditorController::enterPatch(const std::shared_ptr<TKPatch>& macro)
{
    // An empty path means there is no root to go down from, so nothing can be entered.
    if (!macro || !macro->canHaveSubpatches() || m_patches.empty())
        return;
    Q_EMIT objectWillChange();
    m_patches.push_back(macro);
    updateObserver();
}

void EditorController::popPatch()
{
    // The root stays on the path; only entered macros can be left.
    if (m_patches.size() < 2)
        return;
    Q_EMIT objectWillChange();
    m_patches.pop_back();
    updateObserver();
}

void EditorController::updateObserver()
{
    // Disconnecting does not take back notifications already queued for the main thread, so each
    // carries the generation it was made under. If one is queued under 4 and entering a macro
    // raises the count to 5, it finds the mismatch and is dropped.
    const uint64_t generation = ++m_observerGeneration;
    m_currentPatchObserver.disconnect();
    // After shutdown the old observation has been cut above and no new one is made.
    if (m_patches.empty() || m_shutDown)
        return;
    updateAssignablePorts();
    // A patch announces its changes on the thread that makes them; views hear of them on the
    // main thread, and only while this observation is the current one. A change of its inputs
    // (published, unpublished, renamed) brings the parameter groups in step.
    m_currentPatchObserver = m_patches.back()->changed().connect([weak = weak_from_this(), generation](TKPatchProperty property) {
        const bool inputs = property == TKPatchProperty::inputPorts || property == TKPatchProperty::inputPortsByKey;
        TKMainQueue::dispatch([weak, generation, inputs] {
            const std::shared_ptr<EditorController> self = weak.lock();
            if (!self || self->m_observerGeneration != generation)
                return;
            if (inputs)
                self->updateAssignablePorts();
            Q_EMIT self->objectWillChange();
        });
    });
}

// ---- Graph lock and change count

std::unique_lock<std::recursive_mutex> EditorController::lockGraph() const
{
    // With no root the returned lock owns no mutex, so callers can hold it in the same way.
    if (m_patches.empty())
        return {};
    // Takes the root's mutex, not that of the open macro, so the same lock is used at any depth of
    // editing.
    return std::unique_lock(m_patches.front()->graphLock());
}

void EditorController::noteEditWithoutUndo()
{
    if (m_undoManager)
        m_undoManager->updateChangeCount();
}

// ---- Interaction state machine

TKUIState EditorController::uiStateMachine(TKUIEvent event)
{
    // An event that has no transition from the current state changes neither the state nor the
    // undo grouping.
    const std::optional<TKUITransition> transition = TKUITransitionFor(m_uiState, event);
    if (!transition)
        return m_uiState;
    if (UndoManager* undo = m_undoManager.data()) {
        switch (transition->undoAction) {
        case TKUIUndoAction::none:
            break;
        case TKUIUndoAction::openGroup:
            // Grouping by event is switched off first so that one group can span the many events
            // of an interaction. A later closePatchMove or closeGroup has to end it; both end the
            // group before switching grouping by event back on.
            undo->setGroupsByEvent(false);
            undo->beginUndoGrouping();
            break;
        case TKUIUndoAction::closePatchMove:
            //: Undo name when moving any selection of patches in the composition editor view.
            undo->setActionName(tr("Move Selection"));
            undo->endUndoGrouping();
            undo->setGroupsByEvent(true);
            break;
        case TKUIUndoAction::closeGroup:
            undo->endUndoGrouping();
            undo->setGroupsByEvent(true);
            break;
        case TKUIUndoAction::restoreGrouping:
            // Ends no group, unlike the two cases above.
            undo->setGroupsByEvent(true);
            break;
        }
    }
    // The state advances even when there is no undo manager.
    m_uiState = transition->state;
    return m_uiState;
}

// ---- Published view state

template <typename T>
void EditorController::publish(T& field, const T& value)
{
    // Emitted before the assignment, so a directly connected slot still reads the old value.
    // Setting an equal value announces a change too.
    Q_EMIT objectWillChange();
    field = value;
}

void EditorController::publishFlag(std::atomic<bool>& flag, bool value)
{
    Q_EMIT objectWillChange();
    // Relaxed order is enough because the flag stands alone: no other data is handed over with it.
    // It is atomic because renderer callbacks read such flags too.
    flag.store(value, std::memory_order_relaxed);
}

void EditorController::setDraggingSelectionOffset(const QSizeF& offset)
{
    publish(m_draggingSelectionOffset, offset);
}

void EditorController::setCurrentPatchResizing(const std::shared_ptr<TKPatch>& note)
{
    publish(m_currentPatchResizing, std::weak_ptr<TKPatch>(note));
}

void EditorController::setNotePatchResizingOffset(const QSizeF& offset)
{
    publish(m_notePatchResizingOffset, offset);
}

void EditorController::setStatusMessage(const QString& message)
{
    // Unlike publish(), an unchanged message is silent, and the signal comes after the new text is
    // stored.
    if (message == m_statusMessage)
        return;
    m_statusMessage = message;
    Q_EMIT statusMessageChanged(message);
}

void EditorController::setZoomFactor(double zoomFactor)
{
    publish(m_zoomFactor, zoomFactor);
}

void EditorController::setIsRendering(bool rendering)
{
    publish(m_isRendering, rendering);
}

void EditorController::setDebugMode(bool debugMode)
{
    publishFlag(m_debugMode, debugMode);
}

void EditorController::setMeshRenderMode(bool meshRenderMode)
{
    publishFlag(m_meshRenderMode, meshRenderMode);
}

void EditorController::setAntiAliasedRenderMode(bool antiAliasedRenderMode)
{
    publishFlag(m_antiAliasedRenderMode, antiAliasedRenderMode);
}

void EditorController::setFpsDisplayMode(bool fpsDisplayMode)
{
    publishFlag(m_fpsDisplayMode, fpsDisplayMode);
}

// ---- Editor settings

TKDictionaryPtr EditorController::editorSettings() const
{
    return TKDictionary::make({
        {C::TKEditorDebugModeKey, debugMode()},
        {C::TKEditorMeshRenderModeKey, meshRenderMode()},
    });
}

void EditorController::restoreFromSettings(const TKDictionaryPtr& settings)
{
    if (!settings)
        return;
    const std::pair<const QString&, void (EditorController::*)(bool)> entries[] = {
        {C::TKEditorDebugModeKey, &EditorController::setDebugMode},
        {C::TKEditorMeshRenderModeKey, &EditorController::setMeshRenderMode},
        {C::TKEditorAntiAliasedRenderModeKey, &EditorController::setAntiAliasedRenderMode},
    };
    for (const auto& [key, setter] : entries) {
        const TKValue value = settings->value(key);
        // A missing key or a value of another type leaves the current mode as it is. Going through
        // the setters announces each restored mode.
        if (value.isBoolean())
            (this->*setter)(value.toBool());
    }
}

// ---- Render control

void EditorController::updateIsRendering()
{
    // Asks the viewer for its state instead of assuming that the last start, stop or step
    // succeeded.
    setIsRendering(m_viewer ? m_viewer->isRendering() : false);
}

void EditorController::startRendering()
{
    if (m_shutDown)
        return;
    // The timer keeps running after stopRendering(), so ports are still refreshed while rendering
    // is stopped; shutdown() ends it.
    startPortsUpdateUITimer();
    if (m_viewer)
        m_viewer->start();
    updateIsRendering();
}

void EditorController::stopRendering()
{
    if (m_viewer)
        m_viewer->stop();
    updateIsRendering();
}

void EditorController::performSingleStep()
{
    if (m_shutDown)
        return;
    if (m_viewer)
        m_viewer->step();
    updateIsRendering();
}

void EditorController::startPortsUpdateUITimer()
{
    if (m_shutDown)
        return;
    if (!m_portsUpdateUITimer) {
        // A child of the controller: it goes with it, and its ticks never outlive it.
        m_portsUpdateUITimer = new QTimer(this);
        m_portsUpdateUITimer->setInterval(portsUpdateUIInterval);
        connect(m_portsUpdateUITimer, &QTimer::timeout, this, [this] {
            // The root is looked up at every tick instead of being captured, so the timer does not
            // hold on to a patch.
            const std::shared_ptr<TKPatch> root = m_composition ? m_composition->rootPatch() : nullptr;
            if (root && m_portsRefresh)
                m_portsRefresh(*root);
        });
    }
    // Starting a timer that is already active restarts its interval.
    m_portsUpdateUITimer->start();
}

// The order matters: the viewer is stopped while it still has its delegate, and only then loses it
// and shuts down. m_shutDown is set before updateObserver(), which therefore disconnects without
// observing again. Afterwards starting and stepping do nothing, and a second call returns at once.
void EditorController::shutdown()
{
    if (m_shutDown)
        return;
    if (m_portsUpdateUITimer) {
        m_portsUpdateUITimer->stop();
        m_portsUpdateUITimer->deleteLater();
        m_portsUpdateUITimer = nullptr;
    }
    stopRendering();
    if (m_viewer) {
        m_viewer->setDelegate(nullptr);
        m_viewer->shutDown();
    }
    m_shutDown = true;
    updateObserver();
}

// ---- Renderer callbacks

void EditorController::willRenderComposition(double) {}

void EditorController::didRenderComposition(double time, bool)
{
    if (!debugMode())
        return;
    // At most one fading waits for the main thread; it takes the latest frame's time.
    m_fadeTime.store(time);
    // If frames at 10.0, 10.1 and 10.2 arrive before the main thread gets to run, only the first
    // posts a fading, and that fading works with 10.2.
    if (m_fadePosted.exchange(true))
        return;
    TKMainQueue::dispatch([weak = weak_from_this()] {
        if (const std::shared_ptr<EditorController> self = weak.lock())
            self->performPostedFade();
    });
}

void EditorController::performPostedFade()
{
    // Cleared before the time is read. In the reverse order, a frame arriving in between would
    // store its time, find the flag still set and post nothing, so its time would be missed until
    // another frame came.
    m_fadePosted.store(false);
    fadeProcessingMarks(m_fadeTime.load());
}

void EditorController::fadeProcessingMarks(double time)
{
    // Checked again because debug mode may have been switched off, or the controller shut down,
    // while the call was waiting.
    if (!debugMode() || m_shutDown || m_patches.empty())
        return;
    // The frames write the times compared here.
    const auto lock = lockGraph();
    // Covers the patches directly inside the open macro, not those nested deeper.
    for (const std::shared_ptr<TKPatch>& patch : m_patches.back()->subnodes()) {
        fadeMark(*patch, patch->lastExecutionTime(), time);
        for (const auto* ports : {&patch->inputPorts(), &patch->outputPorts()}) {
            for (const TKPortPtr& port : *ports)
                fadeMark(*port, port->lastUpdateTime(), time);
        }
    }
}

// ---- Highlighted connection lines

void EditorController::debugHighlightedConnectionLines(const QPointF& startPoint, const QPointF& endPoint)
{
    const auto sameLine = [&](const ConnectionLine& line) { return isLine(line, startPoint, endPoint); };
    // Works as a toggle: a line already in the list is removed, and only when nothing was removed
    // is it added. The direction counts, so a line with its end points swapped is a different one.
    if (std::erase_if(m_debugHighlightedConnectionLines, sameLine) == 0)
        m_debugHighlightedConnectionLines.emplace_back(startPoint, endPoint);
}

bool EditorController::debugHighlightForConnection(const QPointF& startPoint, const QPointF& endPoint) const
{
    // With no line picked, or outside debug mode, each connection counts as highlighted; picking
    // one narrows the answer to the lines in the list.
    if (m_debugHighlightedConnectionLines.empty() || !debugMode())
        return true;
    return std::any_of(m_debugHighlightedConnectionLines.begin(), m_debugHighlightedConnectionLines.end(),
                       [&](const ConnectionLine& line) { return isLine(line, startPoint, endPoint); });
}
