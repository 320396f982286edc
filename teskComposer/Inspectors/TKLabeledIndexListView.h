#pragma once

#include "Patches/Routing/TKPatchSplitter.h"

#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QMimeData;
class ZRTextField;

// The labeled index list of the Input Splitter's panel: one 25-point row per entry, painted in
// this widget (index at a third of the opacity, blank for a separator, then the label), the
// selected row ringed. A click selects a row, a double click toggles editing, and while editing
// the selected row's label is an inline field that writes each keystroke. Rows are dragged as
// their label's UTF-8 text; a drop of a row's label on another row moves that row there. Return
// toggles editing; the down and up arrows move the selection round the list.
//
// The list keeps the selection and the editing flag; the entries are the host's, handed in by
// setEntries() and written back through the writer. Main thread.
class TKLabeledIndexListView : public QWidget {
    Q_OBJECT

public:
    using LabeledIndex = TKPatchSplitter::LabeledIndex;
    using Writer = std::function<void(std::vector<LabeledIndex>)>;

    static constexpr int kRowHeight = 25;
    // The platform's virtual key codes the list acts on.
    static constexpr int kReturnKeyCode = 36;
    static constexpr int kDownArrowKeyCode = 125;
    static constexpr int kUpArrowKeyCode = 126;

    explicit TKLabeledIndexListView(Writer writer, QWidget* parent = nullptr);

    // The entries to show; a selection past the end is dropped.
    void setEntries(std::vector<LabeledIndex> entries);
    const std::vector<LabeledIndex>& entries() const { return m_entries; }

    std::optional<int64_t> selectedLabeledIndex() const { return m_selection; }
    bool labeledIndexIsEditable() const { return m_editing; }
    // Whether "-" may remove a row: something selected and not editing.
    bool canRemove() const { return m_selection && !m_editing; }

    // The buttons below the list.
    void addRow();
    void removeSelectedRow();
    // A key by its virtual key code; other codes do nothing.
    void keyDown(int keyCode);
    // Moves the first row labeled text to where the first row labeled as row `row` is, and selects
    // it there; nothing when text is that row's own label or names no row.
    void moveRowLabeled(const QString& text, int64_t row);

    // The row at a point of the widget, or none.
    std::optional<int64_t> rowAt(QPoint point) const;
    QRect rowRect(int64_t row) const;
    // The item a drag of the row carries: its label as UTF-8 plain text.
    static QMimeData* mimeDataForLabel(const QString& label);
    ZRTextField* labelEditor() const { return m_editor; }

    QSize sizeHint() const override;

Q_SIGNALS:
    // The selection or the editing flag changed.
    void stateChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void setState(std::optional<int64_t> selection, bool editing);
    void writeEntries(std::vector<LabeledIndex> entries);
    void placeEditor();

    Writer m_writer;
    std::vector<LabeledIndex> m_entries;
    std::optional<int64_t> m_selection;
    bool m_editing = false;
    std::optional<int64_t> m_pressedRow;
    QPoint m_pressPosition;
    ZRTextField* m_editor;
};
