#include "GraphNodeItem.h"

#include "Editor/EditorColors.h"
#include "GraphCanvasGeometry.h"
#include "PatchNodeGeometry.h"

#include "Patches/Color/TKPatchNote.h"
#include "TKPatch.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

constexpr double padding = PatchNodeGeometry::padding;
constexpr double titleHeight = 20;
constexpr double cornerRadius = PatchNodeGeometry::cornerRadius;
constexpr double titleInset = 6;

} // namespace

GraphNodeItem::GraphNodeItem(std::weak_ptr<TKPatch> patch)
    : m_patch(std::move(patch))
{
    refresh();
}

QSizeF GraphNodeItem::nodeSize(const TKPatch& patch)
{
    if (const auto* note = dynamic_cast<const TKPatchNote*>(&patch)) {
        // A size a file made unusable draws nothing.
        const auto extent = [](double value) { return std::isfinite(value) ? std::max(0.0, value) : 0.0; };
        return QSizeF(extent(note->width()), extent(note->height()));
    }
    return PatchNodeGeometry::layout(PatchNodeGeometry::inputFor(patch)).size;
}

void GraphNodeItem::refresh()
{
    const std::shared_ptr<TKPatch> patch = m_patch.lock();
    if (!patch)
        return;
    const auto* note = dynamic_cast<const TKPatchNote*>(patch.get());
    const QPointF centre = GraphCanvasGeometry::drawablePosition(patch->position());
    QSizeF size;
    if (note) {
        size = nodeSize(*patch);
        setPos(centre - QPointF(size.width() * 0.5, size.height() * 0.5));
    } else {
        const PatchNodeGeometry::Layout layout = PatchNodeGeometry::layout(PatchNodeGeometry::inputFor(*patch));
        size = layout.size;
        setPos(PatchNodeGeometry::origin(layout, centre));
    }
    if (size != m_size)
        prepareGeometryChange();
    m_size = size;
    if (note) {
        const TKColor c = note->color();
        m_fill = QColor::fromRgbF(static_cast<float>(c.red), static_cast<float>(c.green),
                                  static_cast<float>(c.blue), static_cast<float>(c.alpha));
        m_cornerRadius = 0;
        m_showsTitle = false;
    } else {
        m_fill = EditorColors::color(EditorColors::executionModeColorName(patch->executionMode()));
        // Containers have square corners.
        m_cornerRadius = patch->canHaveSubpatches() || !patch->subnodes().empty() ? 0 : cornerRadius;
        m_showsTitle = true;
    }
    m_title = patch->title();
    update();
}

QRectF GraphNodeItem::boundingRect() const
{
    return QRectF(QPointF(0, 0), m_size);
}

void GraphNodeItem::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*)
{
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(m_fill);
    painter->drawRoundedRect(boundingRect(), m_cornerRadius, m_cornerRadius);
    if (!m_showsTitle)
        return;
    // Names come from files: plain text, elided to the node.
    const QRectF titleRect(padding + titleInset, padding,
                           m_size.width() - 2 * (padding + titleInset), titleHeight);
    const QString elided = painter->fontMetrics().elidedText(m_title, Qt::ElideRight,
                                                             static_cast<int>(titleRect.width()));
    painter->setPen(EditorColors::currentAppearance() == EditorColors::Appearance::dark ? Qt::white
                                                                                        : Qt::black);
    painter->drawText(titleRect, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, elided);
}
