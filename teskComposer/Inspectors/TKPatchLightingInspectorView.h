#pragma once

#include "Patches/Render/TKPatchLighting.h"
#include "TKPatchInspectorView.h"

class ZRPicker;

// The panel of the Lighting container: its number of lights, 1 to 127. The count changes no
// drawing and is not saved with the composition.
class TKPatchLightingInspectorView : public TKPatchInspector<TKPatchLighting> {
    Q_OBJECT

public:
    explicit TKPatchLightingInspectorView(const std::shared_ptr<TKPatchLighting>& patch, QWidget* parent = nullptr);

    static constexpr int64_t kMaximumNumberOfLights = 127;

    // Items "1" to "127", tagged with their counts.
    ZRPicker* numberOfLightsPicker() const { return m_numberOfLightsPicker; }

protected:
    void refresh(TKPatchLighting& patch) override;

private:
    ZRPicker* m_numberOfLightsPicker;
};
