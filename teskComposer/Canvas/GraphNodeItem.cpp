#include "GraphNodeItem.h"

#include "Editor/EditorColors.h"
#include "GraphCanvasGeometry.h"
#include "PatchNodeInteraction.h"
#include "PatchNodeGeometry.h"

#include "Patches/Color/TKPatchNote.h"
#include "TKPatch.h"

#include <QCoreApplication>
#include <QFontMetricsF>
#include <QGraphicsSceneContextMenuEvent>
#include <QGraphicsSceneMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

constexpr double cornerRadius = PatchNodeGeometry::cornerRadius;
constexpr double disclosurePointSize = 12;
constexpr double disclosureTrailingPadding = 3;
constexpr double indicatorPointSize = 25;

QFont nodeFont(double pointSize, bool bold = false)
{
    QFont font;
    if (pointSize > 0)
        font.setPointSizeF(pointSize);
    font.setBold(bold);
    return font;
}

QString disclosureGlyph(bool expanded)
{
    return expanded ? QStringLiteral("\u25BC") : QStringLiteral("\u25B6");
}

QString indicatorText()
{
    return QCoreApplication::translate("GraphNodeItem", "\u2026");
}

} // namespace

GraphNodeItem::GraphNodeItem(std::weak_ptr<TKPatch> patch, std::shared_ptr<EditorController> editorController)
    : m_patch(std::move(patch))
{
    if (editorController)
        m_interaction = std::make_unique<PatchNodeInteraction>(*this, std::move(editorController));
    else
        setAcceptedMouseButtons(Qt::NoButton);
    refresh();
}

GraphNodeItem::~GraphNodeItem() = default;

// The pointer's gestures are the interaction's.
void GraphNodeItem::dragChanged(const CanvasDragValue& value)
{
    if (m_interaction)
        m_interaction->dragChanged(value);
}

void GraphNodeItem::dragEnded(const CanvasDragValue& value)
{
    if (m_interaction)
        m_interaction->dragEnded(value);
}

void GraphNodeItem::mousePressEvent(QGraphicsSceneMouseEvent* event)
{
    if (m_interaction)
        m_interaction->mousePressEvent(event);
    else
        event->ignore();
}

void GraphNodeItem::mouseReleaseEvent(QGraphicsSceneMouseEvent* event)
{
    if (m_interaction)
        m_interaction->mouseReleaseEvent(event);
}

void GraphNodeItem::mouseDoubleClickEvent(QGraphicsSceneMouseEvent* event)
{
    if (m_interaction)
        m_interaction->mouseDoubleClickEvent(event);
    else
        event->ignore();
}

void GraphNodeItem::contextMenuEvent(QGraphicsSceneContextMenuEvent* event)
{
    if (m_interaction)
        m_interaction->contextMenuEvent(event);
    else
        event->ignore();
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

std::optional<EditorColors::Name> GraphNodeItem::backgroundColorName(const TKPatch& patch, bool debugMode)
{
    if (debugMode) {
        switch (patch.lastRenderCycleProcessedState()) {
        case TKProcessedState::untouched:
            return EditorColors::Name::PatchColorProcessStateUntouched;
        case TKProcessedState::evaluated:
            return EditorColors::Name::PatchColorProcessStateEvaluated;
        default:
            return EditorColors::Name::PatchColorProcessStateProcessed;
        }
    }
    if (dynamic_cast<const TKPatchNote*>(&patch))
        return std::nullopt;
    return EditorColors::executionModeColorName(patch.executionMode());
}

QString GraphNodeItem::badgeText(const TKPatch& patch)
{
    if (patch.executionMode() != TKPlugInExecutionMode::kTKPlugInExecutionModeConsumer || !patch.owner())
        return {};
    return QCoreApplication::translate("GraphNodeItem", "#%1").arg(patch.executionOrder() + 1);
}

void GraphNodeItem::refresh()
{
    const std::shared_ptr<TKPatch> patch = m_patch.lock();
    if (!patch)
        return;
    const auto* note = dynamic_cast<const TKPatchNote*>(patch.get());
    QPointF centre = GraphCanvasGeometry::drawablePosition(patch->position());
    if (m_interaction) {
        const QSizeF offset = m_interaction->offsetWhileDragging();
        centre += QPointF(offset.width(), offset.height());
    }
    QSizeF size;
    if (note) {
        size = nodeSize(*patch);
        setPos(centre - QPointF(size.width() * 0.5, size.height() * 0.5));
    } else {
        m_title = patch->title();
        m_badge = badgeText(*patch);
        PatchNodeGeometry::Input input = PatchNodeGeometry::inputFor(*patch);
        input.badgeWidth = m_badge.isEmpty() ? 0 : QFontMetricsF(nodeFont(0)).horizontalAdvance(m_badge);
        input.disclosureWidth = QFontMetricsF(nodeFont(disclosurePointSize)).horizontalAdvance(disclosureGlyph(input.expanded))
                              + disclosureTrailingPadding;
        input.nameWidth = QFontMetricsF(nodeFont(0, true)).horizontalAdvance(m_title);
        const QFontMetricsF indicatorMetrics(nodeFont(indicatorPointSize));
        input.indicatorSize = QSizeF(indicatorMetrics.horizontalAdvance(indicatorText()), indicatorMetrics.height());
        m_layout = PatchNodeGeometry::layout(input);
        size = m_layout.size;
        setPos(PatchNodeGeometry::origin(m_layout, centre));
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
        m_fill = EditorColors::color(*backgroundColorName(*patch, false));
        // Containers have square corners.
        m_cornerRadius = patch->canHaveSubpatches() || !patch->subnodes().empty() ? 0 : cornerRadius;
        m_showsTitle = true;
    }
    if (note)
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
    // Names come from files: plain text, elided to their room.
    const QColor ink = EditorColors::currentAppearance() == EditorColors::Appearance::dark ? Qt::white : Qt::black;
    painter->setPen(ink);
    const auto drawText = [painter](const QRectF& rect, const QString& text, const QFont& font, Qt::Alignment align) {
        if (rect.width() <= 0 || text.isEmpty())
            return;
        painter->setFont(font);
        const QString elided = QFontMetricsF(font).elidedText(text, Qt::ElideRight, rect.width());
        painter->drawText(rect, align | Qt::AlignVCenter | Qt::TextSingleLine, elided);
    };
    drawText(m_layout.badge, m_badge, nodeFont(0), Qt::AlignLeft);
    if (!m_layout.disclosure.isNull())
        drawText(m_layout.disclosure.adjusted(0, 0, -disclosureTrailingPadding, 0),
                 disclosureGlyph(!m_layout.collapsed), nodeFont(disclosurePointSize), Qt::AlignLeft);
    drawText(m_layout.name, m_title, nodeFont(0, true), Qt::AlignLeft);
    if (!m_layout.indicator.isNull()) {
        painter->save();
        painter->setOpacity(0.5);
        painter->setPen(Qt::black);
        drawText(m_layout.indicator, indicatorText(), nodeFont(indicatorPointSize), Qt::AlignHCenter);
        painter->restore();
    }
}
