/*
 * Lays out three chips in a row without outer margins and finds them again through the object tree
 * instead of keeping a list.
 */
#include "DebugLegendView.h"

#include "DebugLegendItem.h"

#include <QHBoxLayout>

DebugLegendView::DebugLegendView(QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new DebugLegendItem(TKProcessedState::processed, QStringLiteral("processed"), this));
    layout->addWidget(new DebugLegendItem(TKProcessedState::evaluated, QStringLiteral("evaluated"), this));
    layout->addWidget(new DebugLegendItem(TKProcessedState::untouched, QStringLiteral("untouched"), this));
}

QList<DebugLegendItem*> DebugLegendView::items() const
{
    // Children are listed in creation order, so the order in the constructor decides this one.
    return findChildren<DebugLegendItem*>(QString(), Qt::FindDirectChildrenOnly);
}
