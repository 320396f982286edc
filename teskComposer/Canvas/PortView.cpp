/*
 * Shows one port's row on a node and keeps it in step with the port. layoutRows fits a node's rows
 * to its layout, reusing a row whose port and sizes are unchanged and creating or discarding the
 * others. refresh chooses between the two forms of a row: it compares the port's published state
 * with the one last built and calls build only on a switch. The constructor refreshes before it
 * observes, and later port changes come back through the main queue into refresh. The label's
 * rectangle serves painting, hit testing and the inspector alike.
 */
#include "PortView.h"

#include "Canvas/CanvasDragDispatcher.h"
#include "Canvas/CanvasToolTip.h"
#include "Canvas/GraphView.h"
#include "Canvas/PortActions.h"
#include "Canvas/PortCircleView.h"
#include "Canvas/PortNameView.h"
#include "Editor/EditorController.h"
#include "Editor/Views/PaintDetail.h"
#include "Editor/Views/PaintedPortValueRow.h"
#include "Editor/Views/PortValuePopover.h"
#include "Editor/Views/PortValueStyle.h"

#include "Patches/Routing/TKPatchSplitter.h"
#include "TKMainQueue.h"
#include "TKPatch.h"
#include "TKPort.h"

#include <QAction>
#include <QCoreApplication>
#include <QFontMetricsF>
#include <QGraphicsScene>
#include <QGraphicsSceneContextMenuEvent>
#include <QGraphicsSceneMouseEvent>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <vector>

namespace {

// The painted value row of an input: presses on its editor are the editor's own, presses beside
// it fall through to the node.
class InlineEditorRow : public PaintedPortValueRow, public CanvasDragTarget {
public:
    using PaintedPortValueRow::PaintedPortValueRow;

    CanvasDragRole dragRole() const override { return CanvasDragRole::inlineEditor; }
    void dragChanged(const CanvasDragValue&) override {}
    void dragEnded(const CanvasDragValue&) override {}

    QPainterPath shape() const override
    {
        // Hit testing uses the shape, so leaving out the rest of the row is what lets presses
        // there reach the item underneath.
        QPainterPath path;
        path.addRect(editorRect());
        return path;
    }
};

// Takes an item off the canvas now and deletes it once the event being handled is over: a menu
// or an edit of the item may still be running when the port changes under it.
void discard(QGraphicsObject* item)
{
    if (!item)
        return;
    // Detached first, so the old parent no longer lists the item: rowsOf must not find a row that
    // is only waiting for its deletion.
    item->setParentItem(nullptr);
    if (QGraphicsScene* scene = item->scene())
        scene->removeItem(item);
    item->deleteLater();
}

// The system's blue behind a published key.
const QColor publishedLabelColor(0, 122, 255);

QString portInformationTip()
{
    return QCoreApplication::translate("PortView", "Click on the port for information");
}

QFont publishedLabelFont()
{
    return QFont();
}

} // namespace

PortView::PortView(std::shared_ptr<TKPort> port, Sizes sizes, QGraphicsItem* parent)
    : QGraphicsObject(parent)
    , m_port(std::move(port))
    , m_sizes(sizes)
{
    setAcceptedMouseButtons(Qt::LeftButton | Qt::RightButton);
    refresh();
    observe();
}

PortView::~PortView()
{
    if (m_popover)
        m_popover->close();
}

// ---- Rows of a node

QList<PortView*> PortView::rowsOf(const QGraphicsItem& node)
{
    QList<PortView*> rows;
    for (QGraphicsItem* child : node.childItems()) {
        if (auto* row = dynamic_cast<PortView*>(child))
            rows.append(row);
    }
    return rows;
}

