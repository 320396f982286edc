#pragma once

#include "Canvas/PatchNodeGeometry.h"

#include "TKSignal.h"

#include "Editor/Views/PortValuePopover.h"

#include <QGraphicsObject>
#include <QList>
#include <QPointer>

#include <memory>

class EditorController;
class PaintedPortValueRow;
class PortCircleView;
class PortNameView;
class QAction;
class TKPatch;
class TKPort;

// One port's row in a patch node. An input shows its dot pushed `circleGapWidth` out of the row's
// left edge, then its inline value editor; an output shows its name, then its dot pushed out of
// the row's right edge; the text column is `portViewWidth − circleWidth` wide. A port published
// on the enclosing macro shows instead a small blue label with the key it is published under: a
// click opens the port's inspector, its menu unpublishes the port. The row follows the port's
// change reports on the main thread. Item coordinates: (0, 0) to (portViewWidth, rowHeight).
class PortView : public QGraphicsObject {
    Q_OBJECT

public:
    struct Sizes {
        bool showPortNames = true;
        double portViewWidth = 150;
        double rowHeight = 20;
        double circleWidth = 10;
        double circleGapWidth = 5;
        friend bool operator==(const Sizes&, const Sizes&) = default;
    };

    // Padding of the published label's text.
    static constexpr double labelPadding = 2;

    PortView(std::shared_ptr<TKPort> port, Sizes sizes, QGraphicsItem* parent = nullptr);
    ~PortView() override;

    // Brings the port rows of a node in line with its layout: a row per laid-out port, placed at
    // its rectangle (rows of ports no longer laid out go).
    static void layoutRows(QGraphicsItem& node, const TKPatch& patch, const PatchNodeGeometry::Layout& layout);
    // The rows of a node, in layout order.
    static QList<PortView*> rowsOf(const QGraphicsItem& node);

    const std::shared_ptr<TKPort>& port() const { return m_port; }
    const Sizes& sizes() const { return m_sizes; }
    // Reads the port again: the published form or the dot with its editor or name; repaints
    // only what changed.
    void refresh();

    // What the row shows now (none of what it does not show).
    bool showsPublishedLabel() const { return m_published; }
    PortCircleView* circle() const { return m_circle; }
    PaintedPortValueRow* valueRow() const { return m_valueRow; }
    PortNameView* nameView() const { return m_nameView; }
    // The published label: its text and where it lies (item coordinates).
    QString publishedKey() const;
    QRectF publishedLabelRect() const;

    // The published label's menu entries, made anew for each menu.
    QList<QAction*> publishedLabelMenuActions(QObject* parent);
    void showPortInspector();
    PortValuePopover* inspectorPopover() const { return m_popover; }

    QRectF boundingRect() const override;
    QPainterPath shape() const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

protected:
    void mousePressEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseReleaseEvent(QGraphicsSceneMouseEvent* event) override;
    void contextMenuEvent(QGraphicsSceneContextMenuEvent* event) override;

private:
    void build();
    void observe();

    std::shared_ptr<TKPort> m_port;
    Sizes m_sizes;
    bool m_published = false;
    bool m_built = false;
    QString m_shownKey;
    PortCircleView* m_circle = nullptr;
    PaintedPortValueRow* m_valueRow = nullptr;
    PortNameView* m_nameView = nullptr;
    QPointer<PortValuePopover> m_popover;
    TKSignalConnection m_portObserver;
    std::shared_ptr<char> m_alive = std::make_shared<char>();
};
