#include "CustomCheckboxToggle.h"

#include <QSignalBlocker>

CustomCheckboxToggle::CustomCheckboxToggle(EditorBinding<bool> isChecked, QWidget* parent)
    : QCheckBox(parent)
    , m_isChecked(std::move(isChecked))
{
    refresh();
    connect(this, &QAbstractButton::clicked, this, [this](bool checked) {
        m_isChecked.write(checked);
        // The bound value decides (a refused write leaves the box as the value is).
        refresh();
    });
}

void CustomCheckboxToggle::refresh()
{
    const QSignalBlocker blocker(this);
    setChecked(m_isChecked());
}
