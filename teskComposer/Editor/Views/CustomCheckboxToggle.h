#pragma once

#include "Editor/Views/EditorBinding.h"

#include <QCheckBox>

// A checkbox without title bound to a Boolean owned elsewhere: a click writes the new state
// through the binding; refresh() takes the bound state without reporting a click.
class CustomCheckboxToggle : public QCheckBox {
    Q_OBJECT

public:
    explicit CustomCheckboxToggle(EditorBinding<bool> isChecked, QWidget* parent = nullptr);

    void refresh();

private:
    EditorBinding<bool> m_isChecked;
};
