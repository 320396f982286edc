/*
 * Declares a panel that edits two flags of one patch through a pair of checkboxes.
 */
#pragma once

#include "Patches/Render/TKPatchClear.h"
#include "TKPatchInspectorView.h"

class QCheckBox;

// The panel of the Clear patch: which buffers it clears.
class TKClearInspectorView : public TKPatchInspector<TKPatchClear> {
    Q_OBJECT

public:
    explicit TKClearInspectorView(const std::shared_ptr<TKPatchClear>& patch, QWidget* parent = nullptr);

    QCheckBox* clearColorBufferToggle() const { return m_clearColorBuffer; }
    QCheckBox* clearDepthBufferToggle() const { return m_clearDepthBuffer; }

protected:
    void refresh(TKPatchClear& patch) override;

private:
    // Created without a parent and adopted through the panel's layout; the panel deletes them.
    QCheckBox* m_clearColorBuffer;
    QCheckBox* m_clearDepthBuffer;
};
