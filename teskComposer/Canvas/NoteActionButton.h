#pragma once

#include <QGraphicsObject>

// The action button in a note's top-right corner: a 15 x 15 action icon in a frame padded by 5
// on every side. It keeps its place while hidden, and a click on it then does nothing.
class NoteActionButton : public QGraphicsObject {
    Q_OBJECT

public:
    static constexpr double iconSize = 15;
    static constexpr double padding = 5;

    explicit NoteActionButton(QGraphicsItem* parent = nullptr);

    bool isShown() const { return m_shown; }
    void setShown(bool shown);
    // The icon's rectangle in the button's coordinates.
    QRectF iconRect() const;

    QRectF boundingRect() const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

Q_SIGNALS:
    void clicked();

protected:
    void mousePressEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseReleaseEvent(QGraphicsSceneMouseEvent* event) override;

private:
    bool m_shown = false;
};
