#pragma once

#include "Patches/Geometry/TKPatchGradient.h"
#include "TKPatchInspectorView.h"

class ZRPicker;

// The panel of the Gradient: its number of colours. Choosing a count rebuilds the patch's colour
// and position ports.
class TKGradientInspectorView : public TKPatchInspector<TKPatchGradient> {
    Q_OBJECT

public:
    // The counts offered. The patch takes up to TKPatchGradient::kMaximumColorCount (a file may
    // hold one): such a count shows no item and stays until the user picks one.
    static constexpr int64_t kFirstOfferedCount = 2;
    static constexpr int64_t kLastOfferedCount = 126;

    explicit TKGradientInspectorView(const std::shared_ptr<TKPatchGradient>& patch, QWidget* parent = nullptr);

    // Its items are tagged with their counts.
    ZRPicker* colorCountPicker() const { return m_colorCountPicker; }

protected:
    void refresh(TKPatchGradient& patch) override;

private:
    ZRPicker* m_colorCountPicker;
};
