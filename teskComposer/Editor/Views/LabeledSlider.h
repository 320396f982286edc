#pragma once

#include "Editor/Views/EditorBinding.h"

#include <QWidget>

#include <optional>

class DoubleSlider;
class QLabel;

// A caption in a 50-point column, aligned right, and a slider taking the rest of the row. Every
// move of the slider writes through the binding at once; refresh() shows the bound value again.
class LabeledSlider : public QWidget {
    Q_OBJECT

public:
    static constexpr int labelWidth = 50;

    LabeledSlider(const QString& label, EditorBinding<double> value, double minimum, double maximum,
                  std::optional<double> step = std::nullopt, QWidget* parent = nullptr);

    QString label() const;
    QLabel* labelView() const { return m_label; }
    DoubleSlider* slider() const { return m_slider; }
    void refresh();

private:
    EditorBinding<double> m_value;
    QLabel* m_label = nullptr;
    DoubleSlider* m_slider = nullptr;
};
