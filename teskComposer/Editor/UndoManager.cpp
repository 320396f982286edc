#include "UndoManager.h"

#include "TKLog.h"

#include <QMetaObject>

#include <algorithm>

UndoManager::UndoManager(QObject* parent) : QObject(parent) {}

UndoManager::~UndoManager() = default;

void UndoManager::registerUndoWithTarget(QObject* target, std::function<void()> handler)
{
    registerUndoAction([weakTarget = QPointer<QObject>(target), handler = std::move(handler)] {
        if (weakTarget)
            handler();
    });
}

void UndoManager::registerUndoAction(std::function<void()> action)
{
    if (!action)
        return;
    if (m_state != State::normal) {
        // The inverse of the step being undone or redone.
        m_building.actions.push_back(std::move(action));
        return;
    }
    dropRedoSteps();
    if (m_openGroups.empty() && !m_groupsByEvent) {
        openGroup(false);
        m_building.actions.push_back(std::move(action));
        closeGroup();
        return;
    }
    if (m_openGroups.empty())
        openGroup(true);
    m_building.actions.push_back(std::move(action));
    if (m_building.actions.size() == 1)
        Q_EMIT stepsChanged();
    noteUnsavedState();
}

// ---- Grouping

void UndoManager::setActionName(const QString& name)
{
    // A step keeps the name it was made with when it is undone and redone.
    if (m_state != State::normal)
        return;
    if (m_openGroups.empty()) {
        if (m_groupsByEvent) {
            // Named before its first registration: the event's group takes the name.
            openGroup(true);
        } else if (!m_undoSteps.empty()) {
            m_undoSteps.back().actionName = name;
            Q_EMIT stepsChanged();
            return;
        } else {
            return;
        }
    }
    m_building.actionName = name;
    Q_EMIT stepsChanged();
}

void UndoManager::beginUndoGrouping()
{
    if (m_state != State::normal) {
        ++m_nestingWhileRunning;
        return;
    }
    openGroup(false);
    Q_EMIT stepsChanged();
}

void UndoManager::endUndoGrouping()
{
    if (m_state != State::normal) {
        m_nestingWhileRunning = std::max(0, m_nestingWhileRunning - 1);
        return;
    }
    if (!hasExplicitGroup()) {
        TKLogError(QStringLiteral("endUndoGrouping called without a matching beginUndoGrouping."));
        return;
    }
    closeGroup();
}

void UndoManager::setGroupsByEvent(bool groupsByEvent)
{
    m_groupsByEvent = groupsByEvent;
}

void UndoManager::closeEventGroup()
{
    if (m_openGroups.size() == 1 && m_openGroups.front().byEvent)
        closeGroup();
}

void UndoManager::openGroup(bool byEvent)
{
    if (m_openGroups.empty())
        m_building = Step();
    m_openGroups.push_back({byEvent});
    if (byEvent)
        postEventGroupClose();
}

void UndoManager::closeGroup()
{
    m_openGroups.pop_back();
    if (m_openGroups.empty()) {
        Step step = std::exchange(m_building, Step());
        if (!step.actions.empty()) {
            m_undoSteps.push_back(std::move(step));
            noteChange();
        }
    } else if (m_openGroups.size() == 1 && m_openGroups.front().byEvent) {
        // Back to the event's group: it closes at the end of this turn.
        postEventGroupClose();
    }
    Q_EMIT stepsChanged();
    noteUnsavedState();
}

void UndoManager::postEventGroupClose()
{
    if (m_eventGroupClosePosted)
        return;
    m_eventGroupClosePosted = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_eventGroupClosePosted = false;
            closeEventGroup();
        },
        Qt::QueuedConnection);
}

bool UndoManager::hasExplicitGroup() const
{
    return std::any_of(m_openGroups.begin(), m_openGroups.end(), [](const OpenGroup& group) { return !group.byEvent; });
}

// ---- Undo and redo

bool UndoManager::canUndo() const
{
    if (m_state != State::normal || hasExplicitGroup())
        return false;
    return !m_undoSteps.empty() || !m_building.actions.empty();
}

