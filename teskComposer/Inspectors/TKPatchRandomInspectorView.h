#pragma once

#include "Patches/Numeric/TKPatchRandom.h"
#include "TKPatchInspectorView.h"

class QSlider;

// The panel of the Random: its variability, from 0 to 1 on a continuous slider.
class TKPatchRandomInspectorView : public TKPatchInspector<TKPatchRandom> {
    Q_OBJECT

public:
    explicit TKPatchRandomInspectorView(const std::shared_ptr<TKPatchRandom>& patch, QWidget* parent = nullptr);

    // The slider's steps between 0 and 1.
    static constexpr int kSliderSteps = 1000;
    QSlider* variabilitySlider() const { return m_variabilitySlider; }

protected:
    void refresh(TKPatchRandom& patch) override;

private:
    QSlider* m_variabilitySlider;
};