// Rows are matched by port identity and equal sizes, so a row whose width or height changed is
// replaced, while one that only moved is kept and repositioned. With rows for ports A and B and a
// layout listing B and C, B's view is reused, A's is discarded and C gets a new one.
void PortView::layoutRows(QGraphicsItem& node, const TKPatch& patch, const PatchNodeGeometry::Layout& layout)
{
    QList<PortView*> existing = rowsOf(node);
    const bool splitter = dynamic_cast<const TKPatchSplitter*>(&patch) != nullptr;
    struct Placed {
        PortView* view;
        std::shared_ptr<TKPort> port;
        Sizes sizes;
        QPointF position;
    };
    std::vector<Placed> placed;
    for (const PatchNodeGeometry::Row& row : layout.rows) {
        const auto& ports = row.input ? patch.inputPorts() : patch.outputPorts();
        if (row.port >= ports.size() || !ports[row.port])
            continue;
        const std::shared_ptr<TKPort>& port = ports[row.port];
        const Sizes sizes{!splitter, row.row.width(), row.row.height(), PatchNodeGeometry::dotDiameter,
                          PatchNodeGeometry::dotGap};
        PortView* view = nullptr;
        for (qsizetype i = 0; i < existing.size(); ++i) {
            if (existing[i]->port() == port && existing[i]->sizes() == sizes) {
                // Taking the view out of the list stops a second layout row from claiming it, and
                // what stays in the list is exactly what has to go.
                view = existing.takeAt(i);
                break;
            }
        }
        placed.push_back({view, port, sizes, row.row.topLeft()});
    }
    // Rows that go take their dots' frames with them before new rows of the same ports report.
    for (PortView* gone : existing)
        discard(gone);
    for (Placed& row : placed) {
        if (row.view)
            row.view->refresh();
        else
            row.view = new PortView(row.port, row.sizes, &node);
        row.view->setPos(row.position);
    }
}

// ---- Content

void PortView::refresh()
{
    const bool published = m_port && m_port->portIsPublished();
    bool changed = false;
    // On the first call an unpublished port would equal the initial false of m_published, so
    // m_built is what forces the children to be made.
    if (!m_built || published != m_published) {
        m_published = published;
        build();
        changed = true;
    }
    if (m_published) {
        // The label repaints when its key changed.
        QString key = publishedKey();
        // A rename leaves the published state as it was, so build does not run; only the stored
        // key reveals it.
        changed = changed || key != m_shownKey;
        m_shownKey = std::move(key);
    }
    if (const QString tip = m_published ? portInformationTip() : QString(); toolTip() != tip)
        setToolTip(tip);
    if (m_valueRow) {
        m_valueRow->refresh();
        const TKPortPtr effective = m_valueRow->binding().effectivePort();
        // The key comes from a file: shown as its characters.
        CanvasToolTip::set(*m_valueRow, m_valueRow->editorKind() == PortValueEditorKind::numberText && effective
                                            ? effective->key()
                                            : QString());
    }
    // The dot's colour follows the port's lines.
    if (m_circle)
        m_circle->refreshState();
    if (changed)
        update();
}

// Drops the old children and makes those of the current form; a published port, or no port, gets
// none, since paint draws the label itself. With the default sizes the text column is 150 - 10 =
// 140 wide and the dot's top is (20 - 10) / 2 = 5. An input's dot then starts at x = -5 and its
// editor at 10; an output's dot starts at 140 + 5 = 145 and ends at 155, which is 5 beyond the
// row.
void PortView::build()
{
    prepareGeometryChange();
    discard(m_circle);
    discard(m_valueRow);
    delete m_nameView;
    m_circle = nullptr;
    m_valueRow = nullptr;
    m_nameView = nullptr;
    m_built = true;
    if (m_published || !m_port)
        return;
    const Sizes& s = m_sizes;
    const double textWidth = std::max(0.0, s.portViewWidth - s.circleWidth);
    const double circleTop = (s.rowHeight - s.circleWidth) * 0.5;
    if (m_port->direction() == TKPortDirection::input) {
        m_circle = new PortCircleView(m_port, s.circleWidth, this);
        m_circle->setPos(-s.circleGapWidth, circleTop);
        m_valueRow = new InlineEditorRow(m_port, s.showPortNames, textWidth, [this] {
            if (const auto controller = PortCircleView::editorController(*this))
                controller->noteEditWithoutUndo();
        }, this);
        m_valueRow->setPos(s.circleWidth, (s.rowHeight - PortValueStyle::rowHeight) * 0.5);
    } else {
        m_nameView = new PortNameView(m_port, s.showPortNames, textWidth, this);
        m_nameView->setPos(0, (s.rowHeight - PortNameView::height) * 0.5);
        m_circle = new PortCircleView(m_port, s.circleWidth, this);
        m_circle->setPos(textWidth + s.circleGapWidth, circleTop);
    }
}

void PortView::observe()
{
    if (!m_port)
        return;
    // The token is tested inside the dispatched block, not when the port reports: the row may be
    // deleted between the two, and then the weak pointer has expired and the row is not touched.
    m_portObserver = m_port->changed().connect([this, alive = std::weak_ptr<char>(m_alive)](TKPortProperty) {
        TKMainQueue::dispatch([this, alive] {
            if (alive.lock())
                refresh();
        });
    });
}

