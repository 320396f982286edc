#pragma once

#include "Canvas/CanvasDragDispatcher.h"

#include <QColor>
#include <QGraphicsTextItem>

#include <functional>

// The text of a note, edited in place as plain text: what is typed or pasted keeps no
// formatting, and each edit is handed on as the whole plain text. Behind the text it paints the
// note's colour, or white at 30 % while it has focus. Presses on it are its own (text selection),
// never a drag of the note.
class NoteTextItem : public QGraphicsTextItem, public CanvasDragTarget {
    Q_OBJECT

public:
    // Called with the plain text after each edit by the user.
    using EditHandler = std::function<void(const QString& text)>;

    explicit NoteTextItem(EditHandler onEdit, QGraphicsItem* parent = nullptr);

    // Shows the text (kept as it is when it is already shown, so an edit under way keeps its
    // cursor); no edit is reported.
    void showText(const QString& text);
    // The area the text takes and paints its background in.
    void setArea(const QSizeF& size);
    void setBackgroundColor(const QColor& color);
    // What is painted behind the text now.
    QColor currentBackground() const;

    QRectF boundingRect() const override;
    QPainterPath shape() const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

    CanvasDragRole dragRole() const override { return CanvasDragRole::inlineEditor; }
    void dragChanged(const CanvasDragValue&) override {}
    void dragEnded(const CanvasDragValue&) override {}

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QGraphicsSceneMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void contentsChanged(int position, int removed, int added);
    void insertPlain(const QString& text);

    EditHandler m_onEdit;
    QSizeF m_area;
    QColor m_background;
    // Set while the text changes by other means than the user's edit.
    bool m_showing = false;
};
