#pragma once

#include "Patches/Numeric/TKPatchNoise.h"
#include "TKPatchInspectorView.h"

class ZRPicker;

// The panel of the Noise: its number of dimensions.
class TKPatchNoiseInspectorView : public TKPatchInspector<TKPatchNoise> {
    Q_OBJECT

public:
    explicit TKPatchNoiseInspectorView(const std::shared_ptr<TKPatchNoise>& patch, QWidget* parent = nullptr);

    // Its items are tagged with the dimension counts 1 to 3.
    ZRPicker* dimensionsPicker() const { return m_dimensionsPicker; }

protected:
    void refresh(TKPatchNoise& patch) override;

private:
    ZRPicker* m_dimensionsPicker;
};