bool UndoManager::canRedo() const
{
    return m_state == State::normal && !hasExplicitGroup() && !m_redoSteps.empty();
}

bool UndoManager::undo()
{
    if (m_state != State::normal || hasExplicitGroup())
        return false;
    closeEventGroup();
    return runStep(m_undoSteps, m_redoSteps, State::undoing);
}

bool UndoManager::redo()
{
    if (m_state != State::normal || hasExplicitGroup())
        return false;
    closeEventGroup();
    return runStep(m_redoSteps, m_undoSteps, State::redoing);
}

bool UndoManager::runStep(std::vector<Step>& from, std::vector<Step>& to, State state)
{
    if (from.empty())
        return false;
    const Step step = std::move(from.back());
    from.pop_back();

    m_state = state;
    m_building = Step();
    m_nestingWhileRunning = 0;
    struct Restore {
        UndoManager& manager;
        ~Restore() { manager.m_state = State::normal; }
    } restore{*this};
    const auto run = [&step] {
        for (auto action = step.actions.rbegin(); action != step.actions.rend(); ++action)
            (*action)();
    };
    if (m_performScope)
        m_performScope(run);
    else
        run();

    Step inverse = std::exchange(m_building, Step());
    m_state = State::normal;
    inverse.actionName = step.actionName;
    if (!inverse.actions.empty()) {
        to.push_back(std::move(inverse));
    } else if (m_savedDepth > static_cast<std::ptrdiff_t>(m_undoSteps.size())) {
        // The step is gone from both lists: the saved state lay beyond it.
        m_savedDepth = -1;
    }
    Q_EMIT stepsChanged();
    noteChange();
    return true;
}

QString UndoManager::undoActionName() const
{
    if (!m_building.actions.empty())
        return m_building.actionName;
    return m_undoSteps.empty() ? QString() : m_undoSteps.back().actionName;
}

QString UndoManager::redoActionName() const
{
    return m_redoSteps.empty() ? QString() : m_redoSteps.back().actionName;
}

QString UndoManager::undoMenuItemTitle() const
{
    const QString name = undoActionName();
    return name.isEmpty() ? tr("Undo") : tr("Undo %1").arg(name);
}

QString UndoManager::redoMenuItemTitle() const
{
    const QString name = redoActionName();
    return name.isEmpty() ? tr("Redo") : tr("Redo %1").arg(name);
}

void UndoManager::removeAllActions()
{
    const auto depth = static_cast<std::ptrdiff_t>(m_undoSteps.size());
    m_savedDepth = m_savedDepth == depth && m_building.actions.empty() ? 0 : -1;
    m_undoSteps.clear();
    m_redoSteps.clear();
    m_openGroups.clear();
    m_building = Step();
    Q_EMIT stepsChanged();
    noteUnsavedState();
}

void UndoManager::dropRedoSteps()
{
    if (m_redoSteps.empty())
        return;
    m_redoSteps.clear();
    if (m_savedDepth > static_cast<std::ptrdiff_t>(m_undoSteps.size()))
        m_savedDepth = -1;
    Q_EMIT stepsChanged();
}

// ---- Unsaved changes

bool UndoManager::hasUnsavedChanges() const
{
    return m_changesWithoutUndo > 0 || m_savedDepth != static_cast<std::ptrdiff_t>(m_undoSteps.size()) ||
           (m_state == State::normal && !m_building.actions.empty());
}

void UndoManager::updateChangeCount()
{
    ++m_changesWithoutUndo;
    noteChange();
}

void UndoManager::markSaved()
{
    closeEventGroup();
    m_savedDepth = static_cast<std::ptrdiff_t>(m_undoSteps.size());
    m_changesWithoutUndo = 0;
    noteUnsavedState();
}

void UndoManager::noteChange()
{
    Q_EMIT changeRecorded();
    noteUnsavedState();
}

void UndoManager::noteUnsavedState()
{
    const bool unsaved = hasUnsavedChanges();
    if (unsaved == m_lastUnsaved)
        return;
    m_lastUnsaved = unsaved;
    Q_EMIT unsavedChangesChanged(unsaved);
}
