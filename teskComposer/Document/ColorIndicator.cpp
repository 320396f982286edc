/*
 * Draws a round button in one palette colour and opens a popover with a ColorSelectionBar when
 * clicked. A choice in the bar updates the index, repaints the button and then calls the owner's
 * callback. The popover is made on the first click and reused afterwards.
 */
#include "ColorIndicator.h"

#include "Document/ColorSelectionBar.h"
#include "Document/StatisticsChart.h"

#include <QFrame>
#include <QPainter>
#include <QVBoxLayout>

ColorIndicator::ColorIndicator(int colorIndex, std::function<void(int)> choose, QWidget* parent)
    : QAbstractButton(parent), m_colorIndex(colorIndex), m_choose(std::move(choose))
{
    setFixedSize(diameter, diameter);
    setCursor(Qt::PointingHandCursor);
    connect(this, &QAbstractButton::clicked, this, [this] { togglePopover(); });
}

ColorIndicator::~ColorIndicator()
{
    // Deleted here, while the members its callback uses still exist; as a child widget it would
    // otherwise go later, in the base destructor.
    delete m_popover.data();
}

void ColorIndicator::setColorIndex(int index)
{
    m_colorIndex = index;
    // Before the first click there is no bar, and the new index is passed to it when it is made.
    if (ColorSelectionBar* bar = colorSelectionBar())
        bar->setSelectedIndex(index);
    update();
}

bool ColorIndicator::isColorSelectionShown() const
{
    return m_popover && m_popover->isVisible();
}

ColorSelectionBar* ColorIndicator::colorSelectionBar() const
{
    return m_popover ? m_popover->findChild<ColorSelectionBar*>() : nullptr;
}

void ColorIndicator::togglePopover()
{
    if (isColorSelectionShown()) {
        m_popover->hide();
        return;
    }
    if (!m_popover) {
        // A popup closes by itself on a click outside it.
        m_popover = new QFrame(this, Qt::Popup);
        static_cast<QFrame*>(m_popover.data())->setFrameShape(QFrame::StyledPanel);
        auto* layout = new QVBoxLayout(m_popover);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(new ColorSelectionBar(m_colorIndex, [this](int index) {
            m_colorIndex = index;
            update();
            // The index is already stored when the callback runs; an empty function is skipped, as
            // calling it would throw.
            if (m_choose)
                m_choose(index);
        }));
    }
    const QSize size = m_popover->sizeHint();
    // Centres the popover 4 pixels below the button: with a 20-pixel button and a popover 100
    // wide, x is 10 - 50 = -40 and y is 24, relative to the button.
    const QPoint below = mapToGlobal(QPoint(width() / 2 - size.width() / 2, height() + 4));
    m_popover->move(below);
    m_popover->show();
}

void ColorIndicator::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // m_colorIndex must be a valid palette position, since the cast would turn a negative index
    // into a huge one.
    painter.setBrush(StatisticsChart::palette()[static_cast<size_t>(m_colorIndex)]);
    // The half-pixel inset keeps the smoothed edge inside the widget.
    painter.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}
