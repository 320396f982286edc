#include "DictionaryView.h"

#include <QEvent>
#include <QHeaderView>
#include <QPainter>

#include <algorithm>

DictionaryView::DictionaryView(QWidget* parent) : QTreeView(parent), m_model(new DictionaryTreeModel(this))
{
    setModel(m_model);
    setHeaderHidden(true);
    setUniformRowHeights(true);
    setRootIsDecorated(true);
    setIndentation(m_indentation.contentInset());
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Deep trees scroll sideways: the column is as wide as its rows.
    header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    header()->setStretchLastSection(false);
    updateLineColor();
}

void DictionaryView::setValue(const TKValue& value, const std::optional<QString>& key)
{
    m_model->setValue(value, key);
    expandAll();
}

void DictionaryView::drawBranches(QPainter* painter, const QRect& rect, const QModelIndex& index) const
{
    QTreeView::drawBranches(painter, rect, index);

    // The branch area holds one column per level above the row, then the row's own chevron; each
    // ancestor's column gets its guide line. Only the columns in sight are drawn.
    int depth = 0;
    for (QModelIndex above = index.parent(); above.isValid(); above = above.parent())
        ++depth;
    const int step = indentation();
    const int first = std::max(0, (viewport()->rect().left() - rect.left()) / step);
    const int last = std::min(depth, (viewport()->rect().right() - rect.left()) / step + 1);
    for (int level = first; level < last; ++level)
        m_indentation.paintGuideLine(*painter, rect.left() + level * step, rect.top(), rect.height());
}

void DictionaryView::changeEvent(QEvent* event)
{
    QTreeView::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        updateLineColor();
}

// Text colour at opacity 0.1: white on a dark palette, black on a light one.
void DictionaryView::updateLineColor()
{
    QColor color = palette().color(QPalette::Text);
    color.setAlphaF(0.1f);
    m_indentation.lineColor = color;
}
