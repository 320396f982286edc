/*
 * Moves of the slider go out through the binding, and refresh() brings the bound value back in;
 * this makes no loop, because the slider does not report setDoubleValue().
 */
#include "LabeledSlider.h"

#include "DoubleSlider.h"

#include <QHBoxLayout>
#include <QLabel>

LabeledSlider::LabeledSlider(const QString& label, EditorBinding<double> value, double minimum, double maximum,
                             std::optional<double> step, QWidget* parent)
    : QWidget(parent)
    , m_value(std::move(value))
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_label = new QLabel(this);
    m_label->setTextFormat(Qt::PlainText);
    m_label->setText(label);
    m_label->setFixedWidth(labelWidth);
    m_label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_slider = new DoubleSlider(this);
    m_slider->setDoubleRange(minimum, maximum, step);
    layout->addWidget(m_label, 0, Qt::AlignVCenter);
    layout->addWidget(m_slider, 1, Qt::AlignVCenter);
    connect(m_slider, &DoubleSlider::doubleValueChanged, this, [this](double v) { m_value.write(v); });
    refresh();
}

QString LabeledSlider::label() const
{
    return m_label->text();
}

void LabeledSlider::refresh()
{
    // While the user holds the handle, a refresh leaves it alone, so the bound value cannot pull
    // it from under the pointer.
    if (!m_slider->isSliderDown())
        m_slider->setDoubleValue(m_value());
}
