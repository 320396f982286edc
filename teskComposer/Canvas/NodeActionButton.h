#pragma once

#include <QGraphicsObject>
#include <QIcon>
#include <QPointer>

#include <functional>

class QWidget;

// The 15 × 15 action button of a node: the action icon while the pointer is over an idle node or
// while its popover is open, else an empty square of the same size. A click on the shown button
// opens the popover, a popup window above the button holding the view its content maker builds
// (the patch's inspector) inside a margin of 5; a click outside closes it. The popover lies whole
// inside the available area of the button's screen on every side: below the button where there
// is no room above, shifted where neither side has room, no larger than the area allows, and
// kept inside when its content grows. Main thread.
class NodeActionButton : public QGraphicsObject {
    Q_OBJECT

public:
    static constexpr double side = 15;
    static constexpr int popoverMargin = 5;
    using ContentMaker = std::function<QWidget*(QWidget* parent)>;

    explicit NodeActionButton(ContentMaker content, QGraphicsItem* parent = nullptr);
    ~NodeActionButton() override;

    // The pointer is over the node while the editor is idle.
    void setHovered(bool hovered);
    bool isHovered() const { return m_hovered; }
    // Hovered, or its popover is open.
    bool isShown() const { return m_hovered || isPopoverOpen(); }
    bool isPopoverOpen() const;
    // The open popover's window, or none.
    QWidget* popover() const;

    // Opens the popover when the button is shown; does nothing otherwise.
    void click();
    void closePopover();

    QRectF boundingRect() const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

Q_SIGNALS:
    // The button appeared or went, or its popover opened or closed.
    void shownChanged();

protected:
    void mousePressEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseReleaseEvent(QGraphicsSceneMouseEvent* event) override;

private:
    void placePopover();

    ContentMaker m_content;
    QIcon m_icon;
    bool m_hovered = false;
    QPointer<QWidget> m_popover;
};
