#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

// The undo manager of one document.
//
// An undo action is a closure. What a closure registers while it is being undone becomes the
// redo step, and what registers while redoing becomes the undo step again, so an inverse that is
// itself an undoable call makes redo work without further code. A fresh registration (neither
// undoing nor redoing) clears the redo steps.
//
// Registrations gather into groups; the outermost group becomes one step when it closes, named by
// the last setActionName() made while it was open. A group without actions leaves no step.
// - Event groups (groupsByEvent, on by default): the first registration with no group open opens
//   one, and it closes when the event loop has finished the current turn. With event grouping off,
//   a registration made with no group open is a step of its own (nothing is lost).
// - Explicit groups (beginUndoGrouping / endUndoGrouping) nest, may stay open across many turns
//   and nest inside an open event group, which then closes at the first turn end after them.
//
// undo() and redo() close an open event group first, then run the step's closures last first;
// they are refused while an explicit group is open. Closures hold identifiers, never object
// pointers, and find their objects again when they run.
//
// The manager also keeps the document's unsaved-changes state: steps done, undone and redone
// since the last save, plus edits that registered no undo (updateChangeCount()).
//
// Main thread only.
class UndoManager : public QObject {
    Q_OBJECT

public:
    // Runs a step's closures; the editor installs one that holds the graph lock around them.
    using PerformScope = std::function<void(const std::function<void()>& work)>;

    explicit UndoManager(QObject* parent = nullptr);
    ~UndoManager() override;

    // ---- Registration
    // The handler runs with the target when the step is undone (or redone); a target that has
    // gone by then makes the action do nothing.
    template <typename Target>
    void registerUndoWithTarget(const std::shared_ptr<Target>& target, std::function<void(Target&)> handler)
    {
        registerUndoAction([weakTarget = std::weak_ptr<Target>(target), handler = std::move(handler)] {
            if (const std::shared_ptr<Target> alive = weakTarget.lock())
                handler(*alive);
        });
    }
    void registerUndoWithTarget(QObject* target, std::function<void()> handler);

    // ---- Grouping
    virtual void setActionName(const QString& name);
    virtual void beginUndoGrouping();
    virtual void endUndoGrouping();
    bool groupsByEvent() const { return m_groupsByEvent; }
    virtual void setGroupsByEvent(bool groupsByEvent);
    // Open groups, the event group included.
    int groupingLevel() const { return static_cast<int>(m_openGroups.size()); }
    // Closes the event group now when it is the only open group (also done at the turn's end).
    void closeEventGroup();

    // ---- Undo and redo
    bool canUndo() const;
    bool canRedo() const;
    // False when refused (an explicit group is open, or undo or redo is under way) or when there
    // is nothing to undo (redo).
    bool undo();
    bool redo();
    bool isUndoing() const { return m_state == State::undoing; }
    bool isRedoing() const { return m_state == State::redoing; }
    size_t undoStepCount() const { return m_undoSteps.size(); }
    size_t redoStepCount() const { return m_redoSteps.size(); }
    // The name of the step undo() (redo()) would run, "" when there is none or it has no name.
    QString undoActionName() const;
    QString redoActionName() const;
    // The Edit menu's titles: "Undo" or "Undo <name>", "Redo" or "Redo <name>".
    QString undoMenuItemTitle() const;
    QString redoMenuItemTitle() const;
    // Drops every step and every open group.
    void removeAllActions();

    void setPerformScope(PerformScope scope) { m_performScope = std::move(scope); }

    // ---- Unsaved changes
    bool hasUnsavedChanges() const;
    // An edit that registered no undo.
    void updateChangeCount();
    // The document was saved: the current step is the saved state (an open event group is
    // closed first so that it counts as saved).
    void markSaved();

Q_SIGNALS:
    // What the Edit menu shows changed: steps, names, or whether undo and redo are possible.
    void stepsChanged();
    // A step was done, undone or redone, or an edit made without undo.
    void changeRecorded();
    void unsavedChangesChanged(bool unsaved);

protected:
    // Every registration passes here.
    virtual void registerUndoAction(std::function<void()> action);

private:
    enum class State { normal, undoing, redoing };
    struct Step {
        QString actionName;
        std::vector<std::function<void()>> actions;
    };
    struct OpenGroup {
        bool byEvent = false;
    };

    void openGroup(bool byEvent);
    void closeGroup();
    void postEventGroupClose();
    bool hasExplicitGroup() const;
    bool runStep(std::vector<Step>& from, std::vector<Step>& to, State state);
    void dropRedoSteps();
    void noteChange();
    void noteUnsavedState();

    std::vector<Step> m_undoSteps;
    std::vector<Step> m_redoSteps;
    std::vector<OpenGroup> m_openGroups;
    // The step the open groups (or the running undo or redo) fill.
    Step m_building;
    State m_state = State::normal;
    // Groups begun and not yet ended by the closures of a running undo or redo.
    int m_nestingWhileRunning = 0;
    bool m_groupsByEvent = true;
    bool m_eventGroupClosePosted = false;
    PerformScope m_performScope;

    // The undo depth of the saved state; -1 once no sequence of undo and redo reaches it.
    std::ptrdiff_t m_savedDepth = 0;
    int m_changesWithoutUndo = 0;
    bool m_lastUnsaved = false;
};
