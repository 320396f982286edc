/*
 * Edits a note's text in place and reports each user edit as plain text. All changes of the
 * document, typed, pasted or set by code, arrive in contentsChanged(), which strips formatting and
 * calls the edit handler. The m_showing flag marks changes the item makes itself, so that they are
 * neither stripped nor reported. The item's size is the area it is given, not the extent of its
 * text.
 */
#include "NoteTextItem.h"

#include <QClipboard>
#include <QGraphicsSceneMouseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QStyleOptionGraphicsItem>
#include <QTextCursor>
#include <QTextDocument>

NoteTextItem::NoteTextItem(EditHandler onEdit, QGraphicsItem* parent)
    : QGraphicsTextItem(parent)
    , m_onEdit(std::move(onEdit))
{
    setTextInteractionFlags(Qt::TextEditorInteraction);
    // Drops belong to the canvas.
    setAcceptDrops(false);
    connect(document(), &QTextDocument::contentsChange, this, &NoteTextItem::contentsChanged);
}

void NoteTextItem::showText(const QString& text)
{
    // Setting the text again would reset the cursor and the undo history of an edit under way.
    if (toPlainText() == text)
        return;
    m_showing = true;
    setPlainText(text);
    m_showing = false;
}

void NoteTextItem::setArea(const QSizeF& size)
{
    if (size == m_area)
        return;
    prepareGeometryChange();
    m_area = size;
    // Wraps lines at the new width. Height does not limit the layout, so paint() clips what runs
    // past the area.
    setTextWidth(size.width());
}

void NoteTextItem::setBackgroundColor(const QColor& color)
{
    if (color == m_background)
        return;
    m_background = color;
    update();
}

QColor NoteTextItem::currentBackground() const
{
    return hasFocus() ? QColor::fromRgbF(1, 1, 1, 0.3f) : m_background;
}

QRectF NoteTextItem::boundingRect() const
{
    return QRectF(QPointF(0, 0), m_area);
}

// Covers the whole area, so a click in the empty space below the last line still lands in the
// editor.
QPainterPath NoteTextItem::shape() const
{
    QPainterPath path;
    path.addRect(boundingRect());
    return path;
}

void NoteTextItem::paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget)
{
    painter->fillRect(boundingRect(), currentBackground());
    // The background shows focus; no dashed outline.
    QStyleOptionGraphicsItem plain(*option);
    // The option is const, so the flags are cleared on a copy, which the base class then paints
    // with.
    plain.state &= ~(QStyle::State_Selected | QStyle::State_HasFocus);
    painter->save();
    painter->setClipRect(boundingRect());
    QGraphicsTextItem::paint(painter, &plain, widget);
    painter->restore();
}

void NoteTextItem::insertPlain(const QString& text)
{
    // textCursor() returns a copy: the insertion replaces its selection, and setting it back moves
    // the visible cursor behind the new text.
    QTextCursor cursor = textCursor();
    cursor.insertText(text, QTextCharFormat());
    setTextCursor(cursor);
}

void NoteTextItem::keyPressEvent(QKeyEvent* event)
{
    // Caught before the base class, whose own paste would bring in rich text.
    if (event->matches(QKeySequence::Paste)) {
        insertPlain(QGuiApplication::clipboard()->text());
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_Escape) {
        clearFocus();
        event->accept();
        return;
    }
    QGraphicsTextItem::keyPressEvent(event);
}

void NoteTextItem::mousePressEvent(QGraphicsSceneMouseEvent* event)
{
    // The selection clipboard's paste, as plain text too.
    if (event->button() == Qt::MiddleButton) {
        setFocus(Qt::MouseFocusReason);
        insertPlain(QGuiApplication::clipboard()->text(QClipboard::Selection));
        event->accept();
        return;
    }
    QGraphicsTextItem::mousePressEvent(event);
}

void NoteTextItem::focusInEvent(QFocusEvent* event)
{
    QGraphicsTextItem::focusInEvent(event);
    // currentBackground() depends on focus, so gaining or losing it needs a repaint.
    update();
}

void NoteTextItem::focusOutEvent(QFocusEvent* event)
{
    QGraphicsTextItem::focusOutEvent(event);
    update();
}

void NoteTextItem::contentsChanged(int position, int, int added)
{
    if (m_showing)
        return;
    // Formatting that came in by any other way is dropped: the note holds plain text.
    if (added > 0) {
        QTextCursor cursor(document());
        cursor.setPosition(position);
        // characterCount() includes the closing paragraph separator, so the last valid position is
        // one less. For "hello" the count is 6, and a reported 6 added at 0 is cut to 5.
        cursor.setPosition(std::min(position + added, document()->characterCount() - 1), QTextCursor::KeepAnchor);
        // Resetting the format makes the document signal a change again. The flag stops that from
        // recursing and from reporting the edit twice.
        m_showing = true;
        cursor.setCharFormat(QTextCharFormat());
        m_showing = false;
    }
    if (m_onEdit)
        m_onEdit(toPlainText());
}
