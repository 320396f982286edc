#pragma once

#include "Patches/String/TKPatchDateFormatter.h"
#include "TKPatchInspectorView.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class ZRPicker;

// The panel of the Date Formatter: an optional fixed time zone, the date and time styles, and the
// pattern, editable while both styles are Custom, with the pattern letters' help below it.
class TKPatchDateFormatterInspectorView : public TKPatchInspector<TKPatchDateFormatter> {
    Q_OBJECT

public:
    explicit TKPatchDateFormatterInspectorView(const std::shared_ptr<TKPatchDateFormatter>& patch, QWidget* parent = nullptr);

    // The help text under the pattern field, shown as it stands.
    static const QString& patternHelpText();

    QCheckBox* timeZoneToggle() const { return m_timeZoneToggle; }
    // Its items are tagged with their places in TKPatchDateFormatter::timeZoneIdentifiers().
    ZRPicker* timeZonePicker() const { return m_timeZonePicker; }
    // Their items are tagged with the styles' places in TKPatchDateFormatter::allCases.
    ZRPicker* dateStylePicker() const { return m_dateStylePicker; }
    ZRPicker* timeStylePicker() const { return m_timeStylePicker; }
    QLineEdit* patternField() const { return m_patternField; }
    QLabel* helpLabel() const { return m_helpLabel; }

protected:
    void refresh(TKPatchDateFormatter& patch) override;

private:
    QCheckBox* m_timeZoneToggle;
    ZRPicker* m_timeZonePicker;
    ZRPicker* m_dateStylePicker;
    ZRPicker* m_timeStylePicker;
    QLineEdit* m_patternField;
    QLabel* m_helpLabel;
};
