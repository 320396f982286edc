#pragma once

#include <QPoint>
#include <QWidget>

class ParameterNameView;
class PortValueView;
class PublishedPortAndParameterGroupView;
class QHBoxLayout;
class QMenu;
class QMimeData;

// One row of the groups editor: a group's name, a port of a group, or a published port in no
// group. Rows are drag sources (the group's or the entry's id as UTF-8 text) and, but for
// published ports, drop targets for such text. A row only reports to its editor, which runs the
// drags, queues every change of the model and rebuilds its rows afterwards.
class ParameterGroupRow : public QWidget {
    Q_OBJECT

public:
    enum class Kind { groupName, groupPort, publishedPort };

    // groupID is empty for a published port, entryID for a group's name.
    ParameterGroupRow(Kind kind, QString groupID, QString entryID, PublishedPortAndParameterGroupView* editor,
                      QWidget* parent = nullptr);

    Kind kind() const { return m_kind; }
    const QString& groupID() const { return m_groupID; }
    const QString& entryID() const { return m_entryID; }
    // The group's id on a group name row, else the entry's.
    const QString& id() const { return m_kind == Kind::groupName ? m_groupID : m_entryID; }

    QHBoxLayout* contentLayout() const { return m_layout; }
    ParameterNameView* nameView() const { return m_nameView; }
    void setNameView(ParameterNameView* view) { m_nameView = view; }
    PortValueView* valueView() const { return m_valueView; }
    void setValueView(PortValueView* view) { m_valueView = view; }

    // The menu of a group's name ("remove"); none on other rows.
    QMenu* contextMenu() const { return m_menu; }

    // What a drag from this row carries. For a port of a group it also queues the port's removal
    // from the group, so the removal runs before whatever the drop does.
    QMimeData* beginDrag();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    Kind m_kind;
    QString m_groupID;
    QString m_entryID;
    PublishedPortAndParameterGroupView* m_editor;
    QHBoxLayout* m_layout = nullptr;
    ParameterNameView* m_nameView = nullptr;
    PortValueView* m_valueView = nullptr;
    QMenu* m_menu = nullptr;
    QPoint m_pressPosition;
    bool m_pressed = false;
};
