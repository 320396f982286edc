#pragma once

#include "Patches/Render/TKPatchFramesPerSecond.h"
#include "TKPatchInspectorView.h"

class ZRPicker;

// The panel of the FPS Display: which estimate of the frame rate it shows. The item texts are the
// modes' file values, shown as they stand.
class TKPatchFramesPerSecondInspectorView : public TKPatchInspector<TKPatchFramesPerSecond> {
    Q_OBJECT

public:
    explicit TKPatchFramesPerSecondInspectorView(const std::shared_ptr<TKPatchFramesPerSecond>& patch, QWidget* parent = nullptr);

    // Its items are tagged with the modes' places in TKPatchFramesPerSecond::allCases().
    ZRPicker* fpsModePicker() const { return m_fpsModePicker; }

protected:
    void refresh(TKPatchFramesPerSecond& patch) override;

private:
    ZRPicker* m_fpsModePicker;
};
