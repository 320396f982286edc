#pragma once

#include <QColor>
#include <QWidget>

#include <functional>

// The palette strip of a statistics series: one circle per palette colour, the series' colour
// drawn twice the size. A click on a circle chooses that colour. Main thread.
class ColorSelectionBar : public QWidget {
public:
    static constexpr int circleDiameter = 10;
    static constexpr int cellWidth = 24;

    ColorSelectionBar(int selectedIndex, std::function<void(int index)> choose, QWidget* parent = nullptr);

    int selectedIndex() const { return m_selectedIndex; }
    void setSelectedIndex(int index);
    // The centre of a palette circle.
    QPoint circleCentre(int index) const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    int m_selectedIndex;
    std::function<void(int)> m_choose;
};
