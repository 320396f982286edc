#pragma once

#include "TimelineColorSelectionBar.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class QCheckBox;
class QLabel;
class QLineEdit;
class Timeline;

// One timeline's label in the editor's list: a visibility checkbox, a colour swatch that opens
// the palette, and the output's name, which a double click turns into a field that renames the
// output at each keystroke and ends on Return or when it loses the focus. Names are plain text.
// The row is bound to whichever timeline sits at its index; refresh() re-reads it. Main thread.
class TimelineLabelView : public QWidget {
    Q_OBJECT

public:
    static constexpr int kSwatchDiameter = 15;

    // edit(change) runs one change of the timeline under the store's edit lock and marks the
    // document edited.
    using EditRunner = std::function<void(const std::function<void()>& change)>;

    TimelineLabelView(EditRunner edit, QWidget* parent = nullptr);
    ~TimelineLabelView() override;

    void setTimeline(const std::shared_ptr<Timeline>& timeline);
    std::shared_ptr<Timeline> timeline() const { return m_timeline.lock(); }
    void refresh();

    bool isEditing() const { return m_editing; }
    void beginEditing();
    bool isPaletteShown() const { return m_palette != nullptr; }
    void togglePalette();

    QCheckBox* visibleBox() const { return m_visible; }
    QWidget* swatch() const;
    QLabel* nameLabel() const { return m_nameLabel; }
    QLineEdit* nameField() const { return m_nameField; }
    TimelineColorSelectionBar* palette() const { return m_palette; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class Swatch;

    void endEditing();
    void choosePaletteColor(int index);

    EditRunner m_edit;
    std::weak_ptr<Timeline> m_timeline;
    QCheckBox* m_visible = nullptr;
    Swatch* m_swatch = nullptr;
    QLabel* m_nameLabel = nullptr;
    QLineEdit* m_nameField = nullptr;
    QPointer<TimelineColorSelectionBar> m_palette;
    bool m_editing = false;
};
