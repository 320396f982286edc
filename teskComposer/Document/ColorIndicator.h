#pragma once

#include <QAbstractButton>
#include <QPointer>

#include <functional>

class ColorSelectionBar;

// The colour swatch of a statistics series: a filled circle; a click opens or closes the
// palette below it, which stays open while a colour is chosen. Main thread.
class ColorIndicator : public QAbstractButton {
public:
    static constexpr int diameter = 20;

    ColorIndicator(int colorIndex, std::function<void(int index)> choose, QWidget* parent = nullptr);
    ~ColorIndicator() override;

    int colorIndex() const { return m_colorIndex; }
    void setColorIndex(int index);
    bool isColorSelectionShown() const;
    // The palette while it is shown.
    ColorSelectionBar* colorSelectionBar() const;

    QSize sizeHint() const override { return {diameter, diameter}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void togglePopover();

    int m_colorIndex;
    std::function<void(int)> m_choose;
    QPointer<QWidget> m_popover;
};
