#pragma once

#include "Canvas/DeferredRefresh.h"
#include "Canvas/ParameterGroupRow.h"
#include "Editor/Views/EditorBinding.h"

#include <QWidget>

#include <memory>
#include <optional>

class EditorController;
class ParameterPort;
class QComboBox;
class QMimeData;
class QPushButton;
class QVBoxLayout;
class TKPort;

// The editor of the published input ports and their parameter groups: the language of the port
// names, then the groups, each followed by its ports, then the published ports in no group.
// Groups and ports move by drag and drop, group names and port names (in the chosen language)
// are edited in place, and each port row has its value editor. No edit here registers undo; each
// marks the document edited.
//
// Rows only report; model changes are queued with this view as context, and the rows are built
// again after them.
class PublishedPortAndParameterGroupView : public QWidget {
    Q_OBJECT

public:
    // What a drag carries and a drop accepts: the id as UTF-8 text.
    static constexpr const char* payloadType = "text/plain";

    PublishedPortAndParameterGroupView(std::shared_ptr<EditorController> controller,
                                       EditorBinding<int> localizationSelectionBinding, QWidget* parent = nullptr);

    // ---- View state
    bool parameterGroupNameEditable() const { return m_parameterGroupNameEditable; }
    const std::optional<QString>& selectedGroupID() const { return m_selectedGroupID; }
    bool parameterPortNameEditable() const { return m_parameterPortNameEditable; }
    const std::optional<QString>& selectedPortID() const { return m_selectedPortID; }

    QComboBox* languagePicker() const { return m_languagePicker; }
    QPushButton* addGroupButton() const { return m_addGroupButton; }
    // Every row, top to bottom.
    const QList<ParameterGroupRow*>& rows() const { return m_rows; }
    // The row of a group's name, or of a group port or published port entry; none when absent.
    ParameterGroupRow* groupRow(const QString& groupID) const;
    ParameterGroupRow* portRow(const QString& entryID) const;

    // Reads the controller again: rows are built anew when the lists changed, else their names
    // are read again. Done by itself on the turn after each change; while a drag runs, on the
    // turn after it returned.
    void refresh();

    // ---- What rows report
    void rowClicked(ParameterGroupRow::Kind kind);
    void rowDoubleClicked(ParameterGroupRow::Kind kind, const QString& id);
    // Dropped bytes on a row of the group (and of the entry, on a group's port row).
    void queueDrop(const QByteArray& payload, const QString& groupID, const QString& entryID);
    void queueDragStartRemoval(const QString& groupID, const QString& entryID);
    void queueRemoveGroup(const QString& groupID);
    // Runs a drag from a row carrying the data. The drag belongs to this view, and the rows are
    // built again only after it returned: the row it started from lives through it.
    void runDrag(QMimeData* data);
    bool isDragging() const { return m_dragging; }

private:
    // Runs the change on the next turn, then reads the controller again.
    void queue(std::function<void()> change);
    void resolveDrop(const QString& text, const QString& groupID, const QString& entryID);
    void rebuild();
    void refreshNames();
    QStringList structure() const;
    ParameterGroupRow* makePortRow(ParameterGroupRow::Kind kind, const QString& groupID,
                                   const std::shared_ptr<ParameterPort>& entry);
    // The input port of the patch being edited that the entry stands for, or none.
    std::shared_ptr<TKPort> valuePort(const ParameterPort& entry) const;

    std::shared_ptr<EditorController> m_controller;
    EditorBinding<int> m_localizationSelection;
    DeferredRefresh m_refresh;
    bool m_parameterGroupNameEditable = false;
    std::optional<QString> m_selectedGroupID;
    bool m_parameterPortNameEditable = false;
    std::optional<QString> m_selectedPortID;

    QComboBox* m_languagePicker = nullptr;
    QPushButton* m_addGroupButton = nullptr;
    QVBoxLayout* m_rowsLayout = nullptr;
    QList<QWidget*> m_listWidgets;
    QList<ParameterGroupRow*> m_rows;
    QStringList m_structure;
    bool m_dragging = false;
    bool m_refreshAfterDrag = false;
};
