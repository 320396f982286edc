#pragma once

#include <QWidget>

#include <functional>
#include <memory>

class Timeline;

// The palette a timeline's swatch opens: a popup row of the seven palette circles, the one
// showing the timeline's colour drawn twice the size (none for a colour of its own). A click on
// a circle gives the timeline that colour and leaves the palette open. Main thread.
class TimelineColorSelectionBar : public QWidget {
    Q_OBJECT

public:
    static constexpr int kCircleDiameter = 10;
    static constexpr int kCellWidth = 24;
    static constexpr int kMargin = 8;

    // choose(index) writes the palette colour at index.
    TimelineColorSelectionBar(std::weak_ptr<Timeline> timeline, std::function<void(int index)> choose, QWidget* parent = nullptr);

    // The palette entry drawn large, or -1.
    int enlargedIndex() const;
    QPoint circleCentre(int index) const;
    // The drawn diameter of a circle.
    int circleDiameter(int index) const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    std::weak_ptr<Timeline> m_timeline;
    std::function<void(int)> m_choose;
};
