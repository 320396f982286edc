#pragma once

#include "TimelineLabelView.h"

#include <QFrame>

class QPushButton;

// A cell of the editor's timeline list: the timeline's label row and its "-" button on a rounded
// background, green while the timeline is selected, white otherwise. A click on the cell (not on
// one of its controls) toggles the timeline's selection. Main thread.
class TimelineListCell : public QFrame {
    Q_OBJECT

public:
    TimelineListCell(TimelineLabelView::EditRunner edit, std::function<void()> toggleSelection, std::function<void()> remove,
                     QWidget* parent = nullptr);

    TimelineLabelView* labelView() const { return m_label; }
    QPushButton* removeButton() const { return m_remove; }
    // Re-reads the timeline (selection and label row).
    void refresh();
    bool isHighlighted() const { return m_highlighted; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    TimelineLabelView* m_label = nullptr;
    QPushButton* m_remove = nullptr;
    std::function<void()> m_toggleSelection;
    bool m_highlighted = false;
    bool m_pressed = false;
};
