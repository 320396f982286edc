#pragma once

#include <QSlider>

#include <optional>

// A slider over a range of doubles: the integer steps of QSlider mapped onto min...max, one step
// per `step` when there is one (values snap to it), else a fine continuous resolution.
// doubleValueChanged() reports the user's moves only, not setDoubleValue().
class DoubleSlider : public QSlider {
    Q_OBJECT

public:
    static constexpr int continuousSteps = 10000;

    explicit DoubleSlider(QWidget* parent = nullptr);

    void setDoubleRange(double minimum, double maximum, std::optional<double> step = std::nullopt);
    double doubleMinimum() const { return m_minimum; }
    double doubleMaximum() const { return m_maximum; }
    const std::optional<double>& step() const { return m_step; }

    double doubleValue() const { return valueAt(value()); }
    void setDoubleValue(double value);

    // The slider position showing a value, and the value of a position (shared with painted sliders).
    int positionOf(double value) const;
    double valueAt(int position) const;

Q_SIGNALS:
    void doubleValueChanged(double value);

private:
    double m_minimum = 0.0;
    double m_maximum = 1.0;
    std::optional<double> m_step;
    bool m_settingValue = false;
};
