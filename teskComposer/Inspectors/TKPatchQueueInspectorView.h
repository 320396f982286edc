#pragma once

#include "Patches/Routing/TKPatchQueue.h"
#include "TKPatchInspectorView.h"

class QCheckBox;

// The panel of the Queue: whether it takes a value in every frame.
class TKPatchQueueInspectorView : public TKPatchInspector<TKPatchQueue> {
    Q_OBJECT

public:
    explicit TKPatchQueueInspectorView(const std::shared_ptr<TKPatchQueue>& patch, QWidget* parent = nullptr);

    QCheckBox* fillContinouslyToggle() const { return m_fillContinouslyToggle; }

protected:
    void refresh(TKPatchQueue& patch) override;

private:
    QCheckBox* m_fillContinouslyToggle;
};
