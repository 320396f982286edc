#pragma once

#include "Patches/Numeric/TKPatchIntegrator.h"
#include "TKPatchInspectorView.h"

class ZRPicker;

// The panel of the Integrator: its time base, "local" (the patch time) or "external" (the
// "Patch Time" input).
class TKIntegratorInspectorView : public TKPatchInspector<TKPatchIntegrator> {
    Q_OBJECT

public:
    explicit TKIntegratorInspectorView(const std::shared_ptr<TKPatchIntegrator>& patch, QWidget* parent = nullptr);

    // The time base picker's texts by value: "local", "external" (the interpolation's too).
    static const QStringList& timeBaseStrings();
    // A picker of them, labelled "Timebase", in a panel's layout.
    static ZRPicker* addTimeBasePicker(QWidget* panel);

    // Its items are tagged with the time base values.
    ZRPicker* timeBasePicker() const { return m_timeBasePicker; }

protected:
    void refresh(TKPatchIntegrator& patch) override;

private:
    ZRPicker* m_timeBasePicker;
};
