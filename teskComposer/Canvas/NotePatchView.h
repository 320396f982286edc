#pragma once

#include "GraphNodeItem.h"

#include <QColor>

#include <memory>
#include <optional>

class EditorController;
class NodeActionButton;
class NoteResizeGrip;
class NoteTextItem;
class QGraphicsRectItem;
class TKPatchNote;

// A note on the canvas: a rectangle filled with the note's colour, bordered in it, holding the
// note's text edited in place (white on a dark palette, black on a light one), the action button
// that opens the note's inspector in a popup, shown while the pointer is over the note or the
// popup is open, and the resize grip in the bottom-right corner. As every node it is coloured by
// its processed state in debug mode (under its own colour) and shows a square selection border. While the note is being resized
// it shows the pending size with its top-left corner where it was.
//
// Text edits write the note's plain text and count as unsaved edits; they register no undo.
// Main thread.
class NotePatchView : public GraphNodeItem {
public:
    // Height of the row at the bottom that holds the grip, below the text.
    static constexpr double gripRowHeight = 12 + 1.5;
    static constexpr double borderWidth = 1.5;
    static constexpr double selectionBorderWidth = 2;
    // The action button's distance from the top-right corner.
    static constexpr double actionButtonPadding = 5;

    NotePatchView(std::shared_ptr<TKPatchNote> note, std::weak_ptr<EditorController> controller);
    ~NotePatchView() override;

    std::shared_ptr<TKPatchNote> note() const { return m_note.lock(); }
    // Reads the note and the controller's resize again.
    void refresh() override;

    // The size shown: the note's, plus the pending change while this note is resized.
    QSizeF shownSize() const { return m_shownSize; }
    QColor fillColor() const { return m_fill; }
    bool hasInspector() const { return m_hasInspector; }
    bool isHovered() const { return m_hovered; }

    NoteTextItem* textItem() const { return m_text; }
    NoteResizeGrip* grip() const { return m_grip; }
    // None without an inspector.
    NodeActionButton* actionButton() const { return m_button; }
    // The borders drawn over the content: the note's own and, while selected, the selection's.
    QGraphicsRectItem* border() const { return m_border; }
    QGraphicsRectItem* selectionBorder() const { return m_selectionBorder; }
    // The open inspector popup, or none.
    QWidget* inspectorPopup() const;
    // Opens the inspector popup at the action button (nothing while the button is hidden).
    void showInspector();

    QRectF boundingRect() const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

protected:
    void hoverEnterEvent(QGraphicsSceneHoverEvent* event) override;
    void hoverLeaveEvent(QGraphicsSceneHoverEvent* event) override;

private:
    void layoutChildren();
    void textEdited(const QString& text);

    std::weak_ptr<TKPatchNote> m_note;
    std::weak_ptr<EditorController> m_controller;
    NoteTextItem* m_text = nullptr;
    NoteResizeGrip* m_grip = nullptr;
    NodeActionButton* m_button = nullptr;
    QGraphicsRectItem* m_border = nullptr;
    QGraphicsRectItem* m_selectionBorder = nullptr;
    std::optional<QColor> m_debugBackground;
    QSizeF m_shownSize{0, 0};
    QColor m_fill;
    bool m_hasInspector = false;
    bool m_hovered = false;
};
