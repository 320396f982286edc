/*
 * Shows a plain-text description in a popup frame that sizes itself to its text and places itself
 * under a given rectangle, moved as needed to stay on the anchor's screen.
 */
#include "PatchDescriptionPopover.h"

#include <QLabel>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>

PatchDescriptionPopover::PatchDescriptionPopover(const QString& description, QWidget* parent)
    : QFrame(parent, Qt::Popup)
{
    // Closing deletes the object, so a caller must not keep a plain pointer to it past that.
    setAttribute(Qt::WA_DeleteOnClose);
    setFrameShape(QFrame::StyledPanel);
    m_text = new QLabel(this);
    m_text->setTextFormat(Qt::PlainText);
    m_text->setText(description);
    m_text->setWordWrap(true);
    m_text->setAlignment(Qt::AlignLeading | Qt::AlignTop);
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_text->setMaximumWidth(maximumTextWidth);
    m_text->setFixedHeight(textHeight);
    // A short text keeps its own width; a long one wraps at the maximum.
    m_text->setMinimumWidth(std::min(maximumTextWidth, m_text->fontMetrics().horizontalAdvance(description) + 1));

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_text);
    layout->addStretch();
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

QString PatchDescriptionPopover::description() const
{
    return m_text->text();
}

void PatchDescriptionPopover::showBelow(QWidget* anchor, const QRect& rect)
{
    // The size must be settled first, because the placement below uses width and height.
    adjustSize();
    // QRect's bottom is its last row inside, so adding 1 starts the popup just beneath the
    // rectangle.
    const QPoint bottomCentre = anchor->mapToGlobal(QPoint(rect.center().x(), rect.bottom() + 1));
    QPoint topLeft(bottomCentre.x() - width() / 2, bottomCentre.y());
    if (const QScreen* screen = anchor->screen()) {
        const QRect available = screen->availableGeometry();
        // On a screen spanning 0 to 1919, a popup 320 wide gets a left edge of at most 1600. The
        // inner max keeps the clamp's bounds in order when the popup is wider than the screen.
        topLeft.setX(std::clamp(topLeft.x(), available.left(), std::max(available.left(), available.right() + 1 - width())));
        topLeft.setY(std::min(topLeft.y(), std::max(available.top(), available.bottom() + 1 - height())));
    }
    move(topLeft);
    show();
}
