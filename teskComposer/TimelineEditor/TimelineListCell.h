#pragma once

#include "TimelineLabelView.h"

#include <QFrame>

class QMenu;
class QPushButton;

// A cell of the editor's timeline list: the timeline's label row and its "-" button on a rounded
// background, green while the timeline is selected, white otherwise. A click on the cell (not on
// one of its controls) toggles the timeline's selection; its context menu offers "Add Key
// Frame", which a timeline without key frames has no stroke to offer. Main thread.
class TimelineListCell : public QFrame {
    Q_OBJECT

public:
    // The commands of the cell's timeline; canAddKeyFrame tells whether addKeyFrame would add one.
    struct Commands {
        std::function<void()> toggleSelection;
        std::function<void()> remove;
        std::function<bool()> canAddKeyFrame;
        std::function<void()> addKeyFrame;
    };

    TimelineListCell(TimelineLabelView::EditRunner edit, Commands commands, QWidget* parent = nullptr);

    TimelineLabelView* labelView() const { return m_label; }
    QPushButton* removeButton() const { return m_remove; }
    // Re-reads the timeline (selection and label row).
    void refresh();
    bool isHighlighted() const { return m_highlighted; }
    // The context menu's commands.
    void fillContextMenu(QMenu& menu);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    TimelineLabelView* m_label = nullptr;
    QPushButton* m_remove = nullptr;
    Commands m_commands;
    bool m_highlighted = false;
    bool m_pressed = false;
};
