/*
 * Turns mouse, drop and menu events on one row of the group editor into calls on that editor. The
 * row changes no groups itself: it passes on its kind and IDs, and the editor acts on them. A left
 * press is remembered in m_pressed and ends as a click on release, as a drag once the pointer has
 * moved far enough, or as part of a double click, each of which clears it.
 */
#include "ParameterGroupRow.h"

#include "PublishedPortAndParameterGroupView.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>

ParameterGroupRow::ParameterGroupRow(Kind kind, QString groupID, QString entryID,
                                     PublishedPortAndParameterGroupView* editor, QWidget* parent)
    : QWidget(parent)
    , m_kind(kind)
    , m_groupID(std::move(groupID))
    , m_entryID(std::move(entryID))
    , m_editor(editor)
{
    m_layout = new QHBoxLayout(this);
    // Ports inside a group are indented by 10 to set them off from the group's name.
    m_layout->setContentsMargins(kind == Kind::groupPort ? 10 : 0, 0, 0, 0);
    // Published ports can be dragged out but take no drops.
    setAcceptDrops(kind != Kind::publishedPort);
    if (kind == Kind::groupName) {
        m_menu = new QMenu(this);
        m_menu->addAction(tr("remove"), this, [this] { m_editor->queueRemoveGroup(m_groupID); });
    }
}

// A port dragged out of a group is first reported for removal from it, whereas dragging other
// kinds removes nothing. The returned data has no parent, so it belongs to the caller.
QMimeData* ParameterGroupRow::beginDrag()
{
    if (m_kind == Kind::groupPort)
        m_editor->queueDragStartRemoval(m_groupID, m_entryID);
    auto* data = new QMimeData;
    data->setData(PublishedPortAndParameterGroupView::payloadType, id().toUtf8());
    return data;
}

void ParameterGroupRow::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        m_pressed = true;
        m_pressPosition = event->position().toPoint();
    }
    QWidget::mousePressEvent(event);
}

void ParameterGroupRow::mouseMoveEvent(QMouseEvent* event)
{
    // The distance is the sum of both axes: with a start distance of 10, moving 6 across and 4
    // down begins the drag.
    if (!m_pressed || !(event->buttons() & Qt::LeftButton)
        || (event->position().toPoint() - m_pressPosition).manhattanLength() < QApplication::startDragDistance())
        return;
    // Cleared before the drag runs, so a later move cannot start a second one and a release does
    // not count as a click.
    m_pressed = false;
    m_editor->runDrag(beginDrag());
}

void ParameterGroupRow::mouseReleaseEvent(QMouseEvent* event)
{
    // Reached with the flag set when no drag or double click came in between.
    if (m_pressed && event->button() == Qt::LeftButton)
        m_editor->rowClicked(m_kind);
    m_pressed = false;
    QWidget::mouseReleaseEvent(event);
}

void ParameterGroupRow::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        m_editor->rowDoubleClicked(m_kind, id());
    // The release that follows a double click must not be reported as another click. The first
    // click of the pair has already been.
    m_pressed = false;
}

void ParameterGroupRow::dragEnterEvent(QDragEnterEvent* event)
{
    if (event->mimeData()->hasFormat(PublishedPortAndParameterGroupView::payloadType))
        event->acceptProposedAction();
}

void ParameterGroupRow::dragMoveEvent(QDragMoveEvent* event)
{
    // Move events are answered separately from the enter event, with the same test, so foreign
    // data is refused in both.
    if (event->mimeData()->hasFormat(PublishedPortAndParameterGroupView::payloadType))
        event->acceptProposedAction();
}

void ParameterGroupRow::dropEvent(QDropEvent* event)
{
    if (m_kind == Kind::publishedPort || !event->mimeData()->hasFormat(PublishedPortAndParameterGroupView::payloadType))
        return;
    event->acceptProposedAction();
    // Dropping on a port passes its entry ID along with the group's, while dropping on the group's
    // name passes an empty entry.
    m_editor->queueDrop(event->mimeData()->data(PublishedPortAndParameterGroupView::payloadType), m_groupID,
                        m_kind == Kind::groupPort ? m_entryID : QString());
}

void ParameterGroupRow::contextMenuEvent(QContextMenuEvent* event)
{
    // The menu exists for group names alone; other rows show nothing here.
    if (m_menu)
        m_menu->popup(event->globalPos());
}
