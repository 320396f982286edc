/*
 * Frames a timeline's label row and remove button in a painted, clickable cell. The cell keeps no
 * timeline of its own: refresh() asks the label row for it, and clicks, removal and the menu entry
 * go to the Commands callbacks given at construction. A callback left empty is skipped.
 */
#include "TimelineListCell.h"

#include "Patches/Timeline/Timeline.h"

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>

TimelineListCell::TimelineListCell(TimelineLabelView::EditRunner edit, Commands commands, QWidget* parent)
    : QFrame(parent), m_commands(std::move(commands))
{
    setObjectName(QStringLiteral("timelineListCell"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(6, 3, 6, 3);
    layout->addWidget(m_label = new TimelineLabelView(std::move(edit), this));
    layout->addWidget(m_remove = new QPushButton(QStringLiteral("-"), this));
    m_remove->setObjectName(QStringLiteral("removeTimelineButton"));
    m_remove->setFixedWidth(m_remove->fontMetrics().horizontalAdvance(QStringLiteral("-")) + 16);
    connect(m_remove, &QPushButton::clicked, this, [this] {
        if (m_commands.remove)
            m_commands.remove();
    });
}

void TimelineListCell::refresh()
{
    const std::shared_ptr<Timeline> timeline = m_label->timeline();
    // A timeline that no longer exists counts as not selected, so its cell turns white.
    const bool highlighted = timeline && timeline->isSelected();
    if (highlighted != m_highlighted) {
        m_highlighted = highlighted;
        update();
    }
    m_label->refresh();
}

void TimelineListCell::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The one-pixel pen is centred on the outline, so the half-pixel inset keeps its outer half
    // inside the widget: a cell 100 wide is outlined from 0.5 to 99.5.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(Qt::gray, 1));
    painter.setBrush(m_highlighted ? QColor(Qt::green) : QColor(Qt::white));
    painter.drawRoundedRect(box, 5, 5);
}

void TimelineListCell::mousePressEvent(QMouseEvent* event)
{
    m_pressed = event->button() == Qt::LeftButton;
    event->accept();
}

void TimelineListCell::mouseReleaseEvent(QMouseEvent* event)
{
    // A click needs both ends: the left button pressed on the cell and released within it.
    // Dragging off before the release cancels it.
    const bool clicked = m_pressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    m_pressed = false;
    if (clicked && m_commands.toggleSelection)
        m_commands.toggleSelection();
}

void TimelineListCell::fillContextMenu(QMenu& menu)
{
    QAction* add = menu.addAction(tr("Add Key Frame"), this, [this] {
        if (m_commands.addKeyFrame)
            m_commands.addKeyFrame();
    });
    // Asked each time the menu is filled, so the entry matches the timeline's state at that
    // moment; without a canAddKeyFrame callback it is disabled.
    add->setEnabled(m_commands.canAddKeyFrame && m_commands.canAddKeyFrame());
}

void TimelineListCell::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu menu(this);
    fillContextMenu(menu);
    menu.exec(event->globalPos());
}
