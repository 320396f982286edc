#pragma once

#include "Patches/Numeric/TKPatchInterpolation.h"
#include "TKPatchInspectorView.h"

class ZRPicker;

// The panel of the Interpolation: its time base, "local" (the parent's time) or "external" (the
// "Time" input).
class TKInterpolationInspectorView : public TKPatchInspector<TKPatchInterpolation> {
    Q_OBJECT

public:
    explicit TKInterpolationInspectorView(const std::shared_ptr<TKPatchInterpolation>& patch, QWidget* parent = nullptr);

    // Its items are tagged with the time base values.
    ZRPicker* timeBasePicker() const { return m_timeBasePicker; }

protected:
    void refresh(TKPatchInterpolation& patch) override;

private:
    ZRPicker* m_timeBasePicker;
};