// ---- Published label

QString PortView::publishedKey() const
{
    const TKPortPtr published = m_port ? m_port->publishedAsPort() : nullptr;
    return published ? published->key() : QString();
}

// The label is as wide as its text plus padding on both sides, limited to the row. Text 60 wide
// gives 64, placed at x = 0 for an input and, in a 150-wide row, at 150 - 64 = 86 for an output,
// so it sits at the side where the dot would be. A key too long for the row is elided by paint.
QRectF PortView::publishedLabelRect() const
{
    if (!m_published)
        return QRectF();
    const QFontMetricsF metrics(publishedLabelFont());
    const double width = std::min(m_sizes.portViewWidth, metrics.horizontalAdvance(publishedKey()) + 2 * labelPadding);
    const double height = std::min(m_sizes.rowHeight, metrics.height() + 2 * labelPadding);
    const bool input = m_port->direction() == TKPortDirection::input;
    return QRectF(input ? 0 : m_sizes.portViewWidth - width, (m_sizes.rowHeight - height) * 0.5, width, height);
}

QList<QAction*> PortView::publishedLabelMenuActions(QObject* parent)
{
    const bool input = m_port->direction() == TKPortDirection::input;
    auto* unpublish = new QAction(input ? tr("Unpublish Input Port") : tr("Unpublish Output Port"), parent);
    unpublish->setEnabled(PortActions::canUnpublish(*m_port));
    // Weak references, so an open menu keeps neither the port nor the controller alive; if either
    // has gone when the entry is chosen, nothing happens.
    const std::weak_ptr<TKPort> weakPort = m_port;
    const std::weak_ptr<EditorController> weakController = PortCircleView::editorController(*this);
    QObject::connect(unpublish, &QAction::triggered, unpublish, [weakPort, weakController] {
        const std::shared_ptr<TKPort> port = weakPort.lock();
        const std::shared_ptr<EditorController> controller = weakController.lock();
        if (port && controller)
            PortActions::unpublish(*controller, port);
    });
    return {unpublish};
}

void PortView::showPortInspector()
{
    // While an inspector opened from this row still exists, another click opens no second one; the
    // guarded pointer turns null once it is deleted.
    if (!m_popover && m_published)
        m_popover = PortCircleView::openInspector(*this, publishedLabelRect(), m_port);
}

QRectF PortView::boundingRect() const
{
    return QRectF(0, 0, m_sizes.portViewWidth, m_sizes.rowHeight);
}

QPainterPath PortView::shape() const
{
    // Only the published label takes the pointer; the rest of the row is the node's.
    QPainterPath path;
    if (m_published)
        path.addRect(publishedLabelRect());
    return path;
}

void PortView::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*)
{
    if (!m_published)
        return;
    const QRectF label = publishedLabelRect();
    painter->fillRect(label, publishedLabelColor);
    const QFont font = publishedLabelFont();
    if (!PaintDetail::drawsText(*painter, font))
        return;
    painter->setFont(font);
    painter->setPen(Qt::white);
    const QRectF text = label.adjusted(labelPadding, labelPadding, -labelPadding, -labelPadding);
    // The key comes from a file: drawn as its characters, on one line, cut at the tail.
    const QString elided = QFontMetricsF(font).elidedText(publishedKey(), Qt::ElideRight, text.width());
    painter->drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, elided);
}

void PortView::mousePressEvent(QGraphicsSceneMouseEvent* event)
{
    // Ignoring a press passes it on to the item below, while accepting it makes this item the
    // receiver of the release.
    event->setAccepted(m_published && event->button() == Qt::LeftButton);
}

void PortView::mouseReleaseEvent(QGraphicsSceneMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    // Measured in screen coordinates, so the canvas zoom does not change how far a click may slip
    // before it counts as a drag.
    const QPointF moved = event->screenPos() - event->buttonDownScreenPos(Qt::LeftButton);
    if (!CanvasDragDispatcher::passesThreshold(moved))
        showPortInspector();
}

void PortView::contextMenuEvent(QGraphicsSceneContextMenuEvent* event)
{
    if (!m_published) {
        event->ignore();
        return;
    }
    QMenu menu(PortCircleView::graphView(*this));
    menu.addActions(publishedLabelMenuActions(&menu));
    event->accept();
    PortCircleView::presentMenu(*this, menu, event->screenPos());
}
