/*
 * Wraps a view in a vertical layout without margins or spacing, over an optional background
 * colour.
 */
#include "SingleContentViewController.h"

#include <QPalette>
#include <QVBoxLayout>

SingleContentViewController::SingleContentViewController(std::optional<QColor> backgroundColor, QWidget* parent)
    : QWidget(parent), m_backgroundColor(std::move(backgroundColor))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (m_backgroundColor) {
        QPalette palette = this->palette();
        palette.setColor(QPalette::Window, *m_backgroundColor);
        setPalette(palette);
        // A child widget does not fill its background by default, so the palette colour alone
        // would not show.
        setAutoFillBackground(true);
    }
}

void SingleContentViewController::addContent(QWidget* view, bool useContainerHeight)
{
    auto* column = static_cast<QVBoxLayout*>(layout());
    if (useContainerHeight) {
        column->addWidget(view, 1);
    } else {
        column->addWidget(view, 0, Qt::AlignTop);
        // The stretch takes the height left over, so the content is not spread over it.
        column->addStretch(1);
    }
}
