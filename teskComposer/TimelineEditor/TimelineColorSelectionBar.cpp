/*
 * Shows the timeline palette as a popup row of circles and reports a clicked one through a
 * callback. Painting and hit testing both place the circles with circleCentre, so a click lands on
 * what is drawn. The enlarged circle is not stored but worked out from the timeline's colour at
 * each paint, through a weak pointer that may have expired.
 */
#include "TimelineColorSelectionBar.h"

#include "Patches/Timeline/Timeline.h"
#include "TimelinePalette.h"

#include <QMouseEvent>
#include <QPainter>

TimelineColorSelectionBar::TimelineColorSelectionBar(std::weak_ptr<Timeline> timeline, std::function<void(int)> choose, QWidget* parent)
    : QWidget(parent, Qt::Popup), m_timeline(std::move(timeline)), m_choose(std::move(choose))
{
    setObjectName(QStringLiteral("timelineColorSelectionBar"));
    // Closing destroys the widget, so a raw pointer kept by its opener dangles from then on.
    setAttribute(Qt::WA_DeleteOnClose);
    resize(sizeHint());
}

int TimelineColorSelectionBar::enlargedIndex() const
{
    const std::shared_ptr<Timeline> timeline = m_timeline.lock();
    if (!timeline)
        return -1;
    // No circle has index -1, so a colour outside the palette leaves them all at normal size.
    return TimelinePalette::matchingIndex(timeline->color()).value_or(-1);
}

QPoint TimelineColorSelectionBar::circleCentre(int index) const
{
    return {kMargin + kCellWidth * index + kCellWidth / 2, height() / 2};
}

int TimelineColorSelectionBar::circleDiameter(int index) const
{
    return index == enlargedIndex() ? 2 * kCircleDiameter : kCircleDiameter;
}

QSize TimelineColorSelectionBar::sizeHint() const
{
    return {2 * kMargin + kCellWidth * int(TimelinePalette::colors().size()), 2 * kMargin + 2 * kCircleDiameter};
}

void TimelineColorSelectionBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), palette().window());
    painter.setPen(Qt::NoPen);
    for (int index = 0; index < int(TimelinePalette::colors().size()); ++index) {
        const int diameter = circleDiameter(index);
        painter.setBrush(TimelinePalette::rowColor(TimelinePalette::colors()[size_t(index)]));
        const QPoint centre = circleCentre(index);
        painter.drawEllipse(QRectF(centre.x() - diameter / 2.0, centre.y() - diameter / 2.0, diameter, diameter));
    }
}

void TimelineColorSelectionBar::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    for (int index = 0; index < int(TimelinePalette::colors().size()); ++index) {
        const QPoint offset = event->position().toPoint() - circleCentre(index);
        // Half a cell, 12, makes neighbouring targets meet without a gap. At x = 32, 12 from both
        // the centres at 20 and 44, the lower index wins because the loop returns first.
        const int reach = kCellWidth / 2;
        if (std::abs(offset.x()) <= reach && std::abs(offset.y()) <= reach) {
            if (m_choose)
                m_choose(index);
            update();
            return;
        }
    }
}
