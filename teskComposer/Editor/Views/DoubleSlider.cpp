/*
 * Maps a range of doubles onto the integer positions of a QSlider: positionOf() and valueAt() are
 * the two directions, and setDoubleRange() decides how many positions there are. m_settingValue is
 * raised around changes made by code, so that valueChanged() from them is not passed on.
 */
#include "DoubleSlider.h"

#include <algorithm>
#include <cmath>

DoubleSlider::DoubleSlider(QWidget* parent)
    : QSlider(Qt::Horizontal, parent)
{
    setDoubleRange(0.0, 1.0);
    connect(this, &QSlider::valueChanged, this, [this](int position) {
        if (!m_settingValue)
            Q_EMIT doubleValueChanged(valueAt(position));
    });
}

void DoubleSlider::setDoubleRange(double minimum, double maximum, std::optional<double> step)
{
    m_minimum = minimum;
    m_maximum = std::max(minimum, maximum);
    m_step = step && *step > 0.0 && std::isfinite(*step) ? step : std::nullopt;
    const double span = m_maximum - m_minimum;
    int steps = continuousSteps;
    // A span of 1.0 with step 0.3 gives ceil(3.33) = 4 positions, the last interval shorter;
    // taking off 1e-9 keeps a quotient like 3.0000000001 at 3.
    if (m_step)
        steps = static_cast<int>(std::clamp(std::ceil(span / *m_step - 1e-9), 1.0, double(continuousSteps) * 100.0));
    m_settingValue = true;
    setRange(0, steps);
    setSingleStep(1);
    setPageStep(std::max(1, steps / 10));
    m_settingValue = false;
}

int DoubleSlider::positionOf(double value) const
{
    const double span = m_maximum - m_minimum;
    if (!(span > 0.0) || !std::isfinite(value))
        return minimum();
    const double fraction = std::clamp((value - m_minimum) / span, 0.0, 1.0);
    return static_cast<int>(std::lround(fraction * maximum()));
}

double DoubleSlider::valueAt(int position) const
{
    // The last position is the maximum itself, also when the step does not divide the span.
    if (position >= maximum())
        return m_maximum;
    if (m_step)
        return std::min(m_maximum, m_minimum + position * *m_step);
    return m_minimum + (m_maximum - m_minimum) * position / maximum();
}

void DoubleSlider::setDoubleValue(double value)
{
    m_settingValue = true;
    setValue(positionOf(value));
    m_settingValue = false;
}
