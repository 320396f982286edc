#pragma once

#include "Patches/String/TKPatchStringFormat.h"
#include "TKPatchInspectorView.h"

class QLabel;
class QLineEdit;

// The panel of the String Printer: its format, written at each keystroke, so that its string
// inputs follow the placeholders as they are typed. Any text is taken; below it, the patch's error
// when placeholders get no input.
class TKPatchStringFormatInspectorView : public TKPatchInspector<TKPatchStringFormat> {
    Q_OBJECT

public:
    explicit TKPatchStringFormatInspectorView(const std::shared_ptr<TKPatchStringFormat>& patch, QWidget* parent = nullptr);

    QLineEdit* formatField() const { return m_formatField; }
    QLabel* errorLabel() const { return m_errorLabel; }

protected:
    void refresh(TKPatchStringFormat& patch) override;

private:
    QLineEdit* m_formatField;
    QLabel* m_errorLabel;
};
