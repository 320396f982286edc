#pragma once

#include <QColor>
#include <QFont>
#include <QGraphicsObject>
#include <QSizeF>

#include <functional>

// A line of text on a node (the execution-order badge, the disclosure triangle, the collapse
// indicator), painted as plain text in its own font, colour and opacity, elided to its size. With
// an action it is a button: a left press and a release over it run the action. Main thread.
class NodeTextButton : public QGraphicsObject {
    Q_OBJECT

public:
    explicit NodeTextButton(QGraphicsItem* parent = nullptr);

    void setText(const QString& text);
    const QString& text() const { return m_text; }
    void setFont(const QFont& font);
    const QFont& font() const { return m_font; }
    // None: the ink of the current appearance.
    void setColor(const QColor& color);
    void setAlignment(Qt::Alignment alignment);
    // The area the text is painted in; it is also what takes the clicks.
    void setSize(const QSizeF& size);
    // None makes it a plain label that lets presses through to the node.
    void setAction(std::function<void()> action);
    bool hasAction() const { return static_cast<bool>(m_action); }
    // The width of the text in its font.
    double textWidth() const;

    // What a click runs (nothing without an action).
    void click();

    QRectF boundingRect() const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

protected:
    void mousePressEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseReleaseEvent(QGraphicsSceneMouseEvent* event) override;

private:
    QString m_text;
    QFont m_font;
    QColor m_color;
    Qt::Alignment m_alignment = Qt::AlignLeft;
    QSizeF m_size;
    std::function<void()> m_action;
};
